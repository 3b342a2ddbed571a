#!/usr/bin/env python3
"""A hostile HTTP data-service server, and what it costs zxrun to talk to it.

Serves one service, "attack" (input NAME, output OUT), whose version
endpoint is honest and whose description or run reply is the attack:

    chunked  the run reply is a chunked body that never ends
    gzip     the run reply is a gzip bomb: about 1 MiB that expands to 1 GiB
    fields   the description has 20,000 input fields with names of 1000 bytes
    nested   the description is 100 MB of nested arrays

For each attack asked for, runs zxrun against it under /usr/bin/time -v
(with ZXSRV_COMPRESSION=always, so that the connector takes gzip replies on
loopback) and prints zxrun's peak resident set size, its exit status and its
last message.

    bench/attacks/hostile_server.py build/tools/zxrun [--attack chunked ...]

Python 3 standard library only. A measurement, not a test: it judges nothing.
"""

import argparse
import json
import os
import re
import socket
import subprocess
import sys
import tempfile
import threading
import zlib

from server_run import peak_rss_kib, timed

PIECE = 64 * 1024
GUARD_SECONDS = 300               # a hang guard for each run of zxrun
ENDLESS_BYTES = 8 * 1024 ** 3     # the "endless" body ends here at the latest
GZIP_EXPANDED = 1024 ** 3
FIELDS = 20000
NESTED_BYTES = 100 * 1000 * 1000

VERSION = json.dumps({"major": 9, "minor": 1}).encode()
HONEST = json.dumps({"name": "attack", "inputs": [{"name": "NAME", "type": 0, "length": 20}],
                     "outputs": [{"name": "OUT", "type": 0, "length": 20}]}).encode()


def gzip_bomb():
    packer = zlib.compressobj(9, zlib.DEFLATED, 31)  # 31: a gzip member
    zeros = b" " * (1024 * 1024)
    parts = [packer.compress(zeros) for _ in range(GZIP_EXPANDED // len(zeros))]
    parts.append(packer.flush())
    return b"".join(parts)


def wide_description():
    inputs = [{"name": "F%05d" % i + "w" * 994, "type": 0, "length": 20} for i in range(FIELDS)]
    return json.dumps({"name": "attack", "inputs": inputs, "outputs": [{"name": "OUT", "type": 0,
                                                                         "length": 20}]}).encode()


def head(status, length=None, extra=""):
    lines = "HTTP/1.1 %d Hostile\r\nContent-Type: application/json\r\n" % status
    lines += "Content-Length: %d\r\n" % length if length is not None else "Transfer-Encoding: chunked\r\n"
    return (lines + extra + "\r\n").encode()


def read_request(connection):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = connection.recv(4096)
        if not piece:
            return None
        data += piece
    header, _, body = data.partition(b"\r\n\r\n")
    match = re.search(rb"(?i)content-length:\s*(\d+)", header)
    length = int(match.group(1)) if match else 0
    while len(body) < length:
        piece = connection.recv(65536)
        if not piece:
            return None
        body += piece
    return header.split(b"\r\n", 1)[0].decode(errors="replace")


class HostileServer:
    def __init__(self, attack):
        self.attack = attack
        self.bomb = gzip_bomb() if attack == "gzip" else None
        self.wide = wide_description() if attack == "fields" else None
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            connection, _ = self.listener.accept()
            threading.Thread(target=self.serve, args=(connection,), daemon=True).start()

    def serve(self, connection):
        try:
            with connection:
                while True:
                    line = read_request(connection)
                    if line is None:
                        return
                    if not self.answer(connection, line):
                        return
        except OSError:
            pass  # the client went, as it should

    def answer(self, connection, line):
        if "/run " in line:
            if self.attack == "chunked":
                connection.sendall(head(200))
                chunk = b"%x\r\n" % PIECE + b" " * PIECE + b"\r\n"
                for _ in range(ENDLESS_BYTES // PIECE):
                    connection.sendall(chunk)
                return False
            if self.attack == "gzip":
                connection.sendall(head(200, len(self.bomb), "Content-Encoding: gzip\r\n") + self.bomb)
                return True
            body = json.dumps({"outputs": ["OUT"], "rows": [["x"]]}).encode()
            connection.sendall(head(200, len(body)) + body)
            return True
        if "/v1/services/" in line:
            if self.attack == "fields":
                connection.sendall(head(200, len(self.wide)) + self.wide)
                return True
            if self.attack == "nested":
                connection.sendall(head(200, NESTED_BYTES))
                for _ in range(NESTED_BYTES // PIECE):
                    connection.sendall(b"[" * PIECE)
                connection.sendall(b"[" * (NESTED_BYTES % PIECE))
                return True
            connection.sendall(head(200, len(HONEST)) + HONEST)
            return True
        connection.sendall(head(200, len(VERSION)) + VERSION)
        return True


def measure(zxrun, attack, directory):
    server = HostileServer(attack)
    source = os.path.join(directory, "in.csv")
    with open(source, "w") as out:
        out.write("NAME\nann\n")
    times = os.path.join(directory, "time-%s.txt" % attack)
    environment = dict(os.environ, ZXSRV_COMPRESSION="always")
    command = timed([zxrun, "run", "--service", "attack", "--input", source,
                     "--output", os.path.join(directory, "out-%s.csv" % attack), "--server", "http://127.0.0.1",
                     "--port", str(server.port), "--timeout", "120"], times)
    try:
        run = subprocess.run(command, env=environment, capture_output=True, timeout=GUARD_SECONDS, text=True)
        status, said = run.returncode, run.stderr.strip().splitlines()
    except subprocess.TimeoutExpired:
        status, said = "hung", []
    peak = peak_rss_kib(times)
    peak_mib = peak / 1024 if peak is not None else float("nan")
    print("%-8s peak RSS %8.1f MiB, exit status %s" % (attack, peak_mib, status))
    for line in said[-3:]:
        print("         " + line)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("zxrun")
    parser.add_argument("--attack", action="append", choices=["chunked", "gzip", "fields", "nested"])
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        for attack in arguments.attack or ["chunked", "gzip", "fields", "nested"]:
            measure(arguments.zxrun, attack, directory)
    return 0


if __name__ == "__main__":
    sys.exit(main())
