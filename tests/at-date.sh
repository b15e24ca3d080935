#!/usr/bin/env bash
# tests/at-date.sh BUILD_DIR 'YYYY-MM-DD HH:MM:SS' [ctest options...]
# Runs the built tests with the machine's clock set to that moment (local
# time as TZ says; TZ=Europe/Berlin reaches a change of summer time), so that
# a test reading today's date, its weekday or the time of day without pinning
# them itself shows up. The clock runs on from there and is put back when the
# tests end, however they end (counted on the steady clock).
#
# It sets the clock of the whole machine: root only, and only on a machine
# given to testing, with nothing else running that a jump of the clock would
# harm. Not for CI. (libfaketime cannot stand in: the tests that move their
# own clock with it would nest it, and it changes the timed waits of every
# process it is loaded into.)
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR 'YYYY-MM-DD HH:MM:SS' [ctest options...]" >&2
  exit 2
fi
[ "$(id -u)" -eq 0 ] || { echo "at-date: setting the clock needs root" >&2; exit 1; }
build=$(cd "$1" && pwd)
target=$(date -d "$2" +%s) || exit 2
shift 2

uptime_s() { awk '{print $1}' /proc/uptime; }
real0=$(date +%s.%N)
steady0=$(uptime_s)
restore() {
  date -s "@$(awk -v r="$real0" -v now="$(uptime_s)" -v s="$steady0" 'BEGIN { printf "%.3f", r + now - s }')" >/dev/null
  echo "at-date: the clock is back at $(date '+%Y-%m-%d %H:%M:%S %Z')"
}
trap restore EXIT
trap 'exit 143' TERM INT HUP
date -s "@$target" >/dev/null
echo "at-date: the clock starts at $(date '+%Y-%m-%d %H:%M:%S %Z (%a)')"
cd "$build"
QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" "$@"
