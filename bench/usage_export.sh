#!/usr/bin/env bash
# The usage exports against their floor and their peer, and opening the current-usage view against
# the mariadb command-line client, in one run on a throwaway local ERP:
#   - history export of 100,000 rows and current-usage export of 50,000 rows, each as the page runs
#     it (tk_bench_export: the view opened with its statement, written through TViewRows), beside
#     (a) plain C on libxlsxwriter in constant_memory mode with the same cells and formats
#     (tk_bench_export_floor) and (b) openpyxl in write-only mode (usage_export_openpyxl.py);
#   - opening the current-usage view on 50,000 sheets (tk_bench_export open) beside the mariadb
#     client running the same statement.
# Every measurement is its own process (peak memory is that process's); the summary takes medians
# and is kept in bench/results.md (bench/bench-env.sh) when every step succeeded.
#
#   bench/usage_export.sh          TK_BENCH_REPS (default 3), TK_BENCH_BUILD_DIR, TK_BENCH_JOBS,
#                                  TK_BENCH_RESULTS (as bench/run.sh)
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
. "$ROOT/bench/bench-env.sh"
HISTORY_ROWS="${TK_BENCH_HISTORY_ROWS:-100000}"
CURRENT_ROWS="${TK_BENCH_CURRENT_ROWS:-50000}"

bench_start tk-bench-export tk_bench_export tk_bench_export_floor
# The client reads the password from the environment, never from its command line.
export MYSQL_PWD="${ERP_PASSWORD:-58\`58\`5\`}"
sql() { mariadb -h 127.0.0.1 -P "$ERP_PORT" -u root newcrm "$@"; }

echo "== filling $HISTORY_ROWS usage rows and $CURRENT_ROWS process sheets"
sql <<SQL
DELETE FROM yt_paper_tube_usage;
INSERT INTO yt_paper_tube_usage
SELECT CONCAT('C', LPAD(seq, 7, '0')), CURDATE() - INTERVAL (seq % 900) DAY, seq % 2,
       CONCAT(ELT(1 + seq % 5, 'A', 'B', 'HB', 'C', '红'), seq % 40), 20 + seq % 30,
       IF(seq % 2 = 0, NULL, CONCAT('B', seq % 30, IF(seq % 7 = 0, '蓝', ''))), IF(seq % 2 = 0, NULL, 24 + seq % 20),
       NOW() - INTERVAL seq MINUTE
FROM seq_1_to_${HISTORY_ROWS};
DELETE FROM ct_technology;
INSERT INTO ct_technology (batch_num, spec, parameters_json)
SELECT CONCAT(IF(seq % 10 = 0, '', 'C'), LPAD(seq, 7, '0')), '20D/24F',
       JSON_OBJECT('p302', IF(seq % 3 = 0, '1', '0'), 'p294', IF(seq % 2 = 0, '1', '0'),
                   'p300', IF(seq % 5 < 3, '2', '1'), 'p29', CONCAT('A', seq % 40),
                   'p320', CAST(20 + seq % 30 AS CHAR),
                   'p299', IF(seq % 7 = 0, CAST(1000 + seq % 50 AS CHAR), CONCAT('B', seq % 30, '红')),
                   'p321', CAST(24 + seq % 20 AS CHAR))
FROM seq_1_to_${CURRENT_ROWS};
SQL

B="$BENCH_BUILD_DIR/bench"
RESULTS="$WORK/results.jsonl"
: >"$RESULTS"
for view in history current; do
  "$B/tk_bench_export" dump "$view" "$WORK/$view.tsv" >/dev/null
  for i in $(seq 1 "$BENCH_REPS"); do
    echo "== $view, repetition $i"
    "$B/tk_bench_export" export "$view" "$WORK/ours-$view.xlsx" | sed "s/^{/{\"view\":\"$view\",/" | tee -a "$RESULTS"
    "$B/tk_bench_export_floor" "$view" "$WORK/$view.tsv" "$WORK/floor-$view.xlsx" | sed "s/^{/{\"view\":\"$view\",/" | tee -a "$RESULTS"
    "$ROOT/bench/usage_export_openpyxl.py" "$view" "$WORK/$view.tsv" "$WORK/openpyxl-$view.xlsx" \
      | sed "s/^{/{\"view\":\"$view\",/" | tee -a "$RESULTS"
  done
done

echo "== opening the current-usage view ($CURRENT_ROWS sheets)"
"$B/tk_bench_export" open current "$BENCH_REPS" | tee -a "$RESULTS"
"$B/tk_bench_export" sql current >"$WORK/current.sql"
for i in $(seq 1 "$BENCH_REPS"); do
  start=$(date +%s%N)
  sql --batch <"$WORK/current.sql" >/dev/null
  end=$(date +%s%N)
  echo "{\"what\":\"mariadb-cli\",\"ms\":$(awk "BEGIN { printf \"%.1f\", ($end - $start) / 1e6 }")}" | tee -a "$RESULTS"
done

python3 - "$RESULTS" <<'PY' | tee "$WORK/summary.txt"
import json, statistics, sys
runs = [json.loads(l) for l in open(sys.argv[1]) if l.strip()]
def of(what, view):
    return [r for r in runs if r["what"] == what and r.get("view") == view]
def med(values):
    return statistics.median(values) if values else float("nan")
print("Medians over the repetitions; the ratios are medians of each repetition's own ratio (the three")
print("contenders of one repetition run back to back, so they share the machine's load of the moment).")
print(f"\n{'view':8} {'rows':>7} {'':6} {'ours':>9} {'floor':>9} {'openpyxl':>9} {'ours/floor':>10} {'openpyxl/ours':>13}")
for view in ("history", "current"):
    o, f, p = of("export", view), of("floor", view), of("openpyxl", view)
    if not o:
        continue
    for key, label in (("ms", "wall"), ("cpu_ms", "cpu")):
        print(f"{view:8} {o[0]['rows']:7d} {label + ' ms':6} {med([r[key] for r in o]):9.1f} "
              f"{med([r[key] for r in f]):9.1f} {med([r[key] for r in p]):9.1f} "
              f"{med([a[key] / b[key] for a, b in zip(o, f)]):10.2f} "
              f"{med([b[key] / a[key] for a, b in zip(o, p)]):13.1f}")
    print(f"{view:8} {'':7} {'MiB':6} " + " ".join(
        f"{med([r['peak_above_loaded_kib'] for r in x]) / 1024:9.2f}" for x in (o, f, p))
          + "   (peak above the loaded rows)")
    print(f"{view:8} {'':7} {'MiB':6} " + " ".join(
        f"{med([r['rss_loaded_kib'] for r in x]) / 1024:9.1f}" for x in (o, f, p)) + "   (resident with the rows loaded)")
op = [r for r in runs if r["what"] == "open"]
cli = [r["ms"] for r in runs if r["what"] == "mariadb-cli"]
if op and cli:
    print(f"\nopen current-usage view ({op[0]['rows']} rows): ours median {op[0]['median_ms']:.1f} ms "
          f"(min {op[0]['min_ms']:.1f}), mariadb CLI median {med(cli):.1f} ms (min {min(cli):.1f}), "
          f"ratio of medians {op[0]['median_ms'] / med(cli):.2f}")
PY
bench_record "TK_BENCH_REPS=$BENCH_REPS bench/usage_export.sh" "$WORK/summary.txt"
