#!/usr/bin/env python3
"""A logging proxy on 127.0.0.1 for the proxy tests.

Usage: logging_proxy.py LOG. Prints "PORT <n>" once it listens and appends
one line to LOG for each request it carries, before it carries it:
  <METHOD> <absolute URL>   a plain-HTTP request in absolute form, sent on
                            to its server with "Connection: close"; the
                            answer is relayed until the server closes
                            (502 when the server cannot be reached)
  CONNECT <host:port>       a tunnel (for https)
  SOCKS5 <host:port>        a SOCKS5 CONNECT; the host as the client sent
                            it, a name when the client leaves the name's
                            lookup to the proxy
Every name ending in ".invalid" is reached at 127.0.0.1, so only a client
that leaves the lookup to the proxy reaches such a server.
"""
import select
import socket
import socketserver
import struct
import sys
import threading
import urllib.parse

LOG = sys.argv[1]
LOCK = threading.Lock()


def log(line):
    with LOCK, open(LOG, "a", encoding="utf-8") as out:
        out.write(line + "\n")


def reach(host, port):
    if host.endswith(".invalid"):
        host = "127.0.0.1"
    return socket.create_connection((host, port), timeout=30)


def pipe(a, b):
    """Relays bytes both ways until either side closes."""
    sockets = [a, b]
    while True:
        ready, _, _ = select.select(sockets, [], [], 60)
        if not ready:
            return
        for s in ready:
            data = s.recv(65536)
            if not data:
                return
            (b if s is a else a).sendall(data)


def read_head(sock, data=b""):
    while b"\r\n\r\n" not in data:
        more = sock.recv(65536)
        if not more:
            return None, b""
        data += more
    head, _, rest = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        first = client.recv(1, socket.MSG_PEEK)
        if first == b"\x05":
            self.socks5(client)
        elif first:
            self.http(client)

    def socks5(self, client):
        greeting = client.recv(2)
        client.recv(greeting[1])  # the methods offered; "no authentication" is taken
        client.sendall(b"\x05\x00")
        _, command, _, kind = client.recv(4)
        if kind == 1:
            host = socket.inet_ntoa(client.recv(4))
        elif kind == 3:
            host = client.recv(client.recv(1)[0]).decode("latin-1")
        else:
            host = socket.inet_ntop(socket.AF_INET6, client.recv(16))
        (port,) = struct.unpack("!H", client.recv(2))
        log(f"SOCKS5 {host}:{port}")
        try:
            server = reach(host, port)
        except OSError:
            client.sendall(b"\x05\x04\x00\x01" + bytes(6))
            return
        client.sendall(b"\x05\x00\x00\x01" + bytes(6))
        with server:
            pipe(client, server)

    def http(self, client):
        head, rest = read_head(client)
        if head is None:
            return
        lines = head.split("\r\n")
        method, target, _ = lines[0].split(" ", 2)
        log(f"{method} {target}")
        if method == "CONNECT":
            host, _, port = target.rpartition(":")
            with reach(host, int(port)) as server:
                client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                pipe(client, server)
            return
        url = urllib.parse.urlsplit(target)
        headers = [h for h in lines[1:] if not h.lower().startswith(("connection:", "proxy-connection:"))]
        length = 0
        for h in headers:
            if h.lower().startswith("content-length:"):
                length = int(h.split(":", 1)[1])
        while len(rest) < length:
            more = client.recv(65536)
            if not more:
                return
            rest += more
        path = url.path or "/"
        if url.query:
            path += "?" + url.query
        request = "\r\n".join([f"{method} {path} HTTP/1.1"] + headers + ["Connection: close", "", ""])
        try:
            server = reach(url.hostname, url.port or 80)
        except OSError:
            client.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n")
            return
        with server:
            server.sendall(request.encode("latin-1") + rest)
            # The answer ends when the server closes, so the client is told
            # that this connection ends with it.
            answer, body = read_head(server)
            if answer is None:
                return
            kept = [h for h in answer.split("\r\n") if not h.lower().startswith("connection:")]
            client.sendall("\r\n".join(kept + ["Connection: close", "", ""]).encode("latin-1") + body)
            while True:
                data = server.recv(65536)
                if not data:
                    break
                client.sendall(data)


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    server = Server(("127.0.0.1", 0), Handler)
    print(f"PORT {server.server_address[1]}", flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
