#!/usr/bin/env python3
"""Three zxsrvd behind HAProxy, one of them killed (SIGKILL) while zxrun runs
the echo service over 200,000 rows through HAProxy with several calls and
connections: the run must complete, and its output must be the input, every
row exactly once and in order.

Over HTTP (HAProxy in mode http, checking each server's health over HTTP)
and over wireline (mode tcp, the same check on the server's HTTP port).

HAProxy runs in the foreground (-db), unprivileged (as nobody when the test
runs as root), with a configuration written into a temporary directory. Its
listening socket is made here, on a port the system picks, and handed to it
as an inherited descriptor (bind fd@N): no port is guessed, so no other test
can take it in between. Every child is killed when the test ends, whichever
way it ends, and dies with the test if the test itself is killed.

Usage: haproxy_failover_test.py --zxrun PATH --zxsrvd PATH --module PATH
       [--haproxy PATH] [--form http|wireline]...
Exit status 0: passed; 1: failed (also when haproxy is not installed: the
packages the build needs install it).
"""

import argparse
import ctypes
import os
import pwd
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

# The request HAProxy's health check sends to each server: /readyz says
# whether the server takes work (503 from the moment its stop begins), where
# the version only says that it answers.
HEALTH_CHECK_PATH = "/readyz"

ROWS = 200_000
SERVERS = 3
JOBS = 3
CONNECTIONS = 2
BLOCK_SIZE = 500
# Run requests the victim answers before it is killed: early in the run (the
# run sends 400 blocks, a third of them to each server), but well under way.
ANSWERED_BEFORE_KILL = 15

# Hang guards only: a healthy run on a busy machine takes a few seconds.
START_LIMIT = 30
RUN_LIMIT = 240



class Failure(Exception):
    pass


def die_with_parent():
    """In the child, before exec: SIGKILL when the test's process goes."""
    libc = ctypes.CDLL(None, use_errno=True)
    PR_SET_PDEATHSIG = 1
    libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def unprivileged_child():
    """In HAProxy's child, before exec: as nobody when the test is root (the
    parent-death signal is set after, as a change of user clears it)."""
    if os.geteuid() == 0:
        nobody = pwd.getpwnam("nobody")
        os.setgroups([])
        os.setgid(nobody.pw_gid)
        os.setuid(nobody.pw_uid)
    die_with_parent()


class Children:
    """Every child started, killed and reaped on every path."""

    def __init__(self):
        self.processes = []

    def start(self, arguments, **options):
        process = subprocess.Popen(arguments, **options)
        self.processes.append(process)
        return process

    def kill_all(self):
        for process in self.processes:
            if process.poll() is None:
                process.kill()
        for process in self.processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                pass


def read_line(stream, limit):
    """One line of a child's standard output within the limit; "" when none."""
    deadline = time.monotonic() + limit
    line = b""
    while not line.endswith(b"\n"):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([stream], [], [], left)[0]:
            return ""
        chunk = os.read(stream.fileno(), 1)
        if not chunk:
            break
        line += chunk
    return line.decode(errors="replace").strip()


class Server:
    """One zxsrvd on ports the system picks, its access log in a file."""

    def __init__(self, children, program, directory, index, prefix=()):
        """prefix: what the command goes after (taskset, for the benchmark)."""
        self.log_path = os.path.join(directory, "zxsrvd%d.log" % index)
        with open(self.log_path, "wb") as log:
            self.process = children.start(
                [*prefix, program, "--listen", "127.0.0.1", "--http-port", "0", "--wireline-port", "0"],
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=log, preexec_fn=die_with_parent)
        line = read_line(self.process.stdout, START_LIMIT)
        fields = dict(pair.split("=", 1) for pair in line.split()[2:] if "=" in pair)
        if not line.startswith("zxsrvd listening:") or "http" not in fields or "wireline" not in fields:
            raise Failure("zxsrvd %d did not start: %r %s" % (index, line, self.log_text()))
        self.http_port = int(fields["http"])
        self.wireline_port = int(fields["wireline"])

    def log_text(self):
        with open(self.log_path, errors="replace") as log:
            return log.read()

    def answered_runs(self):
        """The run requests answered, by the access log (a line per request)."""
        return sum(1 for line in self.log_text().splitlines() if "echo/run" in line or "run echo" in line)


def haproxy_config(form, listen_fd, servers):
    """The configuration of docs/scaling.md, for this test's servers."""
    mode = "http" if form == "http" else "tcp"
    lines = [
        "global",
        "    maxconn 512",
        "    log stderr format raw local0",
        "defaults",
        "    mode %s" % mode,
        "    log global",
        "    option %slog" % mode,
        "    option dontlognull",
        "    timeout connect 2s",
        "    timeout client 60s",
        "    timeout server 60s",
        "    timeout check 2s",
        "    retries 3",
        "    option redispatch 1",
    ]
    if mode == "http":
        lines.append("    retry-on conn-failure empty-response response-timeout")
    lines += [
        "frontend zx",
        "    bind fd@%d" % listen_fd,
        "    default_backend zxsrvd",
        "backend zxsrvd",
        "    balance roundrobin",
        "    option httpchk",
        "    http-check send meth GET uri %s" % HEALTH_CHECK_PATH,
        "    http-check expect status 200",
        "    default-server check inter 300ms fall 2 rise 2 maxconn 48",
    ]
    for index, server in enumerate(servers):
        port = server.http_port if form == "http" else server.wireline_port
        # In mode tcp the traffic goes to the wireline port, the check to the HTTP port.
        check = "" if form == "http" else " port %d" % server.http_port
        lines.append("    server s%d 127.0.0.1:%d%s" % (index, port, check))
    return "\n".join(lines) + "\n"


def start_haproxy(children, program, directory, form, servers, prefix=()):
    """HAProxy on a port of the system's choice; the port."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(128)
    port = listener.getsockname()[1]
    config = os.path.join(directory, "haproxy.cfg")
    with open(config, "w") as out:
        out.write(haproxy_config(form, listener.fileno(), servers))
    os.chmod(directory, 0o755)  # for HAProxy as nobody: the configuration holds nothing secret
    os.chmod(config, 0o644)
    errors = open(os.path.join(directory, "haproxy.err"), "wb")
    process = children.start([*prefix, program, "-db", "-f", config], stdin=subprocess.DEVNULL, stdout=errors,
                             stderr=errors, pass_fds=(listener.fileno(),), preexec_fn=unprivileged_child)
    listener.close()  # HAProxy has its own copy
    errors.close()
    wait_until_serving(process, port, directory)
    return port


def wait_until_serving(process, port, directory):
    """Until the version comes back through HAProxy (over HTTP, whatever the form)."""
    deadline = time.monotonic() + START_LIMIT
    while time.monotonic() < deadline:
        if process.poll() is not None:
            raise Failure("haproxy ended with %d: %s" % (process.returncode, read_file(directory, "haproxy.err")))
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2):
                return
        except OSError:
            time.sleep(0.1)
    raise Failure("haproxy did not listen: " + read_file(directory, "haproxy.err"))


def abnormal_sessions(directory):
    """HAProxy's log lines of the sessions that did not end normally (their
    termination state is not "--"), and its warnings: what a failure needs."""
    try:
        lines = read_file(directory, "haproxy.err").splitlines()
    except OSError:
        return "(no haproxy log)"
    shown = [line for line in lines if " -- " not in line and " ---- " not in line]
    return "haproxy's log, sessions that did not end normally:\n" + "\n".join(shown[-60:])


def read_file(directory, name):
    with open(os.path.join(directory, name), errors="replace") as text:
        return text.read()


def check_version_through(port):
    """GET /v1/version through HAProxy (mode http): one server answers."""
    with urllib.request.urlopen("http://127.0.0.1:%d/v1/version" % port, timeout=10) as reply:
        if reply.status != 200:
            raise Failure("the version through haproxy: HTTP %d" % reply.status)


def echo_rows(count):
    """Input rows the echo service gives back as they are: S1 the row's own
    id, so that a row missing, repeated or out of place shows."""
    header = "S1,S2,N1,N2,B1,D1\n"
    rows = []
    for row in range(1, count + 1):
        first = '"id %d, quoted"' % row if row % 11 == 0 else "id%d" % row
        rows.append("%s,s%d,%d.5,%d,%d,2024-03-%02dT10:20:30\n" % (
            first, row % 17, row, row * 7, row % 2, row % 28 + 1))
    return header, rows


def differences(expected, actual):
    """What is wrong with the output, briefly."""
    expected_lines = expected.splitlines()
    actual_lines = actual.splitlines()
    seen = {}
    for line in actual_lines:
        seen[line] = seen.get(line, 0) + 1
    missing = sum(1 for line in expected_lines if line not in seen)
    repeated = sum(count - 1 for count in seen.values() if count > 1)
    first = next((i for i, (a, b) in enumerate(zip(expected_lines, actual_lines)) if a != b),
                 min(len(expected_lines), len(actual_lines)))
    shown = actual_lines[first] if first < len(actual_lines) else "<end>"
    wanted = expected_lines[first] if first < len(expected_lines) else "<end>"
    return ("%d lines for %d; %d missing, %d repeated; line %d is %r, not %r" %
            (len(actual_lines), len(expected_lines), missing, repeated, first + 1, shown, wanted))


def run_with_a_kill(arguments, form, directory):
    children = Children()
    try:
        servers = [Server(children, arguments.zxsrvd, directory, index) for index in range(SERVERS)]
        port = start_haproxy(children, arguments.haproxy, directory, form, servers)
        if form == "http":
            check_version_through(port)

        header, rows = echo_rows(ROWS)
        input_path = os.path.join(directory, "in.csv")
        output_path = os.path.join(directory, "out.csv")
        with open(input_path, "w", newline="") as out:
            out.write(header)
            out.writelines(rows)

        command = [arguments.zxrun, "run", "--service", "echo", "--input", input_path, "--output", output_path,
                   "--server", "127.0.0.1" if form == "wireline" else "http://127.0.0.1", "--port", str(port),
                   "--jobs", str(JOBS), "--connections", str(CONNECTIONS), "--block-size", str(BLOCK_SIZE),
                   "--timeout", "30", "--module", arguments.module]
        if form == "wireline":
            command += ["--option", "ZXOPTIONS=(zxsrvprotocol=wireline)"]
        with open(os.path.join(directory, "zxrun.err"), "wb") as errors:
            zxrun = children.start(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errors,
                                   preexec_fn=die_with_parent)

        victim = servers[0]
        deadline = time.monotonic() + RUN_LIMIT
        while victim.answered_runs() < ANSWERED_BEFORE_KILL:
            if zxrun.poll() is not None:
                raise Failure("zxrun ended (%d) before the kill: %s" % (zxrun.returncode,
                                                                      read_file(directory, "zxrun.err")))
            if time.monotonic() > deadline:
                raise Failure("the first server answered %d runs within %d s" % (victim.answered_runs(), RUN_LIMIT))
            time.sleep(0.005)
        victim.process.kill()
        victim.process.wait(timeout=10)
        killed_at = [server.answered_runs() for server in servers]
        if zxrun.poll() is not None:
            raise Failure("zxrun had ended before the kill: the kill was not mid-run")

        try:
            status = zxrun.wait(timeout=RUN_LIMIT)
        except subprocess.TimeoutExpired:
            raise Failure("zxrun did not end within %d s" % RUN_LIMIT)
        if status != 0:
            raise Failure("zxrun ended with %d: %s" % (status, read_file(directory, "zxrun.err")))

        with open(output_path, newline="") as out:
            actual = out.read()
        expected = header.replace("\n", "\r\n") + "".join(row.replace("\n", "\r\n") for row in rows)
        if actual != expected:
            raise Failure("the output is not the input: " + differences(expected, actual))
        after = [server.answered_runs() for server in servers]
        for index in range(1, SERVERS):
            if after[index] <= killed_at[index]:
                raise Failure("server %d answered nothing after the kill" % index)
        print("%s: %d rows once each and in order; runs answered before the kill %s, at the end %s" %
              (form, ROWS, killed_at, after))
    finally:
        children.kill_all()


def find_haproxy():
    """HAProxy on the path, or where Debian puts it (/usr/sbin is not on every path); None when absent."""
    found = shutil.which("haproxy")
    if found:
        return found
    return next((path for path in ("/usr/sbin/haproxy", "/sbin/haproxy") if os.access(path, os.X_OK)), None)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--zxrun", required=True)
    parser.add_argument("--zxsrvd", required=True)
    parser.add_argument("--module", required=True)
    parser.add_argument("--haproxy", default=find_haproxy())
    parser.add_argument("--form", action="append", choices=["http", "wireline"])
    arguments = parser.parse_args()
    for name in ("zxrun", "zxsrvd", "module"):
        setattr(arguments, name, os.path.abspath(getattr(arguments, name)))
    if not arguments.haproxy:
        print("haproxy is not installed (scripts/install-packages.sh installs it): failed")
        return 1
    failed = False
    for form in arguments.form or ["http", "wireline"]:
        with tempfile.TemporaryDirectory(prefix="zxsrv-haproxy-") as directory:
            try:
                run_with_a_kill(arguments, form, directory)
            except Failure as failure:
                print("%s: FAILED: %s" % (form, failure))
                print(abnormal_sessions(directory))
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
