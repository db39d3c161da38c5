#!/usr/bin/env python3
"""The Windows tests' host runner runs what it was given and nothing else: never a bare interpreter
or database client, an interpreter only with its scripts, a repository tool only with the commands
the tests use, and no other path to an allowed file (../, a symbolic link)."""

import json
import os
import socket
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RUNNER = os.path.join(ROOT, "tools", "windows", "host_runner.py")
sys.path.insert(0, os.path.dirname(RUNNER))
import host_runner  # noqa: E402

PYTHON = "/usr/bin/python3"  # the interpreter tools/windows/run-tests.sh names


def write(path, text, mode):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)
    return path


class AllowListTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.addCleanup(self.tmp.cleanup)
        d = os.path.realpath(self.tmp.name)
        self.dir = d
        # A repository of its own, with the tool and the script the runner knows by name.
        self.root = os.path.join(d, "repo")
        self.erp = write(os.path.join(self.root, "tools/erp/erp.sh"), "#!/bin/sh\necho erp \"$@\"\n", 0o755)
        self.workbook = write(os.path.join(self.root, "tests/model/read_workbook.py"), "print('wb')\n", 0o644)
        self.program = write(os.path.join(d, "bin/emulator"), "#!/bin/sh\necho ok\n", 0o755)
        self.script = write(os.path.join(d, "scripts/tool.py"), "print('tool')\n", 0o644)
        self.other = write(os.path.join(d, "scripts/other.py"), "print('other')\n", 0o644)
        self.allowed = host_runner.AllowList([self.erp, self.program, PYTHON], [(PYTHON, self.script)],
                                             root=self.root)

    def link(self, name, target):
        path = os.path.join(self.dir, name)
        os.symlink(target, path)
        return path

    def refused(self, argv):
        with self.assertRaises(host_runner.Refused, msg=repr(argv)):
            self.allowed.check(argv)

    def test_refused(self):
        up = lambda path: os.path.join(os.path.dirname(path), "..", os.path.basename(os.path.dirname(path)),
                                       os.path.basename(path))
        cases = {
            "bare interpreter": [PYTHON],
            "interpreter with code": [PYTHON, "-c", "import os; os.system('id')"],
            "interpreter with a module": [PYTHON, "-m", "http.server"],
            "interpreter with another script": [PYTHON, self.other],
            "interpreter with an option before its script": [PYTHON, "-i", self.script],
            "script through ../": [PYTHON, up(self.script)],
            "interpreter through ../": [up(PYTHON), self.script],
            "script through a link": [PYTHON, self.link("tool-link.py", self.script)],
            "interpreter through a link": [self.link("py", PYTHON), self.script],
            "program through ../": [up(self.program)],
            "program through ./": [os.path.join(os.path.dirname(self.program), ".", "emulator")],
            "program through a link": [self.link("emu", self.program)],
            "program through a doubled slash": ["/" + self.program],
            "another program": ["/bin/sh", "-c", "id"],
            "a script as program": [self.script],
            "the tool's database client": [self.erp, "sql", self.dir, "-e", "system id"],
            "the tool's server start": [self.erp, "start", self.dir, "auto"],
            "the tool without a command": [self.erp],
        }
        for name, argv in cases.items():
            with self.subTest(name):
                self.refused(argv)

    def test_allowed(self):
        real_python = os.path.realpath(PYTHON)
        cases = {
            "interpreter and its script": ([PYTHON, self.script, "a b"], [real_python, self.script, "a b"]),
            "the repository's script of the interpreter": ([PYTHON, self.workbook, "Z:\\x.xlsx"],
                                                           [real_python, self.workbook, "Z:\\x.xlsx"]),
            "by their real paths": ([real_python, self.script], [real_python, self.script]),
            "program with any arguments": ([self.program, "--port", "0"], [self.program, "--port", "0"]),
            "the tool's command the tests use": ([self.erp, "load", "/tmp/db"], [self.erp, "load", "/tmp/db"]),
        }
        for name, (argv, run) in cases.items():
            with self.subTest(name):
                self.assertEqual(self.allowed.check(argv), run)

    def test_refused_at_start(self):
        perl = write(os.path.join(self.dir, "bin/perl"), "#!/bin/sh\n", 0o755)
        client = write(os.path.join(self.dir, "bin/mariadb"), "#!/bin/sh\n", 0o755)
        shared = write(os.path.join(self.dir, "bin/shared"), "#!/bin/sh\n", 0o757)
        bash_link = self.link("innocent", "/bin/bash")
        cases = {
            "a bare interpreter without scripts": ([perl], []),
            "a database client": ([client], []),
            "a link to a shell": ([bash_link], []),
            "a program everybody may change": ([shared], []),
            "a relative path": (["bin/emulator"], []),
            "a path with ../": ([os.path.join(self.dir, "bin", "..", "bin", "emulator")], []),
            "a missing program": ([os.path.join(self.dir, "bin/missing")], []),
            "a pair without an interpreter": ([], [(self.program, self.script)]),
            "a pair with a missing script": ([], [(PYTHON, os.path.join(self.dir, "scripts/missing.py"))]),
        }
        for name, (programs, pairs) in cases.items():
            with self.subTest(name):
                with self.assertRaises(ValueError):
                    host_runner.AllowList(programs, pairs, root=self.root)

    # The runner as tools/windows/run-tests.sh starts it (the tool, a program, Debian's python3),
    # asked over its socket.
    def test_runner_refuses_over_its_socket(self):
        erp = os.path.join(ROOT, "tools", "erp", "erp.sh")
        runner = subprocess.Popen([sys.executable, RUNNER, erp, self.program, PYTHON], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(runner.stdout.close)
        self.addCleanup(runner.wait)
        self.addCleanup(runner.terminate)
        port = int(runner.stdout.readline())
        token = runner.stdout.readline().strip()
        with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
            stream = s.makefile("rw")

            def ask(argv):
                stream.write(json.dumps({"token": token, "run": argv, "timeout_ms": 20000}) + "\n")
                stream.flush()
                return json.loads(stream.readline())

            self.assertIn("runs only its scripts", ask([PYTHON, "-c", "print(1)"]).get("error", ""))
            self.assertIn("not allowed", ask(["/bin/sh", "-c", "id"]).get("error", ""))
            self.assertIn("runs only load", ask([erp, "sql", self.dir, "-e", "system id"]).get("error", ""))
            answer = ask([self.program])
            self.assertEqual(answer.get("exit"), 0, answer)


if __name__ == "__main__":
    unittest.main()
