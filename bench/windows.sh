#!/usr/bin/env bash
# The Windows program under wine: the size of tube_keeper.exe, and its cold start to the first page
# on screen against a bare Qt window built with the same static toolchain that connects with the
# same driver and selects the catalogue (cold_start.py, alternating runs), on Xvfb in a private wine
# prefix against a throwaway local ERP. Exits non-zero when a step fails; otherwise the figures are
# kept in bench/results.md (bench/bench-env.sh).
#
#   bench/windows.sh
#
# TK_WINDOWS_BENCH_BUILD_DIR  build folder (default: build-windows-bench in the repository)
# TK_BENCH_COLD_RUNS          alternating runs of the cold-start comparison (default 7)
# TK_BENCH_JOBS               parallel compile jobs (default 2)
# TK_BENCH_RESULTS            the results file (default bench/results.md; - keeps nothing)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${TK_WINDOWS_BENCH_BUILD_DIR:-$ROOT/build-windows-bench}"
RUNS="${TK_BENCH_COLD_RUNS:-7}"
. "$ROOT/bench/bench-env.sh"

TK_BUILD_JOBS="$BENCH_JOBS" "$ROOT/tools/windows/build.sh" "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release \
  -DTK_BUILD_TESTS=OFF -DTK_BUILD_BENCH=ON -- tube_keeper tk_cold_start tk_cold_start_floor
TOOLCHAIN="$(sed -n 's/^TK_WINDOWS_TOOLCHAIN:[A-Z]*=//p' "$BUILD_DIR/CMakeCache.txt")"
HOST_BUILD_DIR="${TK_WINDOWS_HOST_BUILD_DIR:-$ROOT/build-windows-host}"
. "$ROOT/tools/windows/wine-env.sh"
trap wine_erp_stop EXIT
wine_erp_start "$HOST_BUILD_DIR" tk-wine-bench
WORK="$TK_WINE_WORK"
export TK_TEST_ERP_PORT="$ERP_PORT"
SUMMARY="$WORK/summary.txt"

echo "== size"
for exe in "$BUILD_DIR/bin/tube_keeper.exe" "$BUILD_DIR/bench/tk_cold_start_floor.exe"; do
  stripped="$WORK/$(basename "$exe").stripped"
  x86_64-w64-mingw32-strip -o "$stripped" "$exe"
  printf '  %-24s %6.1f MiB (%6.1f MiB stripped)\n' "$(basename "$exe")" \
    "$(awk "BEGIN{print $(stat -c %s "$exe")/1048576}")" "$(awk "BEGIN{print $(stat -c %s "$stripped")/1048576}")"
done | tee "$SUMMARY"

# The bare window reaches the client library the way Windows finds a DLL beside a program.
cp "$TOOLCHAIN/bin/libmariadb.dll" "$BUILD_DIR/bench/libmysql32.dll"
echo "== cold start under wine (the program to its first page on screen against a bare static Qt window)"
TK_COLD_START_RUNNER="$TK_WINE" QT_QPA_PLATFORM=windows \
  TK_COLD_START_CONFIG="$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local/澜禾纺材集团/筒芯管家" \
  python3 "$ROOT/bench/cold_start.py" "$BUILD_DIR/bench/tk_cold_start.exe" "$BUILD_DIR/bench/tk_cold_start_floor.exe" \
  "$RUNS" | tee -a "$SUMMARY"
bench_record "TK_BENCH_COLD_RUNS=$RUNS bench/windows.sh" "$SUMMARY"
