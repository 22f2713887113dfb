#!/usr/bin/python3
"""Tests of the document-service stand-in: the committed envelope vectors
(made with openssl and md5sum, checked by the library's tests too), and the
paths' answers through handle() and the control commands."""
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from mivostandin import deployment  # noqa: E402
from mivostandin.doc_service import DocService, Envelope, token_sign  # noqa: E402,E501
from mivostandin import doc_service  # noqa: E402
from mivostandin.https_server import Request  # noqa: E402

DEPLOYMENT = os.path.join(HERE, "..", "..", "config", "deployment.conf")
VECTORS = os.path.join(HERE, "..", "..", "docs", "service", "testdata")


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
        with self.assertRaises(ValueError):
            self.service.command(["docs-status", "h1", "bogus"], "")
        times = json.loads(
            self.service.command(["docs-times", "/doc/query_status"], "")[3:])
        self.assertEqual(len(times), 10)
        self.assertEqual(times, sorted(times))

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

    def test_other_methods_and_paths_are_not_its_own(self):
        self.assertIsNone(self.service.handle(
            Request("GET", "/doc/get_token", "", b"")))
        self.assertIsNone(self.service.handle(
            Request("POST", "/doc/other", "", b"")))
        self.assertIsNone(self.service.command(["app", "1", "00"], ""))


if __name__ == "__main__":
    unittest.main()
