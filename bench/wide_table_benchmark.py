#!/usr/bin/env python3
"""Wide tables: zxrun's time per cell as the input grows wider.

Each input has ROWS rows and N columns, N = 1,000, 2,000, 4,000, 8,000 by
default. The echo service's six inputs are among them: S1 and S2 at the
start, N1 and N2 in the middle, B1 and D1 at the end; every other column is
one the service does not take, numbers, texts and date-times in turn. zxrun
runs the service over each input with the reference services in process
(no --server), and over HTTP and wireline against a zxsrvd of the same
build. For each build, mode and width it prints the fastest of REPEAT runs,
the time per cell (time / (rows x columns)) and that per-cell time as a
ratio to the narrowest input's: a ratio near 1 is time linear in the width.

With --before ZXRUN (and --before-zxsrvd), a second build is run the same
way, alternating with the first run by run, and the closing column is the
speed-up of the first build over the second at each width.

A run that fails, or an output without a row per input row, stops the
benchmark; figures are never judged.

  python3 bench/wide_table_benchmark.py --zxrun build-release/tools/zxrun \\
      --zxsrvd build-release/server/zxsrvd [--before OLD/zxrun --before-zxsrvd OLD/zxsrvd]
"""
import argparse
import contextlib
import os
import random
import re
import subprocess
import sys
import tempfile
import time

ECHOED = ["S1", "S2", "N1", "N2", "B1", "D1"]
DATA_VERSION = "v1"  # in the cached files' names: change it when write_input changes
GUARD_SECONDS = 1800  # a hang guard for any one run
WIRELINE = "ZXOPTIONS=(zxsrvprotocol=wireline)"


def header(columns):
    """The column names: U0, U1, ... with the echoed fields at the start, the middle and the end."""
    names = [f"U{index}" for index in range(columns)]
    middle = columns // 2
    for name, at in zip(ECHOED, [0, 1, middle, middle + 1, columns - 2, columns - 1]):
        names[at] = name
    return names


def unused_cell(column, row):
    kind = column % 3
    if kind == 0:
        return str(column + row)
    if kind == 1:
        return f"t{column}"
    return "2024-01-01T00:00:00"


def write_input(path, columns, rows):
    """Writes the input once: a file that is there is kept."""
    if os.path.exists(path):
        return
    generator = random.Random(11)
    names = header(columns)
    # The unused cells of a row differ from row to row only by the row's number
    # in the numeric columns: build each row from a template of the rest.
    partial = path + ".partial"
    with open(partial, "w", encoding="utf-8", newline="") as out:
        out.write(",".join(names) + "\r\n")
        for row in range(rows):
            echoed = {"S1": f"name {row}", "S2": generator.choice(["Oslo", "Quito", "Seoul"]),
                      "N1": repr(round(generator.uniform(-1e6, 1e6), 2)), "N2": str(generator.randint(-1000, 1000)),
                      "B1": str(row % 2), "D1": "2024-03-05T10:00:00"}
            cells = [echoed.get(name) or unused_cell(column, row) for column, name in enumerate(names)]
            out.write(",".join(cells) + "\r\n")
    os.replace(partial, path)


@contextlib.contextmanager
def server_process(zxsrvd):
    if zxsrvd is None:
        yield None
        return
    process = subprocess.Popen([zxsrvd, "--http-port", "0", "--wireline-port", "0", "--quiet",
                                "--max-body", str(1 << 30)],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        ports = dict(re.findall(r"(\w+)=(\d+)", process.stdout.readline()))
        if "http" not in ports or "wireline" not in ports:
            sys.exit(f"{zxsrvd} did not report its ports")
        yield {"http": int(ports["http"]), "wireline": int(ports["wireline"])}
    finally:
        process.terminate()
        process.wait()


def command(zxrun, mode, ports, source, output):
    line = [zxrun, "run", "--service", "echo", "--input", source, "--output", output, "--jobs", "1"]
    if mode == "http":
        line += ["--server", "http://127.0.0.1", "--port", str(ports["http"])]
    elif mode == "wireline":
        line += ["--server", "http://127.0.0.1", "--port", str(ports["wireline"]), "--option", WIRELINE]
    return line


def timed_run(line, output, rows):
    started = time.perf_counter()
    completed = subprocess.run(line, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                               timeout=GUARD_SECONDS)
    seconds = time.perf_counter() - started
    if completed.returncode != 0:
        sys.exit(f"{' '.join(line)} failed ({completed.returncode}): {completed.stderr.strip()}")
    with open(output, "rb") as written:
        records = sum(1 for _ in written) - 1
    if records != rows:
        sys.exit(f"{' '.join(line)} wrote {records} rows for {rows}")
    os.remove(output)
    return seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--zxrun", required=True)
    parser.add_argument("--zxsrvd", help="the server for the HTTP and wireline runs; without it, in process only")
    parser.add_argument("--before", help="a second zxrun to compare with")
    parser.add_argument("--before-zxsrvd", help="the second build's server")
    parser.add_argument("--rows", type=int, default=2000)
    parser.add_argument("--columns", default="1000,2000,4000,8000")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--modes", default="in-process,http,wireline")
    parser.add_argument("--data", default=os.path.join(tempfile.gettempdir(), "zxsrv-wide-tables"))
    arguments = parser.parse_args()

    widths = [int(width) for width in arguments.columns.split(",")]
    modes = [mode for mode in arguments.modes.split(",") if mode == "in-process" or arguments.zxsrvd]
    builds = {"after": (arguments.zxrun, arguments.zxsrvd)}
    if arguments.before:
        builds["before"] = (arguments.before, arguments.before_zxsrvd or arguments.zxsrvd)
    os.makedirs(arguments.data, exist_ok=True)
    inputs = {}
    for width in widths:
        inputs[width] = os.path.join(arguments.data, f"wide_{DATA_VERSION}_{width}x{arguments.rows}.csv")
        write_input(inputs[width], width, arguments.rows)

    best = {}  # (build, mode, width) -> seconds
    with contextlib.ExitStack() as stack:
        ports = {name: stack.enter_context(server_process(server if "http" in modes or "wireline" in modes else None))
                 for name, (_, server) in builds.items()}
        output = os.path.join(arguments.data, f"out_{os.getpid()}.csv")
        for mode in modes:
            for width in widths:
                for _ in range(arguments.repeat):
                    for name, (zxrun, _) in builds.items():  # alternating, run by run
                        seconds = timed_run(command(zxrun, mode, ports[name], inputs[width], output), output,
                                            arguments.rows)
                        key = (name, mode, width)
                        best[key] = min(best.get(key, seconds), seconds)

    print(f"{arguments.rows} rows; the fastest of {arguments.repeat} runs; ns/cell = time / (rows x columns); "
          f"ratio = ns/cell over that of {widths[0]} columns")
    names = list(builds)
    heading = f"{'mode':<11}{'columns':>8}"
    for name in names:
        heading += f"{name + ' s':>12}{'ns/cell':>9}{'ratio':>7}"
    if len(names) == 2:
        heading += f"{'speed-up':>10}"
    print(heading)
    for mode in modes:
        for width in widths:
            line = f"{mode:<11}{width:>8}"
            for name in names:
                seconds = best[(name, mode, width)]
                per_cell = seconds / (arguments.rows * width) * 1e9
                first = best[(name, mode, widths[0])] / (arguments.rows * widths[0]) * 1e9
                line += f"{seconds:>12.3f}{per_cell:>9.1f}{per_cell / first:>7.2f}"
            if len(names) == 2:
                line += f"{best[('before', mode, width)] / best[('after', mode, width)]:>9.2f}x"
            print(line)


if __name__ == "__main__":
    main()
