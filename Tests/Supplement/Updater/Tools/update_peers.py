#!/usr/bin/python3
"""Real peers of the updater's tests, each on a loopback port that the
kernel chooses, announced as "ready PORT" on standard output:

  http DIR LOG       serves DIR (Python's http.server); each request's path
                     is appended to LOG, one a line
  slow DIR LOG       as http, but says "request PATH" and sends every body
                     one byte a second
  ftp DIR LOG        anonymous read-only FTP of DIR (pyftpdlib); each file
                     asked for, and "mode passive" or "mode active" for each data
                     connection asked for, is appended to LOG
  proxy USER PASS LOG  an HTTP proxy that answers 407 to a request without
                     these credentials and forwards the others; each
                     request is appended to LOG as "auth PATH" or "none PATH"

The peer ends when its standard input closes (the test's end, however it
ends)."""
import base64
import http.server
import os
import sys
import threading
import time
import urllib.request


def log_line(path, line):
    with open(path, "a", encoding="utf-8") as out:
        out.write(line + "\n")


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("ready %d" % server.server_address[1], flush=True)
    sys.stdin.read()
    os._exit(0)


def files_handler(root, log, slow):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=root, **kwargs)

        def log_message(self, *args):
            pass

        def do_GET(self):
            log_line(log, self.path)
            if not slow:
                return super().do_GET()
            print("request " + self.path, flush=True)
            body = b"x" * 100000
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            for byte in body:
                self.wfile.write(bytes([byte]))
                self.wfile.flush()
                time.sleep(1)

    return Handler


def proxy_handler(user, password, log):
    expected = "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
    opener = urllib.request.build_opener(urllib.request.ProxyHandler({}))

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_GET(self):
            authorised = self.headers.get("Proxy-Authorization") == expected
            log_line(log, ("auth " if authorised else "none ") + self.path)
            if not authorised:
                page = b"<html>proxy authentication required</html>"
                self.send_response(407)
                self.send_header("Proxy-Authenticate", 'Basic realm="updates"')
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)
                return
            try:
                with opener.open(self.path, timeout=30) as answer:
                    body, status = answer.read(), answer.status
            except urllib.error.HTTPError as error:
                body, status = error.read(), error.code
            self.send_response(status)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

    return Handler


def ftp(root, log):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import FTPServer
    import logging

    logging.disable(logging.CRITICAL)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(root, perm="elr")

    class Handler(FTPHandler):
        # Logged when asked for, before the reply: the client cannot have
        # the file before its line is written.
        def ftp_RETR(self, file):
            log_line(log, os.path.relpath(file, root))
            return super().ftp_RETR(file)

        def ftp_PASV(self, line):
            log_line(log, "mode passive")
            return super().ftp_PASV(line)

        def ftp_EPSV(self, line):
            log_line(log, "mode passive")
            return super().ftp_EPSV(line)

        def ftp_PORT(self, line):
            log_line(log, "mode active")
            return super().ftp_PORT(line)

        def ftp_EPRT(self, line):
            log_line(log, "mode active")
            return super().ftp_EPRT(line)

    Handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", 0), Handler)
    print("ready %d" % server.socket.getsockname()[1], flush=True)
    threading.Thread(target=lambda: (sys.stdin.read(), os._exit(0)), daemon=True).start()
    server.serve_forever(handle_exit=False)


def main():
    mode = sys.argv[1]
    if mode in ("http", "slow"):
        handler = files_handler(sys.argv[2], sys.argv[3], mode == "slow")
        serve(http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler))
    elif mode == "ftp":
        ftp(sys.argv[2], sys.argv[3])
    elif mode == "proxy":
        serve(http.server.ThreadingHTTPServer(("127.0.0.1", 0), proxy_handler(sys.argv[2], sys.argv[3], sys.argv[4])))
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()
