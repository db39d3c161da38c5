#!/usr/bin/env bash
# A private MariaDB server standing in for the plant's ERP database server (newcrm) and the
# software library (software_lib), for tests and demos. No systemd, no system config files.
# It runs with what MySQL 5.6, the plant's server, has by default: sql_mode NO_ENGINE_SUBSTITUTION
# (nothing strict, so a too-long value would be cut with a warning) and a 4 MiB packet limit, so
# that the tests show the program does not rest on stricter settings. The scripts it loads use
# nothing MySQL 5.6 lacks.
#
#   erp.sh start DIR PORT|auto   create DIR on first use, start the server, print where it listens
#   erp.sh load DIR              drop and re-create newcrm and software_lib, load the sample data
#   erp.sh stop DIR              stop the server of DIR (quietly succeeds when it is not running)
#   erp.sh sql DIR [args...]     run the mariadb client on that server as root
#
# The root password is taken from ERP_PASSWORD (default: the ERP's usual one). It is handed to
# the client through MYSQL_PWD, never on a command line.
set -euo pipefail

readonly HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
readonly SCHEMA_DIR="$HERE/schema"
readonly SAMPLE_SQL="$HERE/sample/sample_data.sql"
readonly DEFAULT_PASSWORD='58`58`5`'
ERP_PASSWORD="${ERP_PASSWORD:-$DEFAULT_PASSWORD}"

readonly START_TIMEOUT=60      # seconds until a started server must answer
readonly STOP_TIMEOUT=30       # seconds for a clean shutdown before SIGTERM / SIGKILL
readonly AUTO_PORT_TRIES=8
readonly AUTO_PORT_LOW=20000
readonly AUTO_PORT_SPAN=40000

die() { echo "erp: $*" >&2; exit 1; }

find_tool() {
  local name
  for name in "$@"; do
    if command -v "$name" >/dev/null 2>&1; then command -v "$name"; return 0; fi
    if [[ -x "/usr/sbin/$name" ]]; then echo "/usr/sbin/$name"; return 0; fi
  done
  die "none of $* found; install mariadb-server and mariadb-client"
}

abs_dir() {
  [[ -n "$1" ]] || die "no data directory given"
  [[ -d "$1" ]] || die "no such directory: $1"
  (cd "$1" && pwd)
}

# Unix socket paths are limited to 107 bytes.
check_socket_path() {
  local sock="$1/mysqld.sock"
  (( ${#sock} < 100 )) || die "data directory path too long for a socket: $sock"
}

show_log_tail() {
  local dir="$1"
  if [[ -f "$dir/mysqld.err" ]]; then
    echo "erp: --- last lines of $dir/mysqld.err ---" >&2
    tail -n 25 "$dir/mysqld.err" >&2 || true
  fi
}

client() {
  local dir="$1"; shift
  MYSQL_PWD="$ERP_PASSWORD" "$(find_tool mariadb mysql)" --no-defaults --socket="$dir/mysqld.sock" \
    --user=root --default-character-set=utf8mb4 --max-allowed-packet=64M "$@"
}

# The pid of the server of DIR when it is running, else nothing (exit status 1).
server_pid() {
  local dir="$1" pid comm
  [[ -f "$dir/mysqld.pid" ]] || return 1
  pid="$(tr -dc '0-9' < "$dir/mysqld.pid")"
  [[ -n "$pid" ]] || return 1
  kill -0 "$pid" 2>/dev/null || return 1
  # A stale pid file may name a pid that now belongs to another program.
  comm="$(cat "/proc/$pid/comm" 2>/dev/null || true)"
  [[ "$comm" == mariadbd || "$comm" == mysqld ]] || return 1
  echo "$pid"
}

# True when the server answers on its socket (an access-denied answer counts: it is up).
server_answers() {
  MYSQL_PWD="$ERP_PASSWORD" "$(find_tool mariadb-admin mysqladmin)" --no-defaults \
    --socket="$1/mysqld.sock" --user=root --connect-timeout=2 ping >/dev/null 2>&1
}

port_in_use() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

pick_free_port() {
  local i port
  for ((i = 0; i < 50; i++)); do
    port=$(( AUTO_PORT_LOW + (RANDOM * 32768 + RANDOM) % AUTO_PORT_SPAN ))
    if ! port_in_use "$port"; then echo "$port"; return 0; fi
  done
  die "no free port found on 127.0.0.1"
}

install_data_dir() {
  local dir="$1" user_args=()
  [[ "$(id -u)" == 0 ]] && user_args=(--user=root)
  # --skip-name-resolve here too, so that no account is keyed by the host name
  # (the server runs with it and would ignore such accounts).
  if ! "$(find_tool mariadb-install-db mysql_install_db)" --no-defaults \
      --auth-root-authentication-method=normal --skip-test-db --skip-name-resolve \
      --datadir="$dir/data" "${user_args[@]}" >"$dir/install.log" 2>&1; then
    echo "erp: mariadb-install-db failed, see $dir/install.log" >&2
    tail -n 15 "$dir/install.log" >&2 || true
    rm -rf "$dir/data"
    exit 1
  fi
}

# Starts mariadbd on PORT and waits until it answers. Returns 2 when the port was taken.
launch_server() {
  local dir="$1" port="$2" user_args=() pid waited=0 log_start
  [[ "$(id -u)" == 0 ]] && user_args=(--user=root)
  log_start=$(( $(stat -c %s "$dir/mysqld.err" 2>/dev/null || echo 0) + 1 ))
  # setsid and closed standard streams: the server outlives this script and does not hold a
  # caller's $(...) capture open. -w keeps setsid alive as long as the server, should it fork.
  setsid -w "$(find_tool mariadbd mysqld)" --no-defaults "${user_args[@]}" \
    --datadir="$dir/data" --socket="$dir/mysqld.sock" --pid-file="$dir/mysqld.pid" \
    --port="$port" --bind-address=127.0.0.1 --skip-name-resolve \
    --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --log-error="$dir/mysqld.err" --skip-log-bin --sql-mode=NO_ENGINE_SUBSTITUTION --max-allowed-packet=4M \
    --innodb-buffer-pool-size=64M --innodb-log-file-size=16M --performance-schema=OFF \
    --max-connections=100 --table-open-cache=200 --key-buffer-size=8M \
    </dev/null >/dev/null 2>&1 &
  pid=$!
  while ! server_answers "$dir"; do
    if ! kill -0 "$pid" 2>/dev/null; then
      if tail -c +"$log_start" "$dir/mysqld.err" 2>/dev/null | grep -q -E 'Address already in use|Bind on TCP/IP port'; then
        return 2
      fi
      echo "erp: the server did not start" >&2
      show_log_tail "$dir"
      exit 1
    fi
    if (( waited >= START_TIMEOUT * 5 )); then
      echo "erp: the server did not answer within ${START_TIMEOUT}s" >&2
      show_log_tail "$dir"
      kill -KILL "$(server_pid "$dir" || echo "$pid")" 2>/dev/null || true
      exit 1
    fi
    sleep 0.2
    waited=$(( waited + 1 ))
  done
}

# Sets ERP_PASSWORD on every root account of a fresh data directory. The password travels as
# hex and is quoted by the server (QUOTE), so no character of it can change the statement.
set_root_password() {
  local dir="$1" hex
  hex="$(printf '%s' "$ERP_PASSWORD" | od -An -tx1 -v | tr -d ' \n')"
  # Runs inside "if !" (errexit is off there), hence the explicit "|| return 1".
  MYSQL_PWD='' "$(find_tool mariadb mysql)" --no-defaults --socket="$dir/mysqld.sock" --user=root <<EOF || return 1
SET @pw = CONVERT(UNHEX('$hex') USING utf8mb4);
DELIMITER //
BEGIN NOT ATOMIC
  DECLARE done INT DEFAULT 0;
  DECLARE h VARCHAR(255);
  DECLARE c CURSOR FOR SELECT host FROM mysql.global_priv WHERE user = 'root';
  DECLARE CONTINUE HANDLER FOR NOT FOUND SET done = 1;
  OPEN c;
  next_host: LOOP
    FETCH c INTO h;
    IF done THEN LEAVE next_host; END IF;
    BEGIN
      -- An account keyed by a host name is not loaded under --skip-name-resolve, so ALTER USER
      -- cannot reach it; give it the password in the grant table itself.
      DECLARE EXIT HANDLER FOR 1396
        UPDATE mysql.global_priv
           SET priv = JSON_SET(priv, '\$.plugin', 'mysql_native_password',
                               '\$.authentication_string', PASSWORD(@pw))
         WHERE user = 'root' AND host = h;
      SET @stmt = CONCAT('ALTER USER ''root''@', QUOTE(h), ' IDENTIFIED BY ', QUOTE(@pw));
      PREPARE s FROM @stmt;
      EXECUTE s;
      DEALLOCATE PREPARE s;
    END;
  END LOOP;
  CLOSE c;
END//
DELIMITER ;
SET @pw = NULL, @stmt = NULL;
FLUSH PRIVILEGES;
EOF
  # No root account may be left without the password.
  local open
  open="$(client "$dir" -N -e "SELECT COUNT(*) FROM mysql.global_priv WHERE user = 'root'
    AND IFNULL(JSON_VALUE(priv, '\$.authentication_string'), '') = ''")" || return 1
  [[ "$open" == 0 ]] || { echo "erp: a root account of $dir is still without password" >&2; return 1; }
}

cmd_load() {
  local dir
  dir="$(abs_dir "$1")"
  server_pid "$dir" >/dev/null || die "no server running for $dir"
  for f in "$SCHEMA_DIR/newcrm.sql" "$SCHEMA_DIR/software_lib.sql" "$SAMPLE_SQL"; do
    [[ -f "$f" ]] || die "missing $f"
  done
  # Also called inside "if !" (errexit is off there), hence the explicit "|| return 1".
  client "$dir" -e "DROP DATABASE IF EXISTS newcrm; DROP DATABASE IF EXISTS software_lib;
    CREATE DATABASE newcrm CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;
    CREATE DATABASE software_lib CHARACTER SET utf8mb4 COLLATE utf8mb4_general_ci;" || return 1
  client "$dir" newcrm < "$SCHEMA_DIR/newcrm.sql" || return 1
  client "$dir" software_lib < "$SCHEMA_DIR/software_lib.sql" || return 1
  client "$dir" newcrm < "$SAMPLE_SQL" || return 1
}

cmd_start() {
  local dir port_arg="$2" port fresh=0 tries=0 rc pid
  mkdir -p "$1"
  dir="$(abs_dir "$1")"
  check_socket_path "$dir"
  [[ "$port_arg" == auto || "$port_arg" =~ ^[0-9]+$ ]] || die "PORT must be a number or auto"

  if pid="$(server_pid "$dir")"; then
    port="$(client "$dir" -N -e 'SELECT @@port')" || die "server $pid of $dir does not accept the password"
    [[ "$port_arg" == auto || "$port_arg" == "$port" ]] || die "already running for $dir on port $port"
    echo "erp: listening on 127.0.0.1:$port (data $dir)"
    echo "PORT=$port"
    return 0
  fi
  rm -f "$dir/mysqld.pid" "$dir/mysqld.sock"

  # The marker is written only once the password is set and the data loaded; a data directory
  # without it (an earlier start that failed half-way) is made anew.
  if [[ ! -f "$dir/.initialised" || ! -d "$dir/data/mysql" ]]; then
    rm -rf "$dir/data" "$dir/.initialised"
    install_data_dir "$dir"
    fresh=1
  fi

  while :; do
    if [[ "$port_arg" == auto ]]; then port="$(pick_free_port)"; else port="$port_arg"; fi
    rc=0
    launch_server "$dir" "$port" || rc=$?
    (( rc == 0 )) && break
    tries=$(( tries + 1 ))
    if [[ "$port_arg" != auto ]]; then
      show_log_tail "$dir"
      die "port $port on 127.0.0.1 is taken"
    fi
    (( tries < AUTO_PORT_TRIES )) || { show_log_tail "$dir"; die "no free port after $tries tries"; }
  done

  if (( fresh )); then
    if ! set_root_password "$dir" >&2 || ! cmd_load "$dir" >&2; then
      show_log_tail "$dir"
      cmd_stop "$dir" >&2 || true
      # Leave no half-initialised data behind: the next start installs afresh.
      rm -rf "$dir/data"
      die "initialising $dir failed"
    fi
    touch "$dir/.initialised"
  fi
  echo "erp: listening on 127.0.0.1:$port (data $dir)"
  echo "PORT=$port"
}

cmd_stop() {
  local dir pid waited=0
  [[ -d "$1" ]] || return 0
  dir="$(abs_dir "$1")"
  pid="$(server_pid "$dir")" || { rm -f "$dir/mysqld.sock"; return 0; }
  timeout "$STOP_TIMEOUT" env MYSQL_PWD="$ERP_PASSWORD" "$(find_tool mariadb-admin mysqladmin)" \
    --no-defaults --socket="$dir/mysqld.sock" --user=root shutdown >/dev/null 2>&1 \
    || kill -TERM "$pid" 2>/dev/null || true
  while kill -0 "$pid" 2>/dev/null; do
    if (( waited == STOP_TIMEOUT * 5 )); then
      kill -TERM "$pid" 2>/dev/null || true
    elif (( waited >= STOP_TIMEOUT * 5 + 50 )); then
      echo "erp: server $pid did not stop; killing it" >&2
      kill -KILL "$pid" 2>/dev/null || true
      break
    fi
    sleep 0.2
    waited=$(( waited + 1 ))
  done
  rm -f "$dir/mysqld.pid" "$dir/mysqld.sock"
}

cmd_sql() {
  local dir
  dir="$(abs_dir "$1")"; shift
  server_pid "$dir" >/dev/null || die "no server running for $dir"
  client "$dir" "$@"
}

usage() {
  sed -n '2,10p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
  exit 2
}

main() {
  (( $# >= 1 )) || usage
  local cmd="$1"; shift
  case "$cmd" in
    start) (( $# == 2 )) || usage; cmd_start "$@" ;;
    load)  (( $# == 1 )) || usage; cmd_load "$@" ;;
    stop)  (( $# == 1 )) || usage; cmd_stop "$@" ;;
    sql)   (( $# >= 1 )) || usage; cmd_sql "$@" ;;
    *) usage ;;
  esac
}

main "$@"
