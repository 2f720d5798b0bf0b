#!/usr/bin/env python3
"""A hostile local client of the transport for the tests: it speaks the frames
by hand, and the tests run it as another account or as a second process of
their own. Every command is bounded in count and time and ends by itself.

  plant ROOT                  try to create a file in every folder under ROOT;
                              prints each that took one, ends with 1 if any did
  listen PATH COUNTFILE       a fake endpoint at PATH: counts the bytes each
                              caller sends into COUNTFILE; prints "ready"
  frames ENDPOINT N CLAIM SEND PID LIMIT_MB
                              N connections each announcing a frame of CLAIM
                              bytes and sending SEND of them; stops early with
                              "over" when process PID grows past LIMIT_MB MiB
  flood ENDPOINT COUNT        one connection sending COUNT requests and never
                              reading; prints "stalled K" once the server
                              stops taking them (or "sent K")
  release ENDPOINT FIRST LAST COUNT
                              asks to release COUNT references of every
                              object numbered FIRST..LAST; prints the results
  hold ENDPOINT N             opens N announced connections and keeps them
  knock ENDPOINT N            N connections one after another, each making
                              one call and reading until the server closes
  churn ENDPOINT SECONDS      connects and closes, one connection after
                              another, until the endpoint stops taking them
                              (or SECONDS pass); prints "churning" after the
                              first, then "connected K"

Commands that keep connections open wait for standard input to close (at
most a minute).
"""
import os
import select
import socket
import struct
import sys
import time

MAGIC = 0x43524255
HELLO, REQUEST, REPLY, REFUSED = 1, 2, 3, 4
HEADER = struct.Struct('<IHHIIQ')
IID_IUNKNOWN = bytes(8) + bytes([0xC0, 0, 0, 0, 0, 0, 0, 0x46])
RELEASE, QUERY_INTERFACE = 4, 5
WAIT_SECONDS = 60


def frame(kind, payload, call_id=0, claimed=None):
    length = len(payload) if claimed is None else claimed
    return HEADER.pack(MAGIC, 1, kind, length, 0, call_id) + payload


def hello():
    # No endpoint of its own: a client only.
    return frame(HELLO, struct.pack('<II', os.getpid(), 0))


def request(call_id, method, arguments):
    return frame(REQUEST, struct.pack('<Q', 0) + bytes(16) + struct.pack('<I', method) + arguments, call_id)


def connect(endpoint):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(10)
    s.connect(endpoint)
    return s


def wait_for_stdin():
    select.select([sys.stdin], [], [], WAIT_SECONDS)


def rss_mb(pid):
    with open('/proc/%d/status' % pid) as status:
        for line in status:
            if line.startswith('VmRSS:'):
                return int(line.split()[1]) // 1024
    return 0


def plant(root):
    took = []
    for folder, _, _ in os.walk(root):
        target = os.path.join(folder, '.planted-%d' % os.getpid())
        try:
            fd = os.open(target, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        except OSError:
            continue
        os.close(fd)
        os.unlink(target)
        took.append(folder)
    for folder in took:
        print('planted', folder)
    return 1 if took else 0


def listen(path, count_file):
    server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    server.bind(path)
    os.chmod(path, 0o666)
    server.listen(16)
    print('ready', flush=True)
    deadline = time.monotonic() + WAIT_SECONDS
    total = 0
    while time.monotonic() < deadline:
        ready, _, _ = select.select([server, sys.stdin], [], [], 1)
        if sys.stdin in ready:
            break
        if server not in ready:
            continue
        connection, _ = server.accept()
        connection.settimeout(10)
        try:
            while True:
                data = connection.recv(65536)
                if not data:
                    break
                total += len(data)
        except OSError:
            pass
        connection.close()
        with open(count_file + '.new', 'w') as out:
            out.write(str(total))
        os.rename(count_file + '.new', count_file)
    return 0


def frames(endpoint, count, claim, send, pid, limit_mb):
    base = rss_mb(pid)
    held = []
    for _ in range(count):
        try:
            s = connect(endpoint)
            s.sendall(hello() + frame(REQUEST, bytes(send), 1, claimed=claim))
            held.append(s)
        except OSError:
            pass
        if rss_mb(pid) - base > limit_mb:
            print('over', rss_mb(pid) - base, flush=True)
            return 1
    print('open', len(held), flush=True)
    wait_for_stdin()
    return 0


def flood(endpoint, count):
    s = connect(endpoint)
    s.sendall(hello())
    s.settimeout(2)
    one = request(0, QUERY_INTERFACE, struct.pack('<Q', 0xFFFFFFFF) + IID_IUNKNOWN)
    sent = 0
    try:
        for call in range(1, count + 1):
            s.sendall(one[:16] + struct.pack('<Q', call) + one[24:])
            sent = call
    except socket.timeout:
        print('stalled', sent, flush=True)
        wait_for_stdin()
        return 0
    print('sent', sent, flush=True)
    wait_for_stdin()
    return 0


def release(endpoint, first, last, count):
    s = connect(endpoint)
    s.sendall(hello())
    for number in range(first, last + 1):
        s.sendall(request(number, RELEASE, struct.pack('<QI', number, count)))
        header = s.recv(HEADER.size, socket.MSG_WAITALL)
        _, _, kind, length, _, _ = HEADER.unpack(header)
        payload = s.recv(length, socket.MSG_WAITALL)
        print(number, kind, '%08X' % struct.unpack('<I', payload[:4])[0], flush=True)
    return 0


def hold(endpoint, count):
    held = []
    for _ in range(count):
        try:
            s = connect(endpoint)
            s.sendall(hello())
            held.append(s)
        except OSError:
            # Refused or not taken in time: the next one may be.
            continue
    print('held', len(held), flush=True)
    wait_for_stdin()
    return 0


def knock(endpoint, count):
    answered = 0
    for _ in range(count):
        try:
            s = connect(endpoint)
            s.sendall(hello() + request(1, RELEASE, struct.pack('<QI', 1, 1)))
            while s.recv(65536):
                answered += 1
            s.close()
        except OSError:
            pass
    print('knocked', count, 'answered', answered, flush=True)
    return 0


def churn(endpoint, seconds):
    deadline = time.monotonic() + seconds
    made = 0
    while time.monotonic() < deadline:
        try:
            connect(endpoint).close()
        except OSError:
            if made:
                break
            time.sleep(0.01)
            continue
        made += 1
        if made == 1:
            print('churning', flush=True)
    print('connected', made, flush=True)
    return 0


def main(argv):
    command, args = argv[1], argv[2:]
    if command == 'plant':
        return plant(args[0])
    if command == 'listen':
        return listen(args[0], args[1])
    if command == 'frames':
        return frames(args[0], *map(int, args[1:6]))
    if command == 'flood':
        return flood(args[0], int(args[1]))
    if command == 'release':
        return release(args[0], *map(int, args[1:4]))
    if command == 'hold':
        return hold(args[0], int(args[1]))
    if command == 'knock':
        return knock(args[0], int(args[1]))
    if command == 'churn':
        return churn(args[0], int(args[1]))
    print('unknown command', command, file=sys.stderr)
    return 2


if __name__ == '__main__':
    sys.exit(main(sys.argv))
