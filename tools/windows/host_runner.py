#!/usr/bin/env python3
"""Runs Linux programs for the Windows tests under wine, which can start a Unix program but can
neither wait for it, read its exit code reliably nor stop it.

Usage: host_runner.py PROGRAM...   (the absolute paths of the only programs it will run)

It listens on 127.0.0.1 on a free port and prints the port on its first line of standard output
and a random token on its second; every request must carry that token, since any local user can
reach the port. Each connection takes one JSON request per line and gets one JSON answer per line:
  {"token": T, "run": [program, args...], "timeout_ms": N}
      -> {"exit": code, "stdout": b64, "stderr": b64}; "exit" is null with an "error" when the
         program was killed after N ms or ended by a signal
  {"token": T, "start": [program, args...]}
      -> {"id": n, "line": b64 of its first line of standard output}; its standard error is
         discarded, and the program is stopped when it ends or prints no line within 10 s
  {"token": T, "stop": n}   (n started on the same connection)
      -> {"exit": code} after SIGTERM and, 5 s later, SIGKILL (a negative code: the signal)
Anything else gets {"error": text}. Programs run from an argument list, never through a shell;
arguments that are paths on wine's drives (Z:\\tmp\\x, C:/users/...) become the Unix paths behind
$WINEPREFIX/dosdevices. What a connection started is stopped when it closes, and everything when the
runner gets SIGTERM, SIGINT or SIGHUP.
"""
import base64
import hmac
import json
import os
import re
import secrets
import select
import signal
import socketserver
import subprocess
import sys
import threading
import time

FIRST_LINE_SECONDS = 10
STOP_SECONDS = 5
DRIVE_PATH = re.compile(r"([A-Za-z]):[\\/](.*)", re.S)

allowed = set()
token = secrets.token_hex(16)
running = set()  # every started program, to stop them all when the runner ends
running_lock = threading.Lock()


class Refused(Exception):
    pass


def b64(data):
    return base64.b64encode(data).decode("ascii")


def unix_argument(arg):
    m = DRIVE_PATH.fullmatch(arg)
    if not m:
        return arg
    drive = os.path.join(os.environ.get("WINEPREFIX", ""), "dosdevices", m.group(1).lower() + ":")
    if not os.environ.get("WINEPREFIX") or not os.path.exists(drive):
        raise Refused("no wine drive for " + arg)
    return os.path.join(os.path.realpath(drive), m.group(2).replace("\\", "/"))


def command(request, key):
    argv = request.get(key)
    if not isinstance(argv, list) or not argv or not all(isinstance(a, str) for a in argv):
        raise Refused(key + " needs a list of strings")
    if argv[0] not in allowed:
        raise Refused("not allowed: " + argv[0])
    return [argv[0]] + [unix_argument(a) for a in argv[1:]]


def stop(process):
    # Each program leads a process group of its own, so its children (a script's tools) go too.
    for sig, wait in ((signal.SIGTERM, STOP_SECONDS), (signal.SIGKILL, None)):
        if process.poll() is not None:  # its number may be another program's by now
            return process.returncode
        try:
            os.killpg(process.pid, sig)
        except ProcessLookupError:
            pass
        try:
            return process.wait(wait)
        except subprocess.TimeoutExpired:
            pass


def run(request):
    argv = command(request, "run")
    timeout_ms = request.get("timeout_ms")
    if not isinstance(timeout_ms, int) or timeout_ms <= 0:
        raise Refused("run needs a positive timeout_ms")
    process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               start_new_session=True)
    try:
        out, err = process.communicate(timeout=timeout_ms / 1000)
        error = "ended by signal %d" % -process.returncode if process.returncode < 0 else None
    except subprocess.TimeoutExpired:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        out, err = process.communicate()
        error = "did not end within %d ms" % timeout_ms
    answer = {"exit": None if error else process.returncode, "stdout": b64(out), "stderr": b64(err)}
    if error:
        answer["error"] = error
    return answer


def first_line(process):
    fd = process.stdout.fileno()
    data = b""
    deadline = time.monotonic() + FIRST_LINE_SECONDS
    while b"\n" not in data:
        ready, _, _ = select.select([fd], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            raise Refused("printed no line within %d s: %r" % (FIRST_LINE_SECONDS, data.decode(errors="replace")))
        chunk = os.read(fd, 4096)
        if not chunk:
            raise Refused("ended before its first line: %r" % data.decode(errors="replace"))
        data += chunk
    return data.split(b"\n", 1)[0]


def drain(stream):
    # An unread pipe would fill up and stall the program.
    while stream.read(65536):
        pass


class Connection(socketserver.StreamRequestHandler):
    def handle(self):
        self.started = {}
        try:
            for line in self.rfile:
                try:
                    request = json.loads(line)
                    if not isinstance(request, dict) or not hmac.compare_digest(
                            str(request.get("token")).encode(), token.encode()):
                        self.answer({"error": "wrong token"})
                        return
                    self.answer(self.serve(request))
                except (Refused, ValueError, OSError) as e:
                    self.answer({"error": str(e)})
        finally:
            for process in self.started.values():
                self.forget(process)

    def answer(self, answer):
        self.wfile.write(json.dumps(answer).encode() + b"\n")

    def serve(self, request):
        if "run" in request:
            return run(request)
        if "start" in request:
            return self.start(request)
        if "stop" in request:
            process = self.started.pop(request["stop"], None) if isinstance(request["stop"], int) else None
            if process is None:
                raise Refused("no such program started here: %r" % request["stop"])
            return {"exit": self.forget(process)}
        raise Refused("unknown request")

    def start(self, request):
        process = subprocess.Popen(command(request, "start"), stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
        with running_lock:
            running.add(process)
        try:
            line = first_line(process)
        except BaseException:
            self.forget(process)
            raise
        threading.Thread(target=drain, args=(process.stdout,), daemon=True).start()
        self.started[process.pid] = process
        return {"id": process.pid, "line": b64(line)}

    @staticmethod
    def forget(process):
        code = stop(process)
        with running_lock:
            running.discard(process)
        return code


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def main():
    if len(sys.argv) < 2 or not all(os.path.isabs(p) and os.access(p, os.X_OK) for p in sys.argv[1:]):
        sys.exit("usage: host_runner.py PROGRAM... (absolute paths of executable programs)")
    allowed.update(sys.argv[1:])
    for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
        signal.signal(sig, lambda *_: sys.exit(0))
    with Server(("127.0.0.1", 0), Connection) as server:
        print(server.server_address[1])
        print(token, flush=True)
        try:
            server.serve_forever()
        finally:
            with running_lock:
                left = list(running)
            for process in left:
                stop(process)


if __name__ == "__main__":
    main()
