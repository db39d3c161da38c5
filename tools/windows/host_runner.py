#!/usr/bin/env python3
"""Runs Linux programs for the Windows tests under wine, which can start a Unix program but can
neither wait for it, read its exit code reliably nor stop it.

Usage: host_runner.py ENTRY...   (what it will run, and nothing else)
  PROGRAM                        a program, or a script run by its own #! line, by its absolute path
  --pair INTERPRETER SCRIPT      the script run by that interpreter: [INTERPRETER, SCRIPT, args...]
An interpreter or a database client is never run bare (a request could hand it any code or
statement, and the runner may run as root): named alone it stands for its pairs with the
repository's scripts the tests run with it (SCRIPTS_OF below), and another one stops the start.
A repository tool with commands of its own runs only the commands the tests use (COMMANDS_OF).
A request names a program or script by the path it was given here or by that path's real path,
exactly: another path to the same file (../, a symbolic link) is refused; the file run is the one
found when the runner started. A file that everybody may write is refused at the start.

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
ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Programs that run whatever code or statements their arguments hold (by the name of the file).
INTERPRETER = re.compile(r"(python|pypy|perl|ruby|php|node|nodejs|lua|tclsh|wish|awk|gawk|mawk|sed|bash|sh|dash|"
                         r"zsh|ksh|csh|tcsh|fish|busybox|env|sudo|su|xargs|nice|nohup|timeout|setsid|wine|wine64|"
                         r"mysql|mariadb|psql|sqlite3)[0-9.]*(-[a-z0-9.]+)?", re.I)
# The repository's scripts that the tests run with an interpreter named alone (by its file name).
SCRIPTS_OF = {"python": ["tests/model/read_workbook.py"]}
# Repository tools with commands of their own: the only commands the tests ask for. (erp.sh's "sql"
# runs the database client, whose "system" command runs anything.)
COMMANDS_OF = {"tools/erp/erp.sh": {"load"}}

allowed = None  # the AllowList of this runner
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


class AllowList:
    """What the runner runs: programs (with any arguments, or only some commands for the repository's
    tools in COMMANDS_OF) and interpreter-and-script pairs (with any arguments after the script)."""

    def __init__(self, programs=(), pairs=(), root=ROOT):
        self.root = os.path.realpath(root)
        self.programs = {}  # a name a request may use -> the file run
        self.pairs = {}  # (interpreter name, script name) -> [interpreter file, script file]
        for program in programs:
            if not self.is_interpreter(program):
                real = self.checked(program, executable=True)
                for name in {program, real}:
                    self.programs[name] = real
                continue
            scripts = self.scripts_of(program)
            if not scripts:
                raise ValueError("an interpreter or client is never run bare: " + program)
            for script in scripts:
                self.add_pair(program, script)
        for interpreter, script in pairs:
            if not self.is_interpreter(interpreter):
                raise ValueError("not an interpreter: " + interpreter)
            self.add_pair(interpreter, script)

    @staticmethod
    def is_interpreter(path):
        return any(INTERPRETER.fullmatch(os.path.basename(p)) for p in (path, os.path.realpath(path)))

    def scripts_of(self, interpreter):
        name = re.match(r"[a-z]*", os.path.basename(interpreter)).group(0)
        return [os.path.join(self.root, script) for script in SCRIPTS_OF.get(name, [])]

    @staticmethod
    def checked(path, executable):
        """The real path of a file that may be run: named by a plain absolute path, not changeable by all."""
        if not os.path.isabs(path) or os.path.normpath(path) != path:
            raise ValueError("not an absolute path without ./ and ../: " + path)
        real = os.path.realpath(path)
        if not os.path.isfile(real) or not os.access(real, os.X_OK if executable else os.R_OK):
            raise ValueError(("no executable file: " if executable else "no readable file: ") + path)
        if os.stat(real).st_mode & 0o002:
            raise ValueError("everybody may change it: " + path)
        return real

    def add_pair(self, interpreter, script):
        files = [self.checked(interpreter, executable=True), self.checked(script, executable=False)]
        for interpreter_name in {interpreter, files[0]}:
            for script_name in {script, files[1]}:
                self.pairs[(interpreter_name, script_name)] = files

    def commands(self, program_file):
        for tool, commands in COMMANDS_OF.items():
            if program_file == os.path.realpath(os.path.join(self.root, tool)):
                return commands
        return None

    def check(self, argv):
        """The command line to run for a request's argv, with the files the runner found; else Refused."""
        if argv[0] in self.programs:
            program = self.programs[argv[0]]
            commands = self.commands(program)
            if commands is not None and (len(argv) < 2 or argv[1] not in commands):
                raise Refused("%s runs only %s here" % (argv[0], ", ".join(sorted(commands))))
            return [program] + argv[1:]
        if len(argv) >= 2 and (argv[0], argv[1]) in self.pairs:
            return self.pairs[(argv[0], argv[1])] + argv[2:]
        if any(interpreter == argv[0] for interpreter, _ in self.pairs):
            raise Refused("%s runs only its scripts here, not %r" % (argv[0], argv[1:2]))
        raise Refused("not allowed: " + argv[0])


def command(request, key):
    argv = request.get(key)
    if not isinstance(argv, list) or not argv or not all(isinstance(a, str) for a in argv):
        raise Refused(key + " needs a list of strings")
    argv = allowed.check(argv)
    return argv[:1] + [unix_argument(a) for a in argv[1:]]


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


def parse_arguments(args):
    programs, pairs = [], []
    rest = list(args)
    while rest:
        arg = rest.pop(0)
        if arg == "--pair":
            if len(rest) < 2:
                raise ValueError("--pair needs an interpreter and a script")
            pairs.append((rest.pop(0), rest.pop(0)))
        else:
            programs.append(arg)
    if not programs and not pairs:
        raise ValueError("nothing to run")
    return AllowList(programs, pairs)


def main():
    global allowed
    try:
        allowed = parse_arguments(sys.argv[1:])
    except ValueError as e:
        sys.exit("host_runner.py: %s\nusage: host_runner.py [PROGRAM | --pair INTERPRETER SCRIPT]..." % e)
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
