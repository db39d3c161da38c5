#!/usr/bin/env bash
# Builds the benchmarks in Release, starts a throwaway local ERP on free ports in a temporary folder,
# runs every benchmark (console report, plus one JSON report per executable), prints each benchmark's
# time against its baseline, and stops the ERP again, also when a benchmark fails. A benchmark that
# reports an error (or stops) makes the script exit with a non-zero status; a run without one adds
# its summary to bench/results.md (bench/bench-env.sh).
#
#   bench/run.sh [Google Benchmark flags...]      e.g. --benchmark_filter=Logger
#
# TK_BENCH_BUILD_DIR  build folder (default: build-bench in the repository)
# TK_BENCH_JOBS       parallel compile jobs (default 2)
# TK_BENCH_REPS       repetitions per benchmark; the summary uses their median (default 3)
# TK_BENCH_COLD_RUNS  alternating runs of the cold-start comparison (default 7)
# TK_BENCH_RESULTS    the results file (default bench/results.md; - keeps nothing)
# TMPDIR              where the log benchmarks write their files (default /tmp)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$ROOT/bench/bench-env.sh"
RESULTS="$BENCH_BUILD_DIR/bench-results"

bench_start tk-bench tk_bench tk_bench_sql tk_bench_store tk_bench_import tk_bench_chart tk_bench_replace \
  tk_cold_start tk_cold_start_floor
export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR="$WORK"
mkdir -p "$RESULTS"
# The summary reads these: a report left from an earlier run must not stand in for one that failed.
rm -f "$RESULTS"/*.json
# What the results file keeps: the plain executables' own summaries, the medians and the ratios.
SUMMARY="$WORK/summary.txt"
: >"$SUMMARY"

run() {
  local exe="$1"; shift
  echo "== $exe"
  "$BENCH_BUILD_DIR/bench/$exe" --benchmark_repetitions="$BENCH_REPS" --benchmark_report_aggregates_only=true \
    --benchmark_out="$RESULTS/$exe.json" --benchmark_out_format=json "$@" | tee "$WORK/$exe.out"
}
status=0
run tk_bench "$@" || status=$?
run tk_bench_sql "$@" || status=$?
echo "== tk_bench_store (50 MiB through the software-library store against the C API floor)"
TK_BENCH_REPS="$BENCH_REPS" "$BENCH_BUILD_DIR/bench/tk_bench_store" | tee -a "$SUMMARY" || status=$?
run tk_bench_import "$@" || status=$?
run tk_bench_chart "$@" || status=$?
# Long runs against a server that other work shares: the two contenders take turns.
run tk_bench_replace --benchmark_enable_random_interleaving=true "$@" || status=$?
echo "== cold start (the program to its first page on screen against a bare Qt window)"
python3 "$ROOT/bench/cold_start.py" "$BENCH_BUILD_DIR/bench/tk_cold_start" "$BENCH_BUILD_DIR/bench/tk_cold_start_floor" \
  "${TK_BENCH_COLD_RUNS:-7}" | tee -a "$SUMMARY" || status=$?

# Each benchmark's medians and counters, and its time against its named baseline(s).
python3 - "$BENCH_REPS" "$RESULTS/tk_bench.json" "$RESULTS/tk_bench_sql.json" "$RESULTS/tk_bench_import.json" \
  "$RESULTS/tk_bench_chart.json" "$RESULTS/tk_bench_replace.json" <<'PY' | tee -a "$SUMMARY" || status=1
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
# Fields of Google Benchmark's JSON that are not counters of the benchmark.
FIELDS = {"name", "family_index", "per_family_instance_index", "run_name", "run_type", "repetitions",
          "repetition_index", "threads", "aggregate_name", "aggregate_unit", "iterations", "real_time",
          "cpu_time", "time_unit", "error_occurred", "error_message", "label"}
scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}
def t(b, key):
    return b[key] * scale[b.get("time_unit", "ns")]
def shown(ns):
    for unit, size in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= size:
            return f"{ns / size:.3g} {unit}"
    return f"{ns:.3g} ns"
runs = {}
failed = False
for path in sys.argv[2:]:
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
print(f"\nmedians of {sys.argv[1]} repetitions")
print(f"{'benchmark':52} {'real':>10} {'cpu':>10}  counters")
for name, b in runs.items():
    counters = " ".join(f"{k}={v:.4g}" for k, v in b.items() if k not in FIELDS and isinstance(v, (int, float)))
    print(f"{name:52} {shown(t(b, 'real_time')):>10} {shown(t(b, 'cpu_time')):>10}  {counters}")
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
for exe in tk_bench tk_bench_sql tk_bench_import tk_bench_chart tk_bench_replace; do
  sed -n "s/^peak RSS of this run/$exe: peak RSS/p" "$WORK/$exe.out" 2>/dev/null || true
done | tee -a "$SUMMARY"
echo "JSON reports: $RESULTS"
if [[ "$status" -ne 0 ]]; then
  echo "bench/run.sh: a benchmark failed (see FAILED above); its figures are not a measurement" >&2
  exit "$status"
fi
bench_record "TK_BENCH_REPS=$BENCH_REPS bench/run.sh${*:+ $*}" "$SUMMARY"
