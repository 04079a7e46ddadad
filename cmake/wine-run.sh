#!/usr/bin/env bash
# Runs a Windows program under wine for CTest: quiet, without looking for
# extra runtimes when a prefix is prepared, and with the CR LF line ends of
# the program's standard output turned into LF, so that test listings and
# output read as they do natively. The exit status is the program's.
# WINEPREFIX is taken from the environment (scripts/wine-tests.sh sets one in
# the build directory).
#
# Now and then wine fails to start a program at all: it ends at once with a
# failure and nothing written. Every test program writes a line before
# anything else, so a run that failed without output never ran the test and
# is started once more; a run that wrote anything counts as it ended.
set -o pipefail
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
written=$(mktemp)
trap 'rm -f "$written"' EXIT
for attempt in 1 2; do
  wine "$@" | tr -d '\r' | tee "$written"
  status=$?
  if [ "$status" -eq 0 ] || [ -s "$written" ] || [ "$attempt" -eq 2 ]; then
    break
  fi
  echo "wine-run: $1 ended with status $status before writing anything; starting it again" >&2
done
exit "$status"
