#!/usr/bin/env bash
# demo.sh - the suite's main job on the simulated board: build, then one acquisition session.
#
# The console vekmgr takes its commands from this script; the acquisition program vek-usb runs
# with the FX2 board simulator preloaded in place of libusb, loads a small 8051 program, writes
# one run of a few seconds to a disk event file, stops it, shows the status and ends.  The scan
# program is not part of this demo yet: a stand-in worker answers its share of STAT and END.
# Build tree: build/demo (a test configuration, which brings the simulator and keeps the
# channel keys inside the build tree); the session's files are left in build/demo/session.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
build="$root/build/demo"
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

cmake -S . -B "$build" -DVEK_TESTING=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" --target vekmgr vek-usb fx2board worker_double

session="$build/session"
rm -rf "$session"
mkdir -p "$session"
cd "$session"

# The board's program: LJMP 0006; SJMP $ (Intel hex, with checksums).
cat > demo.ihx <<'HEX'
:03000000020006F5
:0200060080FE7A
:00000001FF
HEX

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# The console's commands, one line each, served in turn; WAIS is the console's own wait.  The
# two empty lines answer END's questions: yes, end; no histogram update.
commands() {
  sleep 1
  printf '%s\n' \
    "LDAV demo" \
    "FILA DEMO" \
    "RUN 1 Demo run on the simulated board" \
    "WAIS 4" \
    "STOP" \
    "STAT" \
    "END" "" ""
}

echo "== session in $session"
commands | timeout 120 "$build/console/vekmgr" > console.out 2>&1 &
console=$!
pids+=("$console")
sleep 0.5  # the console makes the channels first

LD_PRELOAD="$build/tests/sim/libfx2board.so" FX2BOARD_PACE_MS=2 FX2BOARD_DUMP=board.dump \
  timeout 120 "$build/acquire/vek-usb" > vek-usb.out 2>&1 < /dev/null &
pids+=("$!")
timeout 120 "$build/tests/tools/worker_double" 1 scan-commands.txt "scan-standin:" > scan.out 2>&1 &
pids+=("$!")

status=0
wait "$console" || status=$?
sleep 1

echo "== console"
cat console.out
echo
echo "== event file"
ls -l DEMO1.fil
echo "$(( $(stat -c %s DEMO1.fil) / 32776 )) records of 32768 bytes;" \
  "$(( $(stat -c %s board.dump) / 2 )) event words delivered by the board"
echo "== first words of the event file (the record length 32768, then the board's event words)"
od -A d -t x2 -N 68 DEMO1.fil
exit "$status"
