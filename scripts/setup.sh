#!/usr/bin/env bash
# Installs, with apt-get and only when missing, the Debian packages that
# building and running the server need; with --tests first, also those that
# the tests and benchmarks need. Extra package names may be given as further
# arguments (the benchmark, fuzzing and cross-build scripts add their own).
set -euo pipefail

# What the program is built from: the compiler, CMake, Boost's Asio and Beast,
# libpq for the PostgreSQL store and libcrypto for hashes and MACs.
packages=(g++ cmake make libboost1.81-dev libpq-dev libssl-dev)

# clang-16 compiles every target once more for its thread-safety analysis;
# GoogleTest and Google Benchmark the tests and benchmarks; postgresql-15 a
# throwaway cluster for the PostgreSQL tests; prometheus (with promtool),
# nginx, openssl, curl, systemd (systemd-analyze), dpkg-dev (package
# dependencies), lintian and adduser the operations tests; curl and python3 the
# commands of README and the guides in docs/, which a test runs.
if [ "${1:-}" = --tests ]; then
  shift
  packages+=(clang-16 libgtest-dev libbenchmark-dev postgresql-15
             prometheus nginx openssl curl systemd dpkg-dev lintian adduser python3
             chromium chromium-driver python3-selenium)
fi
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "installing: ${missing[*]}"
  # Packages with a service (nginx, prometheus) would start it on install;
  # the tests start their own, so starts are refused while installing.
  if [ ! -e /usr/sbin/policy-rc.d ]; then
    $sudo sh -c 'printf "#!/bin/sh\nexit 101\n" > /usr/sbin/policy-rc.d && chmod 755 /usr/sbin/policy-rc.d'
    trap '$sudo rm -f /usr/sbin/policy-rc.d' EXIT
  fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
