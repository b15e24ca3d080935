#!/usr/bin/env bash
# tests/at-date.sh BUILD_DIR 'YYYY-MM-DD HH:MM:SS' [ctest options...]
# Runs the built tests with the machine's clock moved to that local moment
# (TZ as set, so TZ=Europe/Berlin reaches a change of summer time) by
# libfaketime. The clock runs on from there at its normal pace and every
# process the tests start shares it, so a test that reads today's date, its
# weekday or the time of day without pinning them itself shows up here.
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 BUILD_DIR 'YYYY-MM-DD HH:MM:SS' [ctest options...]" >&2
  exit 2
fi
build=$(cd "$1" && pwd)
at=$2
shift 2
lib=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
[ -e "$lib" ] || { echo "at-date: libfaketime is missing (./dev.sh test installs faketime)" >&2; exit 1; }
target=$(date -d "$at" +%s) || exit 2
offset=$(( target - $(date +%s) ))
echo "at-date: the tests' clock starts at $(date -d "@$target" '+%Y-%m-%d %H:%M:%S %Z (%a)')"
cd "$build"
# A relative offset, not a fixed start: each process the tests start reads
# the same moved clock. The steady clock stays the machine's, as Qt's
# timers expect.
LD_PRELOAD=$lib FAKETIME="$(printf "%+d" "$offset")" FAKETIME_DONT_FAKE_MONOTONIC=1 \
  QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j "$(nproc)" "$@"
