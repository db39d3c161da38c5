# Sourced by the scripts: what more than one of them needs.
#   tk_wait_until SECONDS PID COMMAND...  runs COMMAND every tenth of a second until it succeeds; fails
#                                        after SECONDS, or as soon as the process PID (when given) ends
#   tk_fixed_stamp                       prints the fixed build stamp (Debug builds, demos, the
#                                        Windows tests), kept in cmake/BuildStamp.cmake
TK_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

tk_wait_until() {
  local seconds="$1" pid="$2" i
  shift 2
  for ((i = 0; i < seconds * 10; i++)); do
    "$@" && return 0
    # An ended process may still have written what was waited for: one last look.
    if [[ -n "$pid" ]] && ! kill -0 "$pid" 2>/dev/null; then
      "$@"
      return
    fi
    sleep 0.1
  done
  "$@"
}

tk_fixed_stamp() {
  cmake -P "$TK_ROOT/cmake/BuildStamp.cmake"
}
