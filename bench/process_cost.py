#!/usr/bin/env python3
"""The bare cost of running a program as a process, the floor for any server
that starts one interpreter per request.

  process_cost.py --runs N -- CMD...          median wall time of N runs, in ms
  process_cost.py --parallel P --seconds S -- CMD...
                                               processes finished per second with
                                               P running side by side for S seconds
Output is one line "median_ms=X" or "per_second=Y". Bounded in runs and time.
"""
import argparse
import statistics
import subprocess
import sys
import threading
import time


def run_once(command, cwd):
    subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, check=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=0)
    parser.add_argument("--parallel", type=int, default=0)
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--cwd", default=None)
    parser.add_argument("command", nargs="+")
    args = parser.parse_args()

    if args.runs > 0:
        times = []
        for _ in range(args.runs):
            start = time.perf_counter()
            run_once(args.command, args.cwd)
            times.append((time.perf_counter() - start) * 1000.0)
        print(f"median_ms={statistics.median(times):.2f}")
        return 0

    finished = [0] * args.parallel
    stop_at = time.perf_counter() + args.seconds

    def worker(index):
        while time.perf_counter() < stop_at:
            run_once(args.command, args.cwd)
            finished[index] += 1

    start = time.perf_counter()
    threads = [threading.Thread(target=worker, args=(i,)) for i in range(args.parallel)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    print(f"per_second={sum(finished) / (time.perf_counter() - start):.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
