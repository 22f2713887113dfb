"""The document service: tokens, conversion status, conversion, cancel and
document access, spoken in the request envelope.

Every request is a POST whose body is {"s":"<hex>"}: the AES-128-CBC
cipher text (PKCS#7 padding) of a JSON object under key/IV pair 1 of the
deployment (the 16 characters' codes are the bytes). Replies come back the
same way, or as plain JSON for a path switched to plain replies. A body
that does not open is answered with code 40000.

Paths (the library's "//doc/x" is routed as "/doc/x"):
  /doc/get_token      "sign" recomputed from the application's signature
                      (the deployment's test application, and those the
                      "app" command registers); a wrong one or an unknown
                      application gets code 40001, else a new "doc_token"
  /doc/query_status   by "file_hash" (first query) or "task_id" (poll):
                      the next status of the file's script
  /doc/cvt_doc        the file's conversion answer: status 4 with a new
                      "task_id", its "query_interval", "est_cvt_time" 12.5
                      and the request's size and types, or the scripted
                      status
  /doc/cancel_cvt     code 0 for a task it handed out, else 40004
  /doc/access         the reply set for "file_id", else code 40004
Every path but the first needs a "doc_token" it issued (code 40002). A
status of 16 or a final one (64 and up) carries a "file_id" minted
for the file hash.

Control commands:
  docs-bodies PATH              "ok " + a JSON array of the opened bodies
                                of PATH, in arrival order
  docs-status HASH S1,S2,...    statuses the file's queries answer, in
                                order; the last one repeats (default 1);
                                "cN" answers with service code N instead,
                                and a failure item (below) fails that one
  docs-convert HASH I1,I2,... [SECONDS]
                                the file's /doc/cvt_doc answers, in order,
                                each a status or a code or failure item as
                                in docs-status; the last one repeats
                                (default 4, query_interval 2; SECONDS
                                "none" leaves "query_interval" out)
  docs-times PATH               "ok " + a JSON array of the arrival times
                                (monotonic milliseconds) of PATH's bodies
Failure items: "hN" HTTP status N ("hN:S" with "Retry-After: S", S
seconds; "hN:dateS" with the HTTP date S seconds from now), "drop" closes
the connection without
an answer (while one is scripted, every answer closes its connection: see
https_server), "reset" aborts it (the client sees a reset), "undecryptable" a sealed-looking body that does not open,
"notjson" a sealed text that is no JSON, "noret" a sealed object without
"ret", "nostatus" code 0 without "status", "forget" forgets every token
issued so far, as a service restarting at that moment does, and so
answers 40002 (tokens issued later work).
A status 1 answer carries no upload credentials; "1oss" and "1sfs" answer
status 1 with new credentials of the object store (bucket "bucket", the
file hash as object) or of the multipart store (https://docs.test/sfs/upload),
entered in the shared credential table. Issued tokens and the credentials
carry marker texts (TOKEN_MARKER and the like). "1ossbadsig" answers like
"1oss" with a secret that differs from the one entered in the table, so
that the object store refuses the signature.
  docs-oss-endpoint ENDPOINT    the object store's endpoint in later "1oss"
                                answers (default docs.test)
  docs-access FILE_ID JSON...   the /doc/access reply of a file id
  docs-uploads oss|sfs|off [HASH]
                                what the first query of a file without a
                                script answers: "1oss" or "1sfs" (until
                                the upload arrives), or "1" (off, the
                                default); once the upload is stored its
                                conversion polls (every second) answer 8,
                                then 16, or 64 when it is no PDF. With
                                HASH, for that file only (it goes before
                                the setting for every file)
Uploads: every file the object store or the multipart endpoint stores
that pdfium opens becomes a served document (served_documents.py): its
page file on the file server, its "/doc/access" reply under the file id
the statuses carry. Scripts set with docs-status are followed as given.
  docs-plain PATH on|off        plain JSON replies on PATH
  docs-forget-tokens            forget every token issued so far, as a
                                restarted service does (their requests get
                                40002); scripts and bodies stay
  docs-reset                    forget scripts, tokens and bodies
"""
import email.utils
import hashlib
import itertools
import json
import threading
import time

from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from mivostandin import served_documents
from mivostandin.https_server import Reply
from mivostandin.upload_credentials import UploadCredentials

CODE_BAD_REQUEST = 40000
CODE_BAD_SIGN = 40001
CODE_BAD_TOKEN = 40002
CODE_UNKNOWN = 40004

# Secrets the service hands out carry these, so that tests can look for
# them where they must not appear (the library's log).
TOKEN_MARKER = "doctokenmarker"
OSS_SECRET_MARKER = "osssecretmarker"
OSS_STS_MARKER = "osssecuritytokenmarker"
SFS_TOKEN_MARKER = "sfsmultiparttokenmarker"

EST_CVT_TIME = 12.5  # seconds a conversion is said to take

UPLOAD_ITEMS = ("1oss", "1sfs", "1ossbadsig")
FAILURES = ("drop", "reset", "undecryptable", "notjson", "noret", "nostatus",
            "forget")

PATHS = ("/doc/get_token", "/doc/query_status", "/doc/cvt_doc",
         "/doc/cancel_cvt", "/doc/access")


def _http_status_item(item):
    """(status, Retry-After text or None) of an "hN", "hN:S" or
    "hN:dateS" item; None for any other item."""
    if not item.startswith("h"):
        return None
    status, colon, wait = item[1:].partition(":")
    if not status.isdigit():
        return None
    if not colon:
        return int(status), None
    if wait.startswith("date") and wait[4:].isdigit():
        return int(status), email.utils.formatdate(
            time.time() + int(wait[4:]), usegmt=True)
    if wait.isdigit():
        return int(status), wait
    return None


class Envelope:
    """Pair 1 of the deployment: seals and opens bodies."""

    def __init__(self, deployment):
        self.key = deployment["request_key_1"].encode()
        self.iv = deployment["request_iv_1"].encode()

    def seal(self, text: bytes) -> bytes:
        pad = 16 - len(text) % 16
        plain = text + bytes([pad]) * pad
        enc = Cipher(algorithms.AES(self.key), modes.CBC(self.iv)).encryptor()
        cipher = enc.update(plain) + enc.finalize()
        return b'{"s":"' + cipher.hex().encode() + b'"}'

    def open(self, body: bytes) -> bytes:
        """The JSON text inside an envelope; ValueError when it does not
        open."""
        hex_text = json.loads(body)["s"]
        cipher = bytes.fromhex(hex_text)
        if not cipher or len(cipher) % 16:
            raise ValueError("cipher text length")
        dec = Cipher(algorithms.AES(self.key), modes.CBC(self.iv)).decryptor()
        plain = dec.update(cipher) + dec.finalize()
        pad = plain[-1]
        if not 1 <= pad <= 16 or plain[-pad:] != bytes([pad]) * pad:
            raise ValueError("padding")
        return plain[:-pad]


def token_sign(app_sign: bytes, device_id, platform, version, timestamp):
    """The "sign" of a token request."""
    text = "%s%s%s%s%s" % (app_sign[:16].hex(), device_id, platform, version,
                           timestamp)
    return hashlib.md5(text.encode()).hexdigest()


def canonical_path(path):
    """"//doc/x" -> "/doc/x"."""
    return "/" + path.lstrip("/")


class DocService:
    name = "docs"

    def __init__(self, deployment, apps, credentials=None, files=None):
        """`apps`: id -> signature bytes, shared with the configuration
        host's "app" command; `credentials`: the upload credential table
        shared with the upload services; `files`: the file server that
        serves the page files of uploaded documents."""
        self.envelope = Envelope(deployment)
        self.files = files
        self.file_key = bytes.fromhex(deployment.get("file_key", ""))
        self.credentials = credentials or UploadCredentials()
        self.test_app = (int(deployment["test_app_id"]),
                         bytes.fromhex(deployment["test_app_sign"]))
        self.apps = apps
        self.lock = threading.Lock()
        self._numbers = itertools.count(1)
        self.reset()

    def reset(self):
        with self.lock:
            self.tokens = set()
            self.bodies = {path: [] for path in PATHS}
            self.times = {path: [] for path in PATHS}
            self.statuses = {}  # hash -> list of statuses still to answer
            self.converts = {}  # hash -> (items still to answer, interval)
            self.tasks = {}  # task id -> hash
            self.access = {}  # file id -> reply object
            self.plain = set()
            self.oss_endpoint = "docs.test"
            self.upload_store = None  # "oss" / "sfs" for unscripted files
            self.upload_stores = {}   # hash -> "oss" / "sfs" / "off"
            self.unscripted = set()   # hashes following the upload store
            self.names = {}           # hash -> file name the client gave

    # -- requests --

    def handle(self, request):
        path = canonical_path(request.path)
        if request.method != "POST" or path not in PATHS:
            return None
        try:
            fields = json.loads(self.envelope.open(request.body))
            if not isinstance(fields, dict):
                raise ValueError("not an object")
        except (ValueError, KeyError, TypeError):
            return self._reply(path, {"ret": {"code": CODE_BAD_REQUEST}})
        with self.lock:
            self.bodies[path].append(fields)
            if fields.get("file_hash") and fields.get("file_name"):
                self.names[fields["file_hash"]] = fields["file_name"]
            self.times[path].append(time.monotonic() * 1000.0)
            if path == "/doc/get_token":
                answer = self._token(fields)
            elif fields.get("doc_token") not in self.tokens:
                answer = {"ret": {"code": CODE_BAD_TOKEN}}
            elif path == "/doc/query_status":
                answer = self._status(fields)
            elif path == "/doc/cvt_doc":
                answer = self._convert(fields)
            elif path == "/doc/cancel_cvt":
                known = fields.get("task_id") in self.tasks
                answer = {"ret": {"code": 0 if known else CODE_UNKNOWN}}
            else:
                answer = self._access(fields)
        return self._reply(path, answer)

    def _failure_reply(self, path, item):
        """The reply of a failure item, or None when `item` is none."""
        status = _http_status_item(item)
        if status is not None:
            reply = Reply(status[0], b"stand-in failure")
            if status[1] is not None:
                reply.headers["Retry-After"] = status[1]
            return reply
        if item in ("drop", "reset"):
            reply = Reply(200)
            reply.drop = "close" if item == "drop" else "reset"
            return reply
        if item == "undecryptable":
            return Reply(200, b'{"s":"' + b"ab" * 32 + b'"}',
                         "application/json")
        if item == "notjson":
            return self._sealed(path, b"this is no json")
        return None

    def _sealed(self, path, text):
        if path not in self.plain:
            text = self.envelope.seal(text)
        return Reply(200, text, "application/json")

    def _reply(self, path, answer):
        if isinstance(answer, Reply):
            return answer
        text = json.dumps(answer, separators=(",", ":")).encode()
        if path not in self.plain:
            text = self.envelope.seal(text)
        return Reply(200, text, "application/json")

    def _token(self, fields):
        app_id = fields.get("app_id")
        sign = self.apps.get(app_id)
        if sign is None and app_id == self.test_app[0]:
            sign = self.test_app[1]
        expected = None if sign is None else token_sign(
            sign, fields.get("device_id", ""), fields.get("platform", ""),
            fields.get("version", ""), fields.get("timestamp", ""))
        if expected is None or fields.get("sign") != expected:
            return {"ret": {"code": CODE_BAD_SIGN}}
        token = "tok-%d-%s" % (next(self._numbers), TOKEN_MARKER)
        self.tokens.add(token)
        return {"ret": {"code": 0}, "doc_token": token}

    def _status(self, fields):
        file_hash = fields.get("file_hash")
        if file_hash is None:
            file_hash = self.tasks.get(fields.get("task_id"))
            if file_hash is None:
                return {"ret": {"code": CODE_UNKNOWN}}
        script = self.statuses.get(file_hash)
        if script is None:
            script = ["1"]
            store = self.upload_stores.get(file_hash, self.upload_store)
            if store not in (None, "off"):
                script = ["1" + store]
                self.unscripted.add(file_hash)
                self.converts.setdefault(file_hash, (["4"], 1))
            self.statuses[file_hash] = script
        item = script.pop(0) if len(script) > 1 else script[0]
        failed = self._scripted_failure("/doc/query_status", item)
        if failed is not None:
            return failed
        if item in UPLOAD_ITEMS:
            return self._upload_needed(file_hash, item[1:])
        status = int(item)
        answer = {"ret": {"code": 0}, "status": status,
                  "file_hash": file_hash}
        if status == 16 or status >= 64:
            answer["file_id"] = self.file_id(file_hash)
        return answer

    def _upload_needed(self, file_hash, store):
        """Status 1 with new credentials of one store."""
        answer = {"ret": {"code": 0}, "status": 1, "file_hash": file_hash}
        number = next(self._numbers)
        if store in ("oss", "ossbadsig"):
            key_id = "id-%d" % number
            secret = "%s-%d" % (OSS_SECRET_MARKER, number)
            token = "%s-%d" % (OSS_STS_MARKER, number)
            self.credentials.add_oss(key_id, secret, token)
            if store == "ossbadsig":
                secret += "-not-entered"
            answer["oss"] = {"endpoint": self.oss_endpoint,
                             "access_key_id": key_id,
                             "access_key_secret": secret,
                             "security_token": token,
                             "bucket_name": "bucket",
                             "object_name": file_hash}
        else:
            token = "%s-%d" % (SFS_TOKEN_MARKER, number)
            self.credentials.add_sfs(token)
            answer["sfs"] = {"api": "https://docs.test/sfs/upload",
                             "token": token,
                             "expired_timestamp": 4102444800,
                             "object_name": file_hash}
        return answer

    def _convert(self, fields):
        file_hash = fields.get("file_hash", "")
        script, interval = self.converts.get(file_hash, (["4"], 2))
        item = script.pop(0) if len(script) > 1 else script[0]
        failed = self._scripted_failure("/doc/cvt_doc", item)
        if failed is not None:
            return failed
        status = int(item)
        answer = {"ret": {"code": 0}, "status": status,
                  "file_name": fields.get("file_name", "")}
        if status == 4:
            task_id = "task-%d" % next(self._numbers)
            self.tasks[task_id] = file_hash
            answer.update(task_id=task_id, est_cvt_time=EST_CVT_TIME)
            for name in ("file_size", "file_type", "expect_file_type"):
                if name in fields:
                    answer[name] = fields[name]
            if interval is not None:
                answer["query_interval"] = interval
        elif status == 16:
            answer["file_id"] = self.file_id(file_hash)
        return answer

    def drop_scripted(self):
        """Whether an answer still to come drops its connection (the last
        status of a script repeats)."""
        with self.lock:
            return any("drop" in script for script in self.statuses.values()) \
                or any("drop" in script for script, _ in self.converts.values())

    def _scripted_failure(self, path, item):
        """The answer of a code or failure item; None for a status."""
        if item.startswith("c"):
            return {"ret": {"code": int(item[1:])}}
        if item == "noret":
            return {"status": 16}
        if item == "nostatus":
            return {"ret": {"code": 0}}
        if item == "forget":
            self.tokens.clear()
            return {"ret": {"code": CODE_BAD_TOKEN}}
        return self._failure_reply(path, item)

    # -- uploads --

    def uploaded(self, file_hash, data: bytes):
        """Called by the upload services with every file they store."""
        try:
            sizes = served_documents.PDFIUM.page_sizes(data)
        except served_documents.NotPdf:
            sizes = None
        with self.lock:
            if sizes is not None and self.files is not None:
                name = self.names.get(file_hash, file_hash + ".pdf")
                self.files.serve_bytes(
                    served_documents.served_path(file_hash),
                    served_documents.page_file(data, self.file_key))
                self.access[self.file_id(file_hash)] = \
                    served_documents.access_reply(file_hash, name, sizes,
                                                  len(data))
            if file_hash in self.unscripted:
                self.statuses[file_hash] = \
                    ["8", "16" if sizes is not None else "64"]

    @staticmethod
    def _check_item(item):
        if item in FAILURES or item in UPLOAD_ITEMS:
            return
        if _http_status_item(item) is not None:
            return
        int(item[1:] if item[:1] == "c" else item)

    def _access(self, fields):
        reply = self.access.get(fields.get("file_id"))
        if reply is None:
            return {"ret": {"code": CODE_UNKNOWN}}
        return dict(reply, ret={"code": 0})

    @staticmethod
    def file_id(file_hash):
        return "fid-" + file_hash[:16]

    # -- control --

    def command(self, words, line):
        name = words[0]
        if not name.startswith("docs-"):
            return None
        with self.lock:
            if name == "docs-bodies" and len(words) == 2:
                bodies = self.bodies.get(canonical_path(words[1]), [])
                return "ok " + json.dumps(bodies, separators=(",", ":"))
            if name == "docs-times" and len(words) == 2:
                times = self.times.get(canonical_path(words[1]), [])
                return "ok " + json.dumps([round(t, 1) for t in times])
            if name == "docs-status" and len(words) == 3:
                script = words[2].split(",")
                for item in script:
                    self._check_item(item)
                self.statuses[words[1]] = script
                return "ok"
            if name == "docs-convert" and len(words) in (3, 4):
                interval = 2
                if len(words) == 4:
                    interval = None if words[3] == "none" else int(words[3])
                script = words[2].split(",")
                for item in script:
                    self._check_item(item)
                self.converts[words[1]] = (script, interval)
                return "ok"
            if name == "docs-access" and len(words) >= 3:
                self.access[words[1]] = json.loads(line.split(None, 2)[2])
                return "ok"
            if name == "docs-uploads" and len(words) in (2, 3) and \
                    words[1] in ("oss", "sfs", "off"):
                if len(words) == 3:
                    self.upload_stores[words[2]] = words[1]
                else:
                    self.upload_store = (None if words[1] == "off"
                                         else words[1])
                return "ok"
            if name == "docs-oss-endpoint" and len(words) == 2:
                self.oss_endpoint = words[1]
                return "ok"
            if name == "docs-plain" and len(words) == 3:
                path = canonical_path(words[1])
                if words[2] == "on":
                    self.plain.add(path)
                else:
                    self.plain.discard(path)
                return "ok"
            if name == "docs-forget-tokens" and len(words) == 1:
                self.tokens.clear()
                return "ok"
        if name == "docs-reset" and len(words) == 1:
            self.reset()
            return "ok"
        return None
