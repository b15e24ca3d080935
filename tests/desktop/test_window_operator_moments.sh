#!/usr/bin/env bash
# test_window_operator_moments.sh BUILD_DIR
# The real window, driven with real clicks on a desktop of its own (under
# with-desktop.sh), at the moments an operator gets wrong, against the
# simulated device; each outcome is read at the device:
# - started on a device that reports output 7 as selected: nothing is sent
#   back to it (the bank shows 7);
# - Run/Pause double-clicked just after a row fired, within its second: the
#   row fires once, and the next row fires once, on time;
# - with a run advance of 3 s, a row executed by hand and radio button 9
#   clicked 100 ms before its pulse: the click fits before the pulse and goes
#   out first, and the pulse comes on its moment after it.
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

start_window() {
  (cd "$work" && TZ=UTC LD_PRELOAD=$faketime FAKETIME="@2026-12-10 11:59:42" \
     FAKETIME_DONT_FAKE_MONOTONIC=1 FAKETIME_NO_CACHE=1 \
     ASAN_OPTIONS="${ASAN_OPTIONS:-}:verify_asan_link_order=0" \
     CANTREL_COM1="$work/com1" XDG_STATE_HOME="$work/state" CANTREL_OPENER=true \
     exec "$build/bin/cantrel") >>"$work/app.log" 2>&1 &
  app=$!
  pids+=($app)
  window=$(timeout 20 xdotool search --sync --onlyvisible --name '^Cantrel 1\.18 - Edit mode$' | head -n1) ||
    { echo "FAIL: no window" >&2; exit 1; }
  xdotool windowactivate --sync "$window"
}
start_window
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

# Again with a run advance of 3 s, in Edit mode on today's file: Run mode
# entered and left at once loads it, well before its first row falls due.
kill -TERM "$app"
timeout 5 tail --pid="$app" -f /dev/null || fail "the window did not end on SIGTERM"
sed -i 's/^RunAdvance=0/RunAdvance=3/' "$work/Cantrel.ini"
lines=$(wc -l <"$work/devsim.log")
start_window
xdotool mousemove --window "$window" 590 322 click 1
timeout 10 xdotool search --sync --name '^Cantrel 1\.18 - Run mode$' >/dev/null || fail "Run mode not entered again"
xdotool click 1
timeout 10 xdotool search --sync --name '^Cantrel 1\.18 - Edit mode$' >/dev/null || fail "Run mode not left"
# A link test first, so that the line knows what an exchange with this device takes.
for _ in $(seq 100); do tail -n +$((lines + 1)) "$work/devsim.log" | grep -q ' FD 00 00 ' && break; sleep 0.1; done
sleep 0.5
# Execute, then radio button 9 2.9 s later: 100 ms before the row's pulse.
xdotool mousemove --window "$window" 317 330
clicked=$(date +%s.%N)
xdotool click 1
python3 -c 'import sys, time; time.sleep(max(0, float(sys.argv[1]) + 2.9 - time.time()))' "$clicked"
xdotool mousemove --window "$window" 206 357 click 1
for _ in $(seq 100); do tail -n +$((lines + 1)) "$work/devsim.log" | grep -q ' FD 00 03 ' && break; sleep 0.05; done
sleep 0.5
outputs=$(tail -n +$((lines + 1)) "$work/devsim.log" | grep -oE ' FD 00 [0-9A-F]{2} ' | awk '{print $3}' |
  grep -v -x 00 | tr '\n' ' ' | sed 's/ $//')
pulse=$(tail -n +$((lines + 1)) "$work/devsim.log" | grep -m1 ' FD 00 03 ' | cut -c1-23)
after=$(python3 -c 'import sys, datetime
at = datetime.datetime.strptime(sys.argv[2], "%Y-%m-%d %H:%M:%S.%f").timestamp()
print(round((at - float(sys.argv[1])) * 1000))' "$clicked" "$pulse")
# The pulse comes 3 s after Execute, give or take the click's way to the window.
if [ "$outputs" = "09 03" ] && [ "$after" -ge 3000 ] && [ "$after" -lt 3060 ]; then
  echo "PASS: a click 100 ms before a pulse went out first; the pulse $after ms after Execute"
else
  fail "a click 100 ms before a pulse: outputs '$outputs', expected '09 03'; the pulse $after ms after Execute"
fi
[ "$failures" = 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "all operator-moment checks passed"
