"""The HTTPS server that carries the stand-in services.

Every connection is handled on a thread of its own; the TLS handshake runs
there too, so a client that connects and stalls holds up nobody else. Every
request is recorded (method, target, TLS server name) before it is answered.
A fault table, keyed by path, makes chosen paths misbehave (and scripted
faults, mivostandin/faults.py, make random requests misbehave):

  status N   answer with HTTP status N and a short text body
  hang       keep the request unanswered until released or the server stops
             (a request whose client went away meanwhile is then dropped)
  wrong      answer 200 with a body in no stored form
  drop       close the connection without an answer
  drip       send the answer's status line and headers, then its body one
             byte every 200 ms (faster than any stall guard, slower than any
             reply should take) until it is whole, the client goes away or
             the server stops

While a drop is scripted (a "drop" fault, or a service's drop_scripted()),
every answer closes its connection, so that a dropped request always comes
on a connection of its own: libcurl takes a kept connection that closes
without an answer for one that went stale, sends the request again on
another kept one, up to five times, and then reports a send error (55)
where a dropped request on a new connection is an empty reply (52). What
the client reports would otherwise depend on how many connections it kept.

Each fault lasts for a number of requests (0: until cleared). Refusing
connections altogether closes the listening sockets and the open
connections; the sockets are opened again on the same addresses when
refusing ends. A connection accepted before refusing began whose handshake
was still under way is closed unserved as well, also once refusing has
ended: nothing reaches a service through a connection made before it.
"""
import http.server
import select
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
from urllib.parse import urlsplit

from mivostandin.faults import ScriptedFaults


class Reply:
    def __init__(self, status, body=b"", content_type="text/plain"):
        self.status = status
        self.body = body
        self.content_type = content_type
        self.headers = {}  # further header lines
        # Send only this many body bytes, then close the connection (the
        # full length is announced); None sends the whole body.
        self.cut = None
        # Close the connection without any answer at all: "close" ends it
        # in order, "reset" aborts it (the peer sees a reset).
        self.drop = None
        # Abort (reset) rather than close after a cut body.
        self.reset_after_cut = False
        # The Content-Length sent instead of the body's own; the connection
        # is closed after the body.
        self.announced_length = None


class Request:
    def __init__(self, method, target, sni, body, range_header=None):
        self.method = method
        self.target = target
        # Origin-form targets are split by hand ("//doc/x" would read as a
        # host); leading slashes collapse to one, so "//doc/x" is "/doc/x".
        path = target if target.startswith("/") else urlsplit(target).path
        self.path = "/" + path.split("?", 1)[0].lstrip("/")
        self.sni = sni
        self.body = body
        self.range = range_header  # the Range header, None when absent
        self.headers = {}  # every header (case-insensitive when served)


class Fault:
    def __init__(self, mode, argument, count):
        self.mode = mode
        self.argument = argument
        self.remaining = count  # 0: for ever


class HeldRequest:
    """A request kept unanswered; notices when its client goes away."""

    def __init__(self, path):
        self.path = path
        self.released = threading.Event()
        self.client_closed = False


class StandInState:
    """What the services and the control channel share; one lock guards it."""

    def __init__(self):
        self.lock = threading.Condition()
        self.requests = []
        self.faults = {}
        self.held = []
        self.connections = set()  # open TLS connections
        # Counts the times refusing began; every accepted connection is
        # served only while the count is what it was when it was accepted.
        self.refusals = 0
        self.accepted = {}  # accepted socket -> the count then
        self.stopping = False
        self.scripted = ScriptedFaults()

    def record(self, request):
        with self.lock:
            self.requests.append(request)
            self.lock.notify_all()

    def take_fault(self, path):
        with self.lock:
            fault = self.faults.get(path)
            if fault is None:
                return None
            if fault.remaining:
                fault.remaining -= 1
                if fault.remaining == 0:
                    del self.faults[path]
            return fault

    def drop_scripted(self, services):
        """Whether a dropped answer is still to come."""
        with self.lock:
            if any(f.mode == "drop" for f in self.faults.values()):
                return True
        return any(getattr(service, "drop_scripted", lambda: False)()
                   for service in services)

    def wait_until(self, predicate, timeout):
        with self.lock:
            return self.lock.wait_for(predicate, timeout)


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "MivoStandIn/1"

    def log_message(self, fmt, *args):
        if self.server.verbose:
            sys.stderr.write("standin: " + fmt % args + "\n")

    def _serve(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        request = Request(self.command, self.path,
                          getattr(self.connection, "mivo_sni", ""), body,
                          self.headers.get("Range"))
        request.headers = self.headers
        state = self.server.state
        state.record(request)
        fault = state.take_fault(request.path)
        if fault is not None and self._misbehave(fault, request):
            return
        scripted = None if fault is not None else state.scripted.draw(
            request.path)
        if scripted is not None and state.scripted.answer_before(scripted,
                                                                 self):
            return
        reply = None
        for service in self.server.services:
            reply = service.handle(request)
            if reply is not None:
                break
        if reply is None:
            reply = Reply(404, b"not found")
        if fault is not None and fault.mode == "wrong":
            reply = Reply(200, b"this is no stored document")
        if scripted is not None:
            reply = state.scripted.alter(scripted, reply, request)
        if reply.drop is not None:
            if reply.drop == "reset":
                self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                           struct.pack("ii", 1, 0))
            self.close_connection = True
            return
        if fault is not None and fault.mode == "drip":
            self._drip(reply)
            return
        self._send(reply)

    do_GET = _serve
    do_POST = _serve
    do_PUT = _serve
    do_HEAD = _serve

    def _misbehave(self, fault, request):
        """True when the fault replaced the answer."""
        if fault.mode == "status":
            self._send(Reply(int(fault.argument), b"stand-in fault"))
            return True
        if fault.mode == "drop":
            self.close_connection = True
            return True
        if fault.mode == "hang":
            # Answered normally once released, unless its client has gone
            # meanwhile: then no service ever sees it (a store keeps no
            # object whose upload was abandoned).
            return self._hold(request)
        return False

    def _closing_header(self):
        """Connection: close while a drop is scripted (see the module's
        note)."""
        if self.server.state.drop_scripted(self.server.services):
            self.send_header("Connection", "close")

    def _drip(self, reply):
        self.send_response(reply.status)
        self.send_header("Content-Type", reply.content_type)
        self.send_header("Content-Length", str(len(reply.body)))
        for name, value in reply.headers.items():
            self.send_header(name, value)
        self._closing_header()
        self.end_headers()
        self.close_connection = True
        state = self.server.state
        for offset in range(len(reply.body)):
            if state.stopping:
                return
            try:
                self.wfile.write(reply.body[offset:offset + 1])
                self.wfile.flush()
            except OSError:
                return
            time.sleep(0.2)

    def _hold(self, request):
        state = self.server.state
        held = HeldRequest(request.path)
        with state.lock:
            state.held.append(held)
            state.lock.notify_all()
        raw = self.connection
        # A short timeout, so a partial record never blocks the check.
        raw.settimeout(0.05)
        while not held.released.is_set() and not state.stopping:
            readable, _, _ = select.select([raw], [], [], 0.05)
            if readable and not held.client_closed and _peer_closed(raw):
                with state.lock:
                    held.client_closed = True
                    state.lock.notify_all()
        raw.settimeout(None)
        self.close_connection = True
        return held.client_closed

    def _send(self, reply):
        self.send_response(reply.status)
        self.send_header("Content-Type", reply.content_type)
        length = reply.announced_length
        self.send_header("Content-Length",
                         str(len(reply.body) if length is None else length))
        for name, value in reply.headers.items():
            self.send_header(name, value)
        self._closing_header()
        self.end_headers()
        if self.command == "HEAD":
            return
        if reply.cut is None:
            self.wfile.write(reply.body)
            if reply.announced_length is not None:
                self.wfile.flush()
                self.close_connection = True
            return
        self.wfile.write(reply.body[:reply.cut])
        self.wfile.flush()
        if reply.reset_after_cut:
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER,
                                       struct.pack("ii", 1, 0))
        self.close_connection = True


def _peer_closed(sock):
    """True when the client closed its side (read end of file or reset)."""
    try:
        data = sock.recv(1)
    except (ssl.SSLWantReadError, TimeoutError):
        return False
    except (OSError, ssl.SSLError):
        return True
    return data == b""


class _Listener(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, context, state, services, verbose):
        self.context = context
        self.state = state
        self.services = services
        self.verbose = verbose
        super().__init__(address, _Handler)

    def server_bind(self):
        # Plain TCP bind: the HTTP server's own one looks the address's name
        # up, which inside the private namespace has no name server.
        socketserver.TCPServer.server_bind(self)
        host, port = self.server_address[:2]
        self.server_name, self.server_port = host, port

    def verify_request(self, request, client_address):
        # On the listening thread, right after the accept: refusing stops
        # this thread before it counts, so a connection it accepted carries
        # the count from before.
        with self.state.lock:
            self.state.accepted[request] = self.state.refusals
        return True

    def finish_request(self, request, client_address):
        # On the connection's own thread: handshake, then HTTP.
        with self.state.lock:
            accepted_at = self.state.accepted.pop(request, None)
        if self.state.scripted.refuse_connection(request):
            return
        try:
            tls = self.context.wrap_socket(request, server_side=True)
        except (OSError, ssl.SSLError) as error:
            if self.verbose:
                sys.stderr.write("standin: handshake failed: %s\n" % error)
            return
        with self.state.lock:
            if accepted_at != self.state.refusals:
                # Made before refusing began: closed unserved.
                try:
                    tls.close()
                except OSError:
                    pass
                return
            self.state.connections.add(tls)
        try:
            self.RequestHandlerClass(tls, client_address, self)
        finally:
            with self.state.lock:
                self.state.connections.discard(tls)
            try:
                tls.close()
            except OSError:
                pass

    def handle_error(self, request, client_address):
        if self.verbose:
            super().handle_error(request, client_address)


class HttpsServer:
    """Listens on the given addresses with one certificate chain."""

    def __init__(self, addresses, cert_file, key_file, services,
                 verbose=False):
        self.state = StandInState()
        self.services = services
        self.verbose = verbose
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(cert_file, key_file)
        self.context.sni_callback = _remember_server_name
        self.addresses = list(addresses)
        self.listeners = []
        self.threads = []

    def start(self):
        for address in self.addresses:
            listener = _Listener(address, self.context, self.state,
                                 self.services, self.verbose)
            thread = threading.Thread(target=listener.serve_forever,
                                      kwargs={"poll_interval": 0.05},
                                      daemon=True)
            thread.start()
            self.listeners.append(listener)
            self.threads.append(thread)
        # Port 0 asked for any free port: keep the one given, so a restart
        # after refusing opens the same addresses again.
        self.addresses = [l.server_address[:2] for l in self.listeners]

    def ports(self):
        return [address[1] for address in self.addresses]

    def stop_listening(self):
        for listener in self.listeners:
            listener.shutdown()
            listener.server_close()
        for thread in self.threads:
            thread.join()
        self.listeners, self.threads = [], []

    def refuse(self, on):
        """Refusing also ends the open connections: a kept-alive connection
        would otherwise still be served."""
        if on and self.listeners:
            self.stop_listening()
            with self.state.lock:
                self.state.refusals += 1
                for connection in self.state.connections:
                    try:
                        connection.shutdown(socket.SHUT_RDWR)
                    except OSError:
                        pass
        elif not on and not self.listeners:
            self.start()

    def stop(self):
        with self.state.lock:
            self.state.stopping = True
            self.state.lock.notify_all()
        self.stop_listening()


def _remember_server_name(tls_socket, server_name, context):
    tls_socket.mivo_sni = server_name or ""
