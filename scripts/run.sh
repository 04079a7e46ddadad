#!/usr/bin/env bash
# Installs what is missing, builds in Release mode, sets the default address
# range in ./data when none is stored, and serves in the foreground until
# Ctrl+C. Extra arguments are passed to the serve command.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTARNWICK_TESTS=OFF
cmake --build build-release -j2 --target tarnwick-server

bin=build-release/src/cmd/server/tarnwick-server
if [ "$($bin range show --data data)" = "range: (not set)" ]; then
  $bin range set --data data 100.64.0.0/24
fi
exec $bin serve --data data "$@"
