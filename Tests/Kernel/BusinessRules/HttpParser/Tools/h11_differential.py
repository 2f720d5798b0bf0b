#!/usr/bin/python3
"""Differential test of the HTTP stream parser against h11.

For generated streams and the captured ones in Streams/, the driver program
feeds a connection's requests and responses to the parser (whole, byte by
byte, at random split points, and with output pulled after every block).
h11 parses the same bytes. Message boundaries, methods, targets, statuses,
versions, every header field and every body byte must agree, and the
regenerated streams must parse in h11 with the same framing.

Expected differences, and only these:
- A body that was whole before its head went out is regenerated with
  Content-Length and without Transfer-Encoding (de-chunked); one whose head
  went out before its end keeps chunked framing.
- The parser writes Content-Length itself, as the last header line; the order
  of all other fields is kept.
- 1xx and 204 responses carry no Content-Length.
- h11 lowercases field names; names are compared without regard to case.

Exit code 77: h11 is missing (the test is skipped).
"""
import json
import os
import random
import subprocess
import sys
import tempfile

try:
    import h11
except ImportError:
    print("python3-h11 is not installed")
    sys.exit(77)

DRIVER = sys.argv[1]
STREAMS = sys.argv[2]
MODES = ["whole", "bytes", "random", "interleave"]


def h11_requests(data):
    """Parses a request stream as a server would; answers each with an empty
    response so that h11 moves on to the next request."""
    conn = h11.Connection(h11.SERVER)
    conn.receive_data(data)
    conn.receive_data(b"")
    messages, current = [], None
    while True:
        event = conn.next_event()
        if event is h11.NEED_DATA or isinstance(event, h11.ConnectionClosed):
            break
        if event is h11.PAUSED:
            conn.send(h11.Response(status_code=200, headers=[("Content-Length", "0")]))
            conn.send(h11.EndOfMessage())
            conn.start_next_cycle()
            continue
        if isinstance(event, h11.Request):
            current = {"method": event.method.decode(), "target": event.target.decode(),
                       "version": event.http_version.decode(), "headers": headers(event.headers), "body": b""}
        elif isinstance(event, h11.Data):
            current["body"] += event.data
        elif isinstance(event, h11.EndOfMessage):
            messages.append(current)
            current = None
    return messages


def h11_responses(requests, data):
    """Parses a response stream as the client of `requests` would."""
    conn = h11.Connection(h11.CLIENT)
    conn.receive_data(data)
    conn.receive_data(b"")
    messages, current, sent = [], None, 0

    def send_next():
        nonlocal sent
        if sent < len(requests):
            r = requests[sent]
            hdrs = [(n, v) for n, v in r["headers"] if n not in ("content-length", "transfer-encoding")]
            hdrs.append(("Content-Length", str(len(r["body"]))))
            conn.send(h11.Request(method=r["method"], target=r["target"], headers=hdrs))
            if r["body"]:
                conn.send(h11.Data(data=r["body"]))
            conn.send(h11.EndOfMessage())
            sent += 1
            return True
        return False

    if not send_next():
        return messages
    while True:
        event = conn.next_event()
        if event is h11.NEED_DATA or isinstance(event, h11.ConnectionClosed):
            break
        if event is h11.PAUSED:
            if conn.our_state is h11.DONE and conn.their_state is h11.DONE:
                conn.start_next_cycle()
                if not send_next():
                    break
                continue
            break
        if isinstance(event, h11.InformationalResponse):
            messages.append({"status": event.status_code, "version": event.http_version.decode(),
                             "reason": event.reason.decode(), "headers": headers(event.headers), "body": b""})
        elif isinstance(event, h11.Response):
            current = {"status": event.status_code, "version": event.http_version.decode(),
                       "reason": event.reason.decode(), "headers": headers(event.headers), "body": b""}
        elif isinstance(event, h11.Data):
            current["body"] += event.data
        elif isinstance(event, h11.EndOfMessage):
            messages.append(current)
            current = None
    return messages


def headers(items):
    return [(n.decode().lower(), v.decode()) for n, v in items]


def framing_free(hdrs):
    return [(n, v) for n, v in hdrs if n not in ("content-length", "transfer-encoding")]


def ours(parsed):
    out = []
    for m in parsed["messages"]:
        entry = dict(m)
        entry["headers"] = [(n.lower(), v) for n, v in m["headers"]]
        entry["body"] = bytes.fromhex(m["body"])
        out.append(entry)
    return out


def compare(label, expected, actual, failures):
    if len(expected) != len(actual):
        failures.append(f"{label}: {len(expected)} messages by h11, {len(actual)} by the parser")
        return
    for i, (e, a) in enumerate(zip(expected, actual)):
        for key in ("method", "target", "status", "reason", "version"):
            if key in e and str(e[key]) != str(a.get(key)):
                failures.append(f"{label} #{i}: {key} {e[key]!r} != {a.get(key)!r}")
        if framing_free(e["headers"]) != framing_free(a["headers"]):
            failures.append(f"{label} #{i}: headers {e['headers']} != {a['headers']}")
        if e["body"] != a["body"]:
            failures.append(f"{label} #{i}: body of {len(e['body'])} bytes != {len(a['body'])} bytes")


def run_case(name, requests, responses, failures):
    expected_requests = h11_requests(requests)
    expected_responses = h11_responses(expected_requests, responses)
    with tempfile.TemporaryDirectory() as tmp:
        req_path, resp_path = os.path.join(tmp, "req"), os.path.join(tmp, "resp")
        open(req_path, "wb").write(requests)
        open(resp_path, "wb").write(responses)
        for mode in MODES:
            out = [os.path.join(tmp, f) for f in ("out.json", "out.req", "out.resp")]
            subprocess.run([DRIVER, req_path, resp_path, mode, "5", *out], check=True)
            parsed = json.load(open(out[0]))
            label = f"{name}/{mode}"
            compare(label + " requests", expected_requests, ours(parsed["requests"]), failures)
            compare(label + " responses", expected_responses, ours(parsed["responses"]), failures)
            # The regenerated streams parse in h11 with the same messages.
            regenerated_requests = h11_requests(open(out[1], "rb").read())
            compare(label + " regenerated requests", expected_requests, regenerated_requests, failures)
            regenerated = h11_responses(regenerated_requests, open(out[2], "rb").read())
            compare(label + " regenerated responses", expected_responses, regenerated, failures)


def generated(seed):
    rnd = random.Random(seed)
    requests, responses = b"", b""
    for _ in range(rnd.randint(1, 5)):
        method = rnd.choice([b"GET", b"POST", b"HEAD", b"PUT"])
        hdrs = [b"Host: example.test"] + [b"X-R%d: v%d" % (k, rnd.randint(0, 99)) for k in range(rnd.randint(0, 3))]
        body = b""
        if method in (b"POST", b"PUT"):
            body = bytes(rnd.randint(0, 255) for _ in range(rnd.randint(0, 3000)))
            if rnd.random() < 0.5:
                hdrs.append(b"Content-Length: %d" % len(body))
                wire = body
            else:
                hdrs.append(b"Transfer-Encoding: chunked")
                wire = chunked(rnd, body)
        else:
            wire = b""
        requests += method + b" /p%d HTTP/1.1\r\n" % rnd.randint(0, 9) + b"\r\n".join(hdrs) + b"\r\n\r\n" + wire
        if rnd.random() < 0.2:
            responses += b"HTTP/1.1 100 Continue\r\n\r\n"
        status = rnd.choice([200, 200, 200, 404, 304, 204])
        rh = [b"Server: gen", b"Set-Cookie: a=%d" % rnd.randint(0, 9), b"Set-Cookie: b=%d" % rnd.randint(0, 9)]
        rbody = bytes(rnd.randint(0, 255) for _ in range(rnd.randint(0, 5000)))
        if status in (204, 304):
            wire = b""
        elif rnd.random() < 0.5:
            rh.append(b"Content-Length: %d" % len(rbody))
            wire = rbody
        else:
            rh.append(b"Transfer-Encoding: chunked")
            wire = chunked(rnd, rbody)
        if method == b"HEAD":
            wire = b""
        responses += b"HTTP/1.1 %d R\r\n" % status + b"\r\n".join(rh) + b"\r\n\r\n" + wire
    return requests, responses


def chunked(rnd, body):
    out, i = b"", 0
    while i < len(body):
        n = rnd.randint(1, 1500)
        ext = b";x=1" if rnd.random() < 0.2 else b""
        out += b"%x%s\r\n" % (len(body[i:i + n]), ext) + body[i:i + n] + b"\r\n"
        i += n
    return out + b"0\r\n" + (b"X-Trailer: t\r\n" if rnd.random() < 0.3 else b"") + b"\r\n"


def main():
    failures = []
    for seed in range(40):
        run_case(f"generated-{seed}", *generated(seed), failures)
    for name in sorted(os.listdir(STREAMS)):
        if name.endswith(".requests"):
            base = name[: -len(".requests")]
            requests = open(os.path.join(STREAMS, name), "rb").read()
            responses = open(os.path.join(STREAMS, base + ".responses"), "rb").read()
            run_case(base, requests, responses, failures)
    for f in failures[:50]:
        print(f)
    print(f"{len(failures)} differences")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
