#!/usr/bin/env bash
# Builds the Debian package of the server with CPack.
#   scripts/package.sh                      Release build in build-pkg; the .deb goes there
#   scripts/package.sh BUILD_DIR OUT_DIR    packages the program already built in BUILD_DIR into OUT_DIR
# Prints the path of the .deb on its last line.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh dpkg-dev

build=${1:-build-pkg}
out=${2:-$build}
if [ $# -eq 0 ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF > /dev/null
  cmake --build "$build" -j2 --target tarnwick-server
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)
(cd "$build" && cpack -G DEB -B "$out" > /dev/null)
ls -t "$out"/tarnwick-server_*.deb | head -n 1
