#!/usr/bin/env bash
# Cross-builds the 64-bit Windows program and its unit tests with MinGW-w64
# (in build-win), runs the unit tests through CTest under wine, then runs the
# program's journey under wine from a Linux test program (built in
# build-native-check). Called by scripts/test.sh; runs on its own too.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --tests g++-mingw-w64-x86-64-posix wine wine64 googletest

win=build-win
native=build-native-check
exe=$PWD/$win/src/cmd/server/tarnwick-server.exe

cmake --no-warn-unused-cli -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build "$win" -j2
cmake -S . -B "$native" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARNWICK_WINDOWS_EXE="$exe" > /dev/null
cmake --build "$native" -j2 --target wine_journey_test

# Wine's background processes (its service manager and the like) start with
# the first program of a prefix and hold that program's output open for as
# long as they run, so a test whose output CTest reads would never end. They
# are started here, by preparing the prefix with the output sent to
# /dev/null, and a persistent wine server keeps them and the prefix warm for
# every test; stopping the server at the end stops them too. The prefix lives
# in the build directory; a server left by an interrupted run is stopped
# first.
export WINEPREFIX=$PWD/$win/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=/usr/lib/wine/wineserver64
mkdir -p "$WINEPREFIX"
"$wineserver" -k 2> /dev/null || true
"$wineserver" -p
trap '"$wineserver" -k 2> /dev/null || true' EXIT
wine wineboot -u > /dev/null 2>&1

ctest --test-dir "$win" --output-on-failure -j2 --timeout 300
ctest --test-dir "$native" --output-on-failure -L wine --timeout 300
