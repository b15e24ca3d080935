#!/usr/bin/env bash
# test_window_operator_moments.sh BUILD_DIR
# The real window, driven with real clicks on a desktop of its own (under
# with-desktop.sh), at the moments an operator gets wrong, against the
# simulated device; each outcome is read at the device:
# - started on a device that reports output 7 as selected: nothing is sent
#   back to it (the bank shows 7);
# - Run/Pause double-clicked just after a row fired, within its second: the
#   row fires once, and the next row fires once, on time.
# The program runs on a clock moved by libfaketime to a fixed morning.
set -euo pipefail
build=$(cd "$1" && pwd)
faketime=/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1
[ -e "$faketime" ] || { echo "SKIP: libfaketime is not installed"; exit 0; }
work=$(mktemp -d "${TMPDIR:-/tmp}/cantrel-moments.XXXXXX")
top=$work
source "$(dirname "$0")/ends-what-it-started.sh"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

printf '12:00:00,3,first,\r\n12:00:03,5,second,\r\n' >"$work/day.24h"
printf '10 %s\r\n' "$work/day.24h" >"$work/month.31d"
printf 'file31d=%s\r\nPort=2\r\nDeviceID=0\r\nRunAdvance=0\r\n' "$work/month.31d" >"$work/Cantrel.ini"
"$build/bin/cantrel-devsim" --link "$work/com1" --log "$work/devsim.log" --selected 7 >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 50); do [ -e "$work/com1" ] && break; sleep 0.1; done

(cd "$work" && TZ=UTC LD_PRELOAD=$faketime FAKETIME="@2026-12-10 11:59:42" \
   FAKETIME_DONT_FAKE_MONOTONIC=1 FAKETIME_NO_CACHE=1 \
   ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
   CANTREL_COM1="$work/com1" XDG_STATE_HOME="$work/state" CANTREL_OPENER=true \
   exec "$build/bin/cantrel") >"$work/app.log" 2>&1 &
app=$!
pids+=($app)
window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Cantrel 1\.18 - Edit mode$' | head -n1) ||
  { echo "FAIL: no window" >&2; exit 1; }
xdotool windowactivate --sync "$window"
requests() { grep -oE ' FD 00 [0-9A-F]{2} ' "$work/devsim.log" | awk '{print $3}' | tr '\n' ' ' | sed 's/ $//'; }
# The first link tests, 3 s apart, report output 7: it is shown, never sent.
for _ in $(seq 100); do [ "$(grep -c 'FD 00 00 ' "$work/devsim.log" 2>/dev/null)" -ge 2 ] && break; sleep 0.1; done
[ "$(grep -c 'FD 00 00 ' "$work/devsim.log")" -ge 2 ] || fail "no link test reached the device"
grep -q ' FD 00 07 ' "$work/devsim.log" && fail "the reported selection 7 was sent back: $(requests)"

# The Run button, where the layout puts it in the window.
xdotool mousemove --window "$window" 590 322 click 1
timeout 10 xdotool search --sync --name '^Cantrel 1\.18 - Run mode$' >/dev/null || fail "Run mode not entered"
# Once the row has fired, Pause and Run again within its second, half-way
# into it (a double-click, 120 ms apart).
for _ in $(seq 1500); do grep -q ' FD 00 03 ' "$work/devsim.log" && break; sleep 0.02; done
grep -q ' FD 00 03 ' "$work/devsim.log" || fail "the first row never fired"
sleep 0.4
xdotool click --repeat 2 --delay 120 1
for _ in $(seq 300); do grep -q ' FD 00 05 ' "$work/devsim.log" && break; sleep 0.1; done
sleep 1.5 # a doubled pulse would show by now
outputs=$(grep -oE ' FD 00 [0-9A-F]{2} ' "$work/devsim.log" | awk '{print $3}' | grep -v -x 00 | tr '\n' ' ' | sed 's/ $//')
[ "$outputs" = "03 05" ] && echo "PASS: Run/Pause double-clicked in a row's second: outputs $outputs" ||
  fail "Run/Pause double-clicked in a row's second: outputs '$outputs', expected '03 05'"
cat "$work"/state/cantrel/*.log >"$work/as-run.log" 2>/dev/null || true
[ "$(grep -c $'\tfired\t' "$work/as-run.log")" = 2 ] || { fail "the as-run log differs from the device"; sed 's/^/  /' "$work/as-run.log" >&2; }
grep -q $'\trun left\tpaused\|\trun left\t' "$work/as-run.log" || fail "the double-click never paused the run"
[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all operator-moment checks passed"
