#!/usr/bin/env python3
"""The web-proxy tests' origin server, on 127.0.0.1 with a port of the
kernel's choice (printed first: "port N"). HTTP/1.1 with keep-alive.

  /file/NAME            a file of the folder given on the command line
  /chunked/NAME         the same file, chunked in pieces of 1000 bytes
  /slow/NAME?pieces=K&delay=MS
                        the file with its length, in K pieces MS apart
  /etag/NAME            the file with ETag "v1"; If-None-Match "v1" gives 304
  /partial/NAME         206 with the first 100 bytes
  /hits/PATH            how many requests for /PATH arrived so far
  POST anything         the SHA-256 of the body it was sent (by Content-Length)
"""
import hashlib
import http.server
import os
import sys
import threading
import time
import urllib.parse

ROOT = sys.argv[1]
HITS = {}
HITS_LOCK = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send_body(self, status, body, extra=(), head_only=False):
        self.send_response(status)
        for name, value in extra:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not head_only:
            self.wfile.write(body)

    def read_file(self, name):
        path = os.path.join(ROOT, os.path.basename(name))
        with open(path, "rb") as f:
            return f.read()

    def handle_any(self, head_only):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.split("/", 2)
        kind = parts[1] if len(parts) > 1 else ""
        name = parts[2] if len(parts) > 2 else ""
        query = urllib.parse.parse_qs(url.query)
        if kind != "hits":
            with HITS_LOCK:
                HITS[url.path] = HITS.get(url.path, 0) + 1
        try:
            if kind == "hits":
                with HITS_LOCK:
                    count = HITS.get("/" + name, 0)
                self.send_body(200, str(count).encode())
            elif kind == "file":
                self.send_body(200, self.read_file(name), head_only=head_only)
            elif kind == "etag":
                if self.headers.get("If-None-Match") == '"v1"':
                    self.send_response(304)
                    self.send_header("ETag", '"v1"')
                    self.end_headers()
                else:
                    self.send_body(200, self.read_file(name), [("ETag", '"v1"')], head_only)
            elif kind == "partial":
                body = self.read_file(name)[:100]
                self.send_body(206, body, [("Content-Range", "bytes 0-99/*")], head_only)
            elif kind == "chunked":
                body = self.read_file(name)
                self.send_response(200)
                self.send_header("Transfer-Encoding", "chunked")
                self.end_headers()
                if not head_only:
                    for i in range(0, len(body), 1000):
                        piece = body[i:i + 1000]
                        self.wfile.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                    self.wfile.write(b"0\r\n\r\n")
            elif kind == "slow":
                body = self.read_file(name)
                pieces = int(query.get("pieces", ["10"])[0])
                delay = int(query.get("delay", ["100"])[0]) / 1000.0
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.flush()
                step = max(1, (len(body) + pieces - 1) // pieces)
                for i in range(0, len(body), step):
                    if i > 0:
                        time.sleep(delay)
                    self.wfile.write(body[i:i + step])
                    self.wfile.flush()
            else:
                self.send_body(404, b"no such thing\n")
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True
        except FileNotFoundError:
            self.send_body(404, b"no such file\n")

    def do_GET(self):
        self.handle_any(False)

    def do_HEAD(self):
        self.handle_any(True)

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        digest = hashlib.sha256()
        while length > 0:
            piece = self.rfile.read(min(length, 65536))
            if not piece:
                break
            digest.update(piece)
            length -= len(piece)
        self.send_body(200, digest.hexdigest().encode())


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    request_queue_size = 1024


server = Server(("127.0.0.1", 0), Handler)
print("port %d" % server.server_address[1], flush=True)
server.serve_forever()
