#!/usr/bin/env bash
# Smoke test of the private ERP and, when its path is given, of the endpoint emulator:
#   tools/erp/selftest.sh [path/to/erp_emulator]
# Starts a throw-away server on a free port, checks functions, sample data and the emulator's
# update path, and stops everything again. Exits non-zero when a check fails.
set -euo pipefail

readonly HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly ERP="$HERE/erp.sh"
. "$HERE/../common.sh"
EMULATOR="${1:-}"
WORK="$(mktemp -d /tmp/erp-selftest.XXXXXX)"
EMU_PID=""
FAILS=0

cleanup() {
  if [[ -n "$EMU_PID" ]]; then kill "$EMU_PID" 2>/dev/null || true; wait "$EMU_PID" 2>/dev/null || true; fi
  "$ERP" stop "$WORK/db" || true
  rm -rf "$WORK"
}
trap cleanup EXIT

check() { # check NAME EXPECTED ACTUAL
  if [[ "$2" == "$3" ]]; then
    echo "PASS $1"
  else
    echo "FAIL $1: expected [$2], got [$3]"
    FAILS=$((FAILS + 1))
  fi
}

sql() { "$ERP" sql "$WORK/db" newcrm -N -B -e "$1"; }

echo "== start on an auto port"
START_OUT="$("$ERP" start "$WORK/db" auto)"
echo "$START_OUT"
DB_PORT="$(tail -n 1 <<<"$START_OUT" | sed -n 's/^PORT=//p')"
[[ -n "$DB_PORT" ]] || { echo "FAIL no PORT= line"; exit 1; }

echo "== server functions"
sql "SELECT fnJsonValue('{\"a\":\"x\",\"b\":12}','a'), fnJsonValue('{\"a\":1}','zz'), fnConfigStr('原料类型','1')"
check "fnJsonValue string" "x" "$(sql "SELECT fnJsonValue('{\"a\":\"x\",\"b\":12}','a')")"
check "fnJsonValue number" "12" "$(sql "SELECT fnJsonValue('{\"a\":\"x\",\"b\":12}','b')")"
check "fnJsonValue missing key" "NULL" "$(sql "SELECT fnJsonValue('{\"a\":1}','zz')")"
check "fnJsonValue invalid JSON" "NULL" "$(sql "SELECT fnJsonValue('{oops','a')")"
check "fnJsonValue 4-byte text" "😀x" "$(sql "SELECT fnJsonValue('{\"a\":\"😀x\",\"z\":\"𡋾\"}','a')")"
check "fnConfigStr known" "锦纶" "$(sql "SELECT fnConfigStr('原料类型','1')")"
check "fnConfigStr unknown" "NULL" "$(sql "SELECT fnConfigStr('原料类型','99')")"
check "root has a password on every account" "0" \
  "$("$ERP" sql "$WORK/db" -N -B -e "SELECT COUNT(*) FROM mysql.user WHERE user='root' AND authentication_string=''")"

echo "== sample data"
sql "SELECT 'yt_paper_tube', COUNT(*) FROM yt_paper_tube UNION ALL SELECT 'ct_technology', COUNT(*) FROM ct_technology
     UNION ALL SELECT 'ct_plan', COUNT(*) FROM ct_plan UNION ALL SELECT 'ct_plan_detail', COUNT(*) FROM ct_plan_detail
     UNION ALL SELECT 'yt_paper_tube_usage', COUNT(*) FROM yt_paper_tube_usage
     UNION ALL SELECT 'yt_rewind_cy_info', COUNT(*) FROM yt_rewind_cy_info
     UNION ALL SELECT 'ct_config_item', COUNT(*) FROM ct_config_item UNION ALL SELECT 'yt_sys_priv', COUNT(*) FROM yt_sys_priv"
echo "== software library"
CHUNK_HEX="$(head -c 1048576 /dev/urandom | od -An -tx1 -v | tr -d ' \n')"
"$ERP" sql "$WORK/db" software_lib -e "INSERT INTO files(fname, target_os, fversion) VALUES ('tk.exe', 'WIN32', '2023-04-08 09:46:56'), ('TK.exe', 'WIN32', '2023-04-08 09:46:57')"
printf 'INSERT INTO file_data(fid, part_no, fdata) VALUES (1, 0, 0x%s);\n' "$CHUNK_HEX" >"$WORK/chunk.sql"
"$ERP" sql "$WORK/db" software_lib <"$WORK/chunk.sql"
check "one 1 MiB chunk in one statement" "1048576" \
  "$("$ERP" sql "$WORK/db" software_lib -N -B -e "SELECT LENGTH(fdata) FROM file_data WHERE fid=1 AND part_no=0")"
check "file names differing in case are two rows" "2" \
  "$("$ERP" sql "$WORK/db" software_lib -N -B -e "SELECT COUNT(*) FROM files WHERE fname='tk.exe' OR fname='TK.exe'")"
check "file name lookup is exact" "2023-04-08 09:46:57" \
  "$("$ERP" sql "$WORK/db" software_lib -N -B -e "SELECT fversion FROM files WHERE fname='TK.exe' AND target_os='WIN32'")"

plan_count() {
  sql "SELECT COUNT(DISTINCT T.batch_num) FROM ct_technology T JOIN ct_plan_detail D ON D.plan_action_technology_id=T.id
       JOIN ct_plan P ON P.id=D.plan_id WHERE P.date_time=$1"
}
TODAY="$(plan_count 'CURDATE()')"
TOMORROW="$(plan_count 'CURDATE() + INTERVAL 1 DAY')"
LATEST="$(sql "SELECT COUNT(*) FROM ct_plan_detail WHERE plan_id=(SELECT MAX(id) FROM ct_plan)")"
echo "batches planned today: $TODAY, tomorrow: $TOMORROW; lines of the latest plan: $LATEST"
check "today's plan not empty" "yes" "$([[ "$TODAY" -gt 0 ]] && echo yes || echo no)"
check "tomorrow's plan not empty" "yes" "$([[ "$TOMORROW" -gt 0 ]] && echo yes || echo no)"
check "latest plan not empty" "yes" "$([[ "$LATEST" -gt 0 ]] && echo yes || echo no)"
check "connection host is address:port" "127.0.0.1:" \
  "$(MYSQL_PWD="${ERP_PASSWORD:-58\`58\`5\`}" mariadb --no-defaults -h127.0.0.1 -P"$DB_PORT" -uroot -N -B \
       -e "SELECT LEFT(HOST, 10) FROM information_schema.processlist WHERE ID=CONNECTION_ID()")"

if [[ -z "$EMULATOR" ]]; then
  echo "== emulator skipped (give the path of erp_emulator as argument)"
else
  start_emulator() { # start_emulator [--fault MODE]
    if [[ -n "$EMU_PID" ]]; then kill "$EMU_PID"; wait "$EMU_PID" 2>/dev/null || true; fi
    "$EMULATOR" --port 0 --db-port "$DB_PORT" "$@" >"$WORK/emu.out" 2>>"$WORK/emu.err" &
    EMU_PID=$!
    tk_wait_until 5 "$EMU_PID" grep -qs 'listening on' "$WORK/emu.out" || true
    EMU_PORT="$(sed -n 's/^erp_emulator: listening on 127\.0\.0\.1://p' "$WORK/emu.out")"
    [[ -n "$EMU_PORT" ]] || { echo "FAIL emulator did not start"; cat "$WORK/emu.err"; exit 1; }
  }
  update() { # update QUERY -> prints "HTTPCODE BODY"
    local code
    code="$(curl -s -o "$WORK/body" -w '%{http_code}' "http://127.0.0.1:$EMU_PORT/crontab/updatetechparam?$1")"
    echo "$code $(cat "$WORK/body")"
  }
  param() { sql "SELECT IFNULL(fnJsonValue(parameters_json, '$2'), 'NULL') FROM ct_technology WHERE id=$1"; }

  echo "== emulator"
  start_emulator
  cat "$WORK/emu.out"
  echo "before: $(sql "SELECT parameters_json FROM ct_technology WHERE id=3")"
  Q='tech_id=3&p29=A12%E7%BA%A2&p320=20&p299=%2F&p321=&p319=100-200%2C201-300'
  check "update answered" '200 {"status":"y"}' "$(update "$Q")"
  echo "after:  $(sql "SELECT parameters_json FROM ct_technology WHERE id=3")"
  check "p29 stored" "A12红" "$(param 3 p29)"
  check "p320 stored" "20" "$(param 3 p320)"
  check "p299 stored" "/" "$(param 3 p299)"
  check "empty p321 stored as empty text" "" "$(param 3 p321)"
  check "p319 stored" "100-200,201-300" "$(param 3 p319)"
  check "other keys kept" "1" "$(param 3 p294)"
  check "last request is the raw query" "$Q" "$(curl -s "http://127.0.0.1:$EMU_PORT/_emulator/last-request")"
  check "content type" "application/json" \
    "$(curl -s -o /dev/null -w '%{content_type}' "http://127.0.0.1:$EMU_PORT/crontab/updatetechparam?$Q")"
  check "sheet without parameters" '200 {"status":"y"}' "$(update 'tech_id=43&p29=B07&p320=31&p299=B07&p321=31&p319=')"
  check "its p321" "31" "$(param 43 p321)"
  check "missing key" '200 {"error":"缺少参数 p321","status":"n"}' "$(update 'tech_id=3&p29=A&p320=&p299=&p319=')"
  check "unknown sheet" '200 {"error":"工艺单不存在 99999","status":"n"}' \
    "$(update 'tech_id=99999&p29=A&p320=&p299=&p321=&p319=')"
  sql "UPDATE ct_technology SET parameters_json='{broken' WHERE id=5"
  check "sheet with broken JSON refused" '200 {"error":"工艺单 5 的参数不是有效的JSON对象","status":"n"}' \
    "$(update 'tech_id=5&p29=A01&p320=28&p299=A01&p321=28&p319=')"
  check "broken JSON left as it was" "{broken" "$(sql "SELECT parameters_json FROM ct_technology WHERE id=5")"

  echo "== emulator fault modes"
  start_emulator --fault encoded
  check "encoded answer" "200 %7B%22%73%74%61%74%75%73%22%3A%22%79%22%7D" "$(update 'tech_id=9&p29=F01&p320=32&p299=%2F&p321=&p319=')"
  start_emulator --fault status-Y
  check "status-Y answer" '200 {"status":"Y"}' "$(update 'tech_id=9&p29=B02&p320=36&p299=%2F&p321=&p319=')"
  check "status-Y still applies" "B02" "$(param 9 p29)"
  start_emulator --fault notjson
  check "notjson answer" "200 <html><body>更新完成</body></html>" "$(update 'tech_id=9&p29=B07&p320=48&p299=%2F&p321=&p319=')"
  check "notjson still applies" "B07" "$(param 9 p29)"
  start_emulator --fault status-true
  check "status-true answer" '200 {"status":true}' "$(update 'tech_id=9&p29=B05&p320=31&p299=%2F&p321=&p319=')"
  start_emulator --fault http500
  check "http500 answer code" "500" "$(update 'tech_id=9&p29=C03&p320=50&p299=%2F&p321=&p319=' | cut -d' ' -f1)"
  check "http500 leaves the sheet" "B05" "$(param 9 p29)"
  check "http500 still records" "tech_id=9&p29=C03&p320=50&p299=%2F&p321=&p319=" \
    "$(curl -s "http://127.0.0.1:$EMU_PORT/_emulator/last-request")"
  start_emulator --fault delay:1500
  T0=$(date +%s%N)
  curl -s -o /dev/null "http://127.0.0.1:$EMU_PORT/crontab/updatetechparam?tech_id=9&p29=D04&p320=&p299=%2F&p321=&p319=" &
  SLOW=$!
  sleep 0.2
  curl -s -o /dev/null "http://127.0.0.1:$EMU_PORT/_emulator/last-request"
  T1=$(date +%s%N)
  wait "$SLOW"
  T2=$(date +%s%N)
  check "delay does not block other requests" "yes" "$( (( (T1 - T0) / 1000000 < 1200 )) && echo yes || echo no)"
  check "delayed answer took its time" "yes" "$( (( (T2 - T0) / 1000000 >= 1500 )) && echo yes || echo no)"

  echo "== emulator reconnects after a database restart"
  start_emulator
  "$ERP" stop "$WORK/db"
  "$ERP" start "$WORK/db" "$DB_PORT" >/dev/null
  check "update after restart" '200 {"status":"y"}' "$(update 'tech_id=9&p29=E06&p320=47&p299=%2F&p321=&p319=')"
  check "stored after restart" "E06" "$(param 9 p29)"
  echo "-- emulator log"
  cat "$WORK/emu.err"
fi

echo "== stop"
"$ERP" stop "$WORK/db"
check "second stop is quiet" "" "$("$ERP" stop "$WORK/db" 2>&1)"
check "server gone" "no" "$([[ -S "$WORK/db/mysqld.sock" ]] && echo yes || echo no)"

echo "== $FAILS failure(s)"
[[ "$FAILS" == 0 ]]
