#!/usr/bin/env bash
# check_dev_run.sh SOURCE_DIR: `./dev.sh run` without a display says so at
# once, before it installs or builds anything (a newcomer waited eleven
# minutes for a full build to learn that).
set -euo pipefail
source_dir=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/cantrel-dev-run.XXXXXX")
trap 'rm -rf "$work"' EXIT
# Stand-ins that note any call: none of them may be reached.
mkdir "$work/bin"
for tool in apt-get dpkg-query cmake ninja; do
  printf '#!/bin/sh\necho %s >> "%s/called"\nexit 1\n' "$tool" "$work" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done
status=0
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM PATH="$work/bin:$PATH" \
  bash "$source_dir/dev.sh" run >"$work/out" 2>"$work/err" || status=$?
expected="No display to open the window on. Start it under a virtual X server: xvfb-run -a ./dev.sh run"
fail=0
[ "$status" -eq 1 ] || { echo "FAIL: exit status $status, expected 1" >&2; fail=1; }
[ "$(cat "$work/err")" = "$expected" ] || { echo "FAIL: it said: $(cat "$work/err")" >&2; fail=1; }
[ ! -s "$work/out" ] || { echo "FAIL: it printed: $(cat "$work/out")" >&2; fail=1; }
[ ! -e "$work/called" ] || { echo "FAIL: it ran first: $(tr '\n' ' ' <"$work/called")" >&2; fail=1; }
[ "$fail" -eq 0 ] && echo "PASS: ./dev.sh run without a display stops at once with its message"
exit "$fail"
