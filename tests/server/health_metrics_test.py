#!/usr/bin/env python3
"""zxsrvd's /healthz, /readyz and /metrics, seen as an operator's tools see them.

zxsrvd runs as a child process on free ports; the endpoints are read with
Python's own HTTP client (urllib), the metrics parsed by the Prometheus
client's parser (Debian: python3-prometheus-client), the wireline requests
sent as raw frames.

Usage: health_metrics_test.py ZXSRVD [unittest arguments, e.g. a test class]
"""

import base64
import http.client
import os
import select
import signal
import socket
import ssl
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.error
import urllib.request

try:
    from prometheus_client.parser import text_string_to_metric_families
except ImportError:  # reported by every test, not as a crash of the run
    text_string_to_metric_families = None

ZXSRVD = None  # set from the command line
HANG_GUARD = 30  # seconds: what works takes milliseconds; only broken code waits this long


def wait_until(condition, what):
    """Polls condition until it holds (a hang guard of HANG_GUARD seconds)."""
    deadline = time.monotonic() + HANG_GUARD
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError("still not so after %d s: %s" % (HANG_GUARD, what() if callable(what) else what))
        time.sleep(0.01)


class Server:
    """zxsrvd with the given flags on free loopback ports; stopped with SIGTERM."""

    def __init__(self, directory, *flags):
        self.errors = open(os.path.join(directory, "stderr"), "w+")
        self.process = subprocess.Popen(
            [ZXSRVD, "--http-port", "0", "--wireline-port", "0", "--metrics-port", "0", *flags],
            stdout=subprocess.PIPE, stderr=self.errors, stdin=subprocess.DEVNULL)
        ready, _, _ = select.select([self.process.stdout], [], [], HANG_GUARD)
        line = self.process.stdout.readline().decode() if ready else ""
        if not line.startswith("zxsrvd listening:"):
            self.stop()
            raise AssertionError("zxsrvd did not start: %r %s" % (line, self.error_text()))
        self.ports = dict(word.split("=") for word in line.split()[2:])
        self.ports = {name: int(port) for name, port in self.ports.items()}

    def error_text(self):
        self.errors.seek(0)
        return self.errors.read()

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(HANG_GUARD)
        finally:
            if self.process.poll() is None:
                self.process.kill()
                self.process.wait()
            self.process.stdout.close()
            self.errors.close()


class Reply:
    def __init__(self, status, headers, body):
        self.status, self.headers, self.body = status, headers, body


def request(url, body=None, user=None, password=None, tls_context=None):
    """A GET (or a POST of a JSON body) with Python's HTTP client; never raises for an HTTP status."""
    headers = {}
    if body is not None:
        headers["Content-Type"] = "application/json"
    if user is not None:
        token = base64.b64encode(("%s:%s" % (user, password)).encode()).decode()
        headers["Authorization"] = "Basic " + token
    prepared = urllib.request.Request(url, data=body.encode() if body is not None else None, headers=headers)
    try:
        with urllib.request.urlopen(prepared, timeout=HANG_GUARD, context=tls_context) as reply:
            return Reply(reply.status, reply.headers, reply.read().decode())
    except urllib.error.HTTPError as error:
        return Reply(error.code, error.headers, error.read().decode())


def email_block(rows):
    values = ",".join('["user%d@example.com"]' % row for row in range(rows))
    return '{"inputs":[{"name":"EMAIL","type":0,"length":254}],"rows":[%s]}' % values


def series(text):
    """The samples of an exposition text as {(name, ((label, value), ...)): value}, through the Prometheus parser."""
    if text_string_to_metric_families is None:
        raise AssertionError("the Prometheus client for Python is missing: install python3-prometheus-client")
    samples = {}
    for family in text_string_to_metric_families(text):
        for sample in family.samples:
            samples[(sample.name, tuple(sorted(sample.labels.items())))] = sample.value
    return samples


def sample(name, **labels):
    """The key of a sample in what series() gives."""
    return (name, tuple(sorted(labels.items())))


def count(samples, name, **labels):
    return samples.get(sample(name, **labels), 0)


# ---- The wireline form: frames of a 4-byte length, version 1, a type and a payload ----

HELLO, CHALLENGE, PROOF, WELCOME, DESCRIBE, RUN, RUN_REPLY, ERROR_REPLY, GOODBYE = 1, 2, 3, 4, 7, 9, 10, 11, 12


def text(value):
    data = value.encode()
    return struct.pack(">I", len(data)) + data


class Wireline:
    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=HANG_GUARD)

    def close(self):
        self.socket.close()

    def send(self, kind, payload=b""):
        self.socket.sendall(struct.pack(">IBB", len(payload) + 2, 1, kind) + payload)

    def receive(self):
        """The next frame as (type, payload); (None, b"") when the connection ends."""
        header = self._exactly(6)
        if header is None:
            return None, b""
        length, _, kind = struct.unpack(">IBB", header)
        return kind, self._exactly(length - 2)

    def _exactly(self, size):
        data = b""
        while len(data) < size:
            piece = self.socket.recv(size - len(data))
            if not piece:
                return None
            data += piece
        return data

    def greet(self):
        self.send(HELLO, text(""))
        return self.receive()[0]

    def run(self, service, rows):
        payload = text(service) + text("block-1")
        payload += struct.pack(">I", 1) + text("EMAIL") + struct.pack(">ii", 0, 254)  # fields
        payload += struct.pack(">I", 0)  # macros
        payload += struct.pack(">II", rows, 1)
        for row in range(rows):
            payload += b"\x01" + text("user%d@example.com" % row)
        self.send(RUN, payload)
        return self.receive()

    def failed_login(self, user):
        """hello and challenge as SCRAM has them, then a proof that cannot be right."""
        nonce = base64.b64encode(os.urandom(18)).decode()
        self.send(HELLO, text("n,,n=%s,r=%s" % (user, nonce)))
        kind, payload = self.receive()
        if kind != CHALLENGE:
            return kind
        server_first = payload[4:].decode()
        combined = dict(part.split("=", 1) for part in server_first.split(","))["r"]
        proof = base64.b64encode(os.urandom(32)).decode()
        self.send(PROOF, text("c=biws,r=%s,p=%s" % (combined, proof)))
        kind, payload = self.receive()
        return struct.unpack(">i", payload[:4])[0] if kind == ERROR_REPLY else kind


def error_status(frame):
    kind, payload = frame
    return struct.unpack(">i", payload[:4])[0] if kind == ERROR_REPLY else None


def make_users_file(directory, user, password):
    path = os.path.join(directory, "users")
    subprocess.run([ZXSRVD, "passwd", user, "--users", path], input=(password + "\n").encode(), check=True,
                   stdout=subprocess.DEVNULL, timeout=HANG_GUARD)
    return path


def make_certificate(directory):
    """A self-signed certificate for 127.0.0.1, and a TLS context of Python's that trusts it."""
    certificate, key = os.path.join(directory, "cert.pem"), os.path.join(directory, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                    "-nodes", "-keyout", key, "-out", certificate, "-days", "2", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=IP:127.0.0.1"],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=HANG_GUARD)
    return certificate, key, ssl.create_default_context(cafile=certificate)


class ServerTest(unittest.TestCase):
    """Each test with a zxsrvd of its own, started with server_flags()."""

    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.server = Server(self.directory.name, *self.server_flags())

    def tearDown(self):
        self.server.stop()
        self.directory.cleanup()

    def server_flags(self):
        return ()

    def url(self, front, path):
        scheme = "https" if front == "https" else "http"
        return "%s://127.0.0.1:%d%s" % (scheme, self.server.ports[front], path)

    def scrape(self, front="metrics"):
        reply = request(self.url(front, "/metrics"))
        self.assertEqual(reply.status, 200, reply.body)
        self.assertEqual(reply.headers["Content-Type"], "text/plain; version=0.0.4; charset=utf-8")
        return series(reply.body)

    def settle(self, expected, front="metrics"):
        """Scrapes until every sample of expected, {sample(name, labels...): value}, has its value; returns the
        samples. A request is counted once its reply has gone out, so a client may read the reply first."""
        scraped = {}

        def matches():
            scraped["samples"] = self.scrape(front)
            return all(scraped["samples"].get(key, 0) == value for key, value in expected.items())

        def differences():
            return ["%s %s: %s, not %s" % (key[0], dict(key[1]), scraped["samples"].get(key, 0), value)
                    for key, value in expected.items() if scraped["samples"].get(key, 0) != value]

        wait_until(matches, differences)
        return scraped["samples"]


class ProbesWithUsers(ServerTest):
    """With users, the probes answer without credentials on every HTTP listener, and say nothing more."""

    def server_flags(self):
        users = make_users_file(self.directory.name, "ann", "a long passphrase")
        certificate, key, self.tls = make_certificate(self.directory.name)
        return ("--users", users, "--https-port", "0", "--cert", certificate, "--key", key)

    def test_probes_need_no_credentials_where_everything_else_does(self):
        for front in ("http", "https", "metrics"):
            tls = self.tls if front == "https" else None
            for path, body in (("/healthz", "ok"), ("/readyz", "ready")):
                with self.subTest(front=front, path=path):
                    reply = request(self.url(front, path), tls_context=tls)
                    self.assertEqual((reply.status, reply.body.strip()), (200, body))
                    self.assertTrue(reply.headers["Content-Type"].startswith("text/plain"))
            if front != "metrics":
                with self.subTest(front=front, path="/v1/version"):
                    self.assertEqual(request(self.url(front, "/v1/version"), tls_context=tls).status, 401)

    def test_metrics_of_the_fronts_need_a_users_credentials_and_the_metrics_port_none(self):
        for front, user, password, status in (("http", None, None, 401), ("http", "ann", "wrong", 401),
                                              ("http", "ann", "a long passphrase", 200),
                                              ("https", "ann", "a long passphrase", 200),
                                              ("metrics", None, None, 200)):
            with self.subTest(front=front, user=user, password=password):
                reply = request(self.url(front, "/metrics"), user=user, password=password,
                                tls_context=self.tls if front == "https" else None)
                self.assertEqual(reply.status, status, reply.body)
                if status == 200:
                    self.assertIn(("zxsrvd_requests_in_flight", (("front", "http"),)), series(reply.body))

    def test_a_request_over_https_counts_under_its_front(self):
        reply = request(self.url("https", "/v1/services/email_check/run"), email_block(3), "ann",
                        "a long passphrase", self.tls)
        self.assertEqual(reply.status, 200, reply.body)
        labels = dict(front="https", service="email_check", status="200")
        samples = self.settle({sample("zxsrvd_requests_total", **labels): 1, sample("zxsrvd_rows_total", **labels): 3})
        self.assertEqual(count(samples, "zxsrvd_requests_total", front="http", service="email_check", status="200"),
                         0)
        self.assertEqual(count(samples, "zxsrvd_request_duration_seconds_count", front="https"), 1)


class ReadinessWhileStopping(ServerTest):
    """A stop clears readiness at once; the process is alive, and /healthz says so, until it ends."""

    def test_readyz_answers_503_while_a_stop_waits_for_a_request_under_way(self):
        # A run request whose body is only half sent is under way: the stop waits for it.
        pending = socket.create_connection(("127.0.0.1", self.server.ports["http"]), timeout=HANG_GUARD)
        body = email_block(2)
        pending.sendall(("POST /v1/services/email_check/run HTTP/1.1\r\nHost: zxsrvd\r\n"
                         "Content-Type: application/json\r\nContent-Length: %d\r\n\r\n" % len(body)).encode()
                        + body[:10].encode())
        wait_until(lambda: count(self.scrape(), "zxsrvd_requests_in_flight", front="http") == 1,
                   "the half-sent request is in flight")
        self.assertEqual(request(self.url("metrics", "/readyz")).status, 200)

        self.server.process.send_signal(signal.SIGTERM)
        wait_until(lambda: request(self.url("metrics", "/readyz")).status == 503, "/readyz answers 503")
        reply = request(self.url("metrics", "/readyz"))
        self.assertEqual((reply.status, reply.body.strip()), (503, "not ready"))
        self.assertEqual(request(self.url("metrics", "/healthz")).status, 200)

        pending.sendall(body[10:].encode())
        answer = http.client.HTTPResponse(pending)
        answer.begin()
        self.assertEqual(answer.status, 200)  # the request under way is answered, then the server ends
        pending.close()
        self.assertEqual(self.server.process.wait(HANG_GUARD), 0, self.server.error_text())


class Counts(ServerTest):
    """The counts move by what was sent, over HTTP and wireline, and labels keep to their sets."""

    def test_requests_rows_and_latencies_count_what_was_sent(self):
        before = self.scrape()
        for rows in (1, 2, 4):
            self.assertEqual(request(self.url("http", "/v1/services/email_check/run"), email_block(rows)).status, 200)
        wireline = Wireline(self.server.ports["wireline"])
        self.assertEqual(wireline.greet(), WELCOME)
        for rows in (3, 5, 0):  # an empty block is answered too
            self.assertEqual(wireline.run("email_check", rows)[0], RUN_REPLY)
        self.assertEqual(count(self.scrape(), "zxsrvd_connections_open", front="wireline"), 1)
        wireline.send(GOODBYE)
        wireline.close()

        def moved(amount, name, **labels):
            return sample(name, **labels), count(before, name, **labels) + amount

        http_ok = dict(front="http", service="email_check", status="200")
        wireline_ok = dict(front="wireline", service="email_check", status="200")
        after = self.settle(dict([
            moved(3, "zxsrvd_requests_total", **http_ok), moved(7, "zxsrvd_rows_total", **http_ok),
            moved(3, "zxsrvd_requests_total", **wireline_ok), moved(8, "zxsrvd_rows_total", **wireline_ok),
            # The hello is a request of the wireline front that names no service; the goodbye is none.
            moved(1, "zxsrvd_requests_total", front="wireline", service="none", status="200"),
            moved(3, "zxsrvd_request_duration_seconds_count", front="http"),
            moved(4, "zxsrvd_request_duration_seconds_count", front="wireline"),
            moved(4, "zxsrvd_request_duration_seconds_bucket", front="wireline", le="+Inf"),
            (sample("zxsrvd_requests_in_flight", front="http"), 0),
            (sample("zxsrvd_requests_in_flight", front="wireline"), 0),
            (sample("zxsrvd_connections_open", front="wireline"), 0),
        ]))
        self.assertGreater(count(after, "zxsrvd_request_duration_seconds_sum", front="http"),
                           count(before, "zxsrvd_request_duration_seconds_sum", front="http"))
        self.assertEqual(count(after, "zxsrvd_request_duration_seconds_bucket", front="http", le="+Inf"),
                         count(after, "zxsrvd_request_duration_seconds_count", front="http"))
        # Nothing else was sent, so nothing else moved.
        self.assertEqual(count(after, "zxsrvd_requests_total", front="https", service="email_check", status="200"), 0)

    def test_the_http_front_serves_the_same_metrics(self):
        self.assertEqual(request(self.url("http", "/v1/services/email_check/run"), email_block(2)).status, 200)
        self.settle({sample("zxsrvd_rows_total", front="http", service="email_check", status="200"): 2,
                     # The scrape itself is in flight on the front it is read from.
                     sample("zxsrvd_requests_in_flight", front="http"): 1}, front="http")

    def test_names_outside_the_catalog_fold_into_one_series(self):
        def unknown_requests(round):
            self.assertEqual(request(self.url("http", "/v1/services/no_such_%d/run" % round), email_block(1)).status,
                             404)
            self.assertEqual(request(self.url("http", "/v1/services/other_%d" % round)).status, 404)
            wireline = Wireline(self.server.ports["wireline"])
            wireline.greet()
            self.assertEqual(error_status(wireline.run("wire_%d" % round, 1)), 404)
            wireline.close()
            return set(self.settle({
                sample("zxsrvd_requests_total", front="http", service="unknown", status="404"): 2 * round,
                sample("zxsrvd_requests_total", front="wireline", service="unknown", status="404"): round,
                sample("zxsrvd_rows_total", front="wireline", service="unknown", status="404"): round,
                sample("zxsrvd_connections_open", front="wireline"): 0,
            }))

        first = unknown_requests(1)
        self.assertEqual(unknown_requests(2), first)  # new names, no new series

    def test_a_name_in_another_case_counts_as_the_catalogs(self):
        self.assertEqual(request(self.url("http", "/v1/services/EMAIL_Check/run"), email_block(2)).status, 200)
        samples = self.settle({sample("zxsrvd_requests_total", front="http", service="email_check", status="200"): 1})
        self.assertFalse([key for key in samples if ("service", "EMAIL_Check") in key[1]])


class FailedLogins(ServerTest):
    """Refused credentials count per front, and so do the back-offs they start."""

    def server_flags(self):
        users = make_users_file(self.directory.name, "ann", "a long passphrase")
        return ("--users", users, "--login-failures", "2", "--login-backoff-ms", "60000")

    def test_refused_credentials_and_the_backoffs_they_start(self):
        statuses = [request(self.url("http", "/v1/version"), user="ann", password="wrong").status for _ in range(3)]
        # Two refusals start the back-off of the user and of the peer; the third is refused unchecked.
        self.assertEqual(statuses, [401, 401, 429])
        self.assertEqual(request(self.url("http", "/v1/version")).status, 401)  # no credentials: no failure
        self.settle({sample("zxsrvd_authentication_failures_total", front="http"): 2,
                     sample("zxsrvd_login_backoffs_total", front="http"): 2,
                     sample("zxsrvd_requests_total", front="http", service="none", status="401"): 3,
                     sample("zxsrvd_requests_total", front="http", service="none", status="429"): 1})

    def test_a_refused_wireline_proof_counts(self):
        wireline = Wireline(self.server.ports["wireline"])
        self.assertEqual(wireline.failed_login("ann"), 401)
        wireline.close()
        samples = self.settle({sample("zxsrvd_authentication_failures_total", front="wireline"): 1,
                               sample("zxsrvd_requests_total", front="wireline", service="none", status="401"): 1})
        self.assertEqual(count(samples, "zxsrvd_authentication_failures_total", front="http"), 0)
        self.assertEqual(count(samples, "zxsrvd_login_backoffs_total", front="wireline"), 0)


if __name__ == "__main__":
    ZXSRVD = sys.argv.pop(1)
    unittest.main()
