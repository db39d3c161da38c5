#!/usr/bin/env bash
# Installs what is missing, builds with the sanitizers, starts a throwaway local ERP on free ports
# in a temporary folder, runs every test with CTest and stops the ERP again, also when tests fail.
# The benchmarks are built too (not run), so that bench/run.sh cannot stop building unseen.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${TK_TEST_BUILD_DIR:-$ROOT/build-tests}"

"$ROOT/tools/install-deps.sh"
"$ROOT/tools/build.sh" "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Debug -DTK_SANITIZE=ON -DTK_WERROR=ON -DTK_BUILD_TESTS=ON -DTK_BUILD_BENCH=ON

. "$ROOT/tools/local-erp.sh"
WORK="$(mktemp -d /tmp/tk-test.XXXXXX)"
cleanup() { local_erp_stop "$WORK"; rm -rf "$WORK"; }
trap cleanup EXIT
local_erp_start "$WORK" auto "$BUILD_DIR/tools/emulator/erp_emulator" 0

export TK_TEST_ERP_PORT="$ERP_PORT"
export TK_TEST_ERP_DIR="$WORK/db"
export TK_TEST_ERP_TOOL="$ROOT/tools/erp/erp.sh"
export TK_TEST_EMULATOR_PORT="$EMULATOR_PORT"
export TK_TEST_EMULATOR_BIN="$BUILD_DIR/tools/emulator/erp_emulator"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}"
export LSAN_OPTIONS="suppressions=$ROOT/tests/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

ctest --test-dir "$BUILD_DIR" --output-on-failure -j 2 "$@"
