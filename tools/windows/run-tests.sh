#!/usr/bin/env bash
# The Windows tests: the program's tests of the areas where Windows differs (platform, configuration
# folder, log, the client library, the main window's roads, single instance, upgrade) and of the
# process sheet (its update byte-exact at the emulator), cross-built for Windows and run under wine
# on Xvfb, in a private wine prefix, against a throwaway local ERP (this machine's MariaDB and the
# ERP emulator) on 127.0.0.1, as tools/run-tests.sh does for the Linux build. The Windows programs
# of bench/windows.sh are built too (not run), so that it cannot stop building unseen.
# Usage: tools/windows/run-tests.sh [ctest arguments...]
# Environment: TK_WINDOWS_BUILD_DIR (default build-windows-tests), TK_WINDOWS_HOST_BUILD_DIR
# (the Linux tools the tests use: the ERP emulator; default build-windows-host), TK_WINDOWS_TEST_ONLY,
# TK_WINDOWS_TEST_ALL=1 (also the tests left out below), TK_WINDOWS_BUILD_ONLY=1 (builds the tests and
# stops: compiling and linking for Windows checked, nothing run).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD_DIR="${TK_WINDOWS_BUILD_DIR:-$ROOT/build-windows-tests}"
HOST_BUILD_DIR="${TK_WINDOWS_HOST_BUILD_DIR:-$ROOT/build-windows-host}"
TEST_ONLY="${TK_WINDOWS_TEST_ONLY:-platform;base;log;erp;process_sheet;shell;distribution}"

. "$ROOT/tools/common.sh"

# The tests expect the fixed build stamp of Debug builds; this build is a Release one.
"$ROOT/tools/windows/build.sh" "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DTK_BUILD_TESTS=ON -DTK_BUILD_BENCH=ON \
  -DTK_TEST_ONLY="$TEST_ONLY" "-DTK_BUILD_STAMP=$(tk_fixed_stamp)"

if [[ "${TK_WINDOWS_BUILD_ONLY:-0}" == 1 ]]; then
  echo "windows tests: built in $BUILD_DIR, not run (TK_WINDOWS_BUILD_ONLY=1)" >&2
  exit 0
fi

. "$ROOT/tools/windows/wine-env.sh"
RUNNER_PID=""
cleanup() {
  if [[ -n "$RUNNER_PID" ]]; then
    kill "$RUNNER_PID" 2>/dev/null || true
    wait "$RUNNER_PID" 2>/dev/null || true
  fi
  wine_erp_stop
}
trap cleanup EXIT
wine_erp_start "$HOST_BUILD_DIR" tk-wine-test
WORK="$TK_WINE_WORK"

# A Windows program under wine can start a Linux one but neither wait for it nor stop it: the Linux
# programs the tests start (the sample-data tool, more emulators, the workbook reader) are run by
# the host runner, which runs these and nothing else. The tests hand it Unix paths.
export TK_TEST_ERP_TOOL="$ROOT/tools/erp/erp.sh"
export TK_TEST_EMULATOR_BIN="$HOST_BUILD_DIR/tools/emulator/erp_emulator"
python3 "$ROOT/tools/windows/host_runner.py" "$TK_TEST_ERP_TOOL" "$TK_TEST_EMULATOR_BIN" /usr/bin/python3 \
  >"$WORK/runner.out" &
RUNNER_PID=$!
# Its address and its token, a line each.
tk_wait_until 10 "$RUNNER_PID" awk 'END { exit NR < 2 }' "$WORK/runner.out" || true
TK_TEST_HOST_RUNNER="$(sed -n 1p "$WORK/runner.out")"
TK_TEST_HOST_RUNNER_TOKEN="$(sed -n 2p "$WORK/runner.out")"
[[ -n "$TK_TEST_HOST_RUNNER_TOKEN" ]] || { echo "windows tests: the host runner did not start" >&2; exit 1; }
export TK_TEST_HOST_RUNNER TK_TEST_HOST_RUNNER_TOKEN
export TK_TEST_ERP_PORT="$ERP_PORT"
export TK_TEST_ERP_DIR="$WORK/db"
export TK_TEST_EMULATOR_PORT="$EMULATOR_PORT"

# Left out (TK_WINDOWS_TEST_ALL=1 runs them too):
#   tst_start_failures starts the program without a display (Qt's offscreen platform, which the
#     Windows build lacks), where its start-up failures go to standard error; on Windows they are
#     message boxes.
#   tst_upgrade_road: every case passes, but in a few of the runs so far the test program crashed in its
#     exit, after main, on the main thread inside Qt's watch of adopted threads (so something made
#     during static destruction asks Qt for the current thread); not found yet. The upgrade through
#     the helper is also tested by tst_self_upgrade.
LEFT_OUT=()
if [[ "${TK_WINDOWS_TEST_ALL:-0}" != 1 ]]; then
  LEFT_OUT=(-E '^(tst_start_failures|tst_upgrade_road)$')
fi
ctest --test-dir "$BUILD_DIR" --output-on-failure "${LEFT_OUT[@]}" "$@"
