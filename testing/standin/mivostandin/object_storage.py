"""Object storage: signed PUTs of whole objects.

  PUT https://<address or localhost>[:port]/<bucket>/<object>
  PUT https://<bucket>.<host>[:port]/<object>
The object name is percent-decoded from the path. A PUT is stored when
  - "x-oss-security-token" and the key id of "Authorization: OSS <id>:<sig>"
    were issued together (the shared credential table),
  - <sig> is the Base64 HMAC-SHA1 under the key's secret of
    "PUT\\n<Content-MD5>\\n<Content-Type>\\n<Date>\\n"
    "x-oss-security-token:<token>\\n/<bucket>/<object>",
  - "Date" lies within 15 minutes of now,
  - the body has the length "Content-Length" announced;
otherwise the answer is 403 with an XML error body (<Code>, <Message>,
<RequestId>). A PUT that sends "Content-MD5" is stored only when that is
the Base64 of the body's MD5, as the real store checks it: 400 "BadDigest"
when it names another MD5, 400 "InvalidDigest" when it names none. Other
methods on such paths get 405.

Control commands:
  oss-objects        "ok " + JSON {"/<bucket>/<object>": [size, md5 hex]}
  oss-reset          forget every object
"""
import base64
import email.utils
import hashlib
import hmac
import ipaddress
import itertools
import json
import threading
import time
from urllib.parse import unquote

from mivostandin.https_server import Reply

DATE_SLACK_SECONDS = 15 * 60


def _is_address(host):
    if host == "localhost":
        return True
    try:
        ipaddress.ip_address(host.strip("[]"))
        return True
    except ValueError:
        return False


def split_host(host_header):
    """Host without port (IPv6 brackets kept off)."""
    host = host_header or ""
    if host.startswith("["):
        return host[1:host.find("]")]
    return host.rsplit(":", 1)[0] if ":" in host else host


def bucket_and_object(host_header, path):
    """(bucket, object) of a request, or None when it names no object."""
    host = split_host(host_header)
    raw = path.lstrip("/")
    if _is_address(host):
        bucket, _, obj = raw.partition("/")
    else:
        bucket, obj = host.split(".", 1)[0], raw
    if not bucket or not obj:
        return None
    return bucket, unquote(obj)


def signature(secret, content_md5, content_type, date, token, bucket, obj):
    text = "PUT\n%s\n%s\n%s\nx-oss-security-token:%s\n/%s/%s" % (
        content_md5, content_type, date, token, bucket, obj)
    digest = hmac.new(secret.encode(), text.encode(), hashlib.sha1).digest()
    return base64.b64encode(digest).decode()


class ObjectStorage:
    name = "oss"

    def __init__(self, credentials, on_stored=None):
        """`on_stored(object_name, body)` is called with every object
        stored."""
        self.credentials = credentials
        self.on_stored = on_stored
        self.lock = threading.Lock()
        self.objects = {}
        self._ids = itertools.count(1)

    def handle(self, request):
        headers = getattr(request, "headers", None)
        if headers is None or not headers.get("x-oss-security-token"):
            return None
        named = bucket_and_object(headers.get("Host"), request.path)
        if named is None:
            return None
        if request.method != "PUT":
            return Reply(405, b"method not allowed")
        refusal = self._refusal(request, headers, *named)
        if refusal is not None:
            return self._error(*refusal)
        with self.lock:
            self.objects["/%s/%s" % named] = request.body
        if self.on_stored is not None:
            self.on_stored(named[1], request.body)
        reply = Reply(200)
        reply.headers["x-oss-request-id"] = self._request_id()
        return reply

    def _refusal(self, request, headers, bucket, obj):
        token = headers.get("x-oss-security-token", "")
        authorization = headers.get("Authorization", "")
        if not authorization.startswith("OSS ") or ":" not in authorization:
            return 403, "AccessDenied", "no signature"
        key_id, _, given = authorization[4:].rpartition(":")
        secret = self.credentials.oss_secret(key_id, token)
        if secret is None:
            return 403, "InvalidAccessKeyId", "key or token not issued"
        date = headers.get("Date", "")
        try:
            sent = email.utils.parsedate_to_datetime(date).timestamp()
        except (TypeError, ValueError):
            return 403, "AccessDenied", "no date"
        if abs(time.time() - sent) > DATE_SLACK_SECONDS:
            return 403, "RequestTimeTooSkewed", "date too far from now"
        expected = signature(secret, headers.get("Content-MD5", ""),
                             headers.get("Content-Type", ""), date, token,
                             bucket, obj)
        if not hmac.compare_digest(expected, given):
            return 403, "SignatureDoesNotMatch", "signature does not match"
        if headers.get("Content-Length") is None or \
                int(headers["Content-Length"]) != len(request.body):
            return 403, "IncompleteBody", "length differs"
        return self._digest_refusal(headers.get("Content-MD5"), request.body)

    @staticmethod
    def _digest_refusal(content_md5, body):
        if content_md5 is None:
            return None
        try:
            digest = base64.b64decode(content_md5, validate=True)
        except ValueError:  # binascii.Error included
            digest = b""
        if len(digest) != 16:
            return 400, "InvalidDigest", "Content-MD5 names no MD5"
        if digest != hashlib.md5(body).digest():
            return 400, "BadDigest", "the body is not the Content-MD5's"
        return None

    def _request_id(self):
        return "req-%d" % next(self._ids)

    def _error(self, status, code, message):
        body = ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error>"
                "<Code>%s</Code><Message>%s</Message>"
                "<RequestId>%s</RequestId></Error>" %
                (code, message, self._request_id())).encode()
        return Reply(status, body, "application/xml")

    def command(self, words, line):
        name = words[0]
        if name == "oss-objects" and len(words) == 1:
            with self.lock:
                listed = {key: [len(body), hashlib.md5(body).hexdigest()]
                          for key, body in self.objects.items()}
            return "ok " + json.dumps(listed, separators=(",", ":"))
        if name == "oss-reset" and len(words) == 1:
            with self.lock:
                self.objects = {}
            return "ok"
        return None
