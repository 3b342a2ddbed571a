#!/usr/bin/env python3
"""Large unauthenticated bodies against zxsrvd's HTTP front, and what they cost it.

Starts the zxsrvd given (under /usr/bin/time -v) with a users file, sends
CONNECTIONS concurrent POSTs without credentials, each announcing MEBIBYTES
of body and sending it as fast as the server takes it, stops the server and
prints its peak resident set size with the replies the attackers got.

    bench/attacks/http_bodies.py build/server/zxsrvd [--connections 64] [--mebibytes 60]

Python 3 standard library only. A measurement, not a test: it judges nothing.
"""

import argparse
import select
import socket
import tempfile
import threading
import time
from collections import Counter

from server_run import TimedServer, make_users_file

PIECE = 64 * 1024
GUARD_SECONDS = 300  # a hang guard for the whole attack


def attack(port, total_bytes, outcome, index):
    """One POST without credentials; records the reply's status (or what ended it) and the bytes sent."""
    head = ("POST /v1/services/echo/run HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            f"Content-Length: {total_bytes}\r\n\r\n").encode()
    piece = b" " * PIECE
    reply = b""
    sent = 0
    deadline = time.monotonic() + GUARD_SECONDS
    with socket.create_connection(("127.0.0.1", port)) as connection:
        connection.sendall(head)
        connection.setblocking(False)
        sending = True
        while time.monotonic() < deadline:
            readable, writable, _ = select.select([connection], [connection] if sending else [], [], 1.0)
            if readable:
                try:
                    data = connection.recv(65536)
                except OSError:
                    data = b""
                if not data:
                    break
                reply += data
            if writable and sending:
                try:
                    sent += connection.send(piece[:min(PIECE, total_bytes - sent)])
                except OSError:
                    sending = False
                if sent >= total_bytes:
                    sending = False
    status = reply.split(b" ", 2)[1].decode() if reply.startswith(b"HTTP/1.1 ") else "no reply"
    outcome[index] = (status, sent)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("zxsrvd")
    parser.add_argument("--connections", type=int, default=64)
    parser.add_argument("--mebibytes", type=int, default=60)
    arguments = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="zxsrv-bodies-") as directory:
        users = make_users_file(arguments.zxsrvd, directory, "ann", "apple pie")
        server = TimedServer(arguments.zxsrvd, users, directory)
        outcome = [None] * arguments.connections
        attackers = [threading.Thread(target=attack, args=(server.port, arguments.mebibytes << 20, outcome, index))
                     for index in range(arguments.connections)]
        started = time.monotonic()
        for attacker in attackers:
            attacker.start()
        for attacker in attackers:
            attacker.join()
        elapsed = time.monotonic() - started
        rss = server.stop() or -1

    statuses = Counter(status for status, _ in outcome)
    sent = sum(count for _, count in outcome)
    print(f"{arguments.connections} unauthenticated POSTs announcing {arguments.mebibytes} MiB each, "
          f"{elapsed:.1f} s")
    print("replies: " + ", ".join(f"{status} x{count}" for status, count in sorted(statuses.items())))
    print(f"body bytes the server took before closing: {sent / (1 << 20):.1f} MiB in all")
    print(f"zxsrvd peak RSS: {rss / 1024:.1f} MiB ({rss} KiB)")


if __name__ == "__main__":
    main()
