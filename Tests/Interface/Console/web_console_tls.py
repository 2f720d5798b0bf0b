#!/usr/bin/python3
"""The console's web front end over HTTPS, as a browser on another machine
meets it:

  web_console_tls.py URL FINGERPRINT

The certificate the server presents must be the one whose SHA-256
fingerprint the server printed; a request without the token is refused, one
with it answered; plain HTTP on the same port gets no page. Exit code 0 when
every check held."""
import hashlib
import socket
import ssl
import sys
import urllib.parse

TIMEOUT = 30


def request(host, port, path, context):
    with socket.create_connection((host, port), timeout=TIMEOUT) as raw:
        with context.wrap_socket(raw, server_hostname=host) as tls:
            der = tls.getpeercert(binary_form=True)
            tls.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\nConnection: close\r\n\r\n" % (path, host)).encode())
            answer = b""
            while True:
                chunk = tls.recv(65536)
                if not chunk:
                    break
                answer += chunk
    return der, int(answer.split(b" ", 2)[1])


def main():
    url, fingerprint = sys.argv[1], sys.argv[2]
    parts = urllib.parse.urlsplit(url)
    assert parts.scheme == "https", url
    host, port = parts.hostname, parts.port
    # The certificate is self-signed: it is checked by its fingerprint, as
    # a person compares it with what the server printed.
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname = False
    context.verify_mode = ssl.CERT_NONE
    der, status = request(host, port, "/", context)
    seen = ":".join("%02X" % b for b in hashlib.sha256(der).digest())
    assert seen == fingerprint, "presented %s, printed %s" % (seen, fingerprint)
    assert status == 403, "without the token: %d" % status
    _, status = request(host, port, "/?" + parts.query, context)
    assert status == 200, "with the token: %d" % status
    # TLS 1.0 and 1.1 are refused.
    old = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    old.check_hostname = False
    old.verify_mode = ssl.CERT_NONE
    old.minimum_version = ssl.TLSVersion.TLSv1
    old.maximum_version = ssl.TLSVersion.TLSv1_1
    try:
        request(host, port, "/", old)
        raise AssertionError("a TLS 1.1 connection was taken")
    except (ssl.SSLError, ConnectionError):
        pass
    with socket.create_connection((host, port), timeout=TIMEOUT) as plain:
        plain.sendall(b"GET /?" + parts.query.encode() + b" HTTP/1.1\r\nHost: x\r\n\r\n")
        answer = plain.recv(65536)
        assert b"HTTP/1.1 200" not in answer, "plain HTTP got the page"
    print("tls ok", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
