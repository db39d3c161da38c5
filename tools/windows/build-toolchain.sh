#!/usr/bin/env bash
# Builds the libraries the Windows program links, from Debian's own source packages, cross-compiled
# with mingw-w64 for x86_64-w64-mingw32: a static Qt (qtbase), MariaDB Connector/C as a
# DLL (the program embeds it and loads it at run time), and static curl, libsodium and libxlsxwriter.
#
# The result is cached per machine, outside the source tree, in one folder per recipe:
#   ${TK_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tube-keeper/windows}/toolchain-<key>
# where <key> is a hash of the recipe alone: toolchain/recipe.sh (the pinned source versions and
# every option), the CMake toolchain file and the source patches. A run with a complete folder for
# its key does nothing; otherwise it builds in <key>.partial (resuming the stages that finished
# before a failure or a cut) and renames it into place only when every stage has passed, so a
# half-built toolchain is never used.
#
# Usage: tools/windows/build-toolchain.sh
# Progress goes to stderr with timestamps; the last line on stdout is the toolchain's folder.
# Environment: TK_WINDOWS_CACHE (cache folder), TK_WINDOWS_JOBS (parallel jobs, default 2).
set -euo pipefail

HERE="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
ROOT="$(cd "$HERE/../.." && pwd)"

TOOLCHAIN_DIR="$HERE/toolchain"
TOOLCHAIN_FILE="$HERE/mingw-w64.cmake"
# shellcheck source=toolchain/recipe.sh
. "$TOOLCHAIN_DIR/recipe.sh"

JOBS="${TK_WINDOWS_JOBS:-2}"
CACHE="${TK_WINDOWS_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tube-keeper/windows}"
# The files are hashed by name and content, in a fixed order.
KEY="$(cd "$HERE" && sha256sum toolchain/recipe.sh mingw-w64.cmake toolchain/patches/* | sha256sum | cut -c1-16)"
FINAL="$CACHE/toolchain-$KEY"
WORK="$CACHE/toolchain-$KEY.partial"
PREFIX="$WORK/prefix"

T0=$SECONDS
log() { printf '[%s] %s\n' "$(date '+%F %T')" "$*" >&2; }
die() { log "FAILED: $*"; exit 1; }
# Long steps yield to other work on the machine.
run() { nice -n 19 "$@"; }

if [[ -f "$FINAL/.complete" ]]; then
  log "Windows toolchain $KEY is built: $FINAL"
  echo "$FINAL"
  exit 0
fi

"$ROOT/tools/install-deps.sh" --windows >&2

mkdir -p "$CACHE"
# One build per recipe at a time; a second caller waits and then finds it complete.
exec 9>"$CACHE/toolchain-$KEY.lock"
if ! flock -n 9; then
  log "another build of toolchain $KEY is running; waiting for it"
  flock 9
fi
if [[ -f "$FINAL/.complete" ]]; then
  log "Windows toolchain $KEY is built: $FINAL"
  echo "$FINAL"
  exit 0
fi
# A folder of this key without its mark is a leftover of an interrupted rename: never used.
[[ -e "$FINAL" ]] && rm -rf "$FINAL"
mkdir -p "$WORK/stamps" "$WORK/build" "$PREFIX"
log "building Windows toolchain $KEY in $WORK ($JOBS jobs)"

# Stage bookkeeping: a stage that finished leaves a stamp with its wall time and is skipped when the
# build resumes; one that failed or was cut goes on in its build folder, where its build tool redoes
# only what did not finish (ninja runs again a step that has no line in its log).
stage() {
  local name="$1"; shift
  if [[ -f "$WORK/stamps/$name" ]]; then
    log "stage $name: done before ($(cat "$WORK/stamps/$name") s)"
    return
  fi
  log "stage $name: start"
  local t=$SECONDS
  mkdir -p "$WORK/build/$name"
  "stage_$name" "$WORK/build/$name"
  echo $((SECONDS - t)) >"$WORK/stamps/$name"
  log "stage $name: done in $((SECONDS - t)) s"
}

export TK_WINDOWS_PREFIX="$PREFIX"
# pkg-config sees only the target's libraries.
export PKG_CONFIG_LIBDIR="$PREFIX/lib/pkgconfig:/usr/$TRIPLE/lib/pkgconfig"
unset PKG_CONFIG_PATH
CMAKE_COMMON=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN_FILE" -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_PREFIX_PATH="$PREFIX")

APT_DIR="$CACHE/apt"
APT_OPTS=(
  -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$APT_DIR/sources.list.d"
  -o Dir::State::Lists="$APT_DIR/lists" -o Dir::Cache="$APT_DIR/cache"
  -o Dir::Etc::Preferences=/dev/null -o Dir::Etc::PreferencesParts="$APT_DIR/preferences.d"
)

# The deb-src entries are derived at run time from this machine's own deb entries for its release,
# and kept in a private apt state in the cache, so the system's apt configuration is left as it is
# and no mirror is named here.
stage_sources() {
  mkdir -p "$APT_DIR/sources.list.d" "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial" \
    "$APT_DIR/preferences.d" "$CACHE/sources"
  python3 "$TOOLCHAIN_DIR/deb_src_entries.py" "$APT_DIR/sources.list.d/deb-src.sources" || die "no deb-src entries"
  log "deb-src entries: $(grep -c '^Types: deb-src' "$APT_DIR/sources.list.d/deb-src.sources")"
  apt-get "${APT_OPTS[@]}" -q update >&2 || die "apt-get update of the deb-src entries"
}

# The unpacked source of a package of the recipe, fetched when a stage first needs it. Downloads are
# kept across recipes; apt checks a kept file again and fetches only what is missing or differs.
unpack() {
  local name="$1" pinned version="" dsc
  for pinned in "${SOURCES[@]}"; do
    [[ "${pinned%%=*}" == "$name" ]] && version="${pinned#*=}"
  done
  [[ -n "$version" ]] || die "$name is not in the recipe"
  if [[ ! -f "$WORK/src/$name.unpacked" ]]; then
    (cd "$CACHE/sources" && apt-get "${APT_OPTS[@]}" -q source --download-only "$name=$version" >&2) ||
      die "apt-get source $name=$version (a pinned version the archive no longer serves is updated in tools/windows/toolchain/recipe.sh)"
    dsc="$CACHE/sources/${name}_${version#*:}.dsc" # the epoch is not part of the file name
    [[ -f "$dsc" ]] || die "no $dsc"
    rm -rf "$WORK/src/$name"
    mkdir -p "$WORK/src"
    log "unpacking $(basename "$dsc")"
    run dpkg-source --no-copy -x "$dsc" "$WORK/src/$name" >&2
    touch "$WORK/src/$name.unpacked"
  fi
  echo "$WORK/src/$name"
}

# MariaDB Connector/C as libmariadb.dll with the C runtime's helpers linked in, so that it needs
# only Windows' own DLLs; only the authentication the servers use is built in (no plugin folder).
# Beside it a delay-load import library for libmysql32.dll, the name the program writes it under:
# the program links the SQL driver against that library, so Windows loads the client library only
# at the driver's first call, after the program has loaded it from its configuration folder.
stage_connector() {
  local b="$1" src
  src="$(unpack mariadb)/libmariadb"
  python3 "$TOOLCHAIN_DIR/patches/connector_date_length.py" "$src/libmariadb/mariadb_stmt.c" || die "patching Connector/C"
  run cmake -S "$src" -B "$b" "${CMAKE_COMMON[@]}" "${CONNECTOR_OPTIONS[@]}" >&2
  run cmake --build "$b" -j "$JOBS" --target libmariadb >&2
  mkdir -p "$PREFIX/bin" "$PREFIX/lib/pkgconfig"
  cp "$b/libmariadb/libmariadb.dll" "$PREFIX/bin/"
  # The public headers as Connector/C installs them (include/mariadb); the store's code compiles
  # against them, and the DLL is loaded at run time, so pkg-config names no library.
  run cmake --install "$b/include" --component Development >&2
  [[ -f "$PREFIX/include/mariadb/mysql.h" ]] || die "Connector/C did not install include/mariadb/mysql.h"
  cat >"$PREFIX/lib/pkgconfig/libmariadb.pc" <<PC
prefix=\${pcfiledir}/../..
includedir=\${prefix}/include/mariadb

Name: libmariadb
Description: MariaDB Connector/C headers (the DLL is loaded at run time)
Version: $(sed -n 's/^#define MARIADB_PACKAGE_VERSION "\(.*\)"/\1/p' "$b/include/mariadb_version.h")
Cflags: -I\${includedir}
PC
  # The DLL must not need anything Windows lacks.
  local imports
  imports="$("$TRIPLE-objdump" -p "$PREFIX/bin/libmariadb.dll" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z' | sort -u)"
  log "libmariadb.dll imports: $(echo $imports)"
  if grep -qvE '^(kernel32|advapi32|ws2_32|secur32|crypt32|bcrypt|shlwapi|msvcrt|user32|ncrypt)\.dll$' <<<"$imports"; then
    die "libmariadb.dll imports a DLL that is not Windows' own"
  fi
  {
    echo "LIBRARY libmysql32.dll"
    echo "EXPORTS"
    sed -n '/^EXPORTS/,$p' "$b/libmariadb/mariadbclient.def" | tail -n +2 | sed -e 's/;.*//' -e '/^\s*$/d'
  } >"$PREFIX/lib/libmysql32.def"
  "$TRIPLE-dlltool" --input-def "$PREFIX/lib/libmysql32.def" --output-delaylib "$PREFIX/lib/libmysql32-delayload.a"
}

# qtbase, static, with the installed Qt's host tools.
stage_qtbase() {
  local b="$1" src
  src="$(unpack qt6-base)"
  [[ "$(/usr/lib/qt6/bin/qtpaths6 --qt-query QT_VERSION 2>/dev/null || true)" == "$HOST_QT_VERSION" ]] ||
    die "the host tools must be Qt $HOST_QT_VERSION (Debian's qt6-base-dev-tools)"
  run cmake -S "$src" -B "$b" "${CMAKE_COMMON[@]}" \
    -DQT_HOST_PATH="$QT_HOST_PATH" -DQT_HOST_PATH_CMAKE_DIR="$QT_HOST_PATH_CMAKE_DIR" \
    -DMySQL_INCLUDE_DIR="$PREFIX/include/mariadb" -DMySQL_LIBRARY="$PREFIX/lib/libmysql32-delayload.a" \
    "${QT_OPTIONS[@]}" >&2
  log "qtbase configured: $(ninja -C "$b" -n 2>/dev/null | grep -c '^\[') build steps"
  run cmake --build "$b" -j "$JOBS" >&2
  run cmake --install "$b" >&2
}

# libcurl for HTTP only, TLS through Windows' Schannel, nothing else.
stage_curl() {
  local b="$1" src
  src="$(unpack curl)"
  run cmake -S "$src" -B "$b" "${CMAKE_COMMON[@]}" "${CURL_OPTIONS[@]}" >&2
  run cmake --build "$b" -j "$JOBS" >&2
  run cmake --install "$b" >&2
  # curl's CMake build leaves the static library's define out of libcurl.pc (its CMake package has
  # it); without it curl.h declares the functions as imported from a DLL.
  sed -i 's/^Cflags: .*/& -DCURL_STATICLIB/' "$PREFIX/lib/pkgconfig/libcurl.pc"
}

stage_libsodium() {
  local b="$1" src
  src="$(unpack libsodium)"
  # The tarball holds no configure script; Debian's build makes it the same way.
  [[ -x "$src/configure" ]] || (cd "$src" && run autoreconf -fi >&2)
  (cd "$b" && run "$src/configure" --host="$TRIPLE" --prefix="$PREFIX" "${LIBSODIUM_OPTIONS[@]}" CC="$TRIPLE-gcc-posix" >&2 &&
    run make -j "$JOBS" >&2 && run make install >&2)
}

stage_libxlsxwriter() {
  local b="$1" src
  src="$(unpack libxlsxwriter)"
  run cmake -S "$src" -B "$b" "${CMAKE_COMMON[@]}" "${LIBXLSXWRITER_OPTIONS[@]}" >&2
  run cmake --build "$b" -j "$JOBS" >&2
  run cmake --install "$b" >&2
}

# The prefix holds static libraries only, so pkg-config's private libraries are always needed, and it
# must keep working after the rename: each .pc file names its folders relative to itself.
stage_finish() {
  local pc
  rm -f "$PREFIX"/lib/*.la
  for pc in "$PREFIX"/lib/pkgconfig/*.pc; do
    python3 "$TOOLCHAIN_DIR/pkgconfig_static.py" "$pc" "$PREFIX" || die "rewriting $pc"
  done
  # The toolchain serves CMake only: qmake's link notes (.prl) and its descriptions of Qt's bundled
  # libraries name the build and source folders, which are removed after the rename.
  find "$PREFIX" -name '*.prl' -delete
  rm -f "$PREFIX"/mkspecs/modules/qt_ext_*.pri
  # Other text files that name the prefix (CMake's package files, Qt's build notes) name the place
  # it is renamed to; what still names the build folder then would break after the rename.
  local named left
  named="$(grep -rlIF "$PREFIX" "$PREFIX" || true)"
  if [[ -n "$named" ]]; then
    log "naming the final folder in $(wc -l <<<"$named") files"
    while IFS= read -r f; do
      sed -i "s|$PREFIX|$FINAL|g" "$f"
    done <<<"$named"
  fi
  left="$(grep -rlIF "$WORK" "$PREFIX" || true)"
  [[ -z "$left" ]] || die "files still name the build folder: $left"
  {
    echo "key $KEY"
    echo "built $(date '+%F %T') on $(nproc) cores, $JOBS jobs"
    for s in sources connector curl libsodium libxlsxwriter qtbase; do
      if [[ -f "$WORK/stamps/$s" ]]; then echo "stage $s $(cat "$WORK/stamps/$s") s"; fi
    done
    printf '%s\n' "${SOURCES[@]}"
  } >"$PREFIX/BUILD-INFO"
}

# The short stages first, so that a failure shows before the long Qt build.
stage sources
stage connector
stage curl
stage libsodium
stage libxlsxwriter
stage qtbase
stage finish

touch "$PREFIX/.complete"
mv "$PREFIX" "$FINAL"
rm -rf "$WORK"
log "Windows toolchain $KEY built in $((SECONDS - T0)) s: $FINAL"
echo "$FINAL"
