# Sourced by tools/run-demo.sh and tools/windows/run-demo.sh: what every demo does before its program
# starts, in a folder of its own (.demo/), so that a real installation's settings are never touched.
#   demo_build            builds the Linux program into DEMO_BUILD_DIR with the demo's stamp, trusting
#                         the demo's own key pair (made at the first run, kept in .demo/keys, never in
#                         the repository), and signs it, so that an administrator can publish it
#   demo_erp_start        the local ERP on the program's default ports (ERP database 33066, HTTP
#                         endpoint 8082), from fresh sample data; stopped when the shell exits
#   demo_settings FOLDER  writes the settings that point a program at that ERP into FOLDER
# Environment: TK_DEMO_BUILD_DIR (default build-demo), TK_DEMO_STAMP (default: the fixed stamp, older
# than any real build), TK_DEMO_KEEP_DATA=1 (keep the last demo's data), TK_DEMO_DB_PORT, TK_DEMO_HTTP_PORT,
# TK_DEMO_DPI=144 (120, ...): the program as a Windows desktop set to 150 % (125 %) shows it, its
# pictures named with the suffix DEMO_SUFFIX (-144dpi) beside the others.
. "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/common.sh"
. "$TK_ROOT/tools/local-erp.sh"

DEMO="$TK_ROOT/.demo"
DEMO_KEYS="$DEMO/keys"
# Absolute: the program is started from the demo folder (TK_DEMO_BUILD_DIR may be given relative).
DEMO_BUILD_DIR="$(realpath -m "${TK_DEMO_BUILD_DIR:-$TK_ROOT/build-demo}")"
DEMO_STAMP="${TK_DEMO_STAMP:-$(tk_fixed_stamp)}"
DEMO_CMAKE_ARGS=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DTK_BUILD_TESTS=OFF -DTK_BUILD_BENCH=OFF "-DTK_BUILD_STAMP=$DEMO_STAMP")
SIGN_BUILD="$DEMO_BUILD_DIR/tools/sign-build/sign_build"
DEMO_DPI="${TK_DEMO_DPI:-96}"
[[ "$DEMO_DPI" =~ ^[1-9][0-9]{1,2}$ ]] || { echo "demo: TK_DEMO_DPI must be a number of dots per inch (96, 120, 144)" >&2; exit 1; }
DEMO_SUFFIX=""
[[ "$DEMO_DPI" == 96 ]] || DEMO_SUFFIX="-${DEMO_DPI}dpi"

demo_build() {
  "$TK_ROOT/tools/install-deps.sh"
  if [[ ! -f "$DEMO_KEYS/update.pub" ]]; then
    "$TK_ROOT/tools/build.sh" "$DEMO_BUILD_DIR" "${DEMO_CMAKE_ARGS[@]}" -- sign_build
    mkdir -p "$DEMO_KEYS"
    "$SIGN_BUILD" keygen "$DEMO_KEYS/update.pub" "$DEMO_KEYS/update.key"
  fi
  DEMO_CMAKE_ARGS+=("-DTK_UPDATE_PUBLIC_KEY=$(tr -d '[:space:]' <"$DEMO_KEYS/update.pub")")
  "$TK_ROOT/tools/build.sh" "$DEMO_BUILD_DIR" "${DEMO_CMAKE_ARGS[@]}"
  "$SIGN_BUILD" sign "$DEMO_KEYS/update.key" "$DEMO_BUILD_DIR/bin/tube_keeper"
}

demo_erp_start() {
  mkdir -p "$DEMO"
  local_erp_stop "$DEMO" >/dev/null 2>&1 || true
  [[ "${TK_DEMO_KEEP_DATA:-0}" == 1 ]] || rm -rf "$DEMO/db"
  trap 'local_erp_stop "$DEMO"' EXIT
  local_erp_start "$DEMO" "${TK_DEMO_DB_PORT:-33066}" "$DEMO_BUILD_DIR/tools/emulator/erp_emulator" \
    "${TK_DEMO_HTTP_PORT:-8082}"
}

demo_settings() {
  local folder="$1"
  mkdir -p "$folder"
  cat >"$folder/settings.ini" <<INI
[General]
ErpDbPort=$ERP_PORT
ErpHttpPort=$EMULATOR_PORT
SoftwareLibHost=127.0.0.1
SoftwareLibPort=$ERP_PORT
SoftwareLibPassword="${ERP_PASSWORD:-58\`58\`5\`}"
INI
  chmod 600 "$folder/settings.ini"
  echo "demo: settings in $folder/settings.ini"
}
