#!/usr/bin/env python3
"""End-to-end benchmark: zxrun against zxsrvd, service echo, beside the
Python clients a user would otherwise write (bench/baseline), on the same
server and data. It measures what zxrun is meant to reach and prints each
goal as the measured figure, the goal, the ratio and "met" or "not met":

  loopback   ROWS rows x 8 columns in blocks of BLOCK: zxrun over HTTP and
             wireline with its default jobs and with --jobs 1, against the
             sequential Python client (urllib, a connection per block);
  network    the same through bench/delay_proxy.py (DELAY ms each way):
             zxrun as it comes against zxrun --jobs 1 --connections 1 and
             against a threaded Python client (8 kept-alive connections),
             each the median of NETWORK_ROUNDS rounds (the clients in turn);
  memory     zxrun's peak resident memory at ROWS and at MEMORY_ROWS rows;
  module     the module alone against the floor of run_loop_benchmark.

A missed goal is a figure, not a failure: the benchmark fails only when a
process fails or an output file does not hold the rows it should. Flags of
zxrun that this build does not have (--jobs, --connections) are found out
from `zxrun run --help`; what needs them is shown as n/a.

Run through bench/run_e2e_benchmark.sh, which builds what it needs.
"""
import argparse
import contextlib
import csv
import datetime
import io
import json
import os
import random
import re
import signal
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BASELINE = os.path.join(ROOT, "bench", "baseline")
HEADER = ["S1", "S2", "N1", "N2", "B1", "D1", "X1", "X2"]  # X1, X2: columns the echo service does not take
ECHOED = HEADER[:6]
DATA_VERSION = "v2"  # in the cached files' names: change it when make_rows changes
WIRELINE = "ZXOPTIONS=(zxsrvprotocol=wireline)"
GUARD_SECONDS = 3600  # a hang guard for any one run


# ---------------------------------------------------------------- input data

def make_rows(path, count):
    """Writes count rows of random but repeatable values to path, once: a file that is there is kept."""
    if os.path.exists(path):
        return
    generator = random.Random(7)
    words = ["Oslo", "Lisboa", "Zürich", "Kraków", "Austin", "Nairobi", "Seoul", "Quito"]
    partial = path + ".partial"
    with open(partial, "w", encoding="utf-8", newline="") as out:
        out.write(",".join(HEADER) + "\r\n")
        lines = []
        for row in range(count):
            name = f"Customer {row} of {generator.choice(words)}"
            city = generator.choice(words)
            amount = repr(round(generator.uniform(-1e6, 1e6), 2))
            count_value = str(generator.randint(-100000, 100000))
            flag = "1" if row % 3 else "0"
            seconds = 1_600_000_000 + generator.randint(0, 200_000_000)
            stamp = time.strftime("%Y-%m-%dT%H:%M:%S", time.gmtime(seconds))
            note = f"note {generator.randint(0, 10 ** 9)}"
            weight = repr(round(generator.uniform(0, 100), 3))
            lines.append(f"{name},{city},{amount},{count_value},{flag},{stamp},{note},{weight}\r\n")
            if len(lines) == 10000:
                out.write("".join(lines))
                lines.clear()
        out.write("".join(lines))
    os.replace(partial, path)  # the name appears only when the file is whole


def input_file(data, rows):
    path = os.path.join(data, f"echo8_{DATA_VERSION}_{rows}.csv")
    if not os.path.exists(path):
        print(f"(writing {rows:,} rows to {path}, once)", flush=True)
        make_rows(path, rows)
    return path


def first_and_last_records(path):
    """The header, the first and the last record of a CSV file whose records are single lines."""
    with open(path, "rb") as source:
        header = source.readline()
        first = source.readline()
        source.seek(0, os.SEEK_END)
        size = source.tell()
        source.seek(max(0, size - 65536))
        last = source.read().rstrip(b"\r\n").rsplit(b"\n", 1)[-1]
    return [next(csv.reader(io.StringIO(line.decode("utf-8")))) for line in (header, first, last)]


def count_lines(path):
    with open(path, "rb") as written:
        return sum(chunk.count(b"\n") for chunk in iter(lambda: written.read(1 << 20), b""))


# ---------------------------------------------------------------- checking outputs

def same_value(field, expected, got):
    """Whether an echoed value is the value sent, whatever form the client writes it in."""
    if field in ("S1", "S2"):
        return expected == got
    try:
        if field == "N1":
            return abs(float(expected) - float(got)) <= 1e-9 * max(1.0, abs(float(expected)))
        if field == "N2":
            return float(expected) == float(got)
        if field == "B1":
            truth = {"1": True, "true": True, "0": False, "false": False}
            return truth[expected.strip().lower()] == truth[got.strip().lower()]
        return moment(expected) == moment(got)
    except (ValueError, KeyError):
        return False


def moment(text):
    text = text.strip().replace(" ", "T").removesuffix("Z")
    return datetime.datetime.fromisoformat(text)


class OutputCheck:
    """What an output file must hold: a header of the echoed fields, a row for each input row, and the
    input's first and last rows' values."""

    def __init__(self, input_path, rows):
        header, first, last = first_and_last_records(input_path)
        self.rows = rows
        self.expected = [{name: record[header.index(name)] for name in ECHOED} for record in (first, last)]

    def problem(self, output_path):
        lines = count_lines(output_path)
        if lines != self.rows + 1:
            return f"the output has {lines - 1} rows, not {self.rows}"
        header, first, last = first_and_last_records(output_path)
        if header != ECHOED:
            return f"the output's header is {header}, not {ECHOED}"
        for which, expected, got in (("first", self.expected[0], first), ("last", self.expected[1], last)):
            if len(got) != len(ECHOED):
                return f"the {which} row has {len(got)} values: {got}"
            for field, value in zip(ECHOED, got):
                if not same_value(field, expected[field], value):
                    return f"the {which} row's {field} is {value!r}, not {expected[field]!r}"
        return None


# ---------------------------------------------------------------- running

class Result:
    def __init__(self, rows, seconds, peak_kb, cores):
        self.rows = rows
        self.seconds = seconds
        self.peak_kb = peak_kb
        self.cores = cores  # the cores the run could use

    @property
    def rate(self):
        return self.rows / self.seconds


def run_measured(command):
    """Runs command; returns (seconds, peak resident kilobytes); exits when it fails.

    The peak comes from /usr/bin/time, not from this process's wait: a child
    started from here counts this interpreter's resident pages in its own peak
    (Linux keeps the larger of the two across exec), which would hide a small
    program's figure under this one's.

    The wait blocks until the program ends and a timer kills it past the
    guard: a wait with a time-out polls, at up to 50 ms apart, which made a
    run of a fraction of a second look up to 50 ms longer."""
    start = time.monotonic()
    with tempfile.TemporaryFile() as errors, tempfile.NamedTemporaryFile("r") as report:
        process = subprocess.Popen(["/usr/bin/time", "-f", "%M", "-o", report.name] + command,
                                   stdout=subprocess.DEVNULL, stderr=errors, start_new_session=True)
        fired = threading.Event()

        def kill():  # time and the program it runs
            fired.set()
            os.killpg(process.pid, signal.SIGKILL)

        guard = threading.Timer(GUARD_SECONDS, kill)
        guard.start()
        try:
            code = process.wait()
        finally:
            guard.cancel()
        seconds = time.monotonic() - start
        if fired.is_set():
            code = f"killed after {GUARD_SECONDS} s"
        if code != 0:
            errors.seek(0)
            text = errors.read().decode(errors="replace")[-4000:]
            sys.exit(f"failed ({code}): {' '.join(command)}\n{text}")
        peak = report.read().strip().splitlines()
    return seconds, int(peak[-1])


class Bench:
    """The zxrun under test, what it can do, and the machine it runs on."""

    def __init__(self, options, zxrun, data):
        self.options = options
        self.program = zxrun
        self.data = data
        self.output = os.path.join(data, "out.csv")
        self.cores = len(os.sched_getaffinity(0))
        help_text = subprocess.run([zxrun, "run", "--help"], capture_output=True, text=True).stdout
        self.has_jobs = "--jobs" in help_text
        self.has_connections = "--connections" in help_text
        # zxrun's default jobs: the core count, at most 16 (docs/zxrun.md); one call when it has no --jobs.
        self.default_jobs = min(self.cores, 16) if self.has_jobs else 1

    def workload(self, rows, block):
        return Workload(self, input_file(self.data, rows), rows, block)

    def zxrun_command(self, work, port, wireline=False, jobs=None, connections=None):
        """The zxrun command line, or None when it needs a flag this zxrun does not have."""
        if (jobs is not None and not self.has_jobs) or (connections is not None and not self.has_connections):
            return None
        command = [self.program, "run", "--service", "echo", "--input", work.path, "--output", self.output,
                   "--server", "http://127.0.0.1", "--port", str(port), "--block-size", str(work.block)]
        if wireline:
            command += ["--option", WIRELINE]
        if jobs is not None:
            command += ["--jobs", str(jobs)]
        if connections is not None:
            command += ["--connections", str(connections)]
        return command


class Workload:
    """One input file of rows rows, sent in blocks of block rows by any of the clients, each run checked."""

    def __init__(self, bench, path, rows, block):
        self.bench = bench
        self.path = path
        self.rows = rows
        self.block = block
        self.check = OutputCheck(path, rows)

    def zxrun(self, port, **flags):
        """zxrun's run (flags: wireline, jobs, connections), or None when this zxrun lacks a flag it needs."""
        command = self.bench.zxrun_command(self, port, **flags)
        if command is None:
            return None
        jobs = flags.get("jobs") or self.bench.default_jobs
        return self.measure(command, min(self.bench.cores, jobs))

    def python(self, port, threaded=False):
        if self.bench.options.skip_python:
            return None
        script = "echo_client_threaded.py" if threaded else "echo_client.py"
        command = [sys.executable, os.path.join(BASELINE, script), "--url", f"http://127.0.0.1:{port}",
                   "--block-size", str(self.block), self.path, self.bench.output]
        return self.measure(command, 1)  # one core: the interpreter's lock

    def measure(self, command, cores):
        seconds, peak = run_measured(command)
        problem = self.check.problem(self.bench.output)
        if problem:
            sys.exit(f"{' '.join(command)}: {problem}")
        os.remove(self.bench.output)
        return Result(self.rows, seconds, peak, cores)


@contextlib.contextmanager
def server_process(zxsrvd, max_rows):
    process = subprocess.Popen([zxsrvd, "--http-port", "0", "--wireline-port", "0", "--quiet",
                                "--max-rows", str(max_rows), "--max-body", str(1 << 30)],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        line = process.stdout.readline()
        ports = dict(re.findall(r"(\w+)=(\d+)", line))
        if "http" not in ports or "wireline" not in ports:
            sys.exit(f"zxsrvd did not report its ports: {line!r}")
        yield int(ports["http"]), int(ports["wireline"])
    finally:
        process.terminate()
        process.wait()


@contextlib.contextmanager
def delay_proxy(port, delay_ms):
    process = subprocess.Popen([sys.executable, os.path.join(ROOT, "bench", "delay_proxy.py"),
                                "--target", f"127.0.0.1:{port}", "--delay-ms", str(delay_ms)],
                               stdout=subprocess.PIPE, text=True)
    try:
        line = process.stdout.readline()
        found = re.search(r"port=(\d+)", line)
        if not found:
            sys.exit(f"delay_proxy did not report its port: {line!r}")
        yield int(found.group(1))
    finally:
        process.terminate()
        process.wait()


# ---------------------------------------------------------------- reporting

def rate_text(result):
    return "n/a" if result is None else f"{result.rate:,.0f}"


def ratio(numerator, denominator):
    if numerator is None or denominator is None:
        return None
    return numerator.rate / denominator.rate


def ratio_text(value):
    return "n/a" if value is None else f"{value:.2f}×"


def print_table(title, rows):
    """rows: (client, result, {column: ratio}) with the same columns in each row."""
    print(f"\n{title}\n")
    columns = list(rows[0][2]) if rows else []
    print(f"{'client':<44} {'rows/s':>12} {'peak MB':>8} {'cores':>5}" + "".join(f" {c:>14}" for c in columns))
    for client, result, ratios in rows:
        peak = "n/a" if result is None else f"{result.peak_kb / 1024:.1f}"
        cores = "n/a" if result is None else str(result.cores)
        print(f"{client:<44} {rate_text(result):>12} {peak:>8} {cores:>5}"
              + "".join(f" {ratio_text(ratios[c]):>14}" for c in columns))
    sys.stdout.flush()


class Goals:
    """Each goal as the measured figure, the goal, the ratio and whether it is met."""

    def __init__(self):
        self.lines = []

    def add(self, name, measured, goal, value, met):
        verdict = "n/a" if value is None else ("met" if met(value) else "not met")
        self.lines.append((name, measured, goal, ratio_text(value), verdict))

    def at_least(self, name, better, worse, factor, per_core=False):
        value = ratio(better, worse)
        if per_core and value is not None:
            value = value * worse.cores / better.cores
        unit = " per core" if per_core else ""
        measured = f"{rate_text(better)} vs {rate_text(worse)} rows/s" if not per_core else (
            "n/a" if value is None else
            f"{better.rate / better.cores:,.0f} vs {worse.rate / worse.cores:,.0f} rows/s{unit}")
        self.add(name + unit, measured, f"≥ {factor}×", value, lambda v: v >= factor)

    def print(self):
        names = max([len(line[0]) for line in self.lines] + [4])
        figures = max([len(line[1]) for line in self.lines] + [8])
        print("\nGoals\n")
        print(f"{'goal':<{names}} {'measured':<{figures}} {'goal':>11} {'ratio':>8}  met")
        for name, measured, goal, value, verdict in self.lines:
            print(f"{name:<{names}} {measured:<{figures}} {goal:>11} {value:>8}  {verdict}")
        sys.stdout.flush()


# ---------------------------------------------------------------- the measurements

def loopback(bench, http, wireline, goals):
    work = bench.workload(bench.options.rows, bench.options.block_size)
    runs = {
        "HTTP, default jobs": work.zxrun(http),
        "wireline, default jobs": work.zxrun(wireline, wireline=True),
        "HTTP, --jobs 1": work.zxrun(http, jobs=1),
        "wireline, --jobs 1": work.zxrun(wireline, wireline=True, jobs=1),
    }
    python = work.python(http)
    table = [(f"zxrun, {name}", result, {"× Python": ratio(result, python)}) for name, result in runs.items()]
    table.append(("Python client (urllib), HTTP", python, {"× Python": ratio(python, python)}))
    print_table(f"Loopback: {work.rows:,} rows × {len(HEADER)} columns, block {work.block:,}, service echo"
                f" (zxrun default jobs: {bench.default_jobs if bench.has_jobs else 'n/a, no --jobs'})", table)
    targets = [("HTTP, default jobs", 10), ("wireline, default jobs", 20), ("HTTP, --jobs 1", 3),
               ("wireline, --jobs 1", 4)]
    for name, factor in targets:
        goals.at_least(f"loopback: zxrun {name} vs Python client", runs[name], python, factor)
    if bench.cores < 8:
        print(f"\nThis machine lets the run use {bench.cores} cores (fewer than 8): the goals are also shown per"
              " core used (rows/s divided by min(cores, jobs) for zxrun, by 1 for the Python client).")
        for name, factor in targets:
            goals.at_least(f"loopback: zxrun {name} vs Python client", runs[name], python, factor, per_core=True)
    return runs["HTTP, default jobs"]


def median_result(results):
    """The result of median time among results (None when the client did not run); the largest peak."""
    ran = sorted((result for result in results if result is not None), key=lambda result: result.seconds)
    if not ran:
        return None
    middle = ran[len(ran) // 2]
    return Result(middle.rows, middle.seconds, max(result.peak_kb for result in ran), middle.cores)


def network(bench, http, wireline, goals):
    work = bench.workload(bench.options.network_rows, bench.options.block_size)
    delay = bench.options.delay_ms
    # A run over the link lasts a fraction of a second, so one run says little:
    # every client runs once a round, the clients in turn so that they meet
    # the same load, and each figure is the median of its rounds.
    rounds = []
    with delay_proxy(http, delay) as slow_http, delay_proxy(wireline, delay) as slow_wireline:
        for _ in range(max(1, bench.options.network_rounds)):
            rounds.append([work.zxrun(slow_http),
                           work.zxrun(slow_http, jobs=1, connections=1),
                           work.zxrun(slow_wireline, wireline=True),
                           work.zxrun(slow_wireline, wireline=True, jobs=1, connections=1),
                           work.python(slow_http),
                           work.python(slow_http, threaded=True)])
    zx_default, zx_serial, wl_default, wl_serial, sequential, threaded = (
        median_result([one[client] for one in rounds]) for client in range(6))

    def against(result, serial):
        return {"× serial": ratio(result, serial), "× Python seq": ratio(result, sequential),
                "× Python thr": ratio(result, threaded)}

    print_table(f"Network: {work.rows:,} rows, block {work.block:,}, through delay_proxy.py ({delay:g} ms each"
                " way); serial: --jobs 1 --connections 1",
                [("zxrun, HTTP, default", zx_default, against(zx_default, zx_serial)),
                 ("zxrun, HTTP, serial", zx_serial, against(zx_serial, zx_serial)),
                 ("zxrun, wireline, default", wl_default, against(wl_default, wl_serial)),
                 ("zxrun, wireline, serial", wl_serial, against(wl_serial, wl_serial)),
                 ("Python client (urllib), sequential", sequential, against(sequential, zx_serial)),
                 ("Python client (http.client), 8 threads", threaded, against(threaded, zx_serial))])
    goals.at_least("network: zxrun HTTP default vs zxrun serial", zx_default, zx_serial, 8)
    goals.at_least("network: zxrun HTTP default vs threaded Python client", zx_default, threaded, 2)


def memory(bench, http, at_rows, goals):
    work = bench.workload(bench.options.memory_rows, bench.options.block_size)
    large = work.zxrun(http)
    small_rows = bench.options.rows
    print_table(f"Memory: zxrun, HTTP, default jobs, block {work.block:,}",
                [(f"zxrun, {small_rows:,} rows", at_rows, {}), (f"zxrun, {work.rows:,} rows", large, {})])
    value = None if at_rows is None or large is None else large.peak_kb / at_rows.peak_kb
    measured = "n/a" if value is None else f"{at_rows.peak_kb / 1024:.1f} MB, {large.peak_kb / 1024:.1f} MB"
    goals.add(f"memory: zxrun peak RSS at {work.rows:,} vs {small_rows:,} rows", measured, "within 10 %", value,
              lambda v: abs(v - 1) <= 0.10)


def block_sizes(bench, http, wireline):
    table = []
    for block in [int(value) for value in bench.options.blocks.split(",")]:
        work = bench.workload(bench.options.rows, block)
        python = work.python(http)
        for client, result in ((f"zxrun, HTTP, block {block:,}", work.zxrun(http)),
                               (f"zxrun, wireline, block {block:,}", work.zxrun(wireline, wireline=True)),
                               (f"Python client (urllib), block {block:,}", python)):
            table.append((client, result, {"× Python": ratio(result, python)}))
    print_table(f"Block sizes: {bench.options.rows:,} rows, zxrun with default jobs", table)


# ---------------------------------------------------------------- the module alone

def module_rates(floor_program):
    """Runs run_loop_benchmark; returns (its closing table, {benchmark name: rows/s}). The rates are those of
    the closing table, which the benchmark computes itself; Google Benchmark's JSON report stands in when the
    table has none."""
    with tempfile.TemporaryDirectory() as directory:
        report = os.path.join(directory, "runs.json")
        completed = subprocess.run([floor_program, "--benchmark_color=false", f"--benchmark_out={report}",
                                    "--benchmark_out_format=json"], capture_output=True, text=True, check=True)
        rates = printed_rates(completed.stdout)
        if not rates and os.path.exists(report):
            with open(report, encoding="utf-8") as runs:
                for run in json.load(runs).get("benchmarks", []):
                    if "rows/s" in run and run.get("error_occurred") is not True:
                        rates[run["name"]] = float(run["rows/s"])
    return closing_table(completed.stdout), rates


def printed_rates(text):
    """The rates in the closing table, in either of its forms: "name rows/s share" a line, or under a header
    "block  module rows/s  floor rows/s ..." a line "1000  module  floor ..." a block size."""
    rates = {}
    text = closing_table(text)
    if re.search(r"module rows/s\s+floor rows/s", text):
        for found in re.finditer(r"^(\d+)\s+([\d.]+)\s+([\d.]+)", text, re.M):
            rates[f"moduleCall/{found.group(1)}"] = float(found.group(2))
            rates[f"fairFloor/{found.group(1)}"] = float(found.group(3))
        return rates
    for found in re.finditer(r"^(\S*(?:module|floor)\S*)\s+([\d.]+)\b", text, re.M | re.I):
        rates[found.group(1)] = float(found.group(2))
    return rates


def closing_table(text):
    """What the benchmark prints after Google Benchmark's own lines: its table of rates and ratios."""
    starts = [found.start() for found in re.finditer(r"^(?:run|block)\s", text, re.M)]
    return (text[starts[-1]:] if starts else text).strip()


def block_of(name):
    pieces = name.split("/")
    return pieces[1] if len(pieces) > 1 and pieces[1].isdigit() else None


def module_against_floor(rates, block="1000"):
    """(module rows/s, floor rows/s, floor's name) at the block size; a fair floor is preferred to a bytes-only one."""
    modules = [(name, rate) for name, rate in rates.items() if "module" in name.lower() and block_of(name) == block]
    floors = [(name, rate) for name, rate in rates.items() if "floor" in name.lower()]
    fair = [entry for entry in floors if "fair" in entry[0].lower()] or floors
    fair = [entry for entry in fair if block_of(entry[0]) in (block, None)] or fair
    if not modules or not fair:
        return None, None, None
    return modules[0][1], fair[0][1], fair[0][0]


def module_alone(build, goals):
    program = os.path.join(build, "bench", "run_loop_benchmark")
    if not os.path.exists(program):
        goals.add("module: floor rows/s vs module rows/s (block 1,000)", "n/a, no run_loop_benchmark", "≤ 1.3×",
                  None, None)
        return
    printed, rates = module_rates(program)
    print("\nModule only (in-process echo connector) against the floor of run_loop_benchmark:\n")
    print(printed)
    module, floor, floor_name = module_against_floor(rates)
    value = None if module is None else floor / module
    measured = "n/a" if module is None else f"{module:,.0f} vs {floor:,.0f} rows/s ({floor_name.split('/')[0]})"
    goals.add("module: time a row vs the floor's (block 1,000)", measured, "≤ 1.3×", value, lambda v: v <= 1.3)


# ---------------------------------------------------------------- main

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build-release"))
    parser.add_argument("--rows", type=int, default=1_000_000, help="rows of the loopback runs")
    parser.add_argument("--block-size", type=int, default=1000)
    parser.add_argument("--network-rows", type=int, default=50_000, help="rows through the delay proxy (0 skips)")
    parser.add_argument("--delay-ms", type=float, default=20.0, help="the proxy's delay each way")
    parser.add_argument("--network-rounds", type=int, default=5,
                        help="rounds of the runs through the proxy; each figure is the median of its rounds")
    parser.add_argument("--memory-rows", type=int, default=10_000_000,
                        help="rows of the large memory run, against --rows (0 skips)")
    parser.add_argument("--blocks", default="", help="also a table over these block sizes, e.g. 100,1000,10000")
    parser.add_argument("--skip-python", action="store_true", help="no Python clients (their ratios are n/a)")
    parser.add_argument("--skip-module", action="store_true", help="no run_loop_benchmark")
    options = parser.parse_args()
    if not os.access("/usr/bin/time", os.X_OK):
        sys.exit("the peak memory of each client is taken with /usr/bin/time (the Debian package time)")
    zxrun = os.path.join(options.build, "tools", "zxrun")
    zxsrvd = os.path.join(options.build, "server", "zxsrvd")
    data = os.path.join(options.build, "bench-data")
    os.makedirs(data, exist_ok=True)

    bench = Bench(options, zxrun, data)
    load = " ".join(f"{value:.2f}" for value in os.getloadavg())
    print(f"{bench.cores} cores usable (of {os.cpu_count()}), load average {load}; zxrun has"
          f" --jobs: {'yes' if bench.has_jobs else 'no'}, --connections: {'yes' if bench.has_connections else 'no'}",
          flush=True)
    goals = Goals()
    largest_block = max([options.block_size] + [int(v) for v in options.blocks.split(",") if v])
    with server_process(zxsrvd, largest_block) as (http, wireline):
        http_default = loopback(bench, http, wireline, goals)
        if options.network_rows > 0:
            network(bench, http, wireline, goals)
        if options.memory_rows > 0:
            memory(bench, http, http_default, goals)
        if options.blocks:
            block_sizes(bench, http, wireline)
    if not options.skip_module:
        module_alone(options.build, goals)
    goals.print()


if __name__ == "__main__":
    main()
