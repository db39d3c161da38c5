#!/usr/bin/env bash
# Installs what is missing, builds, starts the local ERP with its sample data and the ERP endpoint
# emulator on the program's default ports, and runs the program against them. Without a display the
# program runs under Xvfb and a screenshot of its window is saved (the path is printed).
# Extra arguments go to the program (e.g. --admin).
# --windows (first argument) runs the Windows program (tube_keeper.exe, cross-built with
# tools/windows/) under wine in a prefix of the demo's own instead, against the same ERP; without a
# display its screenshot is saved as screenshot-windows.png.
# TK_DEMO_DPI=144 (120, ...) shows the program as a Windows desktop set to 150 % (125 %) does: Qt's
# scale factor on Linux, wine's LogPixels setting for the Windows program; without a display the
# pictures then carry the suffix -144dpi (screenshot-144dpi.png, chart-144dpi.png, ...), beside the others.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
WINDOWS=0
if [[ "${1:-}" == --windows ]]; then
  WINDOWS=1
  shift
fi
# Absolute: the program is started from the demo folder (TK_DEMO_BUILD_DIR may be given relative).
BUILD_DIR="$(realpath -m "${TK_DEMO_BUILD_DIR:-$ROOT/build-demo}")"
DEMO="$ROOT/.demo"
DPI="${TK_DEMO_DPI:-96}"
[[ "$DPI" =~ ^[1-9][0-9]{1,2}$ ]] || { echo "demo: TK_DEMO_DPI must be a number of dots per inch (96, 120, 144)" >&2; exit 1; }
SUFFIX=""
[[ "$DPI" == 96 ]] || SUFFIX="-${DPI}dpi"

"$ROOT/tools/install-deps.sh"
CMAKE_ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTK_BUILD_TESTS=OFF -DTK_BUILD_BENCH=OFF)
# A demo build has a fixed stamp, older than any real one; TK_DEMO_STAMP gives it another (a "newer"
# build to publish). The signature below names the same stamp.
CMAKE_ARGS+=("-DTK_BUILD_STAMP=${TK_DEMO_STAMP:-2023-04-08 09:46:56}")
"$ROOT/tools/build.sh" "$BUILD_DIR" "${CMAKE_ARGS[@]}"

# The demo's own signing key, made at the first run and kept in .demo/keys (never in the repository):
# the build trusts its public half and the program file is signed with the secret half, so an
# administrator can publish it and other demo installations accept it.
KEYS="$DEMO/keys"
if [[ ! -f "$KEYS/update.pub" ]]; then
  mkdir -p "$KEYS"
  "$BUILD_DIR/tools/sign-build/sign_build" keygen "$KEYS/update.pub" "$KEYS/update.key"
fi
"$ROOT/tools/build.sh" "$BUILD_DIR" "${CMAKE_ARGS[@]}" "-DTK_UPDATE_PUBLIC_KEY=$(tr -d '[:space:]' <"$KEYS/update.pub")"
"$BUILD_DIR/tools/sign-build/sign_build" sign "$KEYS/update.key" "$BUILD_DIR/bin/tube_keeper"

. "$ROOT/tools/local-erp.sh"
mkdir -p "$DEMO"
local_erp_stop "$DEMO" >/dev/null 2>&1 || true
# Every demo starts from the sample data as the schema files have it now; TK_DEMO_KEEP_DATA=1 keeps
# the data of the last demo instead.
[[ "${TK_DEMO_KEEP_DATA:-0}" == 1 ]] || rm -rf "$DEMO/db"
cleanup() { local_erp_stop "$DEMO"; }
trap cleanup EXIT
# The program's defaults: ERP database on 33066, HTTP endpoint on 8082.
local_erp_start "$DEMO" "${TK_DEMO_DB_PORT:-33066}" "$BUILD_DIR/tools/emulator/erp_emulator" "${TK_DEMO_HTTP_PORT:-8082}"

# The demo keeps its own configuration directory, so a real installation's settings stay untouched.
export XDG_DATA_HOME="$DEMO/home"
CONFIG_DIR="$XDG_DATA_HOME/澜禾纺材集团/筒芯管家"
if ((WINDOWS)); then
  # The Windows program, signed with the demo's key as a Windows build of the same stamp.
  TOOLCHAIN="$("$ROOT/tools/windows/build-toolchain.sh" | tail -n 1)"
  WINDOWS_BUILD_DIR="$(realpath -m "${TK_DEMO_WINDOWS_BUILD_DIR:-$ROOT/build-demo-windows}")"
  cmake -S "$ROOT" -B "$WINDOWS_BUILD_DIR" -G Ninja "${CMAKE_ARGS[@]}" \
    "-DTK_UPDATE_PUBLIC_KEY=$(tr -d '[:space:]' <"$KEYS/update.pub")" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/tools/windows/tube_keeper.cmake" -DTK_WINDOWS_TOOLCHAIN="$TOOLCHAIN" >/dev/null
  cmake --build "$WINDOWS_BUILD_DIR" -j "$(nproc)" --target tube_keeper
  PROGRAM="$WINDOWS_BUILD_DIR/bin/tube_keeper.exe"
  "$BUILD_DIR/tools/sign-build/sign_build" sign "$KEYS/update.key" "$PROGRAM" "${TK_DEMO_STAMP:-2023-04-08 09:46:56}" \
    windows-x86_64
  . "$ROOT/tools/windows/wine-env.sh"
  if [[ -n "${DISPLAY:-}" && "${TK_DEMO_XVFB:-0}" != 1 ]]; then
    KEEP_DISPLAY="$DISPLAY"
  fi
  wine_env_stop_demo() { wine_env_stop; local_erp_stop "$DEMO"; }
  trap wine_env_stop_demo EXIT
  wine_env_start "$DEMO/wine"
  # Windows' display scale, as the desktop's settings write it (wine reads it at a program's start).
  "$TK_WINE" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$DPI" /f >/dev/null 2>&1 ||
    { echo "demo: cannot set wine's LogPixels" >&2; exit 1; }
  [[ -z "${KEEP_DISPLAY:-}" ]] || export DISPLAY="$KEEP_DISPLAY"
  CONFIG_DIR="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/澜禾纺材集团/筒芯管家"
fi
mkdir -p "$CONFIG_DIR"
cat >"$CONFIG_DIR/settings.ini" <<INI
[General]
ErpDbPort=$ERP_PORT
ErpHttpPort=$EMULATOR_PORT
SoftwareLibHost=127.0.0.1
SoftwareLibPort=$ERP_PORT
SoftwareLibPassword="${ERP_PASSWORD:-58\`58\`5\`}"
INI
chmod 600 "$CONFIG_DIR/settings.ini"
echo "demo: settings in $CONFIG_DIR/settings.ini"

# Qt scales by the same factor as Windows does at that setting (a font of 16 pixels is 24 at 144).
((WINDOWS)) || [[ "$DPI" == 96 ]] || export QT_SCALE_FACTOR="$(awk "BEGIN { print $DPI / 96 }")"

cd "$DEMO"
if ((WINDOWS)); then
  if [[ -n "${KEEP_DISPLAY:-}" ]]; then
    "$TK_WINE" "$PROGRAM" "$@"
  else
    SHOT="$DEMO/screenshot-windows$SUFFIX.png"
    openbox >/dev/null 2>&1 &
    "$TK_WINE" "$PROGRAM" "$@" &
    pid=$!
    sleep "${TK_DEMO_WAIT:-20}"
    import -window root "$SHOT"
    kill $pid 2>/dev/null; wait $pid 2>/dev/null || true
    echo "demo: screenshot of the Windows program under wine saved to $SHOT"
  fi
elif [[ -n "${DISPLAY:-}" && "${TK_DEMO_XVFB:-0}" != 1 ]]; then
  STARTED="$DEMO/.started"
  touch "$STARTED"
  "$BUILD_DIR/bin/tube_keeper" "$@"
  # After 升级 the program ends and its upgrade helper (written afresh into the user's upgrade
  # folder) starts the new build from the same file: the demo's ERP stays up while that build runs.
  UPGRADE_DIR="${XDG_RUNTIME_DIR:+$XDG_RUNTIME_DIR/tube_keeper}"
  [[ -n "$UPGRADE_DIR" ]] || UPGRADE_DIR="${TMPDIR:-/tmp}/tube_keeper-$(id -u)"
  if [[ "$UPGRADE_DIR/copy_and_run" -nt "$STARTED" ]]; then
    echo "demo: upgrading; the ERP stays up while the new build runs"
    for _ in $(seq 1 200); do pgrep -f "^$BUILD_DIR/bin/tube_keeper" >/dev/null && break; sleep 0.1; done
    while pgrep -f "^$BUILD_DIR/bin/tube_keeper" >/dev/null; do sleep 1; done
  fi
else
  SHOT="$DEMO/screenshot$SUFFIX.png"
  export TK_DEMO_SHOT="$SHOT" TK_DEMO_SHOTS_BIN="$BUILD_DIR/tools/demo-shots/demo_shots" TK_DEMO_SUFFIX="$SUFFIX"
  # A small window manager gives the window its title bar (the caption) and lets it maximise.
  # After the main window, a separate demo program (never shipped) shows the usage chart page, a
  # message box and the save dialog and saves them beside the screenshot.
  xvfb-run -a -s "-screen 0 1366x768x24" bash -c '
    openbox >/dev/null 2>&1 &
    sleep 1
    "$0" "$@" & pid=$!
    sleep "${TK_DEMO_WAIT:-8}"
    import -window root "$TK_DEMO_SHOT"
    kill $pid 2>/dev/null; wait $pid 2>/dev/null || true
    "$TK_DEMO_SHOTS_BIN" "$(dirname "$TK_DEMO_SHOT")" "$TK_DEMO_SUFFIX" || echo "demo: the pictures of the chart and the dialogs failed" >&2' \
    "$BUILD_DIR/bin/tube_keeper" "$@"
  echo "demo: no display; screenshot of the main window saved to $SHOT"
  echo "demo: the usage chart page, a message box and the save dialog in $DEMO/chart$SUFFIX.png, message_box$SUFFIX.png, save_dialog$SUFFIX.png"
fi
