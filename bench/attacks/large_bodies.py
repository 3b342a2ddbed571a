#!/usr/bin/env python3
"""Memory under large hostile run request bodies.

Starts the zxsrvd given as argument under /usr/bin/time -v, with a users
file (so every request must authenticate, as a real attacker with an
account would), sends one attack, stops the server and prints its peak
resident set size, what it held once the attack was answered, and what each
request was answered. One server run per attack:

  nested  4 bodies at once of about 60 MB of arrays inside one another
  rows    8 bodies at once of 10,000,000 rows each ([["a"],["a"],...]) for echo

    python3 bench/attacks/large_bodies.py build/server/zxsrvd
    python3 bench/attacks/large_bodies.py build/server/zxsrvd --attack rows
"""
import argparse
import base64
import http.client
import re
import tempfile
import threading

from server_run import TimedServer, make_users_file, resident_kib

USER = "bench"
PASSWORD = "bench password"
NESTED_BYTES = 60_000_000


def nested_body(form):
    """About NESTED_BYTES of arrays inside one another: at the body's root,
    or (the harder case for a decoder that checks the depth) inside a member
    of an otherwise good run request."""
    if form == "root":
        levels = NESTED_BYTES // 2
        return b"[" * levels + b"]" * levels
    head, tail = b'{"inputs":[],"rows":[],"x":', b"}"
    levels = (NESTED_BYTES - len(head) - len(tail)) // 2
    return head + b"[" * levels + b"]" * levels + tail


def rows_body(rows):
    head = b'{"inputs":[{"name":"S1","type":0,"length":64}],"rows":['
    return head + b",".join([b'["a"]'] * rows) + b"]}"


def send(port, body, results, index):
    credentials = base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
    headers = {"Content-Type": "application/json", "Authorization": "Basic " + credentials,
               "Block-Id": f"attack-{index}"}
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
    try:
        connection.request("POST", "/v1/services/echo/run", body=body, headers=headers)
        reply = connection.getresponse()
        text = reply.read().decode("utf-8", "replace")
        detail = re.search(r'"detail":"([^"]*)"', text)
        results[index] = f"{reply.status} {detail.group(1) if detail else text[:120]}"
    except OSError as error:
        results[index] = f"no reply ({error})"
    finally:
        connection.close()


def run_attack(zxsrvd, name, body, count):
    with tempfile.TemporaryDirectory() as directory:
        users = make_users_file(zxsrvd, directory, USER, PASSWORD)
        server = TimedServer(zxsrvd, users, directory)
        idle = resident_kib(server.pid)
        results = [None] * count
        threads = [threading.Thread(target=send, args=(server.port, body, results, index))
                   for index in range(count)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        held = resident_kib(server.pid)
        peak = server.stop() or 0
    print(f"{name}: {count} bodies of {len(body) / 1e6:.1f} MB at once")
    print(f"  zxsrvd peak RSS {peak / 1024:.0f} MiB ({peak / 1024 / 1024:.2f} GiB); "
          f"idle before {idle / 1024:.0f} MiB, held after the replies {held / 1024:.0f} MiB")
    for index, result in enumerate(results):
        print(f"  request {index}: {result}")
    return peak


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("zxsrvd")
    parser.add_argument("--attack", choices=["nested", "rows", "both"], default="both")
    parser.add_argument("--nested-form", choices=["member", "root"], default="member",
                        help="where the nested arrays stand (default: in a member of a run request)")
    parser.add_argument("--rows", type=int, default=10_000_000, help="rows of each body of the rows attack")
    arguments = parser.parse_args()
    if arguments.attack in ("nested", "both"):
        run_attack(arguments.zxsrvd, f"nested ({arguments.nested_form})", nested_body(arguments.nested_form), 4)
    if arguments.attack in ("rows", "both"):
        run_attack(arguments.zxsrvd, "rows", rows_body(arguments.rows), 8)


if __name__ == "__main__":
    main()
