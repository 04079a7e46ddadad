#!/usr/bin/env bash
# Builds in Release mode and runs every benchmark in bench/: the store, the
# HTTP API under wrk (beside a constant-buffer server and nginx), the memory
# of the serving program, the server while nodes join in a storm, the
# server on PostgreSQL beside the file store (with a takeover), and the
# relay. Each compares with its reference in
# the same run; one summary table comes at the end. About ten minutes on two
# cores; --quick runs a one-minute subset.
#
# The store and HTTP benchmarks raise themselves, and the servers and wrk
# they start, to real-time priority when allowed (else nice -10), as the
# relay benchmark does, so that other work on a shared machine disturbs
# them less.
set -euo pipefail
cd "$(dirname "$0")/.."

quick=""
case "${1:-}" in
  "") ;;
  --quick) quick=--quick ;;
  *) echo "usage: scripts/bench.sh [--quick]" >&2; exit 2 ;;
esac

scripts/setup.sh --tests wrk nginx-light golang-go

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DTARNWICK_BENCH=ON -DTARNWICK_TESTS=OFF > /dev/null
cmake --build build-bench -j2 --target tarnwick-server store_bench http_bench memory_bench netmap_bench relay_bench relay_renewal_bench storm_bench database_bench

bench=build-bench/bench
server=build-bench/src/cmd/server/tarnwick-server
nginx=$(command -v nginx || echo /usr/sbin/nginx)
summary=$(mktemp)
relay_out=$(mktemp)
trap 'rm -f "$summary" "$relay_out"' EXIT
started=$SECONDS

echo "== store"
$bench/store/store_bench $quick --summary="$summary"

echo "== HTTP API"
# Go's standard library server is one more reference for small answers.
go_args=()
if command -v go > /dev/null; then
  (cd bench/http/go_server && GOCACHE="$PWD/../../../build-bench/go-cache" GOFLAGS=-mod=mod \
     go build -o ../../../build-bench/bench/http/go_server .)
  go_args=(--go=build-bench/bench/http/go_server)
fi
$bench/http/http_bench --server=$server $quick --summary="$summary" --wrk="$(command -v wrk)" --nginx="$nginx" "${go_args[@]}"

echo "== memory"
$bench/memory/memory_bench --server=$server $quick --summary="$summary"

echo "== map changes and waiting requests"
$bench/netmap/netmap_bench --server=$server $quick --summary="$summary"

echo "== registration storm"
$bench/storm/storm_bench --server=$server $quick --summary="$summary"

echo "== state in PostgreSQL"
$bench/database/database_bench --server=$server $quick --summary="$summary"

echo "== relay"
if [ -n "$quick" ]; then relay_args=(0.5 1); else relay_args=(); fi
$bench/relay/relay_bench "${relay_args[@]}" | tee "$relay_out"
# Its rows: payload rate | relay/s lost | plain/s lost | batched/s lost | relay/plain relay/batched
#           | counting/s lost counting/relay
# (a relay that loses nothing at a paced rate and keeps up with the batched
# loop at full speed meets its target)
awk '$3 == "|" && $1 ~ /^[0-9]+$/ {
  printf "relay forwarding vs plain recvfrom/sendto\t%s B, %s\t%s dgram/s, lost %s\tplain %s/s, batched %s/s\t%s\t-\t-\n",
    $1, $2, $4, $5, $7, $10, $13
  printf "relay forwarding vs batched recvmmsg/sendmmsg\t%s B, %s\t%s dgram/s, lost %s\tbatched %s/s, lost %s\t%s\t>= 1.0 full, none lost paced\t%s\n",
    $1, $2, $4, $5, $10, $11, $14, (($2 == "full" ? $14 >= 1.0 : $5 == 0) ? "yes" : "no")
  printf "relay forwarding, counting vs not\t%s B, %s\t%s dgram/s, lost %s\trelay %s/s\t%s\t>= 0.95\t%s\n",
    $1, $2, $16, $17, $4, $18, ($18 >= 0.95 ? "yes" : "no")
}' "$relay_out" >> "$summary"

echo "== relay sessions renewed with proofs"
if [ -n "$quick" ]; then renewal_args=(5 1); else renewal_args=(10 5); fi
$bench/relay/relay_renewal_bench "${renewal_args[@]}" "$summary"

echo
echo "== summary ($(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'); $((SECONDS - started)) s)"
{
  printf 'operation\tsize\tfigure\treference\tratio\ttarget\tmet?\n'
  cat "$summary"
} | column -t -s $'\t'
# With BENCH_TABLE=FILE, the summary is also written there as a Markdown
# table, the form docs/performance.md keeps it in.
if [ -n "${BENCH_TABLE:-}" ]; then
  awk -F'\t' 'BEGIN { print "| operation | size | figure | reference | ratio | target | met? |"; print "|---|---|---|---|---|---|---|" }
    { printf "| %s | %s | %s | %s | %s | %s | %s |\n", $1, $2, $3, $4, $5, $6, $7 }' "$summary" > "$BENCH_TABLE"
fi
