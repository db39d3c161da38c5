#!/usr/bin/env bash
# Runs a program on the display of DISPLAY (the demos' private Xvfb) beside a small window manager,
# which gives its window a title bar and lets it maximise, saves a picture of the whole screen after
# TK_DEMO_WAIT seconds (default 8) and ends the program. The window manager ends with the display.
# Usage: tools/screenshot.sh PICTURE PROGRAM [arguments...]
set -euo pipefail
[[ $# -ge 2 ]] || { sed -n '2,5p' "${BASH_SOURCE[0]}" >&2; exit 2; }
SHOT="$1"
shift
openbox >/dev/null 2>&1 &
sleep 1
"$@" &
pid=$!
sleep "${TK_DEMO_WAIT:-8}"
import -window root "$SHOT"
kill "$pid" 2>/dev/null || true
wait "$pid" 2>/dev/null || true
