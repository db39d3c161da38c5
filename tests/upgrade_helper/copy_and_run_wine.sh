#!/usr/bin/env bash
# The Windows build of the upgrade helper under wine, as real processes: every exit code with its
# log lines, waiting for and giving up on a running old program (wine refuses to replace a running
# .exe, as Windows does), the new build started through the shell and the old one put back when it
# cannot start or ends at once (a missing DLL), the old program started again after every failure
# once it has ended, a program file that is never missing while the helper works, a source that is
# not the complete signed build, spaces and Chinese in paths; the old program waited for by its
# process id, a file a virus scanner holds after it ended, a read-only program file and an install
# folder the user may not write.
# Usage: copy_and_run_wine.sh WINE64 COPY_AND_RUN_EXE STAND_IN_EXE SIGN_BUILD QUICK_COPY_AND_RUN_EXE NEEDS_DLL_EXE
# (the quick helper waits 3 s for the old program instead of minutes; the last program needs a DLL
# that is not beside it).
set -uo pipefail
WINE="$1"; HELPER="$2"; STAND_IN="$3"; SIGN_BUILD="$4"; QUICK_HELPER="$5"; NEEDS_DLL="$6"

WORK="$(mktemp -d /tmp/tk-wine.XXXXXX)"
export WINEPREFIX="$WORK/prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" LC_ALL=C.UTF-8
unset DISPLAY WAYLAND_DISPLAY STAND_IN_BUILD
# Programs look for DLLs in the current folder too: the one the program needs is not here.
cd "$WORK" || exit 1
WINESERVER="$(dirname "$WINE")/wineserver"
[[ -x "$WINESERVER" ]] || WINESERVER=wineserver
holders=()
RUN_AS=()
NOBODY=()
cleanup() {
  for pid in "${holders[@]}"; do kill "$pid" 2>/dev/null; done
  "$WINESERVER" -k 2>/dev/null
  ((${#NOBODY[@]} == 0)) || "${NOBODY[@]}" "$WINESERVER" -k 2>/dev/null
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

# run_case NAME FOLDER EXPECTED_CODE EXPECTED_TAIL_LINES ARGS...: runs a copy of the helper
# ($USE_HELPER, else the shipped one) in FOLDER and compares its exit code and its log (Param lines
# first) and standard output.
run_case() {
  local name="$1" folder="$2" code="$3" tail="$4" before=$failures; shift 4
  mkdir -p "$folder"
  cp "${USE_HELPER:-$HELPER}" "$folder/copy_and_run.exe"
  local started=$SECONDS
  "${RUN_AS[@]}" "$WINE" "$folder/copy_and_run.exe" "$@" >"$folder/stdout" 2>/dev/null
  local got=$?
  ELAPSED=$((SECONDS - started))
  local expected
  if (($# >= 3)); then
    expected="$(printf 'Param 1: %s\nParam 2: %s\nParam 3: %s\n%s' "$1" "$2" "$3" "$tail")"
  else
    expected="$(printf 'Param 1: %s\nParam 2: %s\n%s' "${1-}" "${2-}" "$tail")"
  fi
  [[ $got == "$code" ]] || fail "$name: exit code $got, expected $code"
  [[ "$(tr -d '\r' <"$folder/copy_and_run.log")" == "$expected" ]] \
    || fail "$name: log differs:"$'\n'"$(cat "$folder/copy_and_run.log")"
  [[ "$(tr -d '\r' <"$folder/stdout")" == "$expected" ]] || fail "$name: standard output differs from the log"
  ((failures > before)) || echo "ok: $name (exit $got, ${ELAPSED}s)"
}

# hold DEST SECONDS: runs the stand-in from DEST until it is surely mapped as a running image;
# HOLDER_PID is its Windows process id.
hold() {
  rm -f "$1.holding"
  "$WINE" "$1" hold "$2" >/dev/null 2>&1 &
  holders+=($!)
  HOLDER=$!
  for _ in $(seq 300); do [[ -s "$1.holding" ]] && { HOLDER_PID="$(cat "$1.holding")"; return 0; }; sleep 0.1; done
  fail "the stand-in did not start from $1"
}

same() { cmp -s "$1" "$2"; }
wait_for() { for _ in $(seq 300); do [[ -f "$1" ]] && return 0; sleep 0.1; done; return 1; }
# ran_last DEST FILE: the build that started last from DEST is FILE (the stand-in records its size).
ran_last() {
  local want; want="$(stat -c %s "$2")"
  for _ in $(seq 100); do [[ "$(cat "$1.ran" 2>/dev/null)" == "$want" ]] && return 0; sleep 0.1; done
  return 1
}

EXISTS="The dest file exists, try to delete it."
COPYING="Coping source file to dest."
SWAPPED=$'The dest file exists, try to delete it.\nCoping source file to dest.\nThe dest file has been deleted.\nStarting the dest.'
REPLACED="$SWAPPED"$'\nOK.'
NOT_FOUND="The specified source file is not found."
COPY_FAILED="Failed to copy source file to the dest."
START_FAILED="Failed to start the dest."
OLD_STARTED="The old program has been started."
PUT_BACK="The old program has been put back."
NOT_SIGNED="The source file is not a complete signed build."

no_leftovers() { [[ ! -e "$1.new" && ! -e "$1.old" ]] || fail "$2: $(basename "$1").new or .old left behind"; }

D="$WORK/none"
run_case "no arguments" "$D" 1 "$NOT_FOUND"

# The cases as one table: NAME | SOURCE | CONDITION | EXIT CODE | LOG TAIL | BUILD STARTED LAST.
# The folder holds the helper, the source new.exe and the old program app.exe (a stand-in).
# SOURCE: new, truncated, text (signed, not a program), needs-dll (a program whose DLL is not
# found), "exit 3" or "run 8" (the new stand-in told to end so at once, or to run 8 s), none.
# CONDITION: "old runs N" (the old program runs N s more), "new name taken" (a folder stands where
# the new program is written), "source locked" (another program writes the source), "quick" (the
# helper that waits 3 s, with the old program running for a minute); with ", by its process" the
# old program's process id is the third argument, with ", ended process" the id of one that ended;
# "scanner holds N" (a virus scanner reads the program file for N s after the old program ended),
# "read-only file" (the program file has the read-only attribute).
table_case() {
  local name="$1" source="$2" condition="$3" code="$4" tail="$5" runs="$6"
  local D="$WORK/table/$name"
  mkdir -p "$D"
  cp "$STAND_IN" "$D/app.exe"; cp "$STAND_IN" "$D/old copy"
  case "$source" in
    new|truncated|"exit 3"|"run 8") new_build "$D/new.exe" ;;
    text) echo "not a program" >"$D/new.exe"; sign "$D/new.exe" ;;
    needs-dll) cp "$NEEDS_DLL" "$D/new.exe"; sign "$D/new.exe" ;;
  esac
  [[ "$source" == truncated ]] && truncate -s -1024 "$D/new.exe"
  [[ -e "$D/new.exe" ]] && cp "$D/new.exe" "$D/new copy"
  local rule=""
  [[ "$source" == "exit 3" || "$source" == "run 8" ]] && rule="$(stat -c %s "$D/new.exe") $source"
  local hold_seconds=0 USE_HELPER="$HELPER" pid=() rest="$condition"
  if [[ "$rest" == "read-only file, "* ]]; then chmod a-w "$D/app.exe"; rest="${rest#read-only file, }"; fi
  case "$rest" in
    *", by its process") rest="${rest%, by its process}"; pid=(by-process) ;;
    *", ended process")
      rest="${rest%, ended process}"
      cp "$STAND_IN" "$D/ended.exe"; hold "$D/ended.exe" 0; wait "$HOLDER"; pid=("$HOLDER_PID") ;;
  esac
  case "$rest" in
    "old runs "*) hold_seconds="${rest#old runs }"; hold "$D/app.exe" "$hold_seconds"; rm -f "$D/app.exe.holding" ;;
    "scanner holds "*)
      hold_seconds="${rest#scanner holds }"
      cp "$STAND_IN" "$D/scanner.exe"
      "$WINE" "$D/scanner.exe" scan "$(winpath "$D/app.exe")" "$hold_seconds" >/dev/null 2>&1 &
      holders+=($!)
      wait_for "$D/scanner.exe.holding" || fail "$name: the scanner did not start" ;;
    "new name taken") mkdir "$D/app.exe.new" ;;
    "source locked")
      cp "$STAND_IN" "$D/locker.exe"
      "$WINE" "$D/locker.exe" lock "$(winpath "$D/new.exe")" 60 >/dev/null 2>&1 &
      holders+=($!)
      wait_for "$D/locker.exe.holding" || fail "$name: the locker did not start" ;;
    quick) USE_HELPER="$QUICK_HELPER"; hold "$D/app.exe" 60; rm -f "$D/app.exe.holding" ;;
  esac
  [[ "${pid[0]:-}" == by-process ]] && pid=("$HOLDER_PID")
  STAND_IN_BUILD="$rule" run_case "$name" "$D" "$code" "$tail" "$(winpath "$D/new.exe")" "$(winpath "$D/app.exe")" \
    "${pid[@]}"
  ((hold_seconds == 0 || hold_seconds > 30 || ELAPSED >= hold_seconds - 1)) \
    || fail "$name: did not wait for the old program (${ELAPSED}s)"
  chmod u+w "$D/app.exe"
  [[ "$source" != "run 8" ]] || ((ELAPSED >= 4)) || fail "$name: the new program was not watched (${ELAPSED}s)"
  [[ "$condition" != quick ]] || ((ELAPSED >= 3 && ELAPSED <= 15)) || fail "$name: took ${ELAPSED}s, expected about 3s"
  [[ "$condition" == "new name taken" ]] && rmdir "$D/app.exe.new"
  no_leftovers "$D/app.exe" "$name"
  # The program file is the new build after success, else the old one (nothing else touched).
  if ((code == 0)); then same "$D/new copy" "$D/app.exe" || fail "$name: the dest is not the new build"
  else same "$D/old copy" "$D/app.exe" || fail "$name: the old program is not in place"; fi
  case "$runs" in
    new) ran_last "$D/app.exe" "$D/new copy" || fail "$name: the new build did not start" ;;
    old) ran_last "$D/app.exe" "$D/old copy" || fail "$name: the old program was not started again" ;;
    *) sleep 0.5; [[ ! -e "$D/app.exe.ran" ]] || fail "$name: a program was started" ;;
  esac
}

table_case "replaces and starts" new "" 0 "$REPLACED" new
table_case "new build keeps running" "run 8" "" 0 "$REPLACED" new
table_case "missing source" none "" 1 "$OLD_STARTED"$'\n'"$NOT_FOUND" old
table_case "truncated source" truncated "" 3 "$EXISTS"$'\n'"$COPYING"$'\n'"$NOT_SIGNED"$'\n'"$OLD_STARTED"$'\n'"$COPY_FAILED" old
table_case "source cannot be read" new "source locked" 3 \
  "$EXISTS"$'\n'"$COPYING"$'\nThe source file could not be read (error 32).\n'"$OLD_STARTED"$'\n'"$COPY_FAILED" old
table_case "new program cannot be written" new "new name taken" 3 \
  "$EXISTS"$'\n'"$COPYING"$'\nThe new program could not be written beside the dest (error 5).\n'"$OLD_STARTED"$'\n'"$COPY_FAILED" old
table_case "copy fails while the old program still runs" truncated "old runs 3" 3 \
  "$EXISTS"$'\n'"$COPYING"$'\n'"$NOT_SIGNED"$'\n'"$OLD_STARTED"$'\n'"$COPY_FAILED" old
table_case "waits for the old program to end" new "old runs 3" 0 "$REPLACED" new
table_case "old program ends after 15 s" new "old runs 15" 0 "$REPLACED" new
table_case "gives up while the old program runs" new quick 2 \
  "$EXISTS"$'\n'"$COPYING"$'\nThe old program is still running.\nFailed to delete existing dest file.' ""
table_case "new build cannot start, old one put back" text "" 4 \
  "$SWAPPED"$'\n'"$PUT_BACK"$'\n'"$OLD_STARTED"$'\n'"$START_FAILED" old
table_case "new build misses a DLL" needs-dll "" 4 \
  "$SWAPPED"$'\nThe new program ended at once with exit code 0xC0000135.\n'"$PUT_BACK"$'\n'"$OLD_STARTED"$'\n'"$START_FAILED" old
table_case "new build ends at once with an error" "exit 3" "" 4 \
  "$SWAPPED"$'\nThe new program ended at once with exit code 3.\n'"$PUT_BACK"$'\n'"$OLD_STARTED"$'\n'"$START_FAILED" old
# The caller names the old program's process: it is waited for, not its file.
table_case "waits for the old program's process" new "old runs 3, by its process" 0 "$REPLACED" new
table_case "the old program's process has ended" new "ended process" 0 "$REPLACED" new
# A virus scanner reads the program file after the old program ended: replacing it is retried,
# and given up after about ten seconds (the old program, which has ended, is started again). Wine
# answers access denied (5) where Windows may say sharing violation (32).
table_case "a scanner holds the file for a moment" new "scanner holds 3, ended process" 0 "$REPLACED" new
table_case "a scanner keeps holding the file" new "scanner holds 60, ended process" 2 \
  "$EXISTS"$'\n'"$COPYING"$'\nThe dest file could not be replaced (error 5).\n'"$OLD_STARTED"$'\nFailed to delete existing dest file.' old
# A read-only program file is not replaced (Windows refuses to, wine as root would): once the old
# program has ended (not before) it is started again.
table_case "read-only program file" new "read-only file, old runs 3, by its process" 2 \
  "$EXISTS"$'\n'"$COPYING"$'\nThe dest file is read-only.\n'"$OLD_STARTED"$'\nFailed to delete existing dest file.' old

D="$WORK/missing"; mkdir -p "$D"
run_case "missing source, no old program" "$D" 1 "$NOT_FOUND" "$(winpath "$D/none.exe")" "$(winpath "$D/old.exe")"

D="$WORK/升级 目录"; mkdir -p "$D"
new_build "$D/新 程序.exe"
cp "$STAND_IN" "$D/筒芯 管家.exe"
run_case "replaces and starts, spaces and Chinese" "$D" 0 "$REPLACED" \
  "$(winpath "$D/新 程序.exe")" "$(winpath "$D/筒芯 管家.exe")"
same "$D/新 程序.exe" "$D/筒芯 管家.exe" || fail "replace: the dest is not the new build"
no_leftovers "$D/筒芯 管家.exe" "replace"
ran_last "$D/筒芯 管家.exe" "$D/新 程序.exe" || fail "replace: the new build did not start"

D="$WORK/fresh"; mkdir -p "$D"; new_build "$D/new.exe"
run_case "no old program" "$D" 0 "${REPLACED#*$'\n'}" "$(winpath "$D/new.exe")" "$(winpath "$D/app.exe")"
same "$D/new.exe" "$D/app.exe" || fail "no old program: the dest is not the new build"

D="$WORK/folder"; mkdir -p "$D/app.exe"; new_build "$D/new.exe"
run_case "dest is a folder" "$D" 3 "$COPYING"$'\n'"$COPY_FAILED" "$(winpath "$D/new.exe")" "$(winpath "$D/app.exe")"
[[ -d "$D/app.exe" ]] || fail "dest is a folder: the folder is gone"

# The program file is never missing, neither while a large build replaces it nor when writing the
# new one fails (here: a folder stands where the new file goes).
D="$WORK/never missing"; mkdir -p "$D"
new_build "$D/new.exe" 48
cp "$STAND_IN" "$D/app.exe"; head -c $((48 << 20)) /dev/zero >>"$D/app.exe"; cp "$D/app.exe" "$D/old copy"
mkdir "$D/app.exe.new"
watch "$D/app.exe"
run_case "writing the new program fails" "$D" 3 \
  "$EXISTS"$'\n'"$COPYING"$'\nThe new program could not be written beside the dest (error 5).\n'"$OLD_STARTED"$'\n'"$COPY_FAILED" \
  "$(winpath "$D/new.exe")" "$(winpath "$D/app.exe")"
unwatch "$D/app.exe" || fail "writing fails: there was a moment without a program"
same "$D/old copy" "$D/app.exe" || fail "writing fails: the old program changed"
rmdir "$D/app.exe.new"
wait_for "$D/app.exe.ran" || fail "writing fails: the old program was not started again"
rm -f "$D/app.exe.ran"
watch "$D/app.exe"
run_case "a large build replaces the program" "$D" 0 "$REPLACED" "$(winpath "$D/new.exe")" "$(winpath "$D/app.exe")"
unwatch "$D/app.exe" || fail "large build: there was a moment without a program"
same "$D/new.exe" "$D/app.exe" || fail "large build: the dest is not the new build"
no_leftovers "$D/app.exe" "large build"

D="$WORK/no program"; mkdir -p "$D"; echo "not a program" >"$D/notes.tubekeeper-unknown"; sign "$D/notes.tubekeeper-unknown"
run_case "the shell cannot open the dest" "$D" 4 \
  "$COPYING"$'\nThe dest file has been deleted.\nStarting the dest.\n'"$START_FAILED" \
  "$(winpath "$D/notes.tubekeeper-unknown")" "$(winpath "$D/copy.tubekeeper-unknown")"

# An install folder the user may not write (Program Files for a plain user): the new program cannot
# be written beside the old one, and the old program is started again once its process has ended,
# not while it is still closing. Root may write anywhere, so as root the helper and the old program
# run as the unprivileged user "nobody", in a wine prefix of its own.
D="$WORK/read-only folder"
mkdir -p "$D/helper" "$D/安装" "$D/marks"
cp "$STAND_IN" "$D/安装/app.exe"; cp "$STAND_IN" "$D/old copy"; new_build "$D/new.exe"
if ((EUID == 0)); then
  mkdir -p "$WORK/nobody"
  chown 65534:65534 "$WORK/nobody" "$D/helper" "$D/marks"
  chmod 755 "$WORK" "$D"
  NOBODY=(setpriv --reuid=65534 --regid=65534 --clear-groups env HOME="$WORK/nobody" WINEPREFIX="$WORK/nobody/prefix")
  "${NOBODY[@]}" "$WINE" "$STAND_IN" >/dev/null 2>&1 || fail "read-only folder: wine does not run as nobody"
  "${NOBODY[@]}" "$WINESERVER" -p 300
  rm -f "$(dirname "$STAND_IN")/upgrade_stand_in.exe.ran"
fi
chmod 555 "$D/安装"
export STAND_IN_MARKS; STAND_IN_MARKS="$(winpath "$D/marks")"
"${NOBODY[@]}" "$WINE" "$D/安装/app.exe" hold 3 >/dev/null 2>&1 &
holders+=($!)
wait_for "$D/marks/app.exe.holding" || fail "read-only folder: the old program did not start"
OLD_PID="$(cat "$D/marks/app.exe.holding")"
RUN_AS=("${NOBODY[@]}")
run_case "install folder the user may not write" "$D/helper" 3 \
  "$EXISTS"$'\n'"$COPYING"$'\nThe new program could not be written beside the dest (error 5).\n'"$OLD_STARTED"$'\n'"$COPY_FAILED" \
  "$(winpath "$D/new.exe")" "$(winpath "$D/安装/app.exe")" "$OLD_PID"
RUN_AS=()
((ELAPSED >= 2)) || fail "read-only folder: the old program was started before it had ended (${ELAPSED}s)"
ran_last "$D/marks/app.exe" "$D/old copy" || fail "read-only folder: the old program was not started again"
same "$D/old copy" "$D/安装/app.exe" || fail "read-only folder: the old program changed"
[[ "$(ls -A "$D/安装")" == app.exe ]] || fail "read-only folder: stray files: $(ls -A "$D/安装")"
chmod 755 "$D/安装"
unset STAND_IN_MARKS

D="$WORK/table/gives up while the old program runs"
[[ "$(ls "$D")" == $'app.exe\ncopy_and_run.exe\ncopy_and_run.log\nnew copy\nnew.exe\nold copy\nstdout' ]] \
  || fail "gives up: stray files: $(ls "$D")"

((failures == 0)) || { echo "$failures failure(s)"; exit 1; }
echo "all cases passed"
