#!/usr/bin/env python3
"""A TCP proxy that makes loopback behave like a network with latency.

Listens on 127.0.0.1 and forwards every connection to the target. Each chunk
read from either side is sent on --delay-ms milliseconds after it arrived, so
every byte takes that long each way while the bytes keep their order. Nothing
limits the bandwidth: chunks already on their way do not hold up reading the
next ones. As over a real network, a new connection also costs one round trip
before its first byte arrives (the TCP handshake), unless --no-handshake.

    delay_proxy.py --target 127.0.0.1:21036 [--port 0] [--delay-ms 20] [--processes 4] [--log FILE]

Prints "delay_proxy listening: port=N" once it accepts connections. The
connections are shared out over --processes processes, each with its event
loop, all accepting on the one listening socket: over a network connections
do not wait for each other, and one interpreter relaying every connection's
chunks in turn made a chunk late by up to 6-19 ms when many blocks travelled
at once (four: up to 6-7 ms; measured with --log). With --log, every connection's start and every
chunk go to FILE as they happen, one line each, times in milliseconds since
the proxy started:
    0.00 start EPOCH_SECONDS
    T accept CONNECTION
    T up|down CONNECTION BYTES LATE
(up: client to server; the chunk left at T, LATE ms after it was due: what the
proxy itself cost it; CONNECTION is PROCESS.NUMBER).
Python 3 standard library only (asyncio).
"""
import argparse
import asyncio
import ctypes
import os
import signal
import socket
import time

READ_BYTES = 1 << 16


class Log:
    """The events of --log of one process, or nothing. Every process appends
    whole lines to the one file, timed from the one start (the event loop's
    clock is time.monotonic, the same in every process)."""

    def __init__(self, path, start, process):
        self.file = open(path, "a", buffering=1) if path else None
        self.start = start
        self.process = process
        self.connections = 0

    def next_connection(self):
        self.connections += 1
        return f"{self.process}.{self.connections}"

    def event(self, loop, text):
        if self.file is not None:
            self.file.write(f"{(loop.time() - self.start) * 1000:.2f} {text}\n")


async def forward(reader, writer, delay, first_byte_not_before, log=None, label=""):
    """Copies reader to writer, each chunk delay seconds after it arrived."""
    loop = asyncio.get_running_loop()
    chunks = asyncio.Queue()  # unbounded: the bytes in flight are what the line holds

    async def receive():
        while True:
            data = await reader.read(READ_BYTES)
            await chunks.put((max(loop.time(), first_byte_not_before) + delay, data))
            if not data:
                return

    async def send():
        while True:
            due, data = await chunks.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            if log is not None:
                log.event(loop, f"{label} {len(data)} {(loop.time() - due) * 1000:.2f}")
            writer.write(data)
            await writer.drain()

    halves = [asyncio.create_task(receive()), asyncio.create_task(send())]
    try:
        done, _ = await asyncio.wait(halves, return_when=asyncio.FIRST_EXCEPTION)
    finally:
        for half in halves:
            half.cancel()  # a failed half leaves nothing waiting behind it
    for half in done:
        half.result()  # raises what failed, if anything did


def no_nagle(writer):
    """Sends each chunk as it is written. asyncio turns Nagle's algorithm off
    only for sockets whose protocol number is set, which an accepted socket's
    is not: a small chunk written behind another (an answer's body behind its
    headers) then waited for the client's delayed acknowledgement, some 40 ms,
    which no router on a real link adds."""
    sock = writer.get_extra_info("socket")
    if sock is not None:
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)


async def relay(client_reader, client_writer, options, log):
    loop = asyncio.get_running_loop()
    delay = options.delay_ms / 1000.0
    accepted = loop.time()
    connection = log.next_connection()
    log.event(loop, f"accept {connection}")
    no_nagle(client_writer)
    host, port = options.target.rsplit(":", 1)
    try:
        server_reader, server_writer = await asyncio.open_connection(host, int(port))
    except OSError:
        client_writer.close()
        return
    no_nagle(server_writer)
    # The client's connect returned at once; over a network its first byte would leave one round trip later.
    handshake_done = accepted + (0 if options.no_handshake else 2 * delay)
    directions = [asyncio.create_task(forward(client_reader, server_writer, delay, handshake_done, log,
                                              f"up {connection}")),
                  asyncio.create_task(forward(server_reader, client_writer, delay, 0.0, log, f"down {connection}"))]
    # Both directions end at their EOF; a reset of either side ends the connection as a whole.
    _, pending = await asyncio.wait(directions, return_when=asyncio.FIRST_EXCEPTION)
    for writer in (client_writer, server_writer):
        writer.close()
    for direction in pending:
        direction.cancel()
    await asyncio.gather(*directions, return_exceptions=True)


async def serve(listener, options, log):
    server = await asyncio.start_server(lambda r, w: relay(r, w, options, log), sock=listener)
    async with server:
        await server.serve_forever()


def run(listener, options, start, process):
    try:
        asyncio.run(serve(listener, options, Log(options.log, start, process)))
    except KeyboardInterrupt:
        pass


def end_with_parent():
    """A helper process ends when the first one does, however that ends."""
    try:
        ctypes.CDLL(None).prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG
    except (AttributeError, OSError):
        pass
    if os.getppid() == 1:
        os._exit(0)


def start_helpers(listener, options, start):
    helpers = []
    for process in range(1, options.processes):
        pid = os.fork()
        if pid == 0:
            end_with_parent()
            signal.signal(signal.SIGTERM, signal.SIG_DFL)
            run(listener, options, start, process)
            os._exit(0)
        helpers.append(pid)

    def stop(signum, frame):
        for pid in helpers:
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        os._exit(0)  # nothing to keep: the log is written line by line

    signal.signal(signal.SIGTERM, stop)
    return helpers


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", required=True, help="HOST:PORT to forward to")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (0: one the system picks)")
    parser.add_argument("--delay-ms", type=float, default=20.0, help="delay of every chunk, each way")
    parser.add_argument("--no-handshake", action="store_true", help="no round trip for a new connection")
    parser.add_argument("--processes", type=int, default=min(4, os.cpu_count() or 1),
                        help="processes relaying connections side by side")
    parser.add_argument("--log", help="write every connection and chunk to this file (a timeline)")
    options = parser.parse_args()
    start = time.monotonic()
    if options.log:
        with open(options.log, "w") as log:
            log.write(f"0.00 start {time.time():.6f}\n")  # the wall clock of time 0, to line up with other records
    listener = socket.create_server(("127.0.0.1", options.port), backlog=1024)
    listener.setblocking(False)
    start_helpers(listener, options, start)
    print(f"delay_proxy listening: port={listener.getsockname()[1]}", flush=True)
    run(listener, options, start, 0)


if __name__ == "__main__":
    main()
