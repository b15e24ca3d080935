# Sourced by the desktop scripts: whatever way the script ends, the programs
# it started (their pids in the array `pids`) are asked to end (the device
# removes its link, the window its port's lock), then made to, and the
# folder `$top` is removed.
pids=()
ends_what_it_started() {
  local p
  for p in "${pids[@]}"; do kill -TERM "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do timeout 5 tail --pid="$p" -f /dev/null 2>/dev/null || kill -9 "$p" 2>/dev/null || true; done
  rm -rf "$top"
}
trap ends_what_it_started EXIT
trap 'exit 143' TERM INT HUP
