#!/usr/bin/env python3
"""What a user would otherwise write: read a CSV file, post its rows in
blocks to a data service over HTTP with JSON, write the returned rows as CSV.
Standard library only (csv, json, urllib.request).

    echo_client.py --url http://127.0.0.1:21036 --service echo --block-size 1000 IN.csv OUT.csv
"""
import argparse
import csv
import json
import urllib.request

TYPES = {"S1": (0, 64), "S2": (0, 64), "N1": (3, 8), "N2": (2, 8), "B1": (1, 8), "D1": (5, 8)}


def post_block(url, inputs, rows):
    body = json.dumps({"inputs": inputs, "rows": rows, "macros": []}).encode("utf-8")
    request = urllib.request.Request(url, data=body, headers={"Content-Type": "application/json"})
    with urllib.request.urlopen(request) as response:
        return json.loads(response.read())


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True)
    parser.add_argument("--service", default="echo")
    parser.add_argument("--block-size", type=int, default=1000)
    parser.add_argument("input")
    parser.add_argument("output")
    options = parser.parse_args()
    url = f"{options.url}/v1/services/{options.service}/run"

    with open(options.input, newline="", encoding="utf-8") as source, \
            open(options.output, "w", newline="", encoding="utf-8") as target:
        reader = csv.reader(source)
        header = next(reader)
        inputs = [{"name": name, "type": TYPES[name][0], "length": TYPES[name][1]} for name in header]
        writer = csv.writer(target)
        header_written = False
        block = []

        def flush():
            nonlocal header_written
            reply = post_block(url, inputs, [[cell if cell != "" else None for cell in row] for row in block])
            if not header_written:
                writer.writerow(reply["outputs"])
                header_written = True
            for row in reply["rows"]:
                writer.writerow(["" if value is None else value for value in row])
            block.clear()

        for row in reader:
            block.append(row)
            if len(block) == options.block_size:
                flush()
        if block:
            flush()


if __name__ == "__main__":
    main()
