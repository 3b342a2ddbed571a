#!/usr/bin/env python3
"""What a user would otherwise write: read a CSV file, post its rows in
blocks to a data service over HTTP with JSON, write the returned rows as CSV.
Standard library only (csv, json, urllib.request): one block at a time, a new
connection for each, as such a script usually does.

    echo_client.py --url http://127.0.0.1:21036 --service echo --block-size 1000 IN.csv OUT.csv
"""
import os
import sys
import urllib.request

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from echo_blocks import BlockReader, ReplyWriter, client_arguments, request_body, run_path  # noqa: E402


def post_block(url, body):
    request = urllib.request.Request(url, data=body, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request) as response:
        return response.read()


def main():
    options = client_arguments(__doc__.split("\n\n")[0]).parse_args()
    url = options.url + run_path(options.service)

    with open(options.input, newline="", encoding="utf-8") as source, \
            open(options.output, "w", newline="", encoding="utf-8") as target:
        blocks = BlockReader(source, options.block_size)
        writer = ReplyWriter(target)
        for block in blocks:
            writer.write(post_block(url, request_body(blocks.inputs, block)))


if __name__ == "__main__":
    main()
