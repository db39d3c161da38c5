#!/usr/bin/env bash
# Installs what is missing, builds, starts the local ERP with its sample data and the ERP endpoint
# emulator on the program's default ports (tools/demo-env.sh), and runs the program against them.
# Without a display the program runs under Xvfb: a screenshot of its window is saved, and a small
# demo program (tools/demo-shots/) saves the usage chart page, a message box and the save dialog
# beside it (the paths are printed). Extra arguments go to the program (e.g. --admin).
# TK_DEMO_XVFB=1 uses Xvfb even with a display. --windows (first argument): tools/windows/run-demo.sh.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [[ "${1:-}" == --windows ]]; then
  shift
  exec "$ROOT/tools/windows/run-demo.sh" "$@"
fi
. "$ROOT/tools/demo-env.sh"

demo_build
demo_erp_start
export XDG_DATA_HOME="$DEMO/home"
demo_settings "$XDG_DATA_HOME/澜禾纺材集团/筒芯管家"
PROGRAM="$DEMO_BUILD_DIR/bin/tube_keeper"
# Qt scales by the same factor as Windows does at that setting (a font of 16 pixels is 24 at 144).
[[ "$DEMO_DPI" == 96 ]] || export QT_SCALE_FACTOR="$(awk "BEGIN { print $DEMO_DPI / 96 }")"

cd "$DEMO"
if [[ -n "${DISPLAY:-}" && "${TK_DEMO_XVFB:-0}" != 1 ]]; then
  STARTED="$DEMO/.started"
  touch "$STARTED"
  "$PROGRAM" "$@"
  # After 升级 the program ends and its upgrade helper (written afresh into the user's upgrade
  # folder) starts the new build from the same file: the demo's ERP stays up while that build runs.
  UPGRADE_DIR="${XDG_RUNTIME_DIR:+$XDG_RUNTIME_DIR/tube_keeper}"
  [[ -n "$UPGRADE_DIR" ]] || UPGRADE_DIR="${TMPDIR:-/tmp}/tube_keeper-$(id -u)"
  if [[ "$UPGRADE_DIR/copy_and_run" -nt "$STARTED" ]]; then
    echo "demo: upgrading; the ERP stays up while the new build runs"
    tk_wait_until 20 "" pgrep -f "^$PROGRAM" >/dev/null || true
    while pgrep -f "^$PROGRAM" >/dev/null; do sleep 1; done
  fi
else
  export TK_DEMO_SHOT="$DEMO/screenshot$DEMO_SUFFIX.png" TK_DEMO_SUFFIX="$DEMO_SUFFIX"
  export TK_DEMO_SHOTS_BIN="$DEMO_BUILD_DIR/tools/demo-shots/demo_shots"
  xvfb-run -a -s "-screen 0 1366x768x24" bash -c '
    "$0" "$@" || exit 1
    "$TK_DEMO_SHOTS_BIN" "$(dirname "$TK_DEMO_SHOT")" "$TK_DEMO_SUFFIX" || echo "demo: the pictures of the chart and the dialogs failed" >&2' \
    "$ROOT/tools/screenshot.sh" "$TK_DEMO_SHOT" "$PROGRAM" "$@"
  echo "demo: no display; screenshot of the main window saved to $TK_DEMO_SHOT"
  echo "demo: the usage chart page, a message box and the save dialog in $DEMO/chart$DEMO_SUFFIX.png," \
    "message_box$DEMO_SUFFIX.png, save_dialog$DEMO_SUFFIX.png"
fi
