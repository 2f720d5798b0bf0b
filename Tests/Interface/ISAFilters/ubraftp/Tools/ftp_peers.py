#!/usr/bin/python3
"""The FTP peers of the FTP filter's end-to-end tests.

  server ROOT ADDRESS [MASQUERADE]
                        anonymous FTP of ROOT, writable, on ADDRESS and a port
                        the kernel picks (pyftpdlib), announced as "ready PORT"
                        on standard output; it ends when standard input closes.
                        Data connections toward an address other than the
                        control connection's peer are allowed: the server sees
                        the firewall, the client's PORT names the client. With
                        MASQUERADE its 227 replies name that address.

  client HOST PORT SOURCE ACTION ARGS...
                        Python's ftplib from the address SOURCE, logged in
                        anonymously; each reply that matters is printed on a
                        line of its own ("final ...", "error ...", ...):
      get passive|active NAME OUT     download NAME into OUT
      put passive|active IN NAME      upload IN as NAME (STOR)
      append IN NAME                  upload IN onto NAME (APPE)
      abort NAME                      start a passive download of NAME, read a
                                      little of it, then ABOR as urgent data
      abortafter NAME                 download NAME, then ABOR
      feat                            FEAT and EPSV, then NOOP
      port H1,H2,H3,H4,P1,P2          PORT with these numbers, then NOOP
      load COUNT passive|active NAME SHA256
                                      COUNT downloads of NAME at once, each
                                      checked against SHA256: "ok COUNT" or a
                                      line per failure
"""
import ftplib
import hashlib
import logging
import os
import sys
import threading

TIMEOUT = 60


def serve(root, address, masquerade=None):
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import FTPHandler
    from pyftpdlib.servers import ThreadedFTPServer

    logging.basicConfig(level=logging.ERROR)
    authorizer = DummyAuthorizer()
    authorizer.add_anonymous(root, perm="elradfmwMT")

    class Handler(FTPHandler):
        pass

    Handler.authorizer = authorizer
    Handler.permit_foreign_addresses = True
    Handler.banner = "ready"
    if masquerade:
        Handler.masquerade_address = masquerade
    # A thread a session: the single-threaded server loses some of many
    # concurrent active-mode connections.
    server = ThreadedFTPServer((address, 0), Handler)
    server.max_cons = 1024
    server.max_cons_per_ip = 0

    def watch_stdin():
        sys.stdin.read()
        os._exit(0)

    threading.Thread(target=watch_stdin, daemon=True).start()
    print("ready %d" % server.socket.getsockname()[1], flush=True)
    server.serve_forever()


def connect(host, port, source):
    ftp = ftplib.FTP(timeout=TIMEOUT, source_address=(source, 0))
    ftp.connect(host, int(port))
    ftp.login()
    return ftp


def report(tag, call):
    """Prints the reply of call(), or the error it raised."""
    try:
        print("%s %s" % (tag, call()), flush=True)
    except ftplib.Error as error:
        print("error %s" % error, flush=True)
    except (OSError, EOFError) as error:
        print("closed %r" % error, flush=True)


def get(ftp, mode, name, out):
    ftp.set_pasv(mode == "passive")
    with open(out, "wb") as target:
        report("final", lambda: ftp.retrbinary("RETR " + name, target.write))


def put(ftp, mode, source, name, command="STOR"):
    ftp.set_pasv(mode == "passive")
    with open(source, "rb") as data:
        report("final", lambda: ftp.storbinary(command + " " + name, data))


def abort(ftp, name):
    conn = ftp.transfercmd("RETR " + name)
    got = 0
    while got < 65536:
        chunk = conn.recv(65536 - got)
        if not chunk:
            break
        got += len(chunk)
    print("read %d" % got, flush=True)
    report("abort", ftp.abort)
    report("second", ftp.getmultiline)
    conn.close()
    report("noop", lambda: ftp.voidcmd("NOOP"))


def abort_after(ftp, name):
    get(ftp, "passive", name, os.devnull)
    ftp.putcmd("ABOR")
    report("abort", ftp.getmultiline)
    report("noop", lambda: ftp.voidcmd("NOOP"))


def feat(ftp):
    report("feat", lambda: ftp.sendcmd("FEAT"))
    report("epsv", lambda: ftp.sendcmd("EPSV"))
    report("noop", lambda: ftp.voidcmd("NOOP"))


def port(ftp, numbers):
    report("port", lambda: ftp.sendcmd("PORT " + numbers))
    report("noop", lambda: ftp.voidcmd("NOOP"))


def load(host, tcp_port, source, count, mode, name, digest):
    failures = []
    lock = threading.Lock()

    def one(index):
        try:
            ftp = connect(host, tcp_port, source)
            ftp.set_pasv(mode == "passive")
            hasher = hashlib.sha256()
            final = ftp.retrbinary("RETR " + name, hasher.update)
            ftp.quit()
            if hasher.hexdigest() != digest or not final.startswith("226 Transfer complete (scanned by VRX)"):
                raise RuntimeError("%s %s" % (hasher.hexdigest(), final))
        except Exception as error:  # every failure is the test's news
            with lock:
                failures.append("bad %d %s" % (index, error))

    threads = [threading.Thread(target=one, args=(i,)) for i in range(int(count))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for failure in failures:
        print(failure, flush=True)
    if not failures:
        print("ok %s" % count, flush=True)


def client(host, tcp_port, source, action, *args):
    if action == "load":
        return load(host, tcp_port, source, *args)
    ftp = connect(host, tcp_port, source)
    if action == "get":
        get(ftp, *args)
    elif action == "put":
        put(ftp, *args)
    elif action == "append":
        put(ftp, "passive", args[0], args[1], "APPE")
    elif action == "abort":
        abort(ftp, *args)
    elif action == "abortafter":
        abort_after(ftp, *args)
    elif action == "feat":
        feat(ftp)
    elif action == "port":
        port(ftp, *args)
    else:
        raise SystemExit("unknown action " + action)
    try:
        ftp.quit()
    except (ftplib.Error, OSError, EOFError):
        ftp.close()


def main():
    if len(sys.argv) >= 4 and sys.argv[1] == "server":
        serve(*sys.argv[2:5])
    elif len(sys.argv) >= 6 and sys.argv[1] == "client":
        client(*sys.argv[2:])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
