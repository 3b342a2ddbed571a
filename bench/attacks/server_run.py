"""What the attack scripts beside this file share: a users file for zxsrvd,
zxsrvd (or zxrun) run under /usr/bin/time -v, and the peak resident set size
read from the report time writes when the program ends.

Python 3 standard library only.
"""
import os
import re
import signal
import subprocess
import sys


def make_users_file(zxsrvd, directory, user, password):
    """A users file in directory with one user, made by zxsrvd passwd."""
    path = os.path.join(directory, "users")
    subprocess.run([zxsrvd, "passwd", user, "--users", path], input=(password + "\n").encode(),
                   check=True, stdout=subprocess.DEVNULL)
    return path


def timed(command, report):
    """command run under /usr/bin/time -v, which writes its report to the file report."""
    return ["/usr/bin/time", "-v", "-o", report] + command


def peak_rss_kib(report):
    """The peak resident set size in the report of /usr/bin/time -v, or None when it has none."""
    with open(report, encoding="utf-8") as text:
        found = re.search(r"Maximum resident set size \(kbytes\): (\d+)", text.read())
    return int(found.group(1)) if found else None


def resident_kib(pid):
    """What the process holds now (VmRSS)."""
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


class TimedServer:
    """zxsrvd on 127.0.0.1 with a users file and one front (http or wireline) on a port the system picks,
    run under /usr/bin/time -v so that its peak resident set size is known once it is stopped."""

    def __init__(self, zxsrvd, users, directory, front="http"):
        self.report = os.path.join(directory, "time.txt")
        ports = {"http": "-1", "wireline": "-1"}
        ports[front] = "0"
        command = [zxsrvd, "--quiet", "--users", users, "--listen", "127.0.0.1",
                   "--http-port", ports["http"], "--wireline-port", ports["wireline"]]
        self.process = subprocess.Popen(timed(command, self.report), stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline()
        found = re.search(front + r"=(\d+)", line)
        if not found:
            self.process.kill()
            sys.exit("zxsrvd did not say where it listens: " + line)
        self.port = int(found.group(1))
        self.pid = self._server_pid()

    def _server_pid(self):
        # The one child of /usr/bin/time is zxsrvd.
        path = f"/proc/{self.process.pid}/task/{self.process.pid}/children"
        with open(path, encoding="ascii") as children:
            return int(children.read().split()[0])

    def stop(self):
        """Stops zxsrvd and returns its peak resident set size in KiB (None when time reported none)."""
        # The signal goes to zxsrvd itself; time then writes its report.
        os.kill(self.pid, signal.SIGTERM)
        self.process.wait(timeout=60)
        return peak_rss_kib(self.report)
