#!/usr/bin/env bash
# Configures and builds into the given folder (Ninja); every build of the scripts goes through here.
# Usage: build.sh BUILD_DIR [cmake configure args...] [-- targets...]
#   without targets, everything the configuration holds is built
# Environment: TK_BUILD_JOBS (parallel jobs, default: the number of processors).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
[[ $# -ge 1 ]] || { sed -n '2,6p' "${BASH_SOURCE[0]}" >&2; exit 2; }
BUILD_DIR="$1"
shift
# A relative build folder is taken from where the command was given.
[[ "$BUILD_DIR" == /* ]] || BUILD_DIR="$PWD/$BUILD_DIR"
CONFIGURE=()
while [[ $# -gt 0 && "$1" != -- ]]; do
  CONFIGURE+=("$1")
  shift
done
TARGETS=()
if [[ $# -gt 0 ]]; then
  shift
  for target in "$@"; do TARGETS+=(--target "$target"); done
fi
cmake -S "$ROOT" -B "$BUILD_DIR" -G Ninja "${CONFIGURE[@]}" >/dev/null
cmake --build "$BUILD_DIR" -j "${TK_BUILD_JOBS:-$(nproc)}" "${TARGETS[@]}"
