"""The CSV and JSON work both baseline clients share: read a CSV file's rows
in blocks of the service's fields, make the JSON body of a run request, write
the rows of the replies as CSV. Standard library only (csv, json).

The echo service takes six fields; columns of the file it does not name are
not sent, as a user's script would leave them out.
"""
import argparse
import csv
import json

# Field name: (protocol type, length) of the echo service's inputs.
ECHO_FIELDS = {"S1": (0, 64), "S2": (0, 64), "N1": (3, 8), "N2": (2, 8), "B1": (1, 8), "D1": (5, 8)}


def client_arguments(description):
    """The command line both clients take: --url, --service, --block-size, the input and the output file."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("--url", required=True, help="the server, e.g. http://127.0.0.1:21036")
    parser.add_argument("--service", default="echo")
    parser.add_argument("--block-size", type=int, default=1000)
    parser.add_argument("input")
    parser.add_argument("output")
    return parser


def run_path(service):
    return f"/v1/services/{service}/run"


class BlockReader:
    """The rows of a CSV file, cut to the service's fields, in blocks of block_size rows."""

    def __init__(self, source, block_size, fields=ECHO_FIELDS):
        self._reader = csv.reader(source)
        header = next(self._reader)
        self._kept = [index for index, name in enumerate(header) if name in fields]
        self.inputs = [{"name": header[index], "type": fields[header[index]][0],
                        "length": fields[header[index]][1]} for index in self._kept]
        self._block_size = block_size

    def __iter__(self):
        block = []
        for row in self._reader:
            block.append([row[index] if row[index] != "" else None for index in self._kept])
            if len(block) == self._block_size:
                yield block
                block = []
        if block:
            yield block


def request_body(inputs, rows):
    return json.dumps({"inputs": inputs, "rows": rows, "macros": []}).encode("utf-8")


class ReplyWriter:
    """Writes the replies' rows as CSV, the first reply's output names as the header."""

    def __init__(self, target):
        self._writer = csv.writer(target)
        self._header_written = False

    def write(self, reply_bytes):
        reply = json.loads(reply_bytes)
        if not self._header_written:
            self._writer.writerow(reply["outputs"])
            self._header_written = True
        self._writer.writerows(["" if value is None else value for value in row] for row in reply["rows"])
