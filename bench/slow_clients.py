#!/usr/bin/env python3
"""Hold slow clients against a loopback HTTP server and time a new client meanwhile.

    python3 slow_clients.py PORT SERVER_PID [SLOW_HEADS=1000] [NON_READERS=1000]

Opens SLOW_HEADS connections that send a partial head and then one more byte every 10 s
(slowloris), and NON_READERS connections that ask for /big.bin (a large file) and never read
the answer. Then, with all of them held, times a new client's static request (/index.html),
a PHP request (/hello.php) and a script that runs past the server's script time limit
(/sleep.php, expected 504), each on a fresh connection. Prints one JSON object: the times in
ms, the statuses, and the server's thread count (SERVER_PID's /proc entry) while they are
held. Connects to 127.0.0.1 only and closes every socket before it returns.
"""
import json
import os
import socket
import sys
import time


def threads_of(pid):
    try:
        return len(os.listdir('/proc/%d/task' % pid))
    except OSError:
        return -1


def timed_request(port, path, timeout):
    start = time.monotonic()
    try:
        with socket.create_connection(('127.0.0.1', port), timeout=timeout) as s:
            s.sendall(('GET %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n'
                       % path).encode())
            data = b''
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
    except OSError as error:
        return {'ms': round((time.monotonic() - start) * 1000, 2), 'status': str(error)}
    ms = round((time.monotonic() - start) * 1000, 2)
    status = data.split(b'\r\n', 1)[0].decode('latin-1') if data else 'no answer'
    return {'ms': ms, 'status': status, 'bytes': len(data)}


def main():
    port, pid = int(sys.argv[1]), int(sys.argv[2])
    slow_count = int(sys.argv[3]) if len(sys.argv) > 3 else 1000
    reader_count = int(sys.argv[4]) if len(sys.argv) > 4 else 1000
    held = []
    result = {'threads_before': threads_of(pid)}
    try:
        for index in range(slow_count):
            s = socket.create_connection(('127.0.0.1', port), timeout=5)
            s.sendall(b'GET /index.html HTTP/1.1\r\nHost: loc')
            held.append(s)
        for index in range(reader_count):
            s = socket.create_connection(('127.0.0.1', port), timeout=5)
            # The smallest receive buffer: the server's sends fill it at once.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            s.sendall(b'GET /big.bin HTTP/1.1\r\nHost: localhost\r\n\r\n')
            held.append(s)
        result['held'] = len(held)
        time.sleep(2)  # the server has started every answer it can
        # One byte more on every slow head, as a slowloris client does.
        for s in held[:slow_count]:
            s.sendall(b'a')
        result['threads_held'] = threads_of(pid)
        result['static'] = timed_request(port, '/index.html', 30)
        result['php'] = timed_request(port, '/hello.php', 30)
        result['static_again'] = timed_request(port, '/index.html', 30)
        result['php_again'] = timed_request(port, '/hello.php', 30)
        result['past_time_limit'] = timed_request(port, '/sleep.php', 60)
        result['threads_after'] = threads_of(pid)
    finally:
        for s in held:
            s.close()
    print(json.dumps(result, indent=1))


if __name__ == '__main__':
    main()
