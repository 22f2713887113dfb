#!/usr/bin/env python3
"""A browser as the browser host's tests need it to misbehave.

Started by the host like the real browser (commands on fd 3, messages out on
fd 4, each a JSON text ended by a NUL). It answers the start-up and attach
commands, commits a navigation at once (one main frame "T1" of origin
http://fake.test with execution context 1, then its load event), and
behaves as $MIVO_FAKE_BROWSER_MODE says:

  flood          a page call is answered, then followed by $MIVO_FAKE_COUNT
                 bridge calls of uploadLog with $MIVO_FAKE_TEXT_BYTES bytes
                 of text each, then one more load event as the end marker
  hang_capture   screenshots are never answered; the screencast sends one
                 frame each time it starts
  huge_frame     the screencast sends a frame of 2 x 2 pixels and one of
                 2000 x 2000, then a load event as the end marker
  capture_once   the screencast sends one frame each time it starts until a
                 screenshot was answered, none after
  still_page     a page of one colour: the screencast sends it each time it
                 starts (as the real browser sends the page as it is), at
                 2 x 2 and 4 x 4 pixels in turn (the real one sends, after
                 a capture, the page at the window's size or at its CSS
                 size); a screenshot answers it at 2 x 2, and each page call
                 changes the colour and sends a 2 x 2 frame of the new one
  late_page      as still_page, but the frame a page call sends shows the
                 colour before its change (as the real browser drops a frame
                 while two wait for their acknowledgement, and never sends
                 that change again)
  leave_helper   a helper in the browser's process group keeps a file in the
                 profile until it is killed ("helper <pid>" goes to the log);
                 Browser.close ends the browser at once, its single-instance
                 socket folder removed
  hang_closing   Browser.close removes the profile's link to the
                 single-instance socket folder, then the browser never ends
  keep_first_close  the first Target.closeTarget is answered with success
                 and the page stays (as a close that meets a navigation's
                 commit)

A closed page is no longer known: Target.getTargetInfo answers it with an
error, an open one with its information.

In the last two modes the browser makes its single-instance socket folder,
"$TMPDIR/org.chromium.Chromium.XXXXXX", and the profile's link to the
socket in it, as the real one does at its start.

Every command's method is appended to $MIVO_FAKE_BROWSER_LOG, one a line.
"""

import base64
import json
import os
import random
import string
import struct
import sys
import time
import zlib

MODE = os.environ.get("MIVO_FAKE_BROWSER_MODE", "")
STILL_MODES = ("still_page", "late_page")
LOG = os.environ.get("MIVO_FAKE_BROWSER_LOG", "")
ORIGIN = "http://fake.test"

out = os.fdopen(4, "wb", buffering=0)
screenshot_answered = False
closed_targets = set()
closes_kept = 0
colour = 0
starts = 0


def send(message):
    out.write(json.dumps(message).encode() + b"\0")


def event(method, params, session="S1"):
    send({"method": method, "params": params, "sessionId": session})


def png(width, height, rows=None):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    body = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
    if rows is not None:
        body += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
    return base64.b64encode(body).decode()


def small_frame():
    return png(2, 2, b"".join(b"\0" + b"\x20\x40\x60\xff" * 2 for _ in range(2)))


def page_frame(side=2):
    pixel = bytes([0x20 + colour, 0x40, 0x60, 0xff])
    return png(side, side, b"".join(b"\0" + pixel * side for _ in range(side)))


def frame(data):
    event("Page.screencastFrame",
          {"data": data, "sessionId": 1, "metadata": {"timestamp": 1.0}})


def commit(url):
    event("Page.frameNavigated",
          {"frame": {"id": "T1", "url": url, "securityOrigin": ORIGIN}})
    event("Runtime.executionContextCreated",
          {"context": {"id": 1, "origin": ORIGIN,
                       "auxData": {"isDefault": True, "frameId": "T1"}}})
    event("Page.loadEventFired", {"timestamp": 1.0})


def handle(command):
    global screenshot_answered, closes_kept, colour, starts
    method = command.get("method", "")
    log(method)
    reply = {"id": command["id"], "result": {}}
    if "sessionId" in command:
        reply["sessionId"] = command["sessionId"]
    target = command.get("params", {}).get("targetId", "")
    if method == "Target.createTarget":
        reply["result"] = {"targetId": "T1"}
        closed_targets.discard("T1")
    elif method == "Target.closeTarget":
        if MODE == "keep_first_close" and closes_kept == 0:
            closes_kept += 1
        else:
            closed_targets.add(target)
        reply["result"] = {"success": True}
    elif method == "Target.getTargetInfo":
        if target in closed_targets:
            del reply["result"]
            reply["error"] = {"code": -32602,
                              "message": "No target with given id found"}
        else:
            reply["result"] = {"targetInfo": {"targetId": target,
                                              "type": "page"}}
    elif method == "Target.attachToTarget":
        reply["result"] = {"sessionId": "S1"}
    elif method == "Runtime.callFunctionOn":
        reply["result"] = {"result": {"type": "undefined"}}
    elif method == "Page.captureScreenshot" and MODE == "hang_capture":
        return
    elif method == "Page.captureScreenshot" and MODE in STILL_MODES:
        reply["result"] = {"data": page_frame()}
    elif method == "Browser.close":
        close()
    send(reply)
    if method == "Page.captureScreenshot":
        screenshot_answered = True
    if method == "Page.navigate":
        commit(command["params"]["url"])
    elif method == "Page.startScreencast" and MODE == "hang_capture":
        frame(small_frame())
    elif (method == "Page.startScreencast" and MODE == "capture_once" and
          not screenshot_answered):
        frame(small_frame())
    elif method == "Page.startScreencast" and MODE in STILL_MODES:
        starts += 1
        frame(page_frame(2 if starts % 2 else 4))
    elif method == "Runtime.callFunctionOn" and MODE == "still_page":
        colour = (colour + 1) % 0x20
        frame(page_frame())
    elif method == "Runtime.callFunctionOn" and MODE == "late_page":
        frame(page_frame())
        colour = (colour + 1) % 0x20
    elif method == "Page.startScreencast" and MODE == "huge_frame":
        frame(small_frame())
        frame(png(2000, 2000, bytes(2000 * (1 + 2000 * 4))))
        event("Page.loadEventFired", {"timestamp": 2.0})
    elif method == "Runtime.callFunctionOn" and MODE == "flood":
        payload = json.dumps(
            {"m": "uploadLog",
             "t": "x" * int(os.environ.get("MIVO_FAKE_TEXT_BYTES", "16"))})
        for _ in range(int(os.environ.get("MIVO_FAKE_COUNT", "1"))):
            event("Runtime.bindingCalled",
                  {"name": "__mivoBridgeSend", "payload": payload,
                   "executionContextId": 1})
        event("Page.loadEventFired", {"timestamp": 2.0})


def profile():
    for arg in sys.argv:
        if arg.startswith("--user-data-dir="):
            return arg[len("--user-data-dir="):]
    return ""


def socket_link():
    return os.path.join(profile(), "SingletonSocket")


def make_socket_folder():
    name = "".join(random.choice(string.ascii_letters + string.digits)
                   for _ in range(6))
    folder = os.path.join(os.environ.get("TMPDIR", "/tmp"),
                          "org.chromium.Chromium." + name)
    os.mkdir(folder, 0o700)
    for entry in ("SingletonSocket", "SingletonCookie"):
        open(os.path.join(folder, entry), "w").close()
    os.symlink(os.path.join(folder, "SingletonSocket"), socket_link())


def start_helper():
    pid = os.fork()
    if pid != 0:
        log("helper %d" % pid)
        return
    os.close(3)
    os.close(4)
    path = os.path.join(profile(), "helper-file")
    while True:
        try:
            open(path, "w").close()
        except OSError:
            pass
        time.sleep(0.005)


def close():
    if MODE in ("leave_helper", "hang_closing"):
        folder = os.path.dirname(os.readlink(socket_link()))
        os.unlink(socket_link())
        if MODE == "hang_closing":
            while True:
                time.sleep(1)
        for entry in ("SingletonSocket", "SingletonCookie"):
            os.unlink(os.path.join(folder, entry))
        os.rmdir(folder)
    sys.exit(0)


def log(line):
    if LOG:
        with open(LOG, "a") as out_log:
            out_log.write(line + "\n")


def main():
    if MODE in ("leave_helper", "hang_closing"):
        make_socket_folder()
    if MODE == "leave_helper":
        start_helper()
    pending = b""
    while True:
        data = os.read(3, 1 << 16)
        if not data:
            return
        pending += data
        while b"\0" in pending:
            text, pending = pending.split(b"\0", 1)
            handle(json.loads(text))


main()
