# Sourced by the scripts that need a local ERP (the tests, the demos, the benchmarks): starts and
# stops the private MariaDB server with the sample data and the ERP HTTP endpoint emulator.
#   local_erp_start DIR DB_PORT|auto EMULATOR_BIN EMULATOR_PORT   sets ERP_PORT and EMULATOR_PORT
#   local_erp_stop DIR
LOCAL_ERP_TOOLS="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
. "$LOCAL_ERP_TOOLS/common.sh"

local_erp_start() {
  local dir="$1" db_port="$2" emulator_bin="$3" emulator_port="$4"
  mkdir -p "$dir/db"
  local out
  out="$("$LOCAL_ERP_TOOLS/erp/erp.sh" start "$dir/db" "$db_port")"
  echo "$out" | grep -v '^PORT=' || true
  ERP_PORT="$(echo "$out" | sed -n 's/^PORT=//p' | tail -n 1)"
  [[ -n "$ERP_PORT" ]] || { echo "local-erp: the database server did not report its port" >&2; return 1; }

  # The emulator takes the database password from ERP_PASSWORD (never from its command line).
  "$emulator_bin" --port "$emulator_port" --db-host 127.0.0.1 --db-port "$ERP_PORT" --db-user root \
    --db-name newcrm >"$dir/emulator.out" 2>"$dir/emulator.err" &
  echo $! >"$dir/emulator.pid"
  tk_wait_until 10 "$(cat "$dir/emulator.pid")" grep -qs '^erp_emulator: listening on' "$dir/emulator.out" || true
  EMULATOR_PORT="$(sed -n 's/^erp_emulator: listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$dir/emulator.out")"
  if [[ -z "$EMULATOR_PORT" ]]; then
    echo "local-erp: the ERP endpoint emulator did not start:" >&2
    cat "$dir/emulator.err" >&2 || true
    return 1
  fi
  echo "local-erp: ERP endpoint emulator on 127.0.0.1:$EMULATOR_PORT"
}

local_erp_stop() {
  local dir="$1"
  if [[ -f "$dir/emulator.pid" ]]; then
    kill "$(cat "$dir/emulator.pid")" 2>/dev/null || true
    rm -f "$dir/emulator.pid"
  fi
  [[ -d "$dir/db" ]] && "$LOCAL_ERP_TOOLS/erp/erp.sh" stop "$dir/db" || true
}
