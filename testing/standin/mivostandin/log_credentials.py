"""The log credential service: temporary object-storage credentials for a
log upload.

  POST <base>crash_report/auth   (any base path: the production and test
                                  bases of a deployment differ in it)
The body is {"s":"<hex>"}: the AES-128-CBC cipher text (PKCS#7 padding) of
a JSON object under the deployment's log_envelope_key / log_envelope_iv (the
16 characters' codes are the bytes); the answer comes back the same way.

A request is accepted when its text holds exactly the ten members
  app_id, app_name, app_version, auth_type, file_name, file_path, platform,
  product_id, sign, timestamp
in this (byte-wise key) order, with their JSON types (numbers: app_id,
auth_type 2, platform 1, product_id 10000, timestamp; the rest strings),
"sign" is the MD5 hex of log_upload_signing + platform + timestamp +
product_id + app_name + app_version + file_path + file_name, and the
timestamp lies within 15 minutes of now. Then the answer is
  {"ret":{"code":0},"oss":{"end_point","access_key_id","access_key_secret",
   "security_token","bucket_name","object_name"}}
with new credentials entered in the shared credential table, so that the
object storage accepts the PUT (bucket "bucket" at end point "docs.test":
https://bucket.docs.test/<object>; object "logs/<app_id>/<file_name>").
A body that does not open gets code 40000, a refused one 40001.

Control commands:
  logauth-requests              "ok " + JSON array, in arrival order, of
                                {"path", "members": [[key, value], ...] in
                                the order received, "refusal": text or ""}
  logauth-fail ITEM [N]         the next N accepted requests (0 or none:
                                all) answer with the failure ITEM:
                                "cN" code N; "nos" no "s" member; "notjson"
                                a sealed text that is no JSON; "noret" no
                                "ret"; "nooss" no "oss"; "oss-MEMBER" an
                                "oss" without MEMBER; "badkey" credentials
                                that were never entered (storage answers
                                403)
  logauth-object NAME|-         the object name of later answers ("-": the
                                default)
  logauth-save KEY PATH         writes the stored object KEY
                                ("/<bucket>/<object>") to the file PATH
  logauth-reset                 forget requests, failures and the name
Issued secrets carry LOG_SECRET_MARKER / LOG_TOKEN_MARKER, so that tests
can look for them where they must not appear.
"""
import hashlib
import itertools
import json
import threading
import time

from mivostandin.doc_service import Envelope
from mivostandin.https_server import Reply

AUTH_SUFFIX = "/crash_report/auth"
CODE_BAD_REQUEST = 40000
CODE_REFUSED = 40001
TIMESTAMP_SLACK_SECONDS = 15 * 60
LOG_SECRET_MARKER = "logsecretmarker"
LOG_TOKEN_MARKER = "logsecuritytokenmarker"
BUCKET = "bucket"
END_POINT = "docs.test"

# (key, JSON type) in the order the request must list them.
MEMBERS = (("app_id", int), ("app_name", str), ("app_version", str),
           ("auth_type", int), ("file_name", str), ("file_path", str),
           ("platform", int), ("product_id", int), ("sign", str),
           ("timestamp", int))
FIXED = {"auth_type": 2, "platform": 1, "product_id": 10000}
OSS_MEMBERS = ("end_point", "access_key_id", "access_key_secret",
               "security_token", "bucket_name", "object_name")


class LogEnvelope(Envelope):
    """The log service's key and IV; seals and opens like the document
    service's envelope."""

    def __init__(self, deployment):  # pylint: disable=super-init-not-called
        self.key = deployment["log_envelope_key"].encode()
        self.iv = deployment["log_envelope_iv"].encode()


def upload_sign(signing, members):
    text = "%s%d%d%d%s%s%s%s" % (
        signing, members["platform"], members["timestamp"],
        members["product_id"], members["app_name"], members["app_version"],
        members["file_path"], members["file_name"])
    return hashlib.md5(text.encode()).hexdigest()


def refusal(pairs, signing, now):
    """Why a request's members are refused, or "" when they are not."""
    keys = [key for key, _ in pairs]
    if keys != [key for key, _ in MEMBERS]:
        return "members " + ",".join(keys)
    members = dict(pairs)
    for key, kind in MEMBERS:
        value = members[key]
        if not isinstance(value, kind) or isinstance(value, bool):
            return "type of " + key
    for key, value in FIXED.items():
        if members[key] != value:
            return "value of " + key
    if abs(now - members["timestamp"]) > TIMESTAMP_SLACK_SECONDS:
        return "timestamp"
    if members["sign"] != upload_sign(signing, members):
        return "sign"
    return ""


class LogCredentials:
    name = "logauth"

    def __init__(self, deployment, credentials, storage):
        self.envelope = LogEnvelope(deployment)
        self.signing = deployment["log_upload_signing"]
        self.credentials = credentials
        self.storage = storage
        self.lock = threading.Lock()
        self._ids = itertools.count(1)
        self.reset()

    def reset(self):
        with self.lock:
            self.requests = []
            self.failure = None  # [item, remaining (0: for ever)]
            self.object_name = None

    def handle(self, request):
        if request.method != "POST" or \
                not request.path.endswith(AUTH_SUFFIX):
            return None
        try:
            pairs = json.loads(self.envelope.open(request.body),
                               object_pairs_hook=list)
            if not isinstance(pairs, list):
                raise ValueError("not an object")
        except (ValueError, KeyError, TypeError):
            return self._sealed({"ret": {"code": CODE_BAD_REQUEST}})
        why = refusal(pairs, self.signing, time.time())
        with self.lock:
            self.requests.append({"path": request.path, "members": pairs,
                                  "refusal": why})
            if why:
                return self._sealed({"ret": {"code": CODE_REFUSED}})
            item = self._take_failure()
            object_name = self.object_name
        members = dict(pairs)
        if object_name is None:
            object_name = "logs/%d/%s" % (members["app_id"],
                                          members["file_name"])
        return self._answer(item, object_name)

    def _take_failure(self):
        if self.failure is None:
            return None
        item = self.failure[0]
        if self.failure[1]:
            self.failure[1] -= 1
            if self.failure[1] == 0:
                self.failure = None
        return item

    def _answer(self, item, object_name):
        number = next(self._ids)
        oss = {"end_point": END_POINT,
               "access_key_id": "logkey%d" % number,
               "access_key_secret": "%s%d" % (LOG_SECRET_MARKER, number),
               "security_token": "%s%d" % (LOG_TOKEN_MARKER, number),
               "bucket_name": BUCKET, "object_name": object_name}
        if item != "badkey":
            self.credentials.add_oss(oss["access_key_id"],
                                     oss["access_key_secret"],
                                     oss["security_token"])
        answer = {"ret": {"code": 0}, "oss": oss}
        if item is None or item == "badkey":
            return self._sealed(answer)
        if item.startswith("c") and item[1:].lstrip("-").isdigit():
            answer["ret"]["code"] = int(item[1:])
        elif item == "nos":
            return Reply(200, b'{"t":"00"}', "application/json")
        elif item == "notjson":
            return Reply(200, self.envelope.seal(b"this is no json"),
                         "application/json")
        elif item == "noret":
            del answer["ret"]
        elif item == "nooss":
            del answer["oss"]
        elif item.startswith("oss-") and item[4:] in OSS_MEMBERS:
            del oss[item[4:]]
        return self._sealed(answer)

    def _sealed(self, answer):
        text = json.dumps(answer, separators=(",", ":")).encode()
        return Reply(200, self.envelope.seal(text), "application/json")

    def command(self, words, line):
        name = words[0]
        if name == "logauth-requests" and len(words) == 1:
            with self.lock:
                listed = list(self.requests)
            return "ok " + json.dumps(listed, separators=(",", ":"))
        if name == "logauth-fail" and len(words) in (2, 3):
            with self.lock:
                self.failure = [words[1],
                                int(words[2]) if len(words) == 3 else 0]
            return "ok"
        if name == "logauth-object" and len(words) == 2:
            with self.lock:
                self.object_name = None if words[1] == "-" else words[1]
            return "ok"
        if name == "logauth-save" and len(words) == 3:
            with self.storage.lock:
                body = self.storage.objects.get(words[1])
            if body is None:
                return "error no object " + words[1]
            with open(words[2], "wb") as f:
                f.write(body)
            return "ok %d" % len(body)
        if name == "logauth-reset" and len(words) == 1:
            self.reset()
            return "ok"
        return None
