#!/usr/bin/python3
"""Tests of the document-service stand-in: the committed envelope vectors
(made with openssl and md5sum, checked by the library's tests too), and the
paths' answers through handle() and the control commands."""
import email.utils
import json
import os
import sys
import time
import unittest

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from mivostandin import deployment  # noqa: E402
from mivostandin.doc_service import DocService, Envelope, token_sign  # noqa: E402,E501
from mivostandin import doc_service  # noqa: E402
from mivostandin import served_documents  # noqa: E402
from mivostandin.file_service import FileService  # noqa: E402
from mivostandin.https_server import Request  # noqa: E402

DEPLOYMENT = os.path.join(HERE, "..", "..", "config", "deployment.conf")
VECTORS = os.path.join(HERE, "..", "..", "docs", "service", "testdata")


def small_pdf(sizes):
    """A PDF with empty pages of `sizes` (points), offsets exact."""
    objects = [b"<< /Type /Catalog /Pages 2 0 R >>", None]
    kids = []
    for width, height in sizes:
        kids.append("%d 0 R" % (len(objects) + 1))
        objects.append(("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 %g %g] >>"
                        % (width, height)).encode())
    objects[1] = ("<< /Type /Pages /Kids [%s] /Count %d >>"
                  % (" ".join(kids), len(kids))).encode()
    out = b"%PDF-1.4\n"
    offsets = []
    for number, body in enumerate(objects, 1):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % number + body + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    out += b"".join(b"%010d 00000 n \n" % o for o in offsets)
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, xref)
    return out


def vector(name):
    with open(os.path.join(VECTORS, name), "rb") as f:
        return f.read().strip()


class VectorTest(unittest.TestCase):
    def setUp(self):
        self.settings = deployment.read_files([DEPLOYMENT])
        self.envelope = Envelope(self.settings)

    def test_envelopes_match_the_committed_vectors_both_ways(self):
        for plain, cipher in (("token_request.json", "token_request.hex"),
                              ("token_reply.json", "token_reply.hex")):
            sealed = self.envelope.seal(vector(plain))
            self.assertEqual(sealed, b'{"s":"' + vector(cipher) + b'"}')
            self.assertEqual(self.envelope.open(sealed), vector(plain))

    def test_sign_matches_the_committed_vector(self):
        request = json.loads(vector("token_request.json"))
        sign = bytes.fromhex(self.settings["test_app_sign"])
        self.assertEqual(
            token_sign(sign, request["device_id"], request["platform"],
                       request["version"], request["timestamp"]).encode(),
            vector("token_request.sign"))
        self.assertEqual(request["sign"].encode(), vector("token_request.sign"))

    def test_damaged_envelopes_do_not_open(self):
        good = self.envelope.seal(b'{"a":1}')
        for damaged in (b'{"s":""}', b'{"s":"abc"}', b'{"s":"zz"}',
                        b'{"s":"' + b"00" * 15 + b'"}', b"not json",
                        good[:-10] + b'"}'):
            with self.assertRaises((ValueError, KeyError), msg=damaged):
                self.envelope.open(damaged)


class DocServiceTest(unittest.TestCase):
    def setUp(self):
        self.settings = deployment.read_files([DEPLOYMENT])
        self.envelope = Envelope(self.settings)
        self.apps = {}
        self.service = DocService(self.settings, self.apps)

    def post(self, path, fields, plain=False):
        body = self.envelope.seal(json.dumps(fields).encode())
        reply = self.service.handle(Request("POST", path, "docs.test", body))
        self.assertEqual(reply.status, 200)
        text = reply.body if plain else self.envelope.open(reply.body)
        return json.loads(text)

    def token(self, app_id=None, sign=None):
        app_id = app_id or int(self.settings["test_app_id"])
        sign = sign or bytes.fromhex(self.settings["test_app_sign"])
        fields = {"app_id": app_id, "device_id": "d", "platform": 1,
                  "timestamp": 1700000000, "version": 1,
                  "sign": token_sign(sign, "d", 1, 1, 1700000000)}
        return self.post("//doc/get_token", fields)

    def test_token_needs_the_sign_of_a_known_application(self):
        reply = self.token()
        self.assertEqual(reply["ret"]["code"], 0)
        self.assertTrue(reply["doc_token"])
        self.assertEqual(self.token(sign=b"x" * 32)["ret"]["code"], 40001)
        self.assertEqual(self.token(app_id=7, sign=b"y" * 32)["ret"]["code"],
                         40001)
        self.apps[7] = b"y" * 32  # what the "app" command registers
        self.assertEqual(self.token(app_id=7, sign=b"y" * 32)["ret"]["code"],
                         0)

    def test_other_paths_need_an_issued_token(self):
        for path in ("/doc/query_status", "/doc/cvt_doc", "/doc/cancel_cvt",
                     "/doc/access"):
            self.assertEqual(
                self.post(path, {"doc_token": "made-up"})["ret"]["code"],
                40002, path)
        bad = self.service.handle(
            Request("POST", "/doc/access", "", b'{"s":"00"}'))
        self.assertEqual(json.loads(self.envelope.open(bad.body)),
                         {"ret": {"code": 40000}})

    def test_forgotten_tokens_are_refused_and_new_ones_work(self):
        old = self.token()["doc_token"]
        self.service.command(["docs-access", "F", '{"file_hash":"h"}'],
                             'docs-access F {"file_hash":"h"}')
        self.assertEqual(self.service.command(["docs-forget-tokens"], ""),
                         "ok")
        self.assertEqual(
            self.post("/doc/access", {"doc_token": old,
                                      "file_id": "F"})["ret"]["code"], 40002)
        new = self.token()["doc_token"]
        self.assertEqual(
            self.post("/doc/access", {"doc_token": new,
                                      "file_id": "F"})["ret"]["code"], 0)

    def test_a_scripted_forget_refuses_every_earlier_token(self):
        token = self.token()["doc_token"]
        self.service.command(["docs-status", "h1", "4,forget,8"], "")
        poll = {"doc_token": token, "file_hash": "h1"}
        self.assertEqual(self.post("/doc/query_status", poll)["status"], 4)
        self.assertEqual(self.post("/doc/query_status", poll)["ret"]["code"],
                         40002)
        self.assertEqual(self.post("/doc/query_status", poll)["ret"]["code"],
                         40002, "the token is forgotten for good")
        poll["doc_token"] = self.token()["doc_token"]
        self.assertEqual(self.post("/doc/query_status", poll)["status"], 8)

    def test_status_script_convert_poll_and_cancel(self):
        token = self.token()["doc_token"]
        self.assertEqual(
            self.service.command(["docs-status", "h1", "2,4,16"], ""), "ok")
        self.service.command(["docs-status", "h2", "c55"], "")
        self.assertEqual(
            self.post("/doc/query_status",
                      {"doc_token": token, "file_hash": "h2"})["ret"],
            {"code": 55})
        first = self.post("/doc/query_status",
                          {"doc_token": token, "file_hash": "h1"})
        self.assertEqual(first["status"], 2)
        self.service.command(["docs-convert", "h1", "4", "3"], "")
        convert = self.post("/doc/cvt_doc", {"doc_token": token,
                                             "file_hash": "h1",
                                             "file_name": "a.pdf"})
        self.assertEqual((convert["status"], convert["query_interval"]),
                         (4, 3))
        self.assertEqual(convert["est_cvt_time"], 12.5)
        task = convert["task_id"]
        polls = [self.post("/doc/query_status",
                           {"doc_token": token, "task_id": task})
                 for _ in range(3)]
        self.assertEqual([p["status"] for p in polls], [4, 16, 16])
        self.assertEqual(polls[1]["file_id"], DocService.file_id("h1"))
        self.assertEqual(
            self.post("/doc/cancel_cvt",
                      {"doc_token": token, "task_id": task})["ret"]["code"], 0)
        self.assertEqual(
            self.post("/doc/cancel_cvt",
                      {"doc_token": token, "task_id": "x"})["ret"]["code"],
            40004)
        bodies = json.loads(
            self.service.command(["docs-bodies", "/doc/cvt_doc"], "")[3:])
        self.assertEqual(bodies, [{"doc_token": token, "file_hash": "h1",
                                   "file_name": "a.pdf"}])

    def test_failure_items_fail_one_request_each(self):
        token = self.token()["doc_token"]

        def raw(path, fields):
            body = self.envelope.seal(json.dumps(fields).encode())
            return self.service.handle(Request("POST", path, "", body))

        self.service.command(
            ["docs-status", "h1",
             "h500,drop,reset,undecryptable,notjson,noret,nostatus,1oss,1sfs,2"], "")
        first = {"doc_token": token, "file_hash": "h1"}
        self.assertEqual(raw("/doc/query_status", first).status, 500)
        self.assertEqual(raw("/doc/query_status", first).drop, "close")
        self.assertEqual(raw("/doc/query_status", first).drop, "reset")
        with self.assertRaises(ValueError):
            self.envelope.open(raw("/doc/query_status", first).body)
        self.assertEqual(
            self.envelope.open(raw("/doc/query_status", first).body),
            b"this is no json")
        self.assertEqual(self.post("/doc/query_status", first),
                         {"status": 16})
        self.assertEqual(self.post("/doc/query_status", first),
                         {"ret": {"code": 0}})
        oss = self.post("/doc/query_status", first)
        self.assertEqual(oss["status"], 1)
        self.assertTrue(oss["oss"]["access_key_secret"].startswith(
            doc_service.OSS_SECRET_MARKER))
        # Entered in the shared table that the object store checks.
        self.assertEqual(self.service.credentials.oss_secret(
            oss["oss"]["access_key_id"], oss["oss"]["security_token"]),
            oss["oss"]["access_key_secret"])
        sfs = self.post("/doc/query_status", first)
        self.assertTrue(sfs["sfs"]["token"].startswith(
            doc_service.SFS_TOKEN_MARKER))
        self.assertTrue(self.service.credentials.has_sfs(sfs["sfs"]["token"]))
        self.assertIn(doc_service.TOKEN_MARKER, token)
        self.assertEqual(self.post("/doc/query_status", first)["status"], 2)
        self.assertEqual(
            self.service.command(["docs-convert", "h1", "h503"], ""), "ok")
        self.assertEqual(raw("/doc/cvt_doc", first).status, 503)
        self.service.command(["docs-convert", "h1", "4", "none"], "")
        convert = self.post("/doc/cvt_doc", first)
        self.assertNotIn("query_interval", convert)
        self.assertEqual(convert["status"], 4)
        # A script of answers: each item once, the last one repeating.
        self.service.command(["docs-convert", "h1", "h503,c40002,16"], "")
        self.assertEqual(raw("/doc/cvt_doc", first).status, 503)
        self.assertEqual(self.post("/doc/cvt_doc", first)["ret"],
                         {"code": 40002})
        self.assertEqual(
            [self.post("/doc/cvt_doc", first)["status"] for _ in range(2)],
            [16, 16])
        with self.assertRaises(ValueError):
            self.service.command(["docs-convert", "h1", "4,bogus"], "")
        with self.assertRaises(ValueError):
            self.service.command(["docs-status", "h1", "bogus"], "")
        times = json.loads(
            self.service.command(["docs-times", "/doc/query_status"], "")[3:])
        self.assertEqual(len(times), 10)
        self.assertEqual(times, sorted(times))

    def test_a_busy_answer_carries_the_wait_it_was_given(self):
        token = self.token()["doc_token"]
        first = {"doc_token": token, "file_hash": "h1"}

        def raw():
            body = self.envelope.seal(json.dumps(first).encode())
            return self.service.handle(
                Request("POST", "/doc/query_status", "", body))

        self.service.command(
            ["docs-status", "h1", "h429,h429:3,h408:0,h429:date30,2"], "")
        rows = [raw() for _ in range(4)]
        self.assertEqual([r.status for r in rows], [429, 429, 408, 429])
        self.assertEqual([r.headers.get("Retry-After") for r in rows[:3]],
                         [None, "3", "0"])
        stated = email.utils.parsedate_to_datetime(
            rows[3].headers["Retry-After"]).timestamp()
        self.assertAlmostEqual(stated, time.time() + 30, delta=2)
        self.assertEqual(self.post("/doc/query_status", first)["status"], 2)
        for bad in ("h429:", "h429:x", "h429:date"):
            with self.assertRaises(ValueError, msg=bad):
                self.service.command(["docs-status", "h1", bad], "")

    def test_a_scripted_drop_is_known_until_reset(self):
        self.assertFalse(self.service.drop_scripted())
        self.service.command(["docs-status", "h1", "2,drop"], "")
        self.assertTrue(self.service.drop_scripted())
        self.service.command(["docs-reset"], "")
        self.service.command(["docs-convert", "h2", "drop"], "")
        self.assertTrue(self.service.drop_scripted())
        self.service.command(["docs-convert", "h2", "4"], "")
        self.assertFalse(self.service.drop_scripted())
        self.service.command(["docs-convert", "h2", "h503,drop,4"], "")
        self.assertTrue(self.service.drop_scripted())

    def test_access_table_and_plain_replies(self):
        token = self.token()["doc_token"]
        line = 'docs-access F1 {"file_type":3}'
        self.assertEqual(self.service.command(line.split(), line), "ok")
        self.service.command(["docs-plain", "//doc/access", "on"], "")
        reply = self.post("/doc/access", {"doc_token": token,
                                          "file_id": "F1"}, plain=True)
        self.assertEqual(reply, {"file_type": 3, "ret": {"code": 0}})
        self.service.command(["docs-plain", "/doc/access", "off"], "")
        self.assertEqual(self.post("/doc/access", {"doc_token": token,
                                                   "file_id": "F2"})["ret"],
                         {"code": 40004})

    def test_uploads_become_served_documents(self):
        files = FileService()
        service = DocService(self.settings, self.apps, None, files)
        self.service = service
        token = self.token()["doc_token"]
        key = bytes.fromhex(self.settings["file_key"])
        pdf = small_pdf([(200, 150), (200.4, 150), (150, 200)])
        self.assertLess(len(pdf), served_documents.HEAD_SIZE)
        fixed = "fixed-hash"  # scripted: its script holds
        service.command(["docs-status", fixed, "1sfs,8,16"], "")
        self.assertEqual(service.command(["docs-uploads", "oss"], ""), "ok")
        runs = (("pdf", pdf, [8, 16]), ("other", b"no pdf " * 300, [8, 64]),
                (fixed, pdf, [8, 16]))
        for file_hash, data, polled in runs:
            first = self.post("/doc/query_status", {
                "doc_token": token, "file_hash": file_hash,
                "file_name": file_hash + ".pdf"})
            self.assertEqual(first["status"], 1, file_hash)
            self.assertIn("sfs" if file_hash == fixed else "oss", first)
            service.uploaded(file_hash, data)
            convert = self.post("/doc/cvt_doc", {"doc_token": token,
                                                 "file_hash": file_hash})
            self.assertEqual(convert["query_interval"],
                             2 if file_hash == fixed else 1)
            polls = [self.post("/doc/query_status", {
                "doc_token": token, "task_id": convert["task_id"]})
                for _ in polled]
            self.assertEqual([p["status"] for p in polls], polled, file_hash)
            file_id = polls[-1]["file_id"]
            access = self.post("/doc/access", {"doc_token": token,
                                               "file_id": file_id})
            served = files.handle(Request(
                "GET", served_documents.served_path(file_hash), "", b""))
            if polled[-1] == 64:
                self.assertEqual(access["ret"]["code"], 40004)
                self.assertIsNone(served)
                continue
            self.assertEqual(access["ret"]["code"], 0)
            self.assertEqual(access["file_name"], file_hash + ".pdf")
            part = access["split_file_list"][0]
            self.assertEqual(part["page_count"], 3)
            data_entry = part["split_data"][0]
            self.assertEqual(data_entry["page_data"],
                             [[200, 150, 0, 2], [150, 200, 0, 1]])
            self.assertTrue(data_entry["file_urls"][0].startswith(
                "https://cdn1.test" + served_documents.served_path(file_hash)
                + "?auth_key="))
            # The head decrypts to the PDF, padded with blanks.
            self.assertEqual(len(served.body), served_documents.HEAD_SIZE)
            self.assertNotEqual(served.body[:16], pdf[:16])
            dec = Cipher(algorithms.AES(key[:16]),
                         modes.CBC(key[16:32])).decryptor()
            plain = dec.update(served.body) + dec.finalize()
            self.assertEqual(plain, pdf.ljust(served_documents.HEAD_SIZE))
        big = pdf + b"%" + b"x" * 3000 + b"\n"
        served = served_documents.page_file(big, key)
        self.assertEqual(served[served_documents.HEAD_SIZE:],
                         big[served_documents.HEAD_SIZE:])

    def test_upload_store_per_file_goes_before_the_default(self):
        token = self.token()["doc_token"]
        self.service.command(["docs-uploads", "oss"], "")
        for words in (["docs-uploads", "sfs", "to-sfs"],
                      ["docs-uploads", "off", "to-none"]):
            self.assertEqual(self.service.command(words, ""), "ok")
        expected = {"to-sfs": "sfs", "to-none": None, "other": "oss"}
        for file_hash, store in expected.items():
            first = self.post("/doc/query_status", {
                "doc_token": token, "file_hash": file_hash})
            self.assertEqual(first["status"], 1, file_hash)
            for kind in ("oss", "sfs"):
                self.assertEqual(kind in first, kind == store, file_hash)
        self.service.command(["docs-reset"], "")
        token = self.token()["doc_token"]
        first = self.post("/doc/query_status", {"doc_token": token,
                                                "file_hash": "to-sfs"})
        self.assertNotIn("sfs", first, "a reset forgets the stores")

    def test_other_methods_and_paths_are_not_its_own(self):
        self.assertIsNone(self.service.handle(
            Request("GET", "/doc/get_token", "", b"")))
        self.assertIsNone(self.service.handle(
            Request("POST", "/doc/other", "", b"")))
        self.assertIsNone(self.service.command(["app", "1", "00"], ""))


if __name__ == "__main__":
    unittest.main()
