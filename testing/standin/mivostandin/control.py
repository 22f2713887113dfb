"""The control channel: one command per line on standard input, one answer
line per command on standard output ("ok ..." or "error ...").

Server commands:
  requests                    "ok N", then N lines "METHOD TARGET SNI"
                              (SNI "-" when the client sent none)
  wait-requests N MS          wait until N requests were recorded: "ok COUNT"
  fault PATH status CODE [N]  the next N requests of PATH (0 or none: all)
  fault PATH hang|wrong|drop|drip [N]
  fault PATH clear
  refuse on|off               close / reopen the listening sockets
  wait-held N MS              wait until N requests are held: "ok COUNT"
  wait-client-closed N MS     wait until the clients of N held requests
                              closed their connections: "ok COUNT"
  release                     answer every held request normally; they
                              no longer count as held
  quit                        stop the server and end
Every other command goes to the services in turn.
"""
import sys

from mivostandin.https_server import Fault


class Control:
    def __init__(self, server, services, out=sys.stdout):
        self.server = server
        self.state = server.state
        self.services = services
        self.out = out

    def run(self, lines):
        for line in lines:
            line = line.strip()
            if not line:
                continue
            try:
                answer = self.execute(line)
            except (ValueError, OSError, KeyError, IndexError) as error:
                answer = "error %s" % error
            self.out.write(answer + "\n")
            self.out.flush()
            if line == "quit":
                return

    def execute(self, line):
        words = line.split()
        name = words[0]
        state = self.state
        if name == "requests":
            with state.lock:
                recorded = list(state.requests)
            lines = ["ok %d" % len(recorded)]
            lines += ["%s %s %s" % (r.method, r.target, r.sni or "-")
                      for r in recorded]
            return "\n".join(lines)
        if name == "wait-requests":
            return self._wait(int(words[1]), int(words[2]),
                              lambda: len(state.requests))
        if name == "fault":
            return self._fault(words)
        if name == "refuse":
            self.server.refuse(words[1] == "on")
            return "ok"
        if name == "wait-held":
            return self._wait(int(words[1]), int(words[2]),
                              lambda: len(state.held))
        if name == "wait-client-closed":
            return self._wait(
                int(words[1]), int(words[2]),
                lambda: sum(1 for h in state.held if h.client_closed))
        if name == "release":
            with state.lock:
                for held in state.held:
                    held.released.set()
                # Later tests count their own held requests from 0.
                state.held = []
            return "ok"
        if name == "quit":
            self.server.stop()
            return "ok"
        for service in self.services:
            answer = service.command(words, line)
            if answer is not None:
                return answer
        return "error unknown command"

    def _wait(self, wanted, timeout_ms, count):
        self.state.wait_until(lambda: count() >= wanted, timeout_ms / 1000.0)
        with self.state.lock:
            return "ok %d" % count()

    def _fault(self, words):
        path, mode = words[1], words[2]
        with self.state.lock:
            if mode == "clear":
                self.state.faults.pop(path, None)
                return "ok"
            if mode == "status":
                fault = Fault(mode, int(words[3]),
                              int(words[4]) if len(words) > 4 else 0)
            elif mode in ("hang", "wrong", "drop", "drip"):
                fault = Fault(mode, None,
                              int(words[3]) if len(words) > 3 else 0)
            else:
                return "error unknown fault " + mode
            self.state.faults[path] = fault
        return "ok"
