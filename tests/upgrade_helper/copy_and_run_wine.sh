#!/usr/bin/env bash
# The Windows build of the upgrade helper under wine, as real processes: every exit code with its
# log lines, waiting for and giving up on a running old program (wine refuses to replace a running
# .exe, as Windows does), the new build started through the shell and the old one put back when it
# cannot start, a program file that is never missing while the helper works, a source that is not
# the complete signed build, spaces and Chinese in paths.
# Usage: copy_and_run_wine.sh WINE64 COPY_AND_RUN_EXE STAND_IN_EXE SIGN_BUILD
set -uo pipefail
WINE="$1"; HELPER="$2"; STAND_IN="$3"; SIGN_BUILD="$4"

WORK="$(mktemp -d /tmp/tk-wine.XXXXXX)"
export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY
WINESERVER="$(dirname "$WINE")/wineserver"
[[ -x "$WINESERVER" ]] || WINESERVER=wineserver
holders=()
cleanup() {
  for pid in "${holders[@]}"; do kill "$pid" 2>/dev/null; done
  "$WINESERVER" -k 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
winpath() { local p="$1"; echo "Z:${p//\//\\}"; }

# Sources are signed as the plant signs them; the helper checks their signed length.
"$SIGN_BUILD" keygen "$WORK/test.pub" "$WORK/test.secret" >/dev/null || { echo "sign_build keygen failed"; exit 1; }
sign() { "$SIGN_BUILD" sign "$WORK/test.secret" "$1" "2023-04-09 00:00:00" windows-x86_64 >/dev/null || fail "cannot sign $1"; }
# new_build FILE [PADDING_MB]: the stand-in as a newer signed build (PADDING_MB of bytes after it).
new_build() {
  cp "$STAND_IN" "$1"; echo "newer build" >>"$1"
  [[ -z "${2:-}" ]] || head -c "$(($2 << 20))" /dev/zero >>"$1"
  sign "$1"
}

# watch FILE: records in FILE.missing every moment FILE is not there, until FILE.stop appears.
watch() {
  local file="$1"
  rm -f "$file.missing" "$file.stop"
  ( while [[ ! -e "$file.stop" ]]; do [[ -e "$file" ]] || echo missing >>"$file.missing"; done ) &
  WATCHER=$!
}
unwatch() { touch "$1.stop"; wait "$WATCHER"; rm -f "$1.stop"; [[ ! -e "$1.missing" ]]; }

# The first start creates the prefix (slow); keep one wine server for all cases.
"$WINE" "$STAND_IN" >/dev/null 2>&1 || { echo "wine cannot run a console program"; exit 1; }
"$WINESERVER" -p 300

# run_case NAME FOLDER EXPECTED_CODE EXPECTED_TAIL_LINES ARGS...: runs a copy of the helper in
# FOLDER and compares its exit code and its log (Param lines first) and standard output.
run_case() {
  local name="$1" folder="$2" code="$3" tail="$4"; shift 4
  mkdir -p "$folder"
  cp "$HELPER" "$folder/copy_and_run.exe"
  local started=$SECONDS
  "$WINE" "$folder/copy_and_run.exe" "$@" >"$folder/stdout" 2>/dev/null
  local got=$?
  ELAPSED=$((SECONDS - started))
  local expected
  expected="$(printf 'Param 1: %s\nParam 2: %s\n%s' "${1-}" "${2-}" "$tail")"
  [[ $got == "$code" ]] || fail "$name: exit code $got, expected $code"
  [[ "$(tr -d '\r' <"$folder/copy_and_run.log")" == "$expected" ]] \
    || fail "$name: log differs:"$'\n'"$(cat "$folder/copy_and_run.log")"
  [[ "$(tr -d '\r' <"$folder/stdout")" == "$expected" ]] || fail "$name: standard output differs from the log"
  echo "ok: $name (exit $got, ${ELAPSED}s)"
}

# hold DEST SECONDS: runs the stand-in from DEST until it is surely mapped as a running image.
hold() {
  rm -f "$1.holding"
  "$WINE" "$1" hold "$2" >/dev/null 2>&1 &
  holders+=($!)
  HOLDER=$!
  for _ in $(seq 300); do [[ -f "$1.holding" ]] && return 0; sleep 0.1; done
  fail "the stand-in did not start from $1"
}

same() { cmp -s "$1" "$2"; }
wait_for() { for _ in $(seq 300); do [[ -f "$1" ]] && return 0; sleep 0.1; done; return 1; }

REPLACED=$'The dest file exists, try to delete it.\nCoping source file to dest.\nThe dest file has been deleted.\nStarting the dest.\nOK.'
NOT_FOUND="The specified source file is not found."
COPY_FAILED=$'The dest file exists, try to delete it.\nCoping source file to dest.\nFailed to copy source file to the dest.'

no_leftovers() { [[ ! -e "$1.new" && ! -e "$1.old" ]] || fail "$2: $(basename "$1").new or .old left behind"; }

D="$WORK/none"
run_case "no arguments" "$D" 1 "$NOT_FOUND"

D="$WORK/missing"; mkdir -p "$D"; cp "$STAND_IN" "$D/old.exe"
run_case "missing source" "$D" 1 "$NOT_FOUND" "$(winpath "$D/none.exe")" "$(winpath "$D/old.exe")"
same "$STAND_IN" "$D/old.exe" || fail "missing source: the old program changed"

D="$WORK/升级 目录"; mkdir -p "$D"
new_build "$D/新 程序.exe"
cp "$STAND_IN" "$D/筒芯 管家.exe"
run_case "replaces and starts, spaces and Chinese" "$D" 0 "$REPLACED" \
  "$(winpath "$D/新 程序.exe")" "$(winpath "$D/筒芯 管家.exe")"
same "$D/新 程序.exe" "$D/筒芯 管家.exe" || fail "replace: the dest is not the new build"
no_leftovers "$D/筒芯 管家.exe" "replace"
wait_for "$D/筒芯 管家.exe.ran" && sleep 0.2
[[ "$(cat "$D/筒芯 管家.exe.ran" 2>/dev/null)" == "$(stat -c %s "$D/新 程序.exe")" ]] \
  || fail "replace: the new build did not start"

D="$WORK/fresh"; mkdir -p "$D"; new_build "$D/new.exe"
run_case "no old program" "$D" 0 "${REPLACED#*$'\n'}" "$(winpath "$D/new.exe")" "$(winpath "$D/app.exe")"
same "$D/new.exe" "$D/app.exe" || fail "no old program: the dest is not the new build"

D="$WORK/folder"; mkdir -p "$D/app.exe"; new_build "$D/new.exe"
run_case "dest is a folder" "$D" 3 $'Coping source file to dest.\nFailed to copy source file to the dest.' \
  "$(winpath "$D/new.exe")" "$(winpath "$D/app.exe")"
[[ -d "$D/app.exe" ]] || fail "dest is a folder: the folder is gone"

# The source cannot be read (another program writes it): nothing is touched.
D="$WORK/locked"; mkdir -p "$D"; new_build "$D/new.exe"
cp "$STAND_IN" "$D/app.exe"; cp "$STAND_IN" "$D/locker.exe"
rm -f "$D/locker.exe.holding"
"$WINE" "$D/locker.exe" lock "$(winpath "$D/new.exe")" 60 >/dev/null 2>&1 &
holders+=($!)
wait_for "$D/locker.exe.holding" || fail "locked: the locker did not start"
run_case "source cannot be read, old program kept" "$D" 3 "$COPY_FAILED" \
  "$(winpath "$D/new.exe")" "$(winpath "$D/app.exe")"
same "$STAND_IN" "$D/app.exe" || fail "locked: the old program changed"
no_leftovers "$D/app.exe" "locked"

# A source cut short (or never signed) is not copied.
D="$WORK/truncated"; mkdir -p "$D"; new_build "$D/new.exe"; truncate -s -1024 "$D/new.exe"
cp "$STAND_IN" "$D/app.exe"
run_case "truncated source" "$D" 3 \
  $'The dest file exists, try to delete it.\nCoping source file to dest.\nThe source file is not a complete signed build.\nFailed to copy source file to the dest.' \
  "$(winpath "$D/new.exe")" "$(winpath "$D/app.exe")"
same "$STAND_IN" "$D/app.exe" || fail "truncated: the old program changed"
no_leftovers "$D/app.exe" "truncated"

# The program file is never missing, neither while a large build replaces it nor when writing the
# new one fails (here: a folder stands where the new file goes).
D="$WORK/never missing"; mkdir -p "$D"
new_build "$D/new.exe" 48
cp "$STAND_IN" "$D/app.exe"; head -c $((48 << 20)) /dev/zero >>"$D/app.exe"; cp "$D/app.exe" "$D/old copy"
mkdir "$D/app.exe.new"
watch "$D/app.exe"
run_case "writing the new program fails" "$D" 3 "$COPY_FAILED" "$(winpath "$D/new.exe")" "$(winpath "$D/app.exe")"
unwatch "$D/app.exe" || fail "writing fails: there was a moment without a program"
same "$D/old copy" "$D/app.exe" || fail "writing fails: the old program changed"
rmdir "$D/app.exe.new"
watch "$D/app.exe"
run_case "a large build replaces the program" "$D" 0 "$REPLACED" "$(winpath "$D/new.exe")" "$(winpath "$D/app.exe")"
unwatch "$D/app.exe" || fail "large build: there was a moment without a program"
same "$D/new.exe" "$D/app.exe" || fail "large build: the dest is not the new build"
no_leftovers "$D/app.exe" "large build"

# The new build cannot be started: the old one is put back and started.
D="$WORK/cannot start"; mkdir -p "$D"; echo "not a program" >"$D/new.exe"; sign "$D/new.exe"
cp "$STAND_IN" "$D/app.exe"
run_case "new build cannot start, old one put back" "$D" 4 \
  "${REPLACED%$'\n'*}"$'\nThe old program has been put back.\nThe old program has been started.\nFailed to start the dest.' \
  "$(winpath "$D/new.exe")" "$(winpath "$D/app.exe")"
same "$STAND_IN" "$D/app.exe" || fail "cannot start: the old program was not put back"
no_leftovers "$D/app.exe" "cannot start"
wait_for "$D/app.exe.ran" && sleep 0.2
[[ "$(cat "$D/app.exe.ran" 2>/dev/null)" == "$(stat -c %s "$STAND_IN")" ]] \
  || fail "cannot start: the old program was not started again"

D="$WORK/no program"; mkdir -p "$D"; echo "not a program" >"$D/notes.tubekeeper-unknown"; sign "$D/notes.tubekeeper-unknown"
run_case "the shell cannot open the dest" "$D" 4 \
  $'Coping source file to dest.\nThe dest file has been deleted.\nStarting the dest.\nFailed to start the dest.' \
  "$(winpath "$D/notes.tubekeeper-unknown")" "$(winpath "$D/copy.tubekeeper-unknown")"

D="$WORK/waits"; mkdir -p "$D"; new_build "$D/new.exe"
cp "$STAND_IN" "$D/app.exe"
hold "$D/app.exe" 3
run_case "waits for the old program to end" "$D" 0 "$REPLACED" "$(winpath "$D/new.exe")" "$(winpath "$D/app.exe")"
same "$D/new.exe" "$D/app.exe" || fail "waits: the dest is not the new build"
((ELAPSED >= 1)) || fail "waits: the helper did not wait (${ELAPSED}s)"
no_leftovers "$D/app.exe" "waits"

D="$WORK/gives up"; mkdir -p "$D"; new_build "$D/new.exe"
cp "$STAND_IN" "$D/app.exe"
hold "$D/app.exe" 120
run_case "gives up while the old program runs" "$D" 2 \
  $'The dest file exists, try to delete it.\nCoping source file to dest.\nFailed to delete existing dest file.' \
  "$(winpath "$D/new.exe")" "$(winpath "$D/app.exe")"
same "$STAND_IN" "$D/app.exe" || fail "gives up: the old program changed"
((ELAPSED >= 9 && ELAPSED <= 30)) || fail "gives up: took ${ELAPSED}s, expected about 10s"
[[ "$(ls "$D")" == $'app.exe\napp.exe.holding\ncopy_and_run.exe\ncopy_and_run.log\nnew.exe\nstdout' ]] \
  || fail "gives up: stray files: $(ls "$D")"

((failures == 0)) || { echo "$failures failure(s)"; exit 1; }
echo "all cases passed"
