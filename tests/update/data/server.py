"""Test server for the updater: HTTPS and HTTP on 127.0.0.1.

Routes come from <dir>/routes.json, re-read for every request:
  {"/path": {"status": 200, "headers": {...}, "body": "text" | "body_file": "/abs",
             "short": true}}
"/chain/N" redirects to "/chain/N-1" until 0, which answers "end".
Every request is appended to <dir>/requests.log as one JSON line.
CONNECT requests are logged and refused with 502.
"""
import http.server, json, os, socketserver, ssl, sys, threading

control = sys.argv[1]
cert, key = sys.argv[2], sys.argv[3]
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def record(self):
        entry = {"scheme": self.server.scheme, "method": self.command, "path": self.path,
                 "headers": {k.lower(): v for k, v in self.headers.items()}}
        with lock, open(os.path.join(control, "requests.log"), "a") as f:
            f.write(json.dumps(entry) + "\n")

    def do_CONNECT(self):
        self.record()
        self.send_response(502)
        self.send_header("Content-Length", "0")
        self.send_header("Connection", "close")
        self.end_headers()

    def do_GET(self):
        self.record()
        path = self.path.split("?")[0]
        if path.startswith("/chain/"):
            n = int(path[len("/chain/"):])
            if n > 0:
                self.send_response(302)
                self.send_header("Location", "/chain/%d" % (n - 1))
                self.send_header("Content-Length", "0")
                self.end_headers()
            else:
                self.reply(200, {}, b"end")
            return
        try:
            with open(os.path.join(control, "routes.json")) as f:
                routes = json.load(f)
        except FileNotFoundError:
            routes = {}
        route = routes.get(self.path) or routes.get(path)
        if route is None:
            self.reply(404, {}, b"not found")
            return
        body = route.get("body", "").encode()
        if "body_file" in route:
            with open(route["body_file"], "rb") as f:
                body = f.read()
        self.reply(route.get("status", 200), route.get("headers", {}), body, route.get("short", False))

    def reply(self, status, headers, body, short=False):
        self.send_response(status)
        for k, v in headers.items():
            self.send_header(k, v)
        if "Content-Length" not in headers and status not in (204, 304):
            self.send_header("Content-Length", str(len(body) + (100 if short else 0)))
        self.send_header("Connection", "close")
        self.end_headers()
        if status not in (204, 304):
            self.wfile.write(body)
        self.wfile.flush()
        self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True


def start(scheme):
    server = Server(("127.0.0.1", 0), Handler)
    server.scheme = scheme
    if scheme == "https":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server.server_address[1]


https_port = start("https")
http_port = start("http")
with open(os.path.join(control, "ports.tmp"), "w") as f:
    f.write("%d %d\n" % (https_port, http_port))
os.rename(os.path.join(control, "ports.tmp"), os.path.join(control, "ports"))
threading.Event().wait()
