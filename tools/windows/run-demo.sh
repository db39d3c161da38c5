#!/usr/bin/env bash
# The demo's Windows program: tube_keeper.exe, cross-built (tools/windows/build.sh) with the demo's
# stamp and key and signed as a Windows build, run under wine in a prefix of the demo's own against
# the same local ERP as tools/run-demo.sh (whose Linux build gives the signer and the emulator).
# Without a display (or with TK_DEMO_XVFB=1) it runs on the prefix's Xvfb and a screenshot is saved
# after TK_DEMO_WAIT seconds (default 20) as .demo/screenshot-windows.png (with TK_DEMO_DPI's suffix;
# TK_WINE_SCREEN=1366x768 gives a laptop's screen). Extra arguments go to the
# program. Environment as tools/run-demo.sh, and TK_DEMO_WINDOWS_BUILD_DIR (default build-demo-windows).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
. "$ROOT/tools/demo-env.sh"
. "$ROOT/tools/windows/wine-env.sh"

demo_build
WINDOWS_BUILD_DIR="$(realpath -m "${TK_DEMO_WINDOWS_BUILD_DIR:-$ROOT/build-demo-windows}")"
"$ROOT/tools/windows/build.sh" "$WINDOWS_BUILD_DIR" "${DEMO_CMAKE_ARGS[@]}" -- tube_keeper
PROGRAM="$WINDOWS_BUILD_DIR/bin/tube_keeper.exe"
"$SIGN_BUILD" sign "$DEMO_KEYS/update.key" "$PROGRAM" "$DEMO_STAMP" windows-x86_64

demo_erp_start
if [[ -n "${DISPLAY:-}" && "${TK_DEMO_XVFB:-0}" != 1 ]]; then
  KEEP_DISPLAY="$DISPLAY"
fi
trap 'wine_env_stop; local_erp_stop "$DEMO"' EXIT
wine_env_start "$DEMO/wine"
# Windows' display scale, as the desktop's settings write it (wine reads it at a program's start).
"$TK_WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$DEMO_DPI" /f >/dev/null 2>&1 ||
  { echo "demo: cannot set wine's LogPixels" >&2; exit 1; }
[[ -z "${KEEP_DISPLAY:-}" ]] || export DISPLAY="$KEEP_DISPLAY"
demo_settings "$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/澜禾纺材集团/筒芯管家"

cd "$DEMO"
if [[ -n "${KEEP_DISPLAY:-}" ]]; then
  "$TK_WINE" "$PROGRAM" "$@"
else
  SHOT="$DEMO/screenshot-windows$DEMO_SUFFIX.png"
  TK_DEMO_WAIT="${TK_DEMO_WAIT:-20}" "$ROOT/tools/screenshot.sh" "$SHOT" "$TK_WINE" "$PROGRAM" "$@"
  echo "demo: screenshot of the Windows program under wine saved to $SHOT"
fi
