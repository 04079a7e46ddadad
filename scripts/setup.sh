#!/usr/bin/env bash
# Installs, with apt-get and only when missing, every Debian package that the
# build, the tests and the benchmarks need. Extra package names may be given
# as arguments (the benchmark and cross-build scripts add their own).
set -euo pipefail

# clang-16 compiles every target once more for its thread-safety analysis;
# postgresql-15 and libpq-dev serve the PostgreSQL store and its tests;
# libssl-dev gives the crypto module its hashes and MACs;
# prometheus (with promtool), nginx, openssl, curl, systemd (systemd-analyze)
# and dpkg-dev (package dependencies) the operations tests in tests/ops and
# tests/cmd.
packages=(g++ clang-16 cmake make libboost1.81-dev libgtest-dev libbenchmark-dev
          postgresql-15 libpq-dev libssl-dev
          prometheus nginx openssl curl systemd dpkg-dev adduser "$@")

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
