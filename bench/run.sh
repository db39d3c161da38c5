#!/usr/bin/env bash
# Builds the benchmarks in Release, starts a throwaway local ERP on free ports in a temporary folder,
# runs every benchmark (console report, plus one JSON report per executable), prints each benchmark's
# time against its baseline, and stops the ERP again, also when a benchmark fails. A benchmark that
# reports an error (or stops) makes the script exit with a non-zero status.
#
#   bench/run.sh [Google Benchmark flags...]      e.g. --benchmark_filter=Logger
#
# TK_BENCH_BUILD_DIR  build folder (default: build-bench in the repository)
# TK_BENCH_JOBS       parallel compile jobs (default 2)
# TK_BENCH_REPS       repetitions per benchmark; the summary uses their median (default 3)
# TK_BENCH_COLD_RUNS  alternating runs of the cold-start comparison (default 7)
# TMPDIR              where the log benchmarks write their files (default /tmp)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD_DIR="${TK_BENCH_BUILD_DIR:-$ROOT/build-bench}"
JOBS="${TK_BENCH_JOBS:-2}"
REPS="${TK_BENCH_REPS:-3}"
RESULTS="$BUILD_DIR/bench-results"

"$ROOT/tools/install-deps.sh"
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTK_BUILD_BENCH=ON -DTK_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" -j "$JOBS" --target tk_bench tk_bench_sql tk_bench_store tk_bench_import tk_bench_chart tk_bench_replace erp_emulator \
  tk_cold_start tk_cold_start_floor

. "$ROOT/tools/local-erp.sh"
WORK="$(mktemp -d /tmp/tk-bench.XXXXXX)"
cleanup() { local_erp_stop "$WORK"; rm -rf "$WORK"; }
trap cleanup EXIT
local_erp_start "$WORK" auto "$BUILD_DIR/tools/emulator/erp_emulator" 0

export TK_TEST_ERP_PORT="$ERP_PORT"
export TK_TEST_EMULATOR_PORT="$EMULATOR_PORT"
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$WORK"
mkdir -p "$RESULTS"
# The summary reads these: a report left from an earlier run must not stand in for one that failed.
rm -f "$RESULTS"/*.json

run() {
  local exe="$1"; shift
  echo "== $exe"
  "$BUILD_DIR/bench/$exe" --benchmark_repetitions="$REPS" --benchmark_report_aggregates_only=true \
    --benchmark_out="$RESULTS/$exe.json" --benchmark_out_format=json "$@"
}
status=0
run tk_bench "$@" || status=$?
run tk_bench_sql "$@" || status=$?
echo "== tk_bench_store (50 MiB through the software-library store against the C API floor)"
TK_BENCH_REPS="$REPS" "$BUILD_DIR/bench/tk_bench_store" || status=$?
run tk_bench_import "$@" || status=$?
run tk_bench_chart "$@" || status=$?
# Long runs against a server that other work shares: the two contenders take turns.
run tk_bench_replace --benchmark_enable_random_interleaving=true "$@" || status=$?
echo "== cold start (the program to its first page on screen against a bare Qt window)"
python3 "$ROOT/bench/cold_start.py" "$BUILD_DIR/bench/tk_cold_start" "$BUILD_DIR/bench/tk_cold_start_floor" \
  "${TK_BENCH_COLD_RUNS:-7}" || status=$?

# Each benchmark against its named baseline(s), from the medians of the repetitions.
if command -v python3 >/dev/null; then
  python3 - "$RESULTS/tk_bench.json" "$RESULTS/tk_bench_sql.json" "$RESULTS/tk_bench_import.json" "$RESULTS/tk_bench_chart.json" \
    "$RESULTS/tk_bench_replace.json" <<'PY' || status=1
import json, sys
pairs = {
    "BM_LoggerAppendNearBound": ["BM_Baseline_QFileAppend", "BM_Baseline_QSaveFileRewrite"],
    "BM_PercentEncode": ["BM_Baseline_QUrlToPercentEncoding"],
    "BM_ListFilterEditTypeKey": ["BM_Baseline_SortFilterProxyTypeKey"],
    "BM_SqlQueryOpenLocate": ["BM_Baseline_QSqlQueryForwardOnly"],
    "BM_SqlQueryOpenLocateAsCatalogue": ["BM_Baseline_QSqlQueryForwardOnly"],
    "BM_SqlQueryLocate": ["BM_Baseline_StringListPrefixScan"],
    "BM_TubeImport500": ["BM_Baseline_MariadbClient500"],
    "BM_UsageChartReload": ["BM_Baseline_MariadbCli"],
    "BM_UsageChartStatements": ["BM_Baseline_MariadbCli"],
    "BM_TubeReplacement200": ["BM_Baseline_CurlMariadb200"],
}
scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
def t(b, key):
    return b[key] * scale[b.get("time_unit", "ns")]
runs = {}
failed = False
for path in sys.argv[1:]:
    try:
        with open(path) as f:
            data = json.load(f)
    except (OSError, ValueError):
        continue
    for b in data.get("benchmarks", []):
        if b.get("error_occurred"):
            print(f"FAILED {b['name']}: {b.get('error_message')}")
            failed = True
            continue
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        runs[b["run_name"]] = b
print(f"\n{'benchmark':52} {'baseline':52} {'real x':>8} {'cpu x':>8}")
for name, b in runs.items():
    family, _, args = name.partition("/")
    for base_family in pairs.get(family, []):
        base = runs.get(base_family + ("/" + args if args else ""))
        if base:
            print(f"{name:52} {base['run_name']:52} {t(b, 'real_time') / t(base, 'real_time'):8.2f} "
                  f"{t(b, 'cpu_time') / t(base, 'cpu_time'):8.2f}")
sys.exit(1 if failed else 0)
PY
fi
echo "JSON reports: $RESULTS"
[[ "$status" -eq 0 ]] || echo "bench/run.sh: a benchmark failed (see FAILED above); its figures are not a measurement" >&2
exit "$status"
