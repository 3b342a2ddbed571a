#!/usr/bin/env python3
"""Scale-out benchmark: zxrun over ROWS rows (service echo) through HAProxy
in front of one, two and three zxsrvd, beside zxrun straight to one zxsrvd;
the figures of docs/scaling.md.

Each process group is pinned to cores of its own with taskset: zxrun on
--client-cores, HAProxy on --proxy-cores, and server n on the n-th group of
--server-cores (groups separated by "/", e.g. "8/9/10" or "8-9/10-11/12-13"). Every setting
is run --repeat times, alternating the settings within each round, and the
best of the rounds is shown (the machine is shared: the best is the one
least disturbed), with the load average before and after each round.

HAProxy is started with the configuration of tests/scaleout (the one
docs/scaling.md shows), from the test's own helpers, so that what is
measured is what is tested. Every output is checked to hold every row.

Usage: python3 bench/scaleout_benchmark.py [--build build-release] [--rows 1000000]
       [--jobs 6] [--connections 2] [--block-size 1000] [--form http|wireline] [--repeat 3]
       [--client-cores 0-5] [--proxy-cores 6-7] [--server-cores 8/9/10]
Build first: cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DZXSRV_BUILD_TESTS=OFF
             cmake --build build-release --target zxrun zxsrvd zxsrv jwcnx jwcnxssl jwcnxwln
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "scaleout"))
sys.dont_write_bytecode = True  # no __pycache__ left in the source tree

import haproxy_failover_test as scaleout  # noqa: E402  (the test's helpers and configuration)

GUARD_SECONDS = 1800  # a hang guard for one run


def pinned(cores):
    return ["taskset", "-c", cores]


def write_input(path, rows):
    header, lines = scaleout.echo_rows(rows)
    with open(path, "w", newline="") as out:
        out.write(header)
        out.writelines(lines)


def run_zxrun(arguments, port, input_path, output_path):
    """One run through the port given; its seconds."""
    command = pinned(arguments.client_cores) + [
        arguments.zxrun, "run", "--service", "echo", "--input", input_path, "--output", output_path,
        "--server", "127.0.0.1" if arguments.form == "wireline" else "http://127.0.0.1", "--port", str(port),
        "--jobs", str(arguments.jobs), "--connections", str(arguments.connections),
        "--block-size", str(arguments.block_size), "--timeout", "60", "--module", arguments.module]
    if arguments.form == "wireline":
        command += ["--option", "ZXOPTIONS=(zxsrvprotocol=wireline)"]
    start = time.monotonic()
    finished = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                              timeout=GUARD_SECONDS)
    seconds = time.monotonic() - start
    if finished.returncode != 0:
        raise SystemExit("zxrun failed (%d): %s" % (finished.returncode, finished.stderr.decode(errors="replace")))
    with open(output_path, "rb") as out:
        lines = sum(chunk.count(b"\n") for chunk in iter(lambda: out.read(1 << 20), b""))
    if lines != arguments.rows + 1:
        raise SystemExit("the output holds %d lines, not %d" % (lines, arguments.rows + 1))
    return seconds


def measure(arguments, setting, directory, input_path):
    """Seconds of one run in the setting: ("direct", 1) or ("haproxy", n)."""
    kind, count = setting
    groups = arguments.server_cores.split("/")
    children = scaleout.Children()
    try:
        servers = [scaleout.Server(children, arguments.zxsrvd, directory, index, pinned(groups[index]))
                   for index in range(count)]
        if kind == "direct":
            server = servers[0]
            port = server.http_port if arguments.form == "http" else server.wireline_port
        else:
            port = scaleout.start_haproxy(children, arguments.haproxy, directory, arguments.form, servers,
                                          pinned(arguments.proxy_cores))
        return run_zxrun(arguments, port, input_path, os.path.join(directory, "out.csv"))
    finally:
        children.kill_all()


def label(setting):
    kind, count = setting
    return "zxrun -> zxsrvd (no proxy)" if kind == "direct" else "zxrun -> HAProxy -> %d zxsrvd" % count


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build-release"))
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--jobs", type=int, default=6)
    parser.add_argument("--connections", type=int, default=2)
    parser.add_argument("--block-size", type=int, default=1000)
    parser.add_argument("--form", choices=["http", "wireline"], default="http")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--client-cores", default="0-5")
    parser.add_argument("--proxy-cores", default="6-7")
    parser.add_argument("--server-cores", default="8/9/10")
    parser.add_argument("--haproxy", default=scaleout.find_haproxy())
    arguments = parser.parse_args()
    if not arguments.haproxy:
        raise SystemExit("haproxy is not installed (apt-get install haproxy)")
    if len(arguments.server_cores.split("/")) < 3:
        raise SystemExit("--server-cores needs three groups, e.g. 8/9/10")
    arguments.zxrun = os.path.join(arguments.build, "tools", "zxrun")
    arguments.zxsrvd = os.path.join(arguments.build, "server", "zxsrvd")
    arguments.module = os.path.join(arguments.build, "libzxsrv.so")

    settings = [("direct", 1), ("haproxy", 1), ("haproxy", 2), ("haproxy", 3)]
    best = {setting: None for setting in settings}
    with tempfile.TemporaryDirectory(prefix="zxsrv-scaleout-bench-") as directory:
        input_path = os.path.join(directory, "in.csv")
        write_input(input_path, arguments.rows)
        print("%d rows, echo over %s, zxrun --jobs %d --connections %d --block-size %d" %
              (arguments.rows, arguments.form, arguments.jobs, arguments.connections, arguments.block_size))
        print("cores: zxrun %s, HAProxy %s, servers %s (of %d)" %
              (arguments.client_cores, arguments.proxy_cores, arguments.server_cores, os.cpu_count()))
        for round_number in range(arguments.repeat):
            before = os.getloadavg()[0]
            for setting in settings:
                seconds = measure(arguments, setting, directory, input_path)
                if best[setting] is None or seconds < best[setting]:
                    best[setting] = seconds
            print("round %d: load average %.1f before, %.1f after" % (round_number + 1, before, os.getloadavg()[0]))
    one = best[("haproxy", 1)]
    print("%-32s %10s %12s %14s" % ("setting", "best s", "rows/s", "vs 1 behind"))
    for setting in settings:
        seconds = best[setting]
        print("%-32s %10.2f %12.0f %13.2fx" % (label(setting), seconds, arguments.rows / seconds, one / seconds))


if __name__ == "__main__":
    main()
