"""HTTPS update service for the end-to-end tests, on 127.0.0.1.

usage: update_server.py PORT CERT KEY DIR
DIR/routes.json, read again for every request, maps a path to
{"status": 200, "body_file": "/abs"} or {"status": 200, "body": "text"};
any other path answers 404. Every request is appended to DIR/requests.log
as one JSON line (method, path, lower-case headers). DIR/ready appears once
the server listens.
"""
import http.server, json, os, socketserver, ssl, sys, threading

port, cert, key, control = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        entry = {"method": self.command, "path": self.path,
                 "headers": {k.lower(): v for k, v in self.headers.items()}}
        with lock, open(os.path.join(control, "requests.log"), "a") as f:
            f.write(json.dumps(entry) + "\n")
        try:
            with open(os.path.join(control, "routes.json")) as f:
                routes = json.load(f)
        except FileNotFoundError:
            routes = {}
        route = routes.get(self.path)
        status, body = 404, b"not found"
        if route is not None:
            status = route.get("status", 200)
            body = route.get("body", "").encode()
            if "body_file" in route:
                with open(route["body_file"], "rb") as f:
                    body = f.read()
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(body)
        self.close_connection = True


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", port), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
open(os.path.join(control, "ready"), "w").close()
server.serve_forever()
