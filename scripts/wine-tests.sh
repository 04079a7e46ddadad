#!/usr/bin/env bash
# Cross-builds the 64-bit Windows program and its unit tests with MinGW-w64
# (in build-win), runs the unit tests through CTest under wine, then runs the
# program's journey under wine from a Linux test program (built in
# build-native-check). Called by scripts/test.sh; runs on its own too.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh g++-mingw-w64-x86-64-posix wine wine64 googletest

win=build-win
native=build-native-check
exe=$PWD/$win/src/cmd/server/tarnwick-server.exe

cmake -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$win" -j2
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_WINDOWS_EXE="$exe" > /dev/null
cmake --build "$native" -j2 --target wine_journey_test

# One wine server serves every test: started here, it keeps running between
# programs, and wine's own background processes inherit its output rather
# than the output of whichever test started them. The prefix lives in the
# build directory and is prepared once, before the tests.
export WINEPREFIX=$PWD/$win/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=/usr/lib/wine/wineserver64
mkdir -p "$WINEPREFIX"
"$wineserver" -p
trap '"$wineserver" -k 2> /dev/null || true' EXIT
# Without the 32-bit half of wine, preparing a prefix reports a missing
# 32-bit helper and fails; the 64-bit prefix it leaves is complete.
wine wineboot -u > /dev/null 2>&1 || true

ctest --test-dir "$win" --output-on-failure -j2 --timeout 300
ctest --test-dir "$native" --output-on-failure -L wine --timeout 300
