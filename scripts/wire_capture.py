#!/usr/bin/env python3
"""Captures the bytes a VELANOX build answers to a fixed set of raw requests.

Starts the given executable in a fresh folder with a small site, sends every
request of REQUESTS on its own connection, and prints each answer with the
Date header's value masked, so the output of two builds can be compared with
diff when a change must keep the bytes on the wire:

    scripts/wire_capture.py build/velanox > before.txt
    ... change, rebuild ...
    scripts/wire_capture.py build/velanox > after.txt && diff before.txt after.txt
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

REQUESTS = [
    b"GET / HTTP/1.1\r\nHost: a\r\n\r\n",
    b"GET /index.html HTTP/1.0\r\n\r\n",
    b"HEAD /index.html HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
    b"GET /docs/ HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
    b"GET /docs HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
    b"GET /missing.txt HTTP/1.1\r\nHost: a\r\n\r\n",
    b"GET /docs/notes.txt HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
    b"GET /hello.php?x=1 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
    b"POST /docs/notes.txt HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc",
    b"GET /docs/notes.txt HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n"
    b"Connection: close\r\n\r\n3\r\nabc\r\n0\r\n\r\n",
    b"BREW / HTTP/1.1\r\nHost: a\r\n\r\n",
    b"GET / HTTP/1.1\r\n\r\n",
    b"GET /%zz HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n",
    b"GET / HTTP/1.1\r\nHost: a\r\nAuthorization: Basic dTpw\r\nConnection: close\r\n\r\n",
    b"GET /data.bin HTTP/1.1\r\nHost: a\r\nRange: bytes=0-3\r\nConnection: close\r\n\r\n",
]


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def make_site(folder, port):
    site = os.path.join(folder, "www")
    os.makedirs(os.path.join(site, "docs"))
    with open(os.path.join(site, "index.html"), "w") as f:
        f.write("<html><body>Bonjour</body></html>\n")
    with open(os.path.join(site, "docs", "notes.txt"), "w") as f:
        f.write("notes\n")
    with open(os.path.join(site, "hello.php"), "w") as f:
        f.write('<?php echo "Hello ", $argv[0] ?? "", "\\n";\n')
    with open(os.path.join(site, "data.bin"), "wb") as f:
        f.write(bytes(range(256)))
    php = shutil.which("php") or ""
    with open(os.path.join(folder, "velanox.ini"), "w") as f:
        f.write(f"[GENERAL]\nport={port}\nactiverDemarrage=1\nmodeLog=0\nphp={php}\n")


def ask(port, request):
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(request)
        chunks = []
        try:
            while True:
                data = s.recv(65536)
                if not data:
                    break
                chunks.append(data)
        except socket.timeout:
            chunks.append(b"<<time-out: connection kept open>>")
    answer = b"".join(chunks)
    return re.sub(rb"(?im)^(date: )[^\r\n]*", rb"\1<date>", answer)


def main():
    program = os.path.abspath(sys.argv[1])
    folder = tempfile.mkdtemp(prefix="velanox-wire-")
    port = free_port()
    make_site(folder, port)
    shutil.copy(program, os.path.join(folder, "velanox"))
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    child = subprocess.Popen([os.path.join(folder, "velanox")], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        for request in REQUESTS:
            sys.stdout.write("=== " + request.split(b"\r\n")[0].decode() + "\n")
            sys.stdout.write(ask(port, request).decode("latin-1").replace(folder, "<folder>")
                             .replace(f":{port}/", ":<port>/") + "\n")
    finally:
        child.terminate()
        child.wait(10)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
