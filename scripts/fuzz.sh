#!/usr/bin/env bash
# Builds the libFuzzer targets with clang 16 and runs each of them for the
# given number of seconds (default 600), two at a time, starting from the
# seed corpora in fuzz/corpus. New corpus entries, crash files and logs go to a
# scratch directory (TARNWICK_FUZZ_WORK, else a fresh one under /tmp), never
# into the repository; the script ends with a summary line per target.
#
#   scripts/fuzz.sh [seconds-per-target] [target...]
set -euo pipefail

cd "$(dirname "$0")/.."
seconds="${1:-600}"
shift || true
targets=("$@")
[ "${#targets[@]}" -gt 0 ] || targets=(frame relay jsontext flags clean_path registration_input valid_addr normalize_prefix http control_request)

scripts/setup.sh --tests libclang-rt-16-dev

build=build-fuzz
CC=clang-16 CXX=clang++-16 cmake -S . -B "$build" -DTARNWICK_FUZZ=ON -DTARNWICK_TESTS=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j2 --target "${targets[@]/#/fuzz_}"

work="${TARNWICK_FUZZ_WORK:-$(mktemp -d /tmp/tarnwick-fuzz-XXXXXX)}"
mkdir -p "$work"
# The HTTP target keeps its store in a temporary directory; memory is fastest.
if [ -z "${TMPDIR:-}" ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
echo "fuzzing ${targets[*]} for ${seconds}s each; work directory $work"

run_one() {
  local name="$1"
  mkdir -p "$work/$name/corpus" "$work/$name/crashes"
  nice -n 10 "$build/fuzz/fuzz_$name" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$work/$name/crashes/" "$work/$name/corpus" "fuzz/corpus/$name" \
    >"$work/$name.log" 2>&1 || echo "$name: stopped with a finding, see $work/$name.log"
}

running=0
for name in "${targets[@]}"; do
  if [ "$running" -ge 2 ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "$name" &
  running=$((running + 1))
done
wait

for name in "${targets[@]}"; do
  log="$work/$name.log"
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || true)
  last=$(grep -E '^#[0-9]+' "$log" | tail -n 1 || true)
  crashes=$(find "$work/$name/crashes" -type f | wc -l)
  echo "$name: executions ${runs:-?}; last: ${last:-none}; crash files: $crashes"
done
