#!/usr/bin/python3
"""Tests of the stand-in's object storage and multipart upload: what they
accept and what they refuse, through handle() and the control commands."""
import base64
import email.utils
import hashlib
import json
import os
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from mivostandin import deployment  # noqa: E402
from mivostandin.doc_service import Envelope  # noqa: E402
from mivostandin.https_server import Request  # noqa: E402
from mivostandin.object_storage import ObjectStorage, signature  # noqa: E402
from mivostandin.sfs_upload import SfsUpload  # noqa: E402
from mivostandin.upload_credentials import UploadCredentials  # noqa: E402

DEPLOYMENT = os.path.join(HERE, "..", "..", "config", "deployment.conf")


class ObjectStorageTest(unittest.TestCase):
    def setUp(self):
        self.credentials = UploadCredentials()
        self.credentials.add_oss("id-1", "secret-1", "token-1")
        self.storage = ObjectStorage(self.credentials)

    def put(self, host, path, body=b"object bytes", **changes):
        date = email.utils.formatdate(changes.pop("when", time.time()),
                                      usegmt=True)
        bucket, obj = changes.pop("named", ("bucket", "dir/a b.pdf"))
        content_md5 = changes.pop("md5", None)
        headers = {"Host": host, "Date": date,
                   "Content-Type": "application/octet-stream",
                   "Content-Length": str(len(body)),
                   "x-oss-security-token": "token-1",
                   "Authorization": "OSS id-1:" + signature(
                       changes.pop("secret", "secret-1"), content_md5 or "",
                       "application/octet-stream", date, "token-1", bucket,
                       obj)}
        if content_md5 is not None:
            headers["Content-MD5"] = content_md5
        headers.update(changes)
        request = Request("PUT", path, "", body)
        request.headers = headers
        return self.storage.handle(request)

    def objects(self):
        return json.loads(self.storage.command(["oss-objects"], "")[3:])

    def test_both_url_forms_store_the_object(self):
        self.assertEqual(self.put("127.0.0.2", "/bucket/dir/a%20b.pdf").status,
                         200)
        self.assertEqual(self.put("bucket.docs.test:443",
                                  "/dir/a%20b.pdf").status, 200)
        self.assertEqual(self.objects(), {"/bucket/dir/a b.pdf": [
            12, hashlib.md5(b"object bytes").hexdigest()]})

    def test_refusals_carry_an_xml_error_body(self):
        cases = [
            ({"secret": "wrong"}, "SignatureDoesNotMatch"),
            ({"x-oss-security-token": "token-2"}, "InvalidAccessKeyId"),
            ({"when": time.time() - 16 * 60}, "RequestTimeTooSkewed"),
            ({"Content-Length": "5"}, "IncompleteBody"),
            ({"Authorization": "Bearer x"}, "AccessDenied"),
        ]
        for changes, code in cases:
            reply = self.put("127.0.0.2", "/bucket/dir/a%20b.pdf", **changes)
            self.assertEqual(reply.status, 403, code)
            self.assertIn(("<Code>%s</Code>" % code).encode(), reply.body)
            self.assertIn(b"<RequestId>", reply.body)
        self.assertEqual(self.objects(), {})

    def test_a_body_is_stored_only_under_its_own_content_md5(self):
        def md5_of(data):
            return base64.b64encode(hashlib.md5(data).digest()).decode()
        cases = [(md5_of(b"other bytes"), 400, b"BadDigest"),
                 ("bm90IGFuIE1ENQ==", 400, b"InvalidDigest"),
                 ("*" * 24, 400, b"InvalidDigest"),
                 (md5_of(b"object bytes"), 200, b"")]
        for content_md5, status, code in cases:
            reply = self.put("127.0.0.2", "/bucket/dir/a%20b.pdf",
                             md5=content_md5)
            self.assertEqual(reply.status, status, content_md5)
            self.assertIn(code, reply.body)
        self.assertEqual(self.objects(), {"/bucket/dir/a b.pdf": [
            12, hashlib.md5(b"object bytes").hexdigest()]})

    def test_requests_without_a_token_are_not_its_own(self):
        request = Request("GET", "/bucket/x", "", b"")
        request.headers = {"Host": "127.0.0.2"}
        self.assertIsNone(self.storage.handle(request))


class SfsUploadTest(unittest.TestCase):
    def setUp(self):
        self.envelope = Envelope(deployment.read_files([DEPLOYMENT]))
        self.credentials = UploadCredentials()
        self.credentials.add_sfs("sfs-1")
        self.service = SfsUpload(self.envelope, self.credentials)
        self.document = b"%PDF-1.4 some bytes"
        self.hash = hashlib.md5(self.document).hexdigest()

    def post(self, filename=None, **fields):
        values = {"app_id": 1, "platform": 1, "device_id": "d", "user_id": "u",
                  "file_name": "a.pdf", "expired_timestamp": 4102444800,
                  "sfs_token": "sfs-1", "file_hash": self.hash}
        values.update(fields)
        req = self.envelope.seal(json.dumps(values).encode())
        boundary = "XyZ"
        body = (b"--XyZ\r\nContent-Disposition: form-data; name=\"req\"\r\n\r\n"
                + req + b"\r\n--XyZ\r\nContent-Disposition: form-data; "
                b"name=\"document\"; filename=\"" +
                (filename or self.hash).encode() +
                b"\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                self.document + b"\r\n--XyZ--\r\n")
        request = Request("POST", "/sfs/upload", "", body)
        request.headers = {
            "Content-Type": "multipart/form-data; boundary=" + boundary}
        return self.service.handle(request)

    def test_a_complete_form_is_accepted_and_recorded(self):
        self.assertEqual(self.post().status, 200)
        uploads = json.loads(self.service.command(["sfs-uploads"], "")[3:])
        self.assertEqual(len(uploads), 1)
        self.assertEqual(uploads[0]["md5"], self.hash)
        self.assertEqual(uploads[0]["fields"]["sfs_token"], "sfs-1")

    def test_wrong_forms_are_refused(self):
        for name, reply in (
                ("file name", self.post(filename="a.pdf")),
                ("hash", self.post(file_hash="0" * 32)),
                ("token", self.post(sfs_token="sfs-2")),
                ("expired", self.post(expired_timestamp=1000))):
            self.assertEqual(reply.status, 403, name)
        self.assertEqual(self.service.command(["sfs-uploads"], ""), "ok []")


if __name__ == "__main__":
    unittest.main()
