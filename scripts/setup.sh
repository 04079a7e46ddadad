#!/usr/bin/env bash
# Installs, with apt-get and only when missing, every Debian package that the
# build, the tests and the benchmarks need. Extra package names may be given
# as arguments (the benchmark and cross-build scripts add their own).
set -euo pipefail

packages=(g++ cmake make libboost1.81-dev libboost-json1.81-dev libgtest-dev libbenchmark-dev
          postgresql-15 postgresql-common libpq-dev "$@")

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
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
