#!/usr/bin/env python3
"""Memory under a flood of over-long wireline hellos.

Starts the zxsrvd given as argument under /usr/bin/time -v, with a users
file (so every connection must authenticate), opens 16 connections at once
that each send a hello frame announcing 60 MiB and then the payload as fast
as the server takes it, stops the server and prints its peak resident set
size, with what each connection was answered.

    python3 bench/attacks/wireline_hellos.py build/server/zxsrvd
"""
import argparse
import socket
import struct
import sys
import tempfile
import threading
import time

from server_run import TimedServer, make_users_file

CONNECTIONS = 16
HELLO_BYTES = 60 << 20
CHUNK = 1 << 20
FRAME_HELLO = 1
FRAME_ERROR = 11


def read_reply(connection):
    """The status of an error reply, or a description of what came instead."""
    connection.settimeout(30)
    data = b""
    try:
        while len(data) < 10:
            more = connection.recv(65536)
            if not more:
                break
            data += more
    except OSError as error:
        return f"no reply ({error.strerror})"
    if len(data) >= 10 and data[5] == FRAME_ERROR:
        return f"error reply {struct.unpack('>i', data[6:10])[0]}"
    return "no reply" if not data else f"frame type {data[5]}"


def attack(port, results, index):
    connection = socket.create_connection(("127.0.0.1", port))
    sent = 0
    try:
        connection.sendall(struct.pack(">IBB", HELLO_BYTES + 2, 1, FRAME_HELLO))
        chunk = b"\0" * CHUNK
        while sent < HELLO_BYTES:
            connection.sendall(chunk[:min(CHUNK, HELLO_BYTES - sent)])
            sent += min(CHUNK, HELLO_BYTES - sent)
    except OSError:
        pass  # refused: the server closed while we were sending
    results[index] = (sent, read_reply(connection))
    connection.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("zxsrvd", help="path of the zxsrvd to measure")
    arguments = parser.parse_args()
    with tempfile.TemporaryDirectory() as directory:
        users = make_users_file(arguments.zxsrvd, directory, "bench", "bench password")
        server = TimedServer(arguments.zxsrvd, users, directory, front="wireline")
        results = [None] * CONNECTIONS
        started = time.monotonic()
        threads = [threading.Thread(target=attack, args=(server.port, results, index))
                   for index in range(CONNECTIONS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        elapsed = time.monotonic() - started
        peak = server.stop()
    for index, (sent, reply) in enumerate(results):
        print(f"connection {index:2}: sent {sent / (1 << 20):6.1f} MiB of the payload, then {reply}")
    print(f"{CONNECTIONS} hellos of {HELLO_BYTES >> 20} MiB in {elapsed:.1f} s")
    if peak is None:
        sys.exit("no peak resident set size in the report of /usr/bin/time")
    print(f"zxsrvd peak RSS: {peak} KiB ({peak / 1024:.1f} MiB)")


if __name__ == "__main__":
    main()
