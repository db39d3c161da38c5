# Sourced: a private wine prefix on its own Xvfb display, for the Windows tests, the demo and the
# benchmarks. wine_env_start FOLDER exports WINEPREFIX, DISPLAY and TK_WINE (the wine64 loader);
# wine_env_stop ends the prefix's wine server and the display. The display is 1600x1000 unless
# TK_WINE_SCREEN gives another size (1366x768, a laptop's).
# wine_erp_start HOST_BUILD_DIR TAG builds the Linux ERP emulator in HOST_BUILD_DIR, makes a new
# folder /tmp/TAG.XXXXXX (TK_WINE_WORK) and starts a throwaway local ERP and a wine prefix in it;
# wine_erp_stop ends both and removes the folder.
TK_WINE_ENV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
. "$TK_WINE_ENV_ROOT/tools/common.sh"

wine_env_start() {
  local folder="$1"
  mkdir -p "$folder"
  TK_WINE="$(command -v /usr/lib/wine/wine64 || command -v wine64 || command -v wine || true)"
  [[ -n "$TK_WINE" ]] || { echo "wine-env: no wine64 (Debian's wine64)" >&2; return 1; }
  TK_WINESERVER="$(dirname "$TK_WINE")/wineserver"
  [[ -x "$TK_WINESERVER" ]] || TK_WINESERVER=wineserver
  export TK_WINE TK_WINESERVER
  export WINEPREFIX="$folder/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8 LANG=C.UTF-8

  # A display of our own: the first free number from 90.
  local n=90
  while [[ -e /tmp/.X11-unix/X$n || -e /tmp/.X$n-lock ]]; do n=$((n + 1)); done
  local screen="${TK_WINE_SCREEN:-1600x1000}"
  [[ "$screen" =~ ^[1-9][0-9]{2,4}x[1-9][0-9]{2,4}$ ]] || { echo "wine-env: TK_WINE_SCREEN is not WIDTHxHEIGHT" >&2; return 1; }
  Xvfb ":$n" -screen 0 "${screen}x24" -nolisten tcp >"$folder/xvfb.log" 2>&1 &
  TK_XVFB_PID=$!
  export DISPLAY=":$n"
  tk_wait_until 10 "$TK_XVFB_PID" test -e "/tmp/.X11-unix/X$n" || { echo "wine-env: Xvfb did not start (see $folder/xvfb.log)" >&2; return 1; }

  # The first start makes the prefix (some seconds); one wine server then serves every program.
  "$TK_WINE" wineboot -i >"$folder/wineboot.log" 2>&1 || { echo "wine-env: wineboot failed (see $folder/wineboot.log)" >&2; return 1; }
  # Wine hands no QT_* variable of the Unix environment to a Windows program; the prefix's own
  # environment does. Without a console window Qt writes its messages and the tests' output to the
  # debugger, which nobody reads here: they go to standard error and standard output instead.
  "$TK_WINE" reg add 'HKCU\Environment' /v QT_FORCE_STDERR_LOGGING /d 1 /f >>"$folder/wineboot.log" 2>&1 ||
    { echo "wine-env: cannot set the prefix's environment (see $folder/wineboot.log)" >&2; return 1; }
  # Keeps the server of the prefix up between programs (it answers non-zero when it tells the
  # running server so).
  "$TK_WINESERVER" -p 600 || true
}

wine_env_stop() {
  if [[ -n "${TK_WINESERVER:-}" && -n "${WINEPREFIX:-}" ]]; then
    "$TK_WINESERVER" -k 2>/dev/null || true
  fi
  if [[ -n "${TK_XVFB_PID:-}" ]]; then
    kill "$TK_XVFB_PID" 2>/dev/null || true
    wait "$TK_XVFB_PID" 2>/dev/null || true
  fi
  TK_XVFB_PID=""
}

wine_erp_start() {
  local host="$1" tag="$2"
  # The ERP emulator and the sample-data tool run on Linux, as in the plant the ERP runs elsewhere.
  "$TK_WINE_ENV_ROOT/tools/build.sh" "$host" -DCMAKE_BUILD_TYPE=Release -DTK_BUILD_TESTS=OFF -DTK_BUILD_BENCH=OFF \
    -- erp_emulator >&2 || return 1
  . "$TK_WINE_ENV_ROOT/tools/local-erp.sh"
  TK_WINE_WORK="$(mktemp -d "/tmp/$tag.XXXXXX")"
  export TK_WINE_WORK
  local_erp_start "$TK_WINE_WORK" auto "$host/tools/emulator/erp_emulator" 0 || return 1
  wine_env_start "$TK_WINE_WORK/wine"
}

wine_erp_stop() {
  wine_env_stop
  if [[ -n "${TK_WINE_WORK:-}" ]]; then
    local_erp_stop "$TK_WINE_WORK"
    rm -rf "$TK_WINE_WORK"
  fi
  TK_WINE_WORK=""
}
