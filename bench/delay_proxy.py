#!/usr/bin/env python3
"""A TCP proxy that makes loopback behave like a network with latency.

Listens on 127.0.0.1 and forwards every connection to the target. Each chunk
read from either side is sent on --delay-ms milliseconds after it arrived, so
every byte takes that long each way while the bytes keep their order. Nothing
limits the bandwidth: chunks already on their way do not hold up reading the
next ones. As over a real network, a new connection also costs one round trip
before its first byte arrives (the TCP handshake), unless --no-handshake.

    delay_proxy.py --target 127.0.0.1:21036 [--port 0] [--delay-ms 20]

Prints "delay_proxy listening: port=N" once it accepts connections.
Python 3 standard library only (asyncio).
"""
import argparse
import asyncio

READ_BYTES = 1 << 16


async def forward(reader, writer, delay, first_byte_not_before):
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


async def relay(client_reader, client_writer, options):
    loop = asyncio.get_running_loop()
    delay = options.delay_ms / 1000.0
    accepted = loop.time()
    host, port = options.target.rsplit(":", 1)
    try:
        server_reader, server_writer = await asyncio.open_connection(host, int(port))
    except OSError:
        client_writer.close()
        return
    # The client's connect returned at once; over a network its first byte would leave one round trip later.
    handshake_done = accepted + (0 if options.no_handshake else 2 * delay)
    directions = [asyncio.create_task(forward(client_reader, server_writer, delay, handshake_done)),
                  asyncio.create_task(forward(server_reader, client_writer, delay, 0.0))]
    # Both directions end at their EOF; a reset of either side ends the connection as a whole.
    _, pending = await asyncio.wait(directions, return_when=asyncio.FIRST_EXCEPTION)
    for writer in (client_writer, server_writer):
        writer.close()
    for direction in pending:
        direction.cancel()
    await asyncio.gather(*directions, return_exceptions=True)


async def serve(options):
    server = await asyncio.start_server(lambda r, w: relay(r, w, options), "127.0.0.1", options.port,
                                        backlog=1024)
    port = server.sockets[0].getsockname()[1]
    print(f"delay_proxy listening: port={port}", flush=True)
    async with server:
        await server.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--target", required=True, help="HOST:PORT to forward to")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (0: one the system picks)")
    parser.add_argument("--delay-ms", type=float, default=20.0, help="delay of every chunk, each way")
    parser.add_argument("--no-handshake", action="store_true", help="no round trip for a new connection")
    options = parser.parse_args()
    try:
        asyncio.run(serve(options))
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
