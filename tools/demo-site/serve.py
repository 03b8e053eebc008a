#!/usr/bin/env python3
"""The demonstration site, on 127.0.0.1 only.

GET /chat (and /) answers the page, GET /files/NAME a file of files/ for the
page's download, and POST /report takes the page's results and prints one
line per step on standard output.
"""
import argparse
import http.server
import json
import mimetypes
import pathlib
import socketserver
import sys

HERE = pathlib.Path(__file__).resolve().parent
FILES = HERE / "files"
REPORT_LIMIT = 1 << 20


class Handler(http.server.BaseHTTPRequestHandler):
    server_version = "OrvaneDemo"

    def send(self, status, body=b"", content_type="text/plain; charset=utf-8"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def do_GET(self):
        path = self.path.split("?", 1)[0]
        if path in ("/", "/chat"):
            self.send(200, (HERE / "index.html").read_bytes(), "text/html; charset=utf-8")
            return
        name = path.removeprefix("/files/")
        # Only the names that files/ holds: nothing else of the disk is served.
        if path.startswith("/files/") and name in {p.name for p in FILES.iterdir() if p.is_file()}:
            kind = mimetypes.guess_type(name)[0] or "application/octet-stream"
            self.send(200, (FILES / name).read_bytes(), kind)
            return
        self.send(404, b"not found")

    do_HEAD = do_GET

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        if self.path != "/report" or not 0 < length <= REPORT_LIMIT:
            self.send(404, b"not found")
            return
        try:
            report = json.loads(self.rfile.read(length))
            steps = report["value"]
            for name, result in steps.items():
                mark = "ok    " if result.get("ok") else "FAILED"
                print(f"demo: {mark} {name}: {result.get('detail')}", flush=True)
        except (ValueError, KeyError, AttributeError, TypeError):
            self.send(400, b"bad report")
            return
        self.send(204)

    def log_message(self, format, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def server_bind(self):
        # The plain bind: the HTTP server's own looks the host's name up,
        # which can hang on a machine without a name server.
        socketserver.TCPServer.server_bind(self)
        self.server_name, self.server_port = self.server_address[:2]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=8765)
    args = parser.parse_args()
    try:
        server = Server(("127.0.0.1", args.port), Handler)
    except OSError as error:
        print(f"demo site: cannot listen on 127.0.0.1:{args.port}: {error.strerror}", file=sys.stderr)
        return 1
    print(f"demo site: serving http://127.0.0.1:{args.port}/chat", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
