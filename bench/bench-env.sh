# Sourced by the benchmark scripts.
#   bench_start TAG TARGETS...         installs what is missing, builds TARGETS and the ERP emulator in
#                                      Release into BENCH_BUILD_DIR, starts a throwaway local ERP in a new
#                                      folder WORK (/tmp/TAG.XXXXXX), stopped and removed when the shell
#                                      exits, and exports TK_TEST_ERP_PORT and TK_TEST_EMULATOR_PORT
#   bench_record COMMAND SUMMARY_FILE  keeps a run's summary in the results file (bench/results.md)
#                                      under the date, the command, the commit and the machine, so that
#                                      every figure kept names what produced it. Call it only after a
#                                      run without a failure: a failed run's figures are no measurement.
# Environment: TK_BENCH_BUILD_DIR (default build-bench), TK_BENCH_JOBS (parallel compile jobs, default
# 2), TK_BENCH_REPS (repetitions, default 3: BENCH_REPS), TK_BENCH_RESULTS (another results file; - keeps
# nothing).
. "$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/tools/common.sh"
. "$TK_ROOT/tools/local-erp.sh"
BENCH_BUILD_DIR="${TK_BENCH_BUILD_DIR:-$TK_ROOT/build-bench}"
BENCH_JOBS="${TK_BENCH_JOBS:-2}"
BENCH_REPS="${TK_BENCH_REPS:-3}"

bench_start() {
  local tag="$1"
  shift
  "$TK_ROOT/tools/install-deps.sh"
  TK_BUILD_JOBS="$BENCH_JOBS" "$TK_ROOT/tools/build.sh" "$BENCH_BUILD_DIR" -DCMAKE_BUILD_TYPE=Release \
    -DTK_BUILD_BENCH=ON -DTK_BUILD_TESTS=OFF -- "$@" erp_emulator
  WORK="$(mktemp -d "/tmp/$tag.XXXXXX")"
  trap 'local_erp_stop "$WORK"; rm -rf "$WORK"' EXIT
  local_erp_start "$WORK" auto "$BENCH_BUILD_DIR/tools/emulator/erp_emulator" 0
  export TK_TEST_ERP_PORT="$ERP_PORT" TK_TEST_EMULATOR_PORT="$EMULATOR_PORT"
}

bench_record() {
  local command="$1" summary="$2" file="${TK_BENCH_RESULTS:-$TK_ROOT/bench/results.md}"
  [[ "$file" != - ]] || return 0
  local commit cpu memory
  commit="$(git -C "$TK_ROOT" rev-parse --short=12 HEAD 2>/dev/null || echo "unknown (not a git checkout)")"
  # The results file itself changes with every run; any other change makes the figures the tree's, not the commit's.
  if [[ -n "$(git -C "$TK_ROOT" status --porcelain --untracked-files=no -- . ':!bench/results.md' 2>/dev/null)" ]]; then
    commit+=" with uncommitted changes"
  fi
  cpu="$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
  memory="$(awk '/^MemTotal:/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)"
  {
    printf '\n## %s: `%s`\n\n' "$(date -u '+%F %H:%M UTC')" "$command"
    printf 'Commit %s. %s, %s cores, %s of memory; load average at the end %s.\n\n' "$commit" "${cpu:-unknown processor}" \
      "$(nproc)" "$memory" "$(cut -d ' ' -f 1-3 /proc/loadavg)"
    echo '```'
    cat "$summary"
    echo '```'
  } >>"$file"
  echo "results kept in $file"
}
