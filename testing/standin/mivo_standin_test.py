#!/usr/bin/python3
"""Tests of the stand-in: the stored form, and the server's recording,
faults and control channel, driven through the entry point as the C++ tests
drive it."""
import datetime
import hashlib
import http.client
import json
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from cryptography import x509  # noqa: E402
from cryptography.hazmat.primitives import hashes, serialization  # noqa: E402
from cryptography.hazmat.primitives.asymmetric import ec  # noqa: E402
from cryptography.x509.oid import NameOID  # noqa: E402

from mivostandin import content_files, deployment  # noqa: E402

DEPLOYMENT = os.path.join(HERE, "..", "..", "config", "deployment.conf")


def write_self_signed(folder):
    key = ec.generate_private_key(ec.SECP256R1())
    name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "localhost")])
    now = datetime.datetime.now(datetime.timezone.utc)
    cert = (x509.CertificateBuilder().subject_name(name).issuer_name(name)
            .public_key(key.public_key()).serial_number(1)
            .not_valid_before(now - datetime.timedelta(days=1))
            .not_valid_after(now + datetime.timedelta(days=1))
            .add_extension(x509.SubjectAlternativeName(
                [x509.DNSName("localhost")]), critical=False)
            .sign(key, hashes.SHA256()))
    cert_path = os.path.join(folder, "cert.pem")
    key_path = os.path.join(folder, "key.pem")
    with open(cert_path, "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(key_path, "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM,
                                  serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    return cert_path, key_path


class ContentFilesTest(unittest.TestCase):
    def setUp(self):
        self.settings = deployment.read_files([DEPLOYMENT])
        self.sign = bytes(range(32))

    def test_round_trip_in_both_modes_and_lengths(self):
        threshold = int(self.settings["content_threshold"])
        for app_id in (7, 14, 12345):  # 14: a multiple of the modulus
            app = content_files.ContentKeys(self.settings, app_id, self.sign)
            builtin = content_files.ContentKeys(self.settings)
            for keys in (app, builtin):
                for size in (1, threshold, threshold + 1, 5000):
                    text = bytes((i * 7) % 251 for i in range(size))
                    stored = content_files.encode(text, keys)
                    self.assertTrue(stored.startswith(b"ovim"))
                    self.assertTrue(stored.endswith(b"mivo"))
                    self.assertEqual(content_files.decode(stored, keys), text)

    def test_check_text_follows_the_first_bytes_of_long_content(self):
        keys = content_files.ContentKeys(self.settings, 8, self.sign)
        text = b"x" * (int(self.settings["content_threshold"]) + 1)
        stored = content_files.encode(text, keys)
        body = bytes.fromhex(stored[4:-4].decode())
        from cryptography.hazmat.primitives.ciphers import (
            Cipher, algorithms, modes)
        dec = Cipher(algorithms.AES(keys.key), modes.CBC(keys.iv)).decryptor()
        plain = dec.update(body) + dec.finalize()
        split = 8 % int(self.settings["content_modulus"])
        self.assertEqual(plain[32 + split:64 + split],
                         hashlib.md5(b"8").hexdigest().encode())

    def test_other_identity_or_damage_is_refused(self):
        keys = content_files.ContentKeys(self.settings, 7, self.sign)
        stored = content_files.encode(b'{"a":1}', keys)
        other = content_files.ContentKeys(self.settings, 9, self.sign)
        for bad, with_keys in ((stored, other), (stored[:-1], keys),
                               (b"ovim" + b"00" * 15 + b"mivo", keys),
                               (b"plain text", keys)):
            with self.assertRaises(content_files.Refused):
                content_files.decode(bad, with_keys)


class StandInProcess:
    def __init__(self, folder):
        cert, key = write_self_signed(folder)
        self.context = ssl.create_default_context(cafile=cert)
        self.process = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "mivo_standin.py"),
             "--cert", cert, "--key", key, "--root-cert", cert,
             "--deployment", DEPLOYMENT, "--listen", "127.0.0.1:0"],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        ready = self.process.stdout.readline().split()
        assert ready[0] == "ready", ready
        self.port = int(ready[1])
        with open(cert, "rb") as f:
            self.root = f.read()

    def command(self, line):
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().rstrip("\n")
        if line == "requests":
            count = int(answer.split()[1])
            return [self.process.stdout.readline().split()
                    for _ in range(count)]
        return answer

    def connect(self):
        return http.client.HTTPSConnection("localhost", self.port,
                                           context=self.context, timeout=30)

    def get(self, target):
        connection = self.connect()
        connection.request("GET", target)
        response = connection.getresponse()
        result = (response.status, response.read())
        connection.close()
        return result

    def close(self):
        self.command("quit")
        self.process.wait(timeout=30)
        self.process.stdin.close()
        self.process.stdout.close()


class StandInServerTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.standin = StandInProcess(self.folder.name)
        self.settings = deployment.read_files([DEPLOYMENT])

    def tearDown(self):
        self.standin.close()
        self.folder.cleanup()

    def test_serves_documents_in_stored_form_and_records_requests(self):
        sign = bytes(range(32))
        self.assertEqual(self.standin.command("app 7 " + sign.hex()), "ok")
        self.assertEqual(
            self.standin.command('preference 7 {"max_virtual_page_size": 9}'),
            "ok")
        status, body = self.standin.get(
            "/online/live/7/doc_init.html?mivotoken=12")
        self.assertEqual(status, 200)
        keys = content_files.ContentKeys(self.settings, 7, sign)
        self.assertEqual(content_files.decode(body, keys),
                         b'{"max_virtual_page_size": 9}')
        status, body = self.standin.get("/root/cert.2017")
        self.assertEqual(status, 200)
        self.assertEqual(
            content_files.decode(body, content_files.ContentKeys(
                self.settings)).rstrip(b" "),
            self.standin.root)
        status, body = self.standin.get("/test/live/test/doc_init.html")
        test_keys = content_files.ContentKeys(
            self.settings, int(self.settings["test_app_id"]),
            bytes.fromhex(self.settings["test_app_sign"]))
        self.assertEqual(content_files.decode(body, test_keys), b"{}")
        self.assertEqual(self.standin.get("/online/live/8/doc_init.html")[0],
                         404)
        self.assertEqual(self.standin.command("requests"), [
            ["GET", "/online/live/7/doc_init.html?mivotoken=12", "localhost"],
            ["GET", "/root/cert.2017", "localhost"],
            ["GET", "/test/live/test/doc_init.html", "localhost"],
            ["GET", "/online/live/8/doc_init.html", "localhost"]])

    def test_faults_last_their_count(self):
        self.standin.command("app 7 " + "ab" * 32)
        path = "/online/live/7/doc_init.html"
        self.assertEqual(self.standin.command("fault %s status 503 2" % path),
                         "ok")
        self.assertEqual([self.standin.get(path)[0] for _ in range(3)],
                         [503, 503, 200])
        self.standin.command("fault %s wrong" % path)
        for _ in range(2):
            status, body = self.standin.get(path)
            self.assertEqual(status, 200)
            self.assertFalse(body.startswith(b"ovim"))
        self.standin.command("fault %s clear" % path)
        self.assertTrue(self.standin.get(path)[1].startswith(b"ovim"))
        self.standin.command("fault %s drop 1" % path)
        with self.assertRaises((http.client.HTTPException, OSError)):
            self.standin.get(path)

    def test_answers_close_their_connection_while_a_drop_is_scripted(self):
        def connection_header():
            connection = self.standin.connect()
            connection.request("GET", "/root/cert.2017")
            response = connection.getresponse()
            response.read()
            connection.close()
            return response.getheader("Connection")

        self.assertIsNone(connection_header())
        self.standin.command("fault /elsewhere drop 0")
        self.assertEqual(connection_header(), "close")
        self.standin.command("fault /elsewhere clear")
        self.assertIsNone(connection_header())

    def test_refusing_closes_and_reopens_the_same_port(self):
        self.assertEqual(self.standin.command("refuse on"), "ok")
        with self.assertRaises(ConnectionRefusedError):
            self.standin.get("/root/cert.2017")
        self.assertEqual(self.standin.command("refuse off"), "ok")
        self.assertEqual(self.standin.get("/root/cert.2017")[0], 200)

    def test_no_connection_made_before_refusing_is_served_while_it_lasts(self):
        def answered(tls):
            try:
                tls.sendall(b"GET /root/cert.2017 HTTP/1.1\r\n"
                            b"Host: localhost\r\n\r\n")
                return tls.recv(12).startswith(b"HTTP/1.")
            except (OSError, ssl.SSLError):
                return False

        def handshaken(raw):
            try:
                return self.standin.context.wrap_socket(
                    raw, server_hostname="localhost")
            except (OSError, ssl.SSLError):
                return None

        # Rows: accepted before refusing, its handshake made after it
        # began (the control row: made after refusing ended); handshaken
        # before refusing.
        for handshake_first in (False, True):
            with self.subTest(handshake_first=handshake_first):
                raw = socket.create_connection(("127.0.0.1", self.standin.port))
                tls = handshaken(raw) if handshake_first else None
                # Long enough for the stand-in to have accepted it.
                time.sleep(0.5)
                self.assertEqual(self.standin.command("refuse on"), "ok")
                if not handshake_first:
                    tls = handshaken(raw)
                self.assertFalse(tls is not None and answered(tls))
                self.assertEqual(self.standin.command("refuse off"), "ok")
                control = socket.create_connection(
                    ("127.0.0.1", self.standin.port))
                tls_control = handshaken(control)
                self.assertTrue(answered(tls_control))
                for connection in (tls or raw, tls_control):
                    connection.close()

    def test_held_request_sees_its_client_go_or_is_released(self):
        self.standin.command("fault /root/cert.2017 hang 2")
        # A client that gives up: the stand-in notices the closed connection.
        gone = self.standin.connect()
        gone.request("GET", "/root/cert.2017")
        self.assertEqual(self.standin.command("wait-held 1 30000"), "ok 1")
        gone.close()
        self.assertEqual(self.standin.command("wait-client-closed 1 30000"),
                         "ok 1")
        # A client that waits gets the normal answer once released.
        result = {}
        waiting = threading.Thread(
            target=lambda: result.update(got=self.standin.get(
                "/root/cert.2017")))
        waiting.start()
        self.assertEqual(self.standin.command("wait-held 2 30000"), "ok 2")
        self.assertEqual(self.standin.command("release"), "ok")
        waiting.join(30)
        self.assertEqual(result["got"][0], 200)


class ScriptedFaultsTest(unittest.TestCase):
    """Every kind once, on the file server, then the same seed again."""

    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.standin = StandInProcess(self.folder.name)
        self.data = bytes((i * 7 + i // 5) % 256 for i in range(4000))
        path = os.path.join(self.folder.name, "f.pdf")
        with open(path, "wb") as f:
            f.write(self.data)
        self.assertEqual(self.standin.command("file /h/f.pdf " + path), "ok")

    def tearDown(self):
        self.standin.close()
        self.folder.cleanup()

    def outcome(self, path="/h/f.pdf"):
        """What one GET of the file gave: a status and whether the body was
        whole, or the failure's kind."""
        connection = self.standin.connect()
        connection.timeout = 2
        try:
            connection.request("GET", path)
            response = connection.getresponse()
            body = response.read()
        except http.client.IncompleteRead:
            return "short"
        except (http.client.HTTPException, OSError):
            return "failed"
        finally:
            connection.close()
        if response.status != 200:
            return str(response.status)
        return "whole" if body == self.data else "changed"

    def counts(self):
        answer = self.standin.command("faults counts")
        self.assertTrue(answer.startswith("ok "), answer)
        return json.loads(answer[3:])

    def test_each_kind_does_what_it_says(self):
        cases = [("refuse", {"failed"}), ("reset", {"short", "failed"}),
                 ("500", {"500"}), ("503", {"503"}), ("hang", {"failed"}),
                 ("cut", {"short"}), ("length", {"short"}),
                 ("badhead", {"changed"}), ("flip", {"whole"})]
        for kind, expected in cases:
            with self.subTest(kind=kind):
                self.assertEqual(
                    self.standin.command("faults start 1 100 " + kind), "ok")
                self.assertIn(self.outcome(), expected)
                counts = self.counts()
                # flip never applies to a file.
                self.assertEqual(counts[kind], 0 if kind == "flip" else 1)
                self.assertEqual(self.standin.command("faults stop"), "ok")
        self.assertEqual(self.outcome(), "whole")
        self.assertTrue(self.standin.command(
            "faults start 1 10 bogus").startswith("error"))

    def test_badhead_spares_files_that_are_no_page_files(self):
        path = os.path.join(self.folder.name, "source.pptx")
        with open(path, "wb") as f:
            f.write(self.data)
        self.assertEqual(
            self.standin.command("file /h/source.pptx " + path), "ok")
        self.assertEqual(self.standin.command("faults start 1 100 badhead"),
                         "ok")
        self.assertEqual(self.outcome("/h/source.pptx"), "whole")
        self.assertEqual(self.counts()["badhead"], 0)
        self.assertEqual(self.outcome(), "changed")
        self.assertEqual(self.counts()["badhead"], 1)

    def test_a_seed_gives_the_same_faults_again(self):
        runs = []
        for _ in range(2):
            self.standin.command("faults start 7 50 500,503,cut,badhead")
            runs.append([self.outcome() for _ in range(20)])
            self.standin.command("faults stop")
        self.assertEqual(runs[0], runs[1])
        self.assertGreater(len(set(runs[0])), 2)
        self.standin.command("faults start 7 50 500 /elsewhere")
        self.assertEqual([self.outcome() for _ in range(5)], ["whole"] * 5)
        self.assertEqual(self.counts()["requests"], 0)


class FileServiceTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.standin = StandInProcess(self.folder.name)
        self.data = bytes((i * 131 + i // 7) % 256 for i in range(5000))
        path = os.path.join(self.folder.name, "p1.pdf")
        with open(path, "wb") as f:
            f.write(self.data)
        self.assertEqual(self.standin.command("file /h/p1.pdf " + path), "ok")

    def tearDown(self):
        self.standin.close()
        self.folder.cleanup()

    def fetch(self, range_text=None, if_range=None):
        connection = self.standin.connect()
        headers = {"Range": range_text} if range_text else {}
        if if_range is not None:
            headers["If-Range"] = if_range
        connection.request("GET", "/h/p1.pdf?k=1", headers=headers)
        response = connection.getresponse()
        result = (response.status, response.getheader("Content-Range"),
                  response.read())
        self.etag = response.getheader("ETag")
        connection.close()
        return result

    def test_ranges_get_206_or_416_and_every_request_is_recorded(self):
        size = len(self.data)
        cases = [
            (None, 200, None, self.data),
            ("bytes=1000-", 206, "bytes 1000-4999/5000", self.data[1000:]),
            ("bytes=10-19", 206, "bytes 10-19/5000", self.data[10:20]),
            ("bytes=%d-" % size, 416, "bytes */5000", b""),
            ("bytes=9000-", 416, "bytes */5000", b""),
        ]
        for range_text, status, content_range, body in cases:
            with self.subTest(range=range_text):
                self.assertEqual(self.fetch(range_text),
                                 (status, content_range, body))
        self.assertEqual(
            self.standin.command("file-requests").split(),
            ["ok", "5", "/h/p1.pdf?k=1", "-", "/h/p1.pdf?k=1", "bytes=1000-",
             "/h/p1.pdf?k=1", "bytes=10-19", "/h/p1.pdf?k=1", "bytes=5000-",
             "/h/p1.pdf?k=1", "bytes=9000-"])
        self.assertEqual(self.standin.get("/h/other.pdf")[0], 404)

    def test_scripts_ignore_ranges_and_cut_bodies_for_their_count(self):
        self.assertEqual(
            self.standin.command("file-script /h/p1.pdf ignore-range 1"), "ok")
        self.assertEqual(self.fetch("bytes=100-"), (200, None, self.data))
        self.assertEqual(self.fetch("bytes=100-")[0], 206)
        self.assertEqual(
            self.standin.command("file-script /h/p1.pdf cut 1200 1"), "ok")
        connection = self.standin.connect()
        connection.request("GET", "/h/p1.pdf")
        response = connection.getresponse()
        self.assertEqual(response.status, 200)
        with self.assertRaises(http.client.IncompleteRead) as cut:
            response.read()
        self.assertEqual(cut.exception.partial, self.data[:1200])
        connection.close()
        self.assertEqual(self.fetch("bytes=1200-"),
                         (206, "bytes 1200-4999/5000", self.data[1200:]))
        # A length that falls short of the file, then the whole file again.
        self.assertEqual(
            self.standin.command("file-script /h/p1.pdf short 700 1"), "ok")
        self.assertEqual(self.fetch(None), (200, None, self.data[:700]))
        self.assertEqual(self.fetch(None), (200, None, self.data))
        self.assertTrue(
            self.standin.command("file-script /h/p1.pdf bogus").startswith(
                "error"))
        # Another file's bytes for two requests, ranged or not, then the
        # file again.
        other = bytes(reversed(self.data[:3000]))
        path = os.path.join(self.folder.name, "other.pdf")
        with open(path, "wb") as f:
            f.write(other)
        self.fetch()
        own = self.etag
        self.assertEqual(
            self.standin.command("file-script /h/p1.pdf instead %s 2" % path),
            "ok")
        self.assertEqual(self.fetch(None), (200, None, other))
        self.assertNotEqual(self.etag, own)
        self.assertEqual(self.fetch("bytes=100-"), (200, None, other))
        self.assertEqual(self.fetch(None), (200, None, self.data))
        self.assertEqual(self.etag, own)

    def test_a_file_changed_between_requests_is_resumed_only_by_its_etag(self):
        self.fetch()
        first = self.etag
        self.assertEqual(self.fetch("bytes=100-", first)[0], 206)
        changed = self.data[::-1]
        path = os.path.join(self.folder.name, "p1-changed.pdf")
        with open(path, "wb") as f:
            f.write(changed)
        self.assertEqual(self.standin.command("file /h/p1.pdf " + path), "ok")
        self.assertEqual(self.fetch("bytes=100-", first), (200, None, changed))
        self.assertNotEqual(self.etag, first)
        self.assertEqual(self.fetch("bytes=100-", self.etag)[0], 206)
        # A server that serves the range whatever the validator.
        self.assertEqual(
            self.standin.command("file-script /h/p1.pdf ignore-if-range 1"),
            "ok")
        self.assertEqual(self.fetch("bytes=100-", first),
                         (206, "bytes 100-4999/5000", changed[100:]))
        self.assertEqual(self.fetch("bytes=100-", first)[0], 200)

    def test_error_pages_and_held_replies_come_from_the_fault_table(self):
        self.standin.command("fault /h/p1.pdf status 500 1")
        self.assertEqual(self.fetch("bytes=10-")[0], 500)
        self.standin.command("fault /h/p1.pdf hang 1")
        result = {}
        waiting = threading.Thread(
            target=lambda: result.update(got=self.fetch("bytes=10-")))
        waiting.start()
        self.assertEqual(self.standin.command("wait-held 1 30000"), "ok 1")
        self.assertEqual(self.standin.command("release"), "ok")
        waiting.join(30)
        self.assertEqual(result["got"][0], 206)
        self.assertEqual(result["got"][2], self.data[10:])


if __name__ == "__main__":
    unittest.main()
