#!/usr/bin/python3
"""Tests of the stand-in's log credential service: which requests it
accepts, what it answers, its scripted failures, and that the credentials
it hands out are the ones the object storage accepts."""
import email.utils
import hashlib
import json
import os
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from mivostandin import deployment  # noqa: E402
from mivostandin.https_server import Request  # noqa: E402
from mivostandin.log_credentials import (LogCredentials,  # noqa: E402
                                         LogEnvelope, upload_sign)
from mivostandin.object_storage import ObjectStorage, signature  # noqa: E402
from mivostandin.upload_credentials import UploadCredentials  # noqa: E402

DEPLOYMENT = os.path.join(HERE, "..", "..", "config", "deployment.conf")
PUT_TYPE = "application/x-www-form-urlencoded"


class LogCredentialsTest(unittest.TestCase):
    def setUp(self):
        self.settings = deployment.read_files([DEPLOYMENT])
        self.credentials = UploadCredentials()
        self.storage = ObjectStorage(self.credentials)
        self.service = LogCredentials(self.settings, self.credentials,
                                      self.storage)
        self.envelope = LogEnvelope(self.settings)

    def members(self, **changes):
        members = {"app_id": 10001, "app_name": "MivoDocs",
                   "app_version": "0.1.0", "auth_type": 2,
                   "file_name": "a_1_win.zip", "file_path": "10001",
                   "platform": 1, "product_id": 10000, "sign": "",
                   "timestamp": int(time.time())}
        members.update(changes)
        if "sign" not in changes:
            members["sign"] = upload_sign(self.settings["log_upload_signing"],
                                          members)
        return members

    def post(self, text, path="/crash_report/auth"):
        request = Request("POST", path, "docs.test",
                          self.envelope.seal(text))
        return self.service.handle(request)

    def answer(self, reply):
        self.assertEqual(reply.status, 200)
        return json.loads(self.envelope.open(reply.body))

    def encode(self, members):
        return json.dumps(members, separators=(",", ":"),
                          sort_keys=True).encode()

    def requests(self):
        return json.loads(self.service.command(["logauth-requests"], "")[3:])

    def put(self, oss, body=b"zip bytes"):
        date = email.utils.formatdate(time.time(), usegmt=True)
        request = Request("PUT", "/" + oss["object_name"], "", body)
        request.headers = {
            "Host": oss["bucket_name"] + "." + oss["end_point"],
            "Date": date, "Content-Type": PUT_TYPE,
            "Content-Length": str(len(body)),
            "x-oss-security-token": oss["security_token"],
            "Authorization": "OSS %s:%s" % (oss["access_key_id"], signature(
                oss["access_key_secret"], "", PUT_TYPE, date,
                oss["security_token"], oss["bucket_name"],
                oss["object_name"]))}
        return self.storage.handle(request)

    def test_accepted_request_gets_credentials_the_storage_accepts(self):
        answer = self.answer(self.post(self.encode(self.members())))
        self.assertEqual(answer["ret"], {"code": 0})
        oss = answer["oss"]
        self.assertEqual(sorted(oss), sorted([
            "end_point", "access_key_id", "access_key_secret",
            "security_token", "bucket_name", "object_name"]))
        self.assertEqual(oss["object_name"], "logs/10001/a_1_win.zip")
        self.assertEqual(self.put(oss).status, 200)
        with tempfile.TemporaryDirectory() as folder:
            saved = os.path.join(folder, "a.zip")
            self.assertEqual(self.service.command(
                ["logauth-save", "/bucket/logs/10001/a_1_win.zip", saved], ""),
                "ok 9")
            with open(saved, "rb") as f:
                self.assertEqual(f.read(), b"zip bytes")
        listed = self.requests()
        self.assertEqual(len(listed), 1)
        self.assertEqual(listed[0]["refusal"], "")
        self.assertEqual([k for k, _ in listed[0]["members"]], [
            "app_id", "app_name", "app_version", "auth_type", "file_name",
            "file_path", "platform", "product_id", "sign", "timestamp"])

    def test_refused_requests(self):
        members = self.members()
        reordered = dict(reversed(list(members.items())))
        cases = [
            (json.dumps(reordered, separators=(",", ":")).encode(),
             "members"),
            (self.encode(self.members(sign="0" * 32)), "sign"),
            (self.encode(self.members(timestamp=int(time.time()) - 3600)),
             "timestamp"),
            (self.encode(self.members(app_id="10001")), "type of app_id"),
            (self.encode(self.members(platform=2)), "value of platform"),
            (self.encode({k: v for k, v in members.items() if k != "sign"}),
             "members"),
        ]
        for text, why in cases:
            self.service.reset()
            self.assertEqual(self.answer(self.post(text))["ret"]["code"],
                             40001, why)
            self.assertTrue(self.requests()[0]["refusal"].startswith(why),
                            self.requests()[0]["refusal"])
        reply = self.service.handle(Request("POST", "/crash_report/auth",
                                            "", b'{"s":"abcd"}'))
        self.assertEqual(self.answer(reply)["ret"]["code"], 40000)

    def test_any_base_path_is_served_and_recorded(self):
        self.answer(self.post(self.encode(self.members()),
                              "/logtest/crash_report/auth"))
        self.assertEqual(self.requests()[0]["path"],
                         "/logtest/crash_report/auth")
        self.assertIsNone(self.service.handle(
            Request("POST", "/doc/get_token", "", b"")))

    def test_scripted_failures(self):
        text = self.encode(self.members())
        for item, check in [
                ("c17", lambda a: a["ret"]["code"] == 17),
                ("c10013", lambda a: a["ret"]["code"] == 10013),
                ("noret", lambda a: "ret" not in a),
                ("nooss", lambda a: "oss" not in a),
                ("oss-security_token",
                 lambda a: "security_token" not in a["oss"])]:
            self.service.command(["logauth-fail", item, "1"], "")
            self.assertTrue(check(self.answer(self.post(text))), item)
            # One answer only.
            self.assertEqual(self.answer(self.post(text))["ret"]["code"], 0)
        self.service.command(["logauth-fail", "nos", "1"], "")
        self.assertNotIn(b'"s"', self.post(text).body)
        self.service.command(["logauth-fail", "notjson", "1"], "")
        self.assertEqual(self.envelope.open(self.post(text).body),
                         b"this is no json")
        self.service.command(["logauth-fail", "badkey", "1"], "")
        oss = self.answer(self.post(text))["oss"]
        self.assertEqual(self.put(oss).status, 403)

    def test_fixed_object_name(self):
        self.service.command(["logauth-object", "logs/fixed.zip"], "")
        oss = self.answer(self.post(self.encode(self.members())))["oss"]
        self.assertEqual(oss["object_name"], "logs/fixed.zip")


if __name__ == "__main__":
    unittest.main()
