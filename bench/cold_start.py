#!/usr/bin/env python3
"""Cold start: the program until its first page (the catalogue and the first tube's usage history) is
painted, against a bare Qt window that connects with the same driver and selects the catalogue.

Both are started as separate processes, alternately, RUNS times each after one warm-up start each
(the program's first start writes out its client library); each prints "ready" when painted and is
then ended. Prints the medians and their ratio. Needs the local ERP (TK_TEST_ERP_PORT, ERP_PASSWORD).

Usage: cold_start.py PROGRAM FLOOR [RUNS]
Windows builds run under wine: TK_COLD_START_RUNNER names the wine loader and TK_COLD_START_CONFIG
the configuration folder the programs see there (in the wine prefix); the prefix must exist.
"""

import os
import signal
import statistics
import subprocess
import sys
import tempfile
import time


def start_to_ready(command, env):
    began = time.perf_counter()
    runner = os.environ.get("TK_COLD_START_RUNNER")
    process = subprocess.Popen(([runner] if runner else []) + [command], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    line = process.stdout.readline()
    elapsed = time.perf_counter() - began
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
    if line.strip() != b"ready":
        raise SystemExit("%s did not get ready (exit %s)" % (command, process.returncode))
    return elapsed * 1000


def main():
    program, floor = sys.argv[1], sys.argv[2]
    runs = int(sys.argv[3]) if len(sys.argv) > 3 else 7
    port = os.environ["TK_TEST_ERP_PORT"]
    password = os.environ.get("ERP_PASSWORD", "58`58`5`")
    with tempfile.TemporaryDirectory() as home:
        config = os.environ.get("TK_COLD_START_CONFIG") or os.path.join(home, "澜禾纺材集团", "筒芯管家")
        os.makedirs(config, exist_ok=True)
        with open(os.path.join(config, "settings.ini"), "w", encoding="utf-8") as f:
            f.write("[General]\nErpDbPort=%s\nSoftwareLibPort=%s\nSoftwareLibPassword=\"%s\"\n" % (port, port, password))
        env = dict(os.environ, XDG_DATA_HOME=home)
        env.setdefault("QT_QPA_PLATFORM", "offscreen")
        env.setdefault("XDG_RUNTIME_DIR", home)
        start_to_ready(program, env)
        start_to_ready(floor, env)
        times = {program: [], floor: []}
        for _ in range(runs):
            for command in (program, floor):
                times[command].append(start_to_ready(command, env))
    p, b = statistics.median(times[program]), statistics.median(times[floor])
    print("cold start to the first page on screen, medians of %d alternating runs:" % runs)
    print("  program %-60s %7.1f ms  (%s)" % (os.path.basename(program), p, " ".join("%.0f" % t for t in times[program])))
    print("  floor   %-60s %7.1f ms  (%s)" % (os.path.basename(floor), b, " ".join("%.0f" % t for t in times[floor])))
    print("  program / floor: %.2fx" % (p / b))


if __name__ == "__main__":
    main()
