#!/usr/bin/env python3
"""Holds idle keep-alive connections open against one HTTP server on loopback.

Opens COUNT connections to HOST:PORT, sends one keep-alive GET on each and reads
its answer, so that every connection has been served once and now sits idle.
Then writes "held=N" to READY_FILE and waits until RELEASE_FILE appears (or
--max-seconds pass). Before exiting it prints "open=M": the connections the
server had not closed by then.

Loopback only; bounded in count and time.
"""
import argparse
import os
import resource
import select
import socket
import sys
import time


def readable(sock, seconds):
    """Whether the socket has input within `seconds` (poll: any descriptor number)."""
    poller = select.poll()
    poller.register(sock, select.POLLIN)
    return bool(poller.poll(seconds * 1000))


def read_answer(sock, deadline):
    """Reads one HTTP answer; returns False when the server closed instead."""
    data = b""
    while b"\r\n\r\n" not in data:
        if time.monotonic() > deadline or not readable(sock, 1.0):
            return False
        chunk = sock.recv(65536)
        if not chunk:
            return False
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip() or b"0")
    while len(body) < length:
        if time.monotonic() > deadline or not readable(sock, 1.0):
            return False
        chunk = sock.recv(65536)
        if not chunk:
            return False
        body += chunk
    return True


def still_open(sock):
    sock.setblocking(False)
    try:
        return sock.recv(1, socket.MSG_PEEK | socket.MSG_DONTWAIT) != b""
    except BlockingIOError:
        return True
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("host", choices=["127.0.0.1", "::1", "localhost"])
    parser.add_argument("port", type=int)
    parser.add_argument("count", type=int)
    parser.add_argument("ready_file")
    parser.add_argument("release_file")
    parser.add_argument("--path", default="/index.html")
    parser.add_argument("--max-seconds", type=float, default=120.0)
    args = parser.parse_args()

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    wanted = min(hard, max(soft, args.count + 64))
    resource.setrlimit(resource.RLIMIT_NOFILE, (wanted, hard))

    deadline = time.monotonic() + args.max_seconds
    request = (f"GET {args.path} HTTP/1.1\r\nHost: {args.host}:{args.port}\r\n"
               "Connection: keep-alive\r\n\r\n").encode("ascii")
    held = []
    for _ in range(args.count):
        if time.monotonic() > deadline:
            break
        try:
            sock = socket.create_connection((args.host, args.port), timeout=5)
            sock.sendall(request)
            if read_answer(sock, deadline):
                held.append(sock)
            else:
                sock.close()
        except OSError:
            break
    with open(args.ready_file + ".tmp", "w") as ready:
        ready.write(f"held={len(held)}\n")
    os.replace(args.ready_file + ".tmp", args.ready_file)

    while not os.path.exists(args.release_file) and time.monotonic() < deadline:
        time.sleep(0.1)
    print(f"open={sum(1 for s in held if still_open(s))}")
    for sock in held:
        sock.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
