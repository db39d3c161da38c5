#!/usr/bin/env bash
# A signed release of the Windows program: builds the toolchain when this machine has none for the
# recipe, configures a fresh Release build trusting the plant's public key, builds tube_keeper.exe,
# signs it with the plant's secret key, its build stamp and the system windows-x86_64, and verifies
# the signature. The last line on stdout is the signed program's path.
#
# Usage: tools/windows/release.sh PUBLIC_KEY_FILE SECRET_KEY_FILE [BUILD_STAMP]
#   BUILD_STAMP "yyyy-MM-dd hh:mm:ss", later than the last release (default: now)
# Environment: TK_WINDOWS_RELEASE_DIR (default build-windows-release), TK_WINDOWS_HOST_BUILD_DIR
# (the Linux sign_build; default build-windows-host).
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
[[ $# -ge 2 && $# -le 3 ]] || { sed -n '2,10p' "${BASH_SOURCE[0]}" >&2; exit 2; }
PUBLIC_KEY="$1"
SECRET_KEY="$2"
STAMP="${3:-$(date '+%F %T')}"
BUILD_DIR="${TK_WINDOWS_RELEASE_DIR:-$ROOT/build-windows-release}"
HOST_BUILD_DIR="${TK_WINDOWS_HOST_BUILD_DIR:-$ROOT/build-windows-host}"
[[ -r "$PUBLIC_KEY" ]] || { echo "release: cannot read the public key file $PUBLIC_KEY" >&2; exit 1; }
[[ -r "$SECRET_KEY" ]] || { echo "release: cannot read the secret key file $SECRET_KEY" >&2; exit 1; }

"$ROOT/tools/install-deps.sh" --windows >&2
# sign_build runs here, on Linux.
"$ROOT/tools/build.sh" "$HOST_BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DTK_BUILD_TESTS=OFF -DTK_BUILD_BENCH=OFF \
  -- sign_build >&2
SIGN_BUILD="$HOST_BUILD_DIR/tools/sign-build/sign_build"

# Afresh: the stamp of configuring and the trusted key must be this release's.
"$ROOT/tools/windows/build.sh" "$BUILD_DIR" --fresh -DCMAKE_BUILD_TYPE=Release -DTK_BUILD_TESTS=OFF \
  -DTK_BUILD_BENCH=OFF -DTK_UPDATE_PUBLIC_KEY="$(cat "$PUBLIC_KEY")" -DTK_BUILD_STAMP="$STAMP" -- tube_keeper >&2
PROGRAM="$BUILD_DIR/bin/tube_keeper.exe"
"$SIGN_BUILD" sign "$SECRET_KEY" "$PROGRAM" "$STAMP" windows-x86_64 >&2
"$SIGN_BUILD" verify "$PUBLIC_KEY" "$PROGRAM" >&2
echo "$PROGRAM"
