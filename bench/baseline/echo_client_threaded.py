#!/usr/bin/env python3
"""The better script a user could write with Python's standard library: the
same CSV in and out as echo_client.py, but several blocks in flight at once.
Each of --threads threads keeps its own kept-alive http.client connection;
the blocks' results are written in the input's order.

    echo_client_threaded.py --url http://127.0.0.1:21036 --threads 8 --block-size 1000 IN.csv OUT.csv
"""
import collections
import concurrent.futures
import http.client
import os
import sys
import threading
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from echo_blocks import BlockReader, ReplyWriter, client_arguments, request_body, run_path  # noqa: E402


class ConnectionPerThread:
    """Posts bodies to one path, each thread over its own kept-alive connection."""

    def __init__(self, url, path):
        address = urllib.parse.urlsplit(url)
        self._host = address.hostname
        self._port = address.port or 80
        self._path = path
        self._local = threading.local()

    def post(self, body):
        connection = getattr(self._local, "connection", None)
        if connection is None:
            connection = http.client.HTTPConnection(self._host, self._port)
            self._local.connection = connection
        connection.request("POST", self._path, body=body, headers={"Content-Type": "application/json"})
        response = connection.getresponse()
        reply = response.read()  # read to its end, so that the connection can carry the next request
        if response.status != 200:
            raise RuntimeError(f"HTTP {response.status} {response.reason}: {reply[:200]!r}")
        return reply


def main():
    parser = client_arguments(__doc__.split("\n\n")[0])
    parser.add_argument("--threads", type=int, default=8, help="blocks in flight, each on its own connection")
    options = parser.parse_args()
    poster = ConnectionPerThread(options.url, run_path(options.service))
    # Two blocks queued per thread keep every thread busy while holding only a few blocks in memory.
    window = 2 * options.threads

    with open(options.input, newline="", encoding="utf-8") as source, \
            open(options.output, "w", newline="", encoding="utf-8") as target, \
            concurrent.futures.ThreadPoolExecutor(max_workers=options.threads) as pool:
        blocks = BlockReader(source, options.block_size)
        writer = ReplyWriter(target)
        in_flight = collections.deque()
        for block in blocks:
            in_flight.append(pool.submit(poster.post, request_body(blocks.inputs, block)))
            if len(in_flight) >= window:
                writer.write(in_flight.popleft().result())
        while in_flight:
            writer.write(in_flight.popleft().result())


if __name__ == "__main__":
    main()
