#!/usr/bin/env python3
"""Soak test of the real VELANOX program on loopback.

Copies the program into a temporary folder with a site and a settings file
that starts serving at launch, runs it on Qt's offscreen platform, then for
--seconds drives mixed traffic from --concurrency concurrent clients: small
and large static files, a folder listing, 404s, a PHP script, HEAD, kept-alive
and closed connections, HTTP/1.0, malformed requests and clients that vanish
in the middle of an answer. Every well-formed request is checked against its
exact expected answer.

Reports requests served, errors, the program's resident memory (start, peak,
end), its threads and descriptors (start, peak, end) and the log entries
against the requests that reached the handler. Then (unless --no-idle-probe)
measures how many idle connections the program holds before accepting fails
and what it does then.

Loopback only; bounded in time; stops by itself. Exits 1 when a check fails.
"""
import argparse
import asyncio
import os
import random
import re
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

SAFETY = 30.0  # seconds: longest wait for one answer or connection
SETTLE_LIMIT = 30.0  # seconds: longest wait for the program to drop its connection threads
FEW = 3  # threads or descriptors the end may differ from the start by
LARGE_SIZE = 4 << 20  # bytes
LISTED_FILES = 30
PHP = "/usr/bin/php"


# ---- the installed program ---------------------------------------------------


class Site:
    """The program folder: executable, settings, site and log."""

    def __init__(self, program, folder, port, with_php):
        self.folder = folder
        self.port = port
        self.exe = os.path.join(folder, "velanox")
        shutil.copy2(program, self.exe)
        www = os.path.join(folder, "www")
        os.makedirs(os.path.join(www, "liste"))
        self.small = ("<html><body>" + "Bonjour le monde. " * 50 + "</body></html>").encode()
        self.large = random.Random(7).randbytes(LARGE_SIZE)
        self.names = ["fichier%02d.txt" % i for i in range(LISTED_FILES)]
        with open(os.path.join(www, "index.html"), "wb") as f:
            f.write(self.small)
        with open(os.path.join(www, "grand.bin"), "wb") as f:
            f.write(self.large)
        for name in self.names:
            with open(os.path.join(www, "liste", name), "wb") as f:
                f.write(name.encode())
        with open(os.path.join(www, "bonjour.php"), "wb") as f:
            f.write(b'<?php echo "bonjour";')
        with open(os.path.join(folder, "velanox.ini"), "w") as f:
            f.write("[GENERAL]\nport=%d\nactiverDemarrage=1\nmodeLog=0\nphp=%s\n"
                    % (port, PHP if with_php else ""))
        self.log = os.path.join(folder, "velanox.log")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def listens(port):
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=1):
            return True
    except OSError:
        return False


class Process:
    """Figures of a running process read from /proc."""

    def __init__(self, pid):
        self.pid = pid

    def status(self, key):
        with open("/proc/%d/status" % self.pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
        return 0

    def rss_kib(self):
        return self.status("VmRSS")

    def threads(self):
        return self.status("Threads")

    def fds(self):
        return len(os.listdir("/proc/%d/fd" % self.pid))

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def sample(self):
        return {"rss": self.rss_kib(), "threads": self.threads(), "fds": self.fds()}


class Sampler(threading.Thread):
    """Keeps the peak of each figure while the traffic runs."""

    def __init__(self, process):
        super().__init__(daemon=True)
        self.process = process
        self.peak = process.sample()
        self.stopping = threading.Event()

    def run(self):
        while not self.stopping.wait(0.2):
            try:
                now = self.process.sample()
            except OSError:
                return
            for key, value in now.items():
                self.peak[key] = max(self.peak[key], value)


# ---- HTTP on asyncio streams ---------------------------------------------------


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body


async def read_answer(reader, head_only=False):
    head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), SAFETY)
    lines = head[:-4].split(b"\r\n")
    status = int(lines[0].split(b" ")[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        headers[name.strip().lower().decode()] = value.strip().decode("latin-1")
    length = int(headers.get("content-length", "0"))
    body = b""
    if not head_only and length:
        body = await asyncio.wait_for(reader.readexactly(length), SAFETY)
    return Answer(status, headers, body)


async def closed_by_server(reader):
    """True when the server ends the connection with nothing more sent."""
    try:
        rest = await asyncio.wait_for(reader.read(1), SAFETY)
    except ConnectionResetError:
        return True
    return rest == b""


def request(method, target, close=False, version="HTTP/1.1"):
    text = "%s %s %s\r\nHost: 127.0.0.1\r\n" % (method, target, version)
    if close:
        text += "Connection: close\r\n"
    return (text + "\r\n").encode()


class Stats:
    def __init__(self):
        self.counts = {}
        self.errors = []
        self.handled = 0  # requests that reached the program's handler
        self.not_found = 0
        self.scripts = 0

    def count(self, kind):
        self.counts[kind] = self.counts.get(kind, 0) + 1

    def error(self, kind, text):
        self.count("error")
        if len(self.errors) < 20:
            self.errors.append("%s: %s" % (kind, text))


class Traffic:
    """The request kinds with their exact expected answers."""

    def __init__(self, site, with_php):
        self.site = site
        self.kinds = [("small", 30), ("large", 4), ("listing", 10), ("head", 10), ("missing", 8)]
        if with_php:
            self.kinds.append(("php", 4))
        self.total_weight = sum(weight for _, weight in self.kinds)

    def pick(self, rng):
        n = rng.uniform(0, self.total_weight)
        for kind, weight in self.kinds:
            n -= weight
            if n <= 0:
                return kind
        return self.kinds[0][0]

    def target(self, kind, rng):
        return {"small": "/index.html", "large": "/grand.bin", "listing": "/liste/",
                "head": "/index.html", "php": "/bonjour.php",
                "missing": "/absent-%d.html" % rng.randrange(1 << 30)}[kind]

    def check(self, kind, answer):
        """An error text, or None when the answer is the exact expected one."""
        s = self.site
        if kind == "small":
            ok = answer.status == 200 and answer.body == s.small
        elif kind == "large":
            ok = answer.status == 200 and answer.body == s.large
        elif kind == "head":
            ok = (answer.status == 200 and answer.body == b""
                  and answer.headers.get("content-length") == str(len(s.small)))
        elif kind == "php":
            ok = answer.status == 200 and answer.body == b"bonjour\r\n"
        elif kind == "listing":
            text = answer.body.decode("utf-8", "replace")
            ok = (answer.status == 200
                  and text.startswith("<!DOCTYPE html>")
                  and "<h1>Liste des fichiers de " in text
                  and all(">%s</a>" % name in text for name in s.names)
                  and text.count("<tr>") == LISTED_FILES)
        elif kind == "missing":
            ok = answer.status == 404 and b"Erreur 404" in answer.body
        else:
            ok = False
        if ok:
            return None
        return "status %d, %d body bytes" % (answer.status, len(answer.body))


async def session(traffic, stats, rng, port):
    """One connection, chosen among the session kinds."""
    shape = rng.choices(["keepalive", "close", "http10", "malformed", "abrupt"],
                        weights=[45, 20, 5, 15, 15])[0]
    reader, writer = await asyncio.wait_for(asyncio.open_connection("127.0.0.1", port), SAFETY)
    try:
        if shape == "malformed":
            await malformed(reader, writer, stats, rng)
        elif shape == "abrupt":
            await abrupt(reader, writer, stats, rng)
        else:
            await well_formed(shape, traffic, reader, writer, stats, rng)
    finally:
        writer.transport.abort()


async def well_formed(shape, traffic, reader, writer, stats, rng):
    count = rng.randint(2, 6) if shape == "keepalive" else 1
    for i in range(count):
        kind = traffic.pick(rng)
        last = i == count - 1  # a 404 keeps the connection like any other answer
        if shape == "http10":
            data = request("HEAD" if kind == "head" else "GET", traffic.target(kind, rng),
                           version="HTTP/1.0")
        else:
            data = request("HEAD" if kind == "head" else "GET", traffic.target(kind, rng),
                           close=last and shape == "close")
        writer.write(data)
        await writer.drain()
        stats.handled += 1
        stats.not_found += kind == "missing"
        stats.scripts += kind == "php"
        try:
            answer = await read_answer(reader, head_only=kind == "head")
        except (asyncio.IncompleteReadError, asyncio.TimeoutError, ConnectionError) as e:
            stats.error(kind, "no answer (%s)" % type(e).__name__)
            return
        problem = traffic.check(kind, answer)
        if problem:
            stats.error(kind, problem)
            return
        stats.count("answered")
        stats.count(kind)
        closing = last and shape != "keepalive"
        if closing and not await closed_by_server(reader):
            stats.error(kind, "connection left open after a closing answer")
            return
        if last:
            return


# Malformed requests and what the program answers to each.
MALFORMED = [
    # A request line without a space: nothing, the connection closes.
    (b"GARBAGE\r\n\r\n", None),
    # HTTP/1.1 without Host: 400, then the connection closes.
    (b"GET /index.html HTTP/1.1\r\n\r\n", 400),
    # A transfer coding the engine does not know: 400.
    (b"POST /index.html HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n", 400),
    # An authorization scheme nobody parses: nothing, the connection closes.
    (b"GET /index.html HTTP/1.1\r\nHost: x\r\nAuthorization: Digest abc\r\n\r\n", None),
    # A body without a length: 411.
    (b"GET /index.html HTTP/1.1\r\nHost: x\r\n\r\nsurplus", 411),
]


async def malformed(reader, writer, stats, rng):
    data, status = rng.choice(MALFORMED)
    writer.write(data)
    await writer.drain()
    try:
        if status is None:
            ok = await closed_by_server(reader)
        else:
            answer = await read_answer(reader)
            ok = answer.status == status and await closed_by_server(reader)
    except (asyncio.IncompleteReadError, asyncio.TimeoutError, ConnectionError) as e:
        stats.error("malformed", "%r: %s" % (data[:20], type(e).__name__))
        return
    if ok:
        stats.count("malformed")
    else:
        stats.error("malformed", "%r: unexpected answer" % data[:20])


async def abrupt(reader, writer, stats, rng):
    """A client that goes: mid-answer with a reset, or mid-request."""
    sock = writer.get_extra_info("socket")
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    if rng.random() < 0.5:
        writer.write(request("GET", "/grand.bin"))
        await writer.drain()
        stats.handled += 1
        try:
            await asyncio.wait_for(reader.readexactly(rng.randint(1, 1 << 20)), SAFETY)
        except (asyncio.IncompleteReadError, asyncio.TimeoutError, ConnectionError) as e:
            stats.error("abrupt", "nothing came before the reset (%s)" % type(e).__name__)
            return
        stats.count("reset mid-answer")
    else:
        writer.write(b"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*")
        await writer.drain()
        stats.count("gone mid-request")


async def worker(traffic, stats, seed, port, deadline):
    rng = random.Random(seed)
    while time.monotonic() < deadline:
        try:
            await session(traffic, stats, rng, port)
        except (OSError, asyncio.TimeoutError) as e:
            stats.error("connect", type(e).__name__)


async def run_traffic(traffic, stats, port, concurrency, seconds):
    deadline = time.monotonic() + seconds
    await asyncio.gather(*(worker(traffic, stats, seed, port, deadline)
                           for seed in range(concurrency)))


# ---- the log --------------------------------------------------------------------


def log_counts(path):
    with open(path, "rb") as f:
        text = f.read().decode("latin-1")
    entries = re.findall(r"(?m)^\[\d{4}.?\d\d.?\d\d \d\d.?\d\d.?\d\d\]:(.*)$", text)
    return {
        "entries": len(entries),
        "requests": sum(1 for e in entries if e.startswith("Requete(")),
        "not_found": sum(1 for e in entries if e.startswith("Erreur 404 : ")),
    }


# ---- idle connections ------------------------------------------------------------


def idle_probe(port, process, limit):
    """Opens idle keep-alive connections until the program stops answering."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(hard, limit + 1000),) * 2)
    except (ValueError, OSError):
        pass
    held = []
    result = {"held": 0, "stopped_by": "the probe's own limit"}
    one = request("GET", "/index.html")
    try:
        while len(held) < limit:
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=5)
            except OSError as e:
                result["stopped_by"] = "connect failed: %s" % e
                break
            held.append(s)
            try:
                s.sendall(one)
                s.settimeout(5)
                data = s.recv(65536)
            except OSError as e:
                data = b""
                result["stopped_by"] = "no answer: %s" % type(e).__name__
            if data.startswith(b"HTTP/1.1 503"):
                result["stopped_by"] = "503: the server's connection limit (maxConnexions)"
                break
            if not data.startswith(b"HTTP/1.1 200"):
                if "no answer" not in result["stopped_by"]:
                    result["stopped_by"] = "no answer (connection closed or silent)"
                break
            result["held"] = len(held)
        result["threads"] = process.threads()
        result["fds"] = process.fds()
        result["rss_kib"] = process.rss_kib()
        cpu0 = process.cpu_seconds()
        time.sleep(2.0)
        result["cpu_at_limit"] = (process.cpu_seconds() - cpu0) / 2.0
        # Free a hundred connections: does a new client get served again?
        for s in held[:100]:
            s.close()
        del held[:100]
        time.sleep(0.5)
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
                s.sendall(request("GET", "/index.html", close=True))
                s.settimeout(10)
                result["recovers"] = s.recv(64).startswith(b"HTTP/1.1 200")
        except OSError:
            result["recovers"] = False
    finally:
        for s in held:
            s.close()
        resource.setrlimit(resource.RLIMIT_NOFILE, (soft, hard))
    return result


# ---- main --------------------------------------------------------------------------


def settle(process, start):
    """Waits until the connection threads are gone; the figures then."""
    deadline = time.monotonic() + SETTLE_LIMIT
    while time.monotonic() < deadline and process.threads() > start["threads"]:
        time.sleep(0.2)
    return process.sample()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True, help="the velanox executable to copy")
    parser.add_argument("--seconds", type=float, default=180)
    parser.add_argument("--concurrency", type=int, default=200)
    parser.add_argument("--idle-limit", type=int, default=40000,
                        help="most idle connections the probe opens")
    parser.add_argument("--no-idle-probe", action="store_true")
    args = parser.parse_args()

    with_php = os.access(PHP, os.X_OK)
    folder = tempfile.mkdtemp(prefix="velanox-soak-")
    port = free_port()
    site = Site(args.program, folder, port, with_php)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    output = open(os.path.join(folder, "output.txt"), "wb")
    child = subprocess.Popen([site.exe], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                             stdout=output, stderr=subprocess.STDOUT)
    failures = []
    try:
        deadline = time.monotonic() + SAFETY
        while not listens(port):
            if child.poll() is not None or time.monotonic() > deadline:
                sys.exit("the program did not start serving")
            time.sleep(0.1)
        process = Process(child.pid)
        traffic = Traffic(site, with_php)

        # One of each kind first, so that what is made once is in the start figures.
        warm = Stats()
        asyncio.run(run_traffic(traffic, warm, port, 4, 1.0))
        if warm.errors:
            failures.append("warm-up: " + "; ".join(warm.errors))
        time.sleep(1.0)
        start = settle(process, {"threads": process.threads()})
        base = log_counts(site.log)

        sampler = Sampler(process)
        sampler.start()
        stats = Stats()
        began = time.monotonic()
        asyncio.run(run_traffic(traffic, stats, port, args.concurrency, args.seconds))
        elapsed = time.monotonic() - began
        sampler.stopping.set()
        sampler.join()
        end = settle(process, start)
        logged = log_counts(site.log)
        log_requests = logged["requests"] - base["requests"]
        log_not_found = logged["not_found"] - base["not_found"]

        served = stats.counts.get("answered", 0)
        print("VELANOX soak: %d s, %d concurrent clients, PHP %s"
              % (round(elapsed), args.concurrency, "on" if with_php else "off"))
        print("  well-formed answers checked exactly: %d (%.0f/s)" % (served, served / elapsed))
        for kind in ["small", "large", "listing", "head", "missing", "php", "malformed",
                     "reset mid-answer", "gone mid-request"]:
            print("    %-18s %d" % (kind, stats.counts.get(kind, 0)))
        print("  errors: %d" % stats.counts.get("error", 0))
        for text in stats.errors:
            print("    " + text)
        print("  resident memory KiB: start %d, peak %d, end %d"
              % (start["rss"], sampler.peak["rss"], end["rss"]))
        print("  threads:     start %d, peak %d, end %d"
              % (start["threads"], sampler.peak["threads"], end["threads"]))
        print("  descriptors: start %d, peak %d, end %d"
              % (start["fds"], sampler.peak["fds"], end["fds"]))
        print("  log: %d \"Requete(\" entries for %d requests handed to the handler; "
              "%d \"Erreur 404\" entries for %d 404 answers"
              % (log_requests, stats.handled, log_not_found, stats.not_found))

        if stats.counts.get("error", 0):
            failures.append("%d errors" % stats.counts["error"])
        for key in ("threads", "fds"):
            if abs(end[key] - start[key]) > FEW:
                failures.append("%s: start %d, end %d" % (key, start[key], end[key]))
        if log_requests != stats.handled:
            failures.append("log entries %d != requests %d" % (log_requests, stats.handled))
        if log_not_found != stats.not_found:
            failures.append("404 entries %d != 404 answers %d" % (log_not_found, stats.not_found))

        if not args.no_idle_probe:
            probe = idle_probe(port, process, args.idle_limit)
            print("  idle connections held: %d; stopped by: %s" % (probe["held"], probe["stopped_by"]))
            print("    at that point: %d threads, %d descriptors, %d KiB resident, "
                  "%.0f%% of a core busy; serves again after 100 are closed: %s"
                  % (probe["threads"], probe["fds"], probe["rss_kib"],
                     probe["cpu_at_limit"] * 100, "yes" if probe["recovers"] else "no"))
            after = settle(process, start)
            print("    after all are closed: %d threads, %d descriptors"
                  % (after["threads"], after["fds"]))
            if not probe["recovers"]:
                failures.append("no recovery after the idle limit")
    finally:
        if child.poll() is None:
            child.send_signal(signal.SIGTERM)
            try:
                child.wait(SAFETY)
            except subprocess.TimeoutExpired:
                child.kill()
                child.wait()
                failures.append("the program did not end on SIGTERM")
        output.close()
        shutil.rmtree(folder, ignore_errors=True)
    if failures:
        print("FAILED: " + "; ".join(failures))
        sys.exit(1)
    print("PASSED")


if __name__ == "__main__":
    main()
