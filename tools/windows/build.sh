#!/usr/bin/env bash
# tools/build.sh for the Windows program: installs what the Windows build needs, builds the
# Windows toolchain when this machine has none for its recipe, then configures the folder for
# x86_64-w64-mingw32 against that toolchain and builds. Every Windows command builds through here.
# Usage: tools/windows/build.sh BUILD_DIR [cmake configure args...] [-- targets...]
# Environment: TK_BUILD_JOBS (as tools/build.sh); the toolchain's own (tools/windows/build-toolchain.sh).
# Progress goes to standard error and the build's output to standard output.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
[[ $# -ge 1 ]] || { sed -n '2,8p' "${BASH_SOURCE[0]}" >&2; exit 2; }
BUILD_DIR="$1"
shift

"$ROOT/tools/install-deps.sh" --windows >&2
TOOLCHAIN="$("$ROOT/tools/windows/build-toolchain.sh" | tail -n 1)"
exec "$ROOT/tools/build.sh" "$BUILD_DIR" -DCMAKE_TOOLCHAIN_FILE="$ROOT/tools/windows/tube_keeper.cmake" \
  -DTK_WINDOWS_TOOLCHAIN="$TOOLCHAIN" "$@"
