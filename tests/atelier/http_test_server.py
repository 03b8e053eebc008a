#!/usr/bin/env python3
"""HTTP(S) server on 127.0.0.1 for the downloader's tests.

Prints "PORT <n>" once it listens. Every GET is shaped by its query:
  status=N        status code (default 200)
  size=N          body length in bytes (default 0); byte i is PATTERN[i % len]
  type=T          Content-Type value, percent-decoded as Latin-1 bytes (absent: none)
  length=none|N   no Content-Length (body ends when the connection closes), or
                  this stated length whatever the body is (default: the size)
  drop=N          send N body bytes, then close the connection
  stall=N         send N body bytes, then stop sending for 30 s
  slow_ms=N       pause N ms between 8 KiB pieces
  redirect=N      answer 302 to the same address with redirect=N-1, down to 0
  to=URL          answer 302 to URL
  rbody=B         the body of those 302 answers: N (that many bytes, stated),
                  close (Connection: close, no length, without end), chunked
                  (chunks without end) or huge (a stated 1 TiB, sent without end)
  tag=T           remember the body bytes sent in answer to this request
  hang=N          wait N ms before answering at all
A body "without end" stops at 1 GiB or when the client goes away.
A GET of /echo answers the request's headers as text; /sent?tag=T the body
bytes sent for the last request tagged T, once its answer has ended (404
until then).
"""
import argparse
import socket
import ssl
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

PATTERN = bytes(range(32, 127)) + b"\n"
BLOCK = PATTERN * (65536 // len(PATTERN) + 1)
ENDLESS = 1 << 30
SENT = {}


def body_bytes(start, count):
    out = bytearray()
    pos = start
    while count > 0:
        offset = pos % len(PATTERN)
        piece = BLOCK[offset:offset + min(count, 60000)]
        out += piece
        pos += len(piece)
        count -= len(piece)
    return bytes(out)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_text(self, status, text):
        self.send_response(status)
        self.send_header("Content-Length", str(len(text)))
        self.end_headers()
        self.wfile.write(text)

    def redirect_to(self, location, body, tag):
        """A 302 to `location` with the body that rbody names."""
        self.send_response(302)
        self.send_header("Location", location)
        endless = body in ("close", "chunked", "huge")
        if body == "close":
            self.send_header("Connection", "close")
            self.close_connection = True
        elif body == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        elif body == "huge":
            self.send_header("Content-Length", str(1 << 40))
        else:
            self.send_header("Content-Length", str(int(body or "0")))
        self.end_headers()
        limit = ENDLESS if endless else int(body or "0")
        sent = 0
        try:
            while sent < limit:
                piece = body_bytes(sent, min(limit - sent, 65536))
                if body == "chunked":
                    self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
                else:
                    self.wfile.write(piece)
                sent += len(piece)
            self.wfile.flush()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True
        if endless:
            self.close_connection = True
        if tag is not None:
            SENT[tag] = sent

    def do_GET(self):
        parts = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(parts.query, keep_blank_values=True, encoding="latin-1")
        one = lambda key, default=None: query.get(key, [default])[0]
        if parts.path == "/echo":
            self.send_text(200, "".join(f"{k}: {v}\n" for k, v in self.headers.items()).encode())
            return
        if parts.path == "/sent":
            if one("tag") in SENT:
                self.send_text(200, str(SENT[one("tag")]).encode())
            else:
                self.send_text(404, b"")
            return
        if one("hang") is not None:
            time.sleep(int(one("hang")) / 1000)
        if one("to") is not None:
            self.redirect_to(one("to"), one("rbody"), one("tag"))
            return
        redirect = int(one("redirect", "0"))
        if redirect > 0:
            query["redirect"] = [str(redirect - 1)]
            target = parts.path + "?" + urllib.parse.urlencode(query, doseq=True, encoding="latin-1")
            self.redirect_to(target, one("rbody"), one("tag"))
            return
        status = int(one("status", "200"))
        size = int(one("size", "0"))
        length = one("length")
        self.send_response(status)
        raw_type = one("type")
        if raw_type is not None:
            self.send_header("Content-Type", raw_type)
        if length == "none":
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", length if length is not None else str(size))
        self.end_headers()
        if status in (204, 304):
            return
        limit = size
        drop = one("drop")
        stall = one("stall")
        if drop is not None:
            limit = min(size, int(drop))
        if stall is not None:
            limit = min(size, int(stall))
        slow = int(one("slow_ms", "0"))
        sent = 0
        try:
            while sent < limit:
                piece = body_bytes(sent, min(limit - sent, 8192 if slow else 1 << 20))
                self.wfile.write(piece)
                sent += len(piece)
                if slow:
                    self.wfile.flush()
                    time.sleep(slow / 1000)
            self.wfile.flush()
            if stall is not None:
                time.sleep(30)
            if drop is not None:
                self.connection.shutdown(socket.SHUT_RDWR)
                self.close_connection = True
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
