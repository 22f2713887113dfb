"""The document service's multipart upload: POST /sfs/upload with the form
fields "req" (the request envelope of the document service around app_id,
platform, device_id, user_id, file_name, expired_timestamp, sfs_token and
file_hash) and "document" (the file, named by its hash).

Accepted (200, {"ret":{"code":0}}) when the envelope opens, the token was
issued, the timestamp lies ahead, every field is there, and the document's
MD5 and file name are the file hash; otherwise 403.

Control commands:
  sfs-uploads        "ok " + JSON list of {"fields": {...}, "size": N,
                     "md5": HEX} of the accepted uploads, in order
  sfs-reset          forget them
"""
import email.parser
import email.policy
import hashlib
import json
import threading
import time

from mivostandin.https_server import Reply

PATH = "/sfs/upload"
FIELDS = ("app_id", "platform", "device_id", "user_id", "file_name",
          "expired_timestamp", "sfs_token", "file_hash")


def form_parts(content_type, body):
    """name -> (file name, bytes) of a multipart/form-data body."""
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(
        b"Content-Type: " + content_type.encode() + b"\r\n\r\n" + body)
    parts = {}
    if not message.is_multipart():
        return parts
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        if name:
            parts[name] = (part.get_filename(), part.get_payload(decode=True))
    return parts


class SfsUpload:
    name = "sfs"

    def __init__(self, envelope, credentials, on_stored=None):
        """`on_stored(file_hash, document)` is called with every upload
        accepted."""
        self.envelope = envelope
        self.on_stored = on_stored
        self.credentials = credentials
        self.lock = threading.Lock()
        self.uploads = []

    def handle(self, request):
        if request.path != PATH or request.method != "POST":
            return None
        headers = getattr(request, "headers", None) or {}
        try:
            parts = form_parts(headers.get("Content-Type", ""), request.body)
            fields = json.loads(self.envelope.open(parts["req"][1]))
            document_name, document = parts["document"]
        except (KeyError, ValueError, TypeError):
            return Reply(403, b"bad form")
        missing = [name for name in FIELDS if name not in fields]
        if missing or not self.credentials.has_sfs(fields["sfs_token"]) or \
                fields["expired_timestamp"] < time.time() or \
                hashlib.md5(document).hexdigest() != fields["file_hash"] or \
                document_name != fields["file_hash"]:
            return Reply(403, b"refused")
        with self.lock:
            self.uploads.append({"fields": fields, "size": len(document),
                                 "md5": hashlib.md5(document).hexdigest()})
        if self.on_stored is not None:
            self.on_stored(fields["file_hash"], document)
        return Reply(200, b'{"ret":{"code":0}}', "application/json")

    def command(self, words, line):
        name = words[0]
        if name == "sfs-uploads" and len(words) == 1:
            with self.lock:
                return "ok " + json.dumps(self.uploads, separators=(",", ":"))
        if name == "sfs-reset" and len(words) == 1:
            with self.lock:
                self.uploads = []
            return "ok"
        return None
