"""The file server: page files and source files, with byte ranges.

Paths (GET; a query is ignored): every path registered through "file".
Every reply carries the file's ETag (a hash of its bytes, so a file
registered again with other bytes has another). A Range "bytes=N-" (or
"bytes=N-M") gets 206 with Content-Range "bytes N-E/SIZE"; a start at or
beyond the end gets 416 with Content-Range "bytes */SIZE" and no body. With
an If-Range other than the file's ETag the Range is ignored: 200 and the
whole file. Error pages ("fault PATH status N"), held replies ("fault PATH
hang", then "release") and refused connections ("refuse on") come from the
server's own fault table.

Other services publish bytes with serve_bytes(PATH, DATA).

Control commands:
  file PATH LOCAL_FILE               serve the bytes of LOCAL_FILE at PATH
  file-script PATH ignore-range [N]  the next N requests of PATH (0 or none:
                                     all) get 200 and the whole file,
                                     whatever their Range
  file-script PATH ignore-if-range [N]
                                     Range is served whatever If-Range says
  file-script PATH cut BYTES [N]     announce the full length, send BYTES
                                     of the body, then close the connection
  file-script PATH short BYTES [N]   send only the first BYTES of the body,
                                     announced as the whole of it (a server
                                     whose length falls short of the file)
  file-script PATH instead LOCAL_FILE [N]
                                     the next N requests of PATH get 200 and
                                     the whole of LOCAL_FILE's bytes (with
                                     their own ETag), whatever their Range:
                                     a CDN answering with another object
  file-script PATH clear
  file-requests                      "ok N" then, on the same line, N pairs
                                     "TARGET RANGE" in arrival order (RANGE
                                     "-" when the request had none)
"""
import hashlib
import re
import threading

from mivostandin.https_server import Reply

_RANGE = re.compile(r"^bytes=(\d+)-(\d*)$")


class _Script:
    def __init__(self, mode, argument, count):
        self.mode = mode
        self.argument = argument
        self.remaining = count  # 0: for ever


class FileService:
    name = "files"

    def __init__(self):
        self.lock = threading.Lock()
        self.files = {}    # path -> local file, or the bytes themselves
        self.scripts = {}  # path -> _Script
        self.seen = []     # (target, range or None) of every file request

    # -- requests --

    def handle(self, request):
        if request.method not in ("GET", "HEAD"):
            return None
        with self.lock:
            local = self.files.get(request.path)
            if local is None:
                return None
            self.seen.append((request.target, request.range))
            script = self._take_script(request.path)
        if script is not None and script.mode == "instead":
            local = script.argument
        if isinstance(local, bytes):
            data = local
        else:
            with open(local, "rb") as f:
                data = f.read()
        etag = '"%s"' % hashlib.sha1(data).hexdigest()[:20]
        range_text = request.range
        if script is not None and script.mode in ("ignore-range", "instead"):
            range_text = None
        if_range = request.headers.get("If-Range")
        honour_if_range = script is None or script.mode != "ignore-if-range"
        if if_range is not None and if_range != etag and honour_if_range:
            range_text = None
        reply = self._ranged(data, range_text)
        reply.headers["ETag"] = etag
        if script is not None and script.mode == "cut":
            reply.cut = script.argument
        if script is not None and script.mode == "short":
            reply.body = reply.body[:script.argument]
        return reply

    @staticmethod
    def _ranged(data, range_text):
        size = len(data)
        match = _RANGE.match(range_text or "")
        if match is None:
            return Reply(200, data, "application/octet-stream")
        start = int(match.group(1))
        if start >= size:
            reply = Reply(416, b"", "application/octet-stream")
            reply.headers["Content-Range"] = "bytes */%d" % size
            return reply
        end = size - 1
        if match.group(2):
            end = min(end, int(match.group(2)))
        reply = Reply(206, data[start:end + 1], "application/octet-stream")
        reply.headers["Content-Range"] = "bytes %d-%d/%d" % (start, end, size)
        return reply

    def _take_script(self, path):
        script = self.scripts.get(path)
        if script is None:
            return None
        if script.remaining:
            script.remaining -= 1
            if script.remaining == 0:
                del self.scripts[path]
        return script

    def serve_bytes(self, path, data: bytes):
        with self.lock:
            self.files[path] = data

    # -- control --

    def command(self, words, rest):
        """The answer to a command of this service, or None."""
        if words[0] == "file" and len(words) == 3:
            with open(words[2], "rb"):
                pass  # refused now rather than at the first request
            with self.lock:
                self.files[words[1]] = words[2]
            return "ok"
        if words[0] == "file-script" and len(words) >= 3:
            return self._script(words)
        if words[0] == "file-requests":
            with self.lock:
                seen = list(self.seen)
            pairs = ["%s %s" % (target, value or "-") for target, value in seen]
            return " ".join(["ok", str(len(seen))] + pairs)
        return None

    def _script(self, words):
        path, mode = words[1], words[2]
        with self.lock:
            if mode == "clear":
                self.scripts.pop(path, None)
                return "ok"
            if mode in ("ignore-range", "ignore-if-range"):
                count = int(words[3]) if len(words) > 3 else 0
                self.scripts[path] = _Script(mode, None, count)
                return "ok"
            if mode == "instead" and len(words) >= 4:
                with open(words[3], "rb"):
                    pass  # refused now rather than at the first request
                count = int(words[4]) if len(words) > 4 else 0
                self.scripts[path] = _Script(mode, words[3], count)
                return "ok"
            if mode in ("cut", "short") and len(words) >= 4:
                count = int(words[4]) if len(words) > 4 else 0
                self.scripts[path] = _Script(mode, int(words[3]), count)
                return "ok"
        return "error unknown file script " + mode
