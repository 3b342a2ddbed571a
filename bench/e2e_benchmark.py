#!/usr/bin/env python3
"""End-to-end benchmark: zxrun against zxsrvd on loopback, service echo,
over the plain HTTP and the wireline connector at several block sizes, beside
the Python client a user would otherwise write (bench/baseline), on the same
server and data. Prints one table: rows per second, peak memory of each
process, and the ratios. Then the module-only figure of the run-loop
benchmark against its host floor.

Run through bench/run_e2e_benchmark.sh, which builds what it needs.
"""
import argparse
import os
import random
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def make_rows(path, count):
    if os.path.exists(path) and os.path.getsize(path) > 0:
        with open(path, encoding="utf-8") as existing:
            if sum(1 for _ in existing) - 1 == count:
                return
    generator = random.Random(7)
    words = ["Oslo", "Lisboa", "Zürich", "Kraków", "Austin", "Nairobi", "Seoul", "Quito"]
    with open(path, "w", encoding="utf-8", newline="") as out:
        out.write("S1,S2,N1,N2,B1,D1\r\n")
        for row in range(count):
            name = f"Customer {row} of {generator.choice(words)}"
            city = generator.choice(words)
            amount = repr(round(generator.uniform(-1e6, 1e6), 2))
            count_value = str(generator.randint(-100000, 100000))
            flag = "1" if row % 3 else "0"
            seconds = 1_600_000_000 + generator.randint(0, 200_000_000)
            stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(seconds))
            out.write(f"{name},{city},{amount},{count_value},{flag},{stamp}\r\n")


def run_measured(command, env=None):
    """Runs command; returns (seconds, peak resident kilobytes)."""
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    stderr = process.stderr.read().decode(errors="replace")  # to its end, so that a full pipe cannot stall it
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed ({os.waitstatus_to_exitcode(status)}): {' '.join(command)}\n{stderr}")
    return seconds, usage.ru_maxrss


def check_output(path, rows, command):
    """Exits unless the output holds a header and rows lines (the data has no line breaks in cells)."""
    with open(path, "rb") as written:
        lines = sum(chunk.count(b"\n") for chunk in iter(lambda: written.read(1 << 20), b""))
    if lines != rows + 1:
        sys.exit(f"{' '.join(command)}: the output has {lines - 1} rows, not {rows}")


def start_server(zxsrvd, max_rows):
    process = subprocess.Popen([zxsrvd, "--http-port", "0", "--wireline-port", "0", "--quiet",
                                "--max-rows", str(max_rows), "--max-body", str(1 << 30)],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    line = process.stdout.readline()
    ports = dict(re.findall(r"(\w+)=(\d+)", line))
    if "http" not in ports or "wireline" not in ports:
        process.kill()
        sys.exit(f"zxsrvd did not report its ports: {line!r}")
    return process, int(ports["http"]), int(ports["wireline"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build-release"))
    parser.add_argument("--rows", type=int, default=1_000_000)
    parser.add_argument("--blocks", default="100,1000,10000")
    parser.add_argument("--skip-python", action="store_true")
    options = parser.parse_args()
    zxrun = os.path.join(options.build, "tools", "zxrun")
    zxsrvd = os.path.join(options.build, "server", "zxsrvd")
    data = os.path.join(options.build, "bench-data")
    os.makedirs(data, exist_ok=True)
    rows_file = os.path.join(data, f"echo_{options.rows}.csv")
    make_rows(rows_file, options.rows)
    output = os.path.join(data, "out.csv")
    blocks = [int(value) for value in options.blocks.split(",")]

    server, http_port, wireline_port = start_server(zxsrvd, max(blocks))
    results = []
    try:
        def measure(name, block, command):
            seconds, peak = run_measured(command)
            check_output(output, options.rows, command)
            results.append((name, block, seconds, peak))

        for block in blocks:
            base = [zxrun, "run", "--service", "echo", "--input", rows_file, "--output", output,
                    "--server", "http://127.0.0.1", "--block-size", str(block)]
            measure("zxrun, HTTP", block, base + ["--port", str(http_port)])
            measure("zxrun, wireline", block,
                    base + ["--port", str(wireline_port), "--option", "ZXOPTIONS=(zxsrvprotocol=wireline)"])
            if not options.skip_python:
                measure("Python client, HTTP", block,
                        [sys.executable, os.path.join(ROOT, "bench", "baseline", "echo_client.py"),
                         "--url", f"http://127.0.0.1:{http_port}", "--block-size", str(block), rows_file, output])
    finally:
        server.terminate()
        server.wait()

    python_rate = {block: options.rows / seconds for name, block, seconds, _ in results if name.startswith("Python")}
    print(f"\n{options.rows} rows, service echo, zxsrvd on loopback\n")
    print(f"{'client':<22} {'block':>6} {'rows/s':>12} {'peak MB':>9} {'× Python':>9}")
    for name, block, seconds, peak in results:
        rate = options.rows / seconds
        ratio = f"{rate / python_rate[block]:.1f}" if block in python_rate else "-"
        print(f"{name:<22} {block:>6} {rate:>12,.0f} {peak / 1024:>9.1f} {ratio:>9}")

    floor = os.path.join(options.build, "bench", "run_loop_benchmark")
    if os.path.exists(floor):
        print("\nModule only (in-process echo connector) against the host's own bindings:")
        completed = subprocess.run([floor, "--benchmark_color=false"], capture_output=True, text=True, check=True)
        table = completed.stdout[completed.stdout.find("run "):]
        print(table.strip())


if __name__ == "__main__":
    main()
