"""Scripted faults: while switched on, requests and connections misbehave at
random, drawn from a generator with a fixed seed (the draws come in arrival
order, so a run with the same seed injects the same sequence of faults).

Control commands:
  faults start SEED PERCENT [KINDS [PREFIXES]]
        every new connection and every request whose path starts with one
        of PREFIXES (comma-separated; default all) gets a fault with
        probability PERCENT, its kind drawn from KINDS (comma-separated;
        default all kinds)
  faults stop     no further faults; replies held by "hang" end
  faults counts   "ok " + a JSON object: injected faults by kind, and
                  "requests" and "connections" seen while switched on

Kinds:
  refuse   a new connection is aborted before the TLS handshake
  reset    the status line, headers and half the body, then a reset
  500, 503 an error page instead of the answer
  hang     no answer at all until the client gives up (or "faults stop")
  cut      the full length announced, half the body sent, then closed
  length   the whole body, but a Content-Length 100 bytes longer, then
           closed
  flip     a JSON reply with one hex digit of its last cipher block (or,
           for a plain reply, its last byte) changed
  badhead  a page file (a path ending in ".pdf") delivered from its first
           byte with that first 1024 bytes replaced, so its head does not
           decrypt to a document
A kind that does not apply to the reply drawn for (flip for a file,
badhead for a service reply, a later byte range or another file) changes
nothing and is not counted. Other files (a document's source file) have
no encrypted head, and nothing a client could check them against.
"""
import json
import random
import select
import socket
import ssl
import struct
import threading

KINDS = ("refuse", "reset", "500", "503", "hang", "cut", "length", "flip",
         "badhead")
# Kinds that replace the answer before any service sees the request.
_BEFORE = ("500", "503", "hang")
HEAD_SIZE = 1024


class ScriptedFaults:
    name = "faults"

    def __init__(self):
        self.lock = threading.Condition()
        self.active = False
        self.random = random.Random(0)
        self.percent = 0
        self.kinds = KINDS
        self.prefixes = ("/",)
        self.counts = {}

    # -- the server's hooks --

    def refuse_connection(self, sock):
        """Aborts `sock` (a fresh TCP connection) when a refusal is drawn;
        True when it was."""
        with self.lock:
            if not self.active:
                return False
            self.counts["connections"] += 1
            if "refuse" not in self.kinds or not self._hit():
                return False
            self.counts["refuse"] += 1
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                        struct.pack("ii", 1, 0))
        sock.close()
        return True

    def draw(self, path):
        """The fault kind of a request of `path`, or None."""
        with self.lock:
            if not self.active or not path.startswith(self.prefixes):
                return None
            self.counts["requests"] += 1
            kinds = [k for k in self.kinds if k != "refuse"]
            if not kinds or not self._hit():
                return None
            return self.random.choice(kinds)

    def answer_before(self, kind, handler):
        """Handles the kinds that replace the answer; True when it did."""
        if kind not in _BEFORE:
            return False
        self._count(kind)
        if kind == "hang":
            self._hang(handler.connection)
            handler.close_connection = True
            return True
        handler.send_response(int(kind))
        body = b"scripted fault"
        handler.send_header("Content-Type", "text/plain")
        handler.send_header("Content-Length", str(len(body)))
        handler.end_headers()
        handler.wfile.write(body)
        return True

    def alter(self, kind, reply, request):
        """Applies the kinds that change a reply; returns the reply."""
        body = reply.body
        if kind in ("reset", "cut"):
            if len(body) < 2:
                return reply
            reply.cut = len(body) // 2
            if kind == "reset":
                reply.reset_after_cut = True
        elif kind == "length":
            reply.announced_length = len(body) + 100
        elif kind == "flip":
            flipped = _flip(body, reply.content_type)
            if flipped is None:
                return reply
            reply.body = flipped
        elif kind == "badhead":
            starts_at_zero = reply.status == 200 or (
                reply.status == 206 and
                reply.headers.get("Content-Range", "").startswith("bytes 0-"))
            page_file = request.path.split("?", 1)[0].endswith(".pdf")
            if (reply.content_type != "application/octet-stream" or
                    not page_file or not starts_at_zero or not body):
                return reply
            size = min(HEAD_SIZE, len(body))
            with self.lock:
                garbage = bytes(self.random.getrandbits(8)
                                for _ in range(size))
            reply.body = garbage + body[size:]
        else:
            return reply
        self._count(kind)
        return reply

    # -- control --

    def handle(self, request):
        return None

    def command(self, words, line):
        if words[0] != "faults" or len(words) < 2:
            return None
        with self.lock:
            if words[1] == "start" and 4 <= len(words) <= 6:
                kinds = tuple(words[4].split(",")) if len(words) > 4 else KINDS
                unknown = [k for k in kinds if k not in KINDS]
                if unknown:
                    return "error unknown fault kind " + ",".join(unknown)
                self.random = random.Random(int(words[2]))
                self.percent = int(words[3])
                self.kinds = kinds
                self.prefixes = (tuple(words[5].split(","))
                                 if len(words) > 5 else ("/",))
                self.counts = dict.fromkeys(KINDS + ("requests",
                                                     "connections"), 0)
                self.active = True
                return "ok"
            if words[1] == "stop" and len(words) == 2:
                self.active = False
                self.lock.notify_all()
                return "ok"
            if words[1] == "counts" and len(words) == 2:
                return "ok " + json.dumps(self.counts, sort_keys=True,
                                          separators=(",", ":"))
        return "error bad faults command"

    # -- inside --

    def _hit(self):
        return self.random.randrange(100) < self.percent

    def _count(self, kind):
        with self.lock:
            self.counts[kind] += 1

    def _hang(self, connection):
        """Waits until the client closes its side or the faults stop."""
        connection.settimeout(0.05)
        while True:
            with self.lock:
                if not self.active:
                    break
            readable, _, _ = select.select([connection], [], [], 0.05)
            if readable and _closed(connection):
                break
        connection.settimeout(None)


def _closed(sock):
    try:
        return sock.recv(1) == b""
    except (ssl.SSLWantReadError, TimeoutError):
        return False
    except (OSError, ssl.SSLError):
        return True


def _flip(body, content_type):
    """`body` with one byte changed as the flip kind says; None when it
    does not apply."""
    if content_type != "application/json" or not body:
        return None
    data = bytearray(body)
    end = body.rfind(b'"}')
    if body.startswith(b'{"s":"') and end >= 6 + 32:
        # A hex digit of the last cipher block, changed to another one.
        at = end - 1 - (sum(body) % 32)
        digits = b"0123456789abcdef"
        data[at] = digits[(digits.index(data[at]) + 7) % 16]
    else:
        data[-1] ^= 0x20
    return bytes(data)
