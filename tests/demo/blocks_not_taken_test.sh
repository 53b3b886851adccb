#!/usr/bin/env bash
# blocks_not_taken_test.sh - the main job names the blocks that vekhist could not take.
#
# Usage: blocks_not_taken_test.sh <source tree> <installation directory> <vekmgr> <vek-usb>
#        <vekhist> <board simulator .so> <make_demo_histograms>
#
# A session of the three real programs, set up as scripts/demo.sh sets up its own (HAC demo, LDAV,
# FILA, RUN on the simulated board at 1000 blocks a second), in which vekhist is held with
# SIGSTOP from its HAC until the board has delivered far more blocks than the 15 slots of the
# ring hold, so that vek-usb finds the ring full and leaves blocks out.  Then STOP, STAT and END
# with the histograms written back.  The demo's blocks_not_taken must name, in one line, the
# blocks the board delivered in the run (counted here from the simulator's own trace, the reads
# with data after the two drain reads at RUN) and the blocks vekhist took (its STAT line), while
# the demo's comparison of the histograms with the board's dump still disagrees.  A table of
# console texts then checks the cases in which the line must not appear.  Everything happens in
# a fresh directory under /tmp, removed at the end with every channel of the installation.
set -euo pipefail

source_dir=$1
home=$2
vekmgr=$3
vekusb=$4
vekhist=$5
simulator=$6
fixture_maker=$7

. "$source_dir/scripts/channel-keys.sh"
. "$source_dir/scripts/demo.sh"

work=$(mktemp -d /tmp/vek-demo-blocks.XXXXXX)
pids=()
scan_pid=""

cleanup() {
  local pid
  exec 3>&- 2>/dev/null || true
  [ -n "$scan_pid" ] && kill -CONT "$scan_pid" 2>/dev/null || true
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  remove_channels_quietly
  rm -rf "$work"
}
trap cleanup EXIT

show() {
  local f
  for f in console.out vek-usb.out vekhist.out summary.out; do
    [ -e "$work/$f" ] || continue
    echo "---- $f"
    cat "$work/$f"
  done
}

fail() {
  echo "FAILED: $*" >&2
  show >&2
  exit 1
}

# Waits until the command succeeds, up to 60 s; false when it never does.
wait_for() {
  local deadline=$(( SECONDS + 60 ))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.05
  done
}

# Board reads that brought data (more than the 2 bytes of a count word), from the trace.
data_reads() {
  [ -e "$work/board.trace" ] || { echo 0; return; }
  grep -cE '^usb_(interrupt|bulk)_read ep=0x86 .* = ([3-9]|[1-9][0-9]+)$' "$work/board.trace" || true
}

more_than() { [ "$(data_reads)" -gt "$1" ]; }

remove_channels_quietly
cd "$work"
"$fixture_maker" make demo > /dev/null
printf '%s\n' ':03000000020006F5' ':0200060080FE7A' ':00000001FF' > demo.ihx

mkfifo console.in
timeout 120 "$vekmgr" < console.in > console.out 2>&1 &
pids+=("$!")
exec 3> console.in
LD_PRELOAD="$simulator" FX2BOARD_PARAMS=4 FX2BOARD_PACE_US=1000 \
  FX2BOARD_DUMP=board.dump FX2BOARD_TRACE=board.trace \
  timeout 120 "$vekusb" < /dev/null > vek-usb.out 2>&1 &
pids+=("$!")
timeout 120 "$vekhist" < /dev/null > vekhist.out 2>&1 &
pids+=("$!")
# vekhist itself, the child of its timeout, is the one to hold.
find_scan_pid() { scan_pid=$(pgrep -P "${pids[2]}"); [ -n "$scan_pid" ]; }
wait_for find_scan_pid || fail "vekhist did not start"

echo "HAC demo" >&3
wait_for grep -q "Histogramming Acquisition Started" vekhist.out ||
  fail "vekhist did not take HAC demo"
kill -STOP "$scan_pid"

# The 2 drain reads at RUN, the 15 blocks the ring holds, and 100 more that it has no room for.
printf '%s\n' "LDAV demo" "FILA HELD" "RUN 1 vekhist held" >&3
wait_for more_than 117 || fail "the board did not deliver 117 blocks after RUN"
kill -CONT "$scan_pid"
printf '%s\n' "STOP" "STAT" "END" "y" "y" >&3
exec 3>&-
status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
pids=()
[ "$status" -eq 0 ] || fail "a program did not end by itself"

summary_status=0
"$fixture_maker" summary demo board.dump board.trace > summary.out 2>&1 || summary_status=$?
read -r delivered drained < <(sed -n 's/^ board: \([0-9]*\) blocks delivered, \([0-9]*\) drained.*/\1 \2/p' summary.out)
[ -n "${delivered:-}" ] || fail "no board line in the summary"
delivered=$(( delivered - drained ))
taken=$(sed -n 's/^ *Buffers: *\([0-9]*\) - .*/\1/p' console.out)
[ -n "$taken" ] || fail "no STAT line of vekhist at the console"
[ "$taken" -lt "$delivered" ] ||
  fail "vekhist took $taken blocks of $delivered: held, it was refused none"
[ "$summary_status" -eq 1 ] ||
  fail "the comparison did not disagree (status $summary_status) although blocks were left out"

want="== the board delivered $delivered blocks and vekhist took $taken of them (STAT): the machine"
want+=" was too busy for vekhist to take every block, so its histograms cannot agree with the"
want+=" board's dump"
got=$(blocks_not_taken console.out)
[ "$got" = "$want" ] || fail "the demo's line is
  '$got'
wanted
  '$want'"
echo "held session: $got"

# Console texts in which no line is due: each case a name, then its text.
no_line_cases=(
  "every block taken"
  "  FILA: DEMO1.fil     Recs.:   10(0.0%)   -Buffers:   5003
  Rate:     0.00kB/s
  Buffers:   5003 -      200k Processed,          0 Rejected."
  "vekhist's line missing"
  "  FILA: DEMO1.fil     Recs.:   10(0.0%)   -Buffers:   5003
  Rate:     0.00kB/s"
  "STOP's count left behind by STAT's"
  "  FILA: DEMO1.fil     Recs.:    9(0.0%)   -Buffers:   4980
 ====
  FILA: DEMO1.fil     Recs.:   10(0.0%)   -Buffers:   5003
  Buffers:   5003 -      200k Processed,          0 Rejected."
  "a later run's STOP without a STAT"
  "  FILA: DEMO1.fil     Recs.:   10(0.0%)   -Buffers:   5003
  Buffers:   5003 -      200k Processed,          0 Rejected.
 ====
  FILA: DEMO2.fil     Recs.:   14(0.0%)   -Buffers:   7000"
)
for (( k = 0; k < ${#no_line_cases[@]}; k += 2 )); do
  printf '%s\n' "${no_line_cases[k + 1]}" > case.txt
  got=$(blocks_not_taken case.txt)
  [ -z "$got" ] || fail "${no_line_cases[k]}: a line where none is due: '$got'"
done
echo "passed"
