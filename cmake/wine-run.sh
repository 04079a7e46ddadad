#!/usr/bin/env bash
# Runs a Windows program under wine for CTest: quiet, without looking for
# extra runtimes when a prefix is prepared, and with the CR LF line ends of
# the program's standard output turned into LF, so that test listings and
# output read as they do natively. The exit status is the program's.
# WINEPREFIX is taken from the environment (scripts/wine-tests.sh sets one in
# the build directory).
set -o pipefail
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
wine "$@" | tr -d '\r'
