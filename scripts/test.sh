#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test through CTest: once as
# built normally, then (after clang's thread-safety analysis has compiled
# every target) once under AddressSanitizer and UndefinedBehaviorSanitizer,
# the concurrency tests once more under ThreadSanitizer, and the Windows
# program's unit tests and journey under wine (scripts/wine-tests.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh --tests

run_suite() {  # <build dir> <cmake args...>
  local dir=$1
  shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" > /dev/null
  cmake --build "$dir" -j2
}

echo "== tests"
run_suite build
ctest --test-dir build --output-on-failure -j2 --timeout 300

echo "== thread-safety analysis (clang, compile only)"
run_suite build-tsa -DCMAKE_CXX_COMPILER=clang++-16 -DTARNWICK_BENCH=ON \
  "-DCMAKE_CXX_FLAGS=-Wthread-safety -Werror=thread-safety"

echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
run_suite build-asan -DTARNWICK_SANITIZE=address,undefined
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j2 --timeout 600

echo "== concurrency tests under ThreadSanitizer"
run_suite build-tsan -DTARNWICK_SANITIZE=thread
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j2 --timeout 600 -L concurrency

echo "== Windows program: unit tests and journey under wine"
scripts/wine-tests.sh
