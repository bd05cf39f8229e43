#!/usr/bin/env python3
"""Summarises a bench/peers.sh run: medians over the rounds and the ratio of
VELANOX to each peer, as a Markdown table.

  peers_summary.py RESULTS_DIR

RESULTS_DIR holds wrk/<measure>/<server>/<round>.txt (raw wrk output) and
values.tsv (lines: measure, server, round, metric, value) for the figures that
do not come from wrk. A cell marked * had failed answers (non-2xx, time-outs or
connect errors) in at least one round.
"""
import collections
import os
import re
import statistics
import sys

SERVERS = [("velanox", "VELANOX"), ("nginx", "nginx"), ("lighttpd", "lighttpd"),
           ("phps", "php -S"), ("python", "python http.server")]

# (measure, metric, label, unit, higher is better)
ROWS = [
    ("ka_c50", "rps", "1 KiB keep-alive, -c50", "req/s", True),
    ("ka_c1", "p50", "1 KiB keep-alive, -c1, p50 latency", "ms", False),
    ("ka_c1", "p99", "1 KiB keep-alive, -c1, p99 latency", "ms", False),
    ("close_c50", "rps", "1 KiB Connection: close, -c50", "req/s", True),
    ("f100k_c10", "mbps", "100 KiB, -c10", "MiB/s", True),
    ("f20m_c2", "mbps", "20 MiB, -c2", "MiB/s", True),
    ("list_c10", "rps", "listing of 100 files, -c10", "req/s", True),
    ("php_c1", "rps", "hello.php, -c1", "req/s", True),
    ("php_c1", "p50", "hello.php, -c1, p50 latency", "ms", False),
    ("php_c4", "rps", "hello.php, -c4", "req/s", True),
    ("php_c4", "p50", "hello.php, -c4, p50 latency", "ms", False),
    ("mem", "idle_kib", "RSS idle", "KiB", False),
    ("mem", "held_kib", "RSS with 500 idle keep-alive connections", "KiB", False),
    ("mem", "open", "connections still open when measured (of 500)", "", True),
    ("mem", "per_conn_kib", "RSS per idle connection", "KiB", False),
    ("mem1000", "open", "1000 idle connections held", "", True),
    ("mem1000", "new_client", "new client served while 1000 are held (HTTP code)", "", True),
]

UNITS = {"us": 0.001, "ms": 1.0, "s": 1000.0, "m": 60000.0}
BYTE_UNITS = {"B": 1.0 / 1048576, "KB": 1.0 / 1024, "MB": 1.0, "GB": 1024.0, "TB": 1048576.0}


def parse_wrk(text):
    values = {}
    match = re.search(r"Requests/sec:\s*([\d.]+)", text)
    if match:
        values["rps"] = float(match.group(1))
    match = re.search(r"Transfer/sec:\s*([\d.]+)([KMGT]?B)", text)
    if match:
        values["mbps"] = float(match.group(1)) * BYTE_UNITS[match.group(2)]
    for percent, key in (("50", "p50"), ("99", "p99")):
        match = re.search(r"^\s*" + percent + r"(?:\.000)?%\s+([\d.]+)(us|ms|s|m)\s*$", text, re.M)
        if match:
            values[key] = float(match.group(1)) * UNITS[match.group(2)]
    failed = False
    match = re.search(r"Non-2xx or 3xx responses:\s*(\d+)", text)
    if match and int(match.group(1)) > 0:
        failed = True
    match = re.search(r"Socket errors: connect (\d+), read \d+, write \d+, timeout (\d+)", text)
    if match and (int(match.group(1)) > 0 or int(match.group(2)) > 0):
        failed = True
    match = re.search(r"(\d+) requests in", text)
    if not match or int(match.group(1)) == 0:
        failed = True
    return values, failed


def load(results):
    samples = collections.defaultdict(list)  # (measure, server, metric) -> [values]
    failed = set()                             # (measure, server)
    wrk_root = os.path.join(results, "wrk")
    if os.path.isdir(wrk_root):
        for measure in sorted(os.listdir(wrk_root)):
            for server in sorted(os.listdir(os.path.join(wrk_root, measure))):
                folder = os.path.join(wrk_root, measure, server)
                for name in sorted(os.listdir(folder)):
                    with open(os.path.join(folder, name), errors="replace") as f:
                        values, bad = parse_wrk(f.read())
                    for metric, value in values.items():
                        samples[(measure, server, metric)].append(value)
                    if bad:
                        failed.add((measure, server))
    tsv = os.path.join(results, "values.tsv")
    if os.path.exists(tsv):
        with open(tsv) as f:
            for line in f:
                fields = line.rstrip("\n").split("\t")
                if len(fields) == 5 and fields[4]:
                    try:
                        samples[(fields[0], fields[1], fields[3])].append(float(fields[4]))
                    except ValueError:
                        pass
    return samples, failed


def fmt(value):
    if value is None:
        return "—"
    if value >= 100:
        return f"{value:,.0f}".replace(",", " ")
    if value >= 10:
        return f"{value:.1f}"
    return f"{value:.2f}"


def main():
    results = sys.argv[1]
    samples, failed = load(results)
    peers = SERVERS[1:]
    header = ["measure", "unit"] + [label for _, label in SERVERS] + \
             [f"VELANOX ÷ {label}" for _, label in peers]
    print("| " + " | ".join(header) + " |")
    print("|" + "---|" * len(header))
    for measure, metric, label, unit, _higher in ROWS:
        medians = {}
        cells = []
        for server, _ in SERVERS:
            values = samples.get((measure, server, metric))
            median = statistics.median(values) if values else None
            medians[server] = median
            mark = "*" if (measure, server) in failed and median is not None else ""
            cells.append(fmt(median) + mark)
        if all(v is None for v in medians.values()):
            continue
        ratios = []
        mine = medians["velanox"]
        for server, _ in peers:
            theirs = medians[server]
            ratios.append(f"{mine / theirs:.2f}x" if mine is not None and theirs else "—")
        print("| " + " | ".join([label, unit] + cells + ratios) + " |")

    def median_of(measure, server, metric):
        values = samples.get((measure, server, metric))
        return statistics.median(values) if values else None

    bare_ms = median_of("php_bare", "machine", "median_ms")
    bare_rate = median_of("php_bare", "machine", "per_second")
    print()
    print(f"`php hello.php` as a process on this machine: median {fmt(bare_ms)} ms, "
          f"{fmt(bare_rate)} processes/s with 4 side by side.")
    php_p50 = median_of("php_c1", "velanox", "p50")
    php_rate = median_of("php_c4", "velanox", "rps")
    if bare_ms and php_p50 is not None:
        print(f"VELANOX hello.php p50 at -c1 ÷ bare process: {php_p50 / bare_ms:.2f}x")
    if bare_rate and php_rate is not None:
        print(f"VELANOX hello.php req/s at -c4 ÷ processes/s: {php_rate / bare_rate:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main())
