#!/usr/bin/env bash
# demo.sh - the suite's main job on the simulated board: build, then one session of all three
# programs.
#
# The console vekmgr, the acquisition program vek-usb (with the FX2 board simulator preloaded in
# place of libusb) and the scan program vekhist start together in the session directory, as an
# operator starts them in three terminals.  The console takes its commands from this script: HAC
# loads a small compiled histogram program and its histogram file set (made here by
# make_demo_histograms), LDAV loads a small 8051 program into the board, FILA and RUN write one
# run to a disk event file while vekhist histograms every block in shared memory, STOP, STAT of
# both programs, HUP, and END with the histograms written back (ENDH).  The script then shows the
# console's text, the event file, and the histograms read back from the his_file beside the
# same numbers decoded here from the board's own dump, and fails when they differ.
#
# The board delivers 1000 blocks of 512 bytes a second, an experiment's rate; the scan program
# takes every block, so the comparison is exact.  On a machine too busy for the scan program to
# keep up, the ring fills and the blocks it finds full are not histogrammed: STAT of the two
# programs then shows different block counts, which the script names in one line beside the
# comparison's verdict.  Sourced, the script only defines blocks_not_taken.  Build tree:
# build/demo (a test configuration, which brings the simulator and keeps the channel keys inside
# the build tree); the session's files are left in build/demo/session.  No process and no System
# V object of the session outlives the script.  The Debian packages that are missing are
# installed first (scripts/deps.sh).

# blocks_not_taken <console text>: one line when the last STAT in the console's text shows that
# vekhist took fewer blocks than the board delivered in the run: vek-usb's "-Buffers:" counts
# the board's blocks from RUN, vekhist's "Buffers:" line right after it the blocks it took since
# its HAC, which comes before the RUN here.  Nothing when vekhist took as many (or more, counting
# from a HAC before an earlier run) or a count is missing.
blocks_not_taken() {
  awk '/-Buffers: *[0-9]+/ { sub(/.*-Buffers: */, ""); delivered = $1 + 0; next }
       / Buffers: *[0-9]+ / && delivered != "" {
         sub(/.* Buffers: */, ""); last_delivered = delivered; taken = $1 + 0; delivered = "" }
       END {
         if (taken != "" && taken < last_delivered)
           print "== the board delivered " last_delivered " blocks and vekhist took " taken \
             " of them (STAT): the machine was too busy for vekhist to take every block, so" \
             " its histograms cannot agree with the board'"'"'s dump" }' "$1"
}
[ "${BASH_SOURCE[0]}" = "$0" ] || return 0

set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
root="$PWD"
build="$root/build/demo"
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

# The build's own progress lines show while it runs (about a minute the first time); the
# configure step's report is left out, its errors still show.
echo "== building in $build with $jobs jobs (JOBS=n sets them)"
cmake -S . -B "$build" -DVEK_TESTING=ON -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "$jobs" \
  --target vekmgr vek-usb vekhist fx2board tapesim make_demo_histograms
home=$(sed -n 's/.*kVekHome\[\] = "\(.*\)";.*/\1/p' "$build/generated/vek_home.h")

. scripts/channel-keys.sh

# Removes the objects still there and names them, one line each (nothing when none is left).
remove_channels() {
  local type key name
  while read -r type key name; do
    ipcs -"$type" | grep -i "^$key " >/dev/null || continue
    if ipcrm -"${type^^}" "$key"; then echo "$name"; else echo "$name (not removable)"; fi
  done < <(channel_keys)
}

session="$build/session"
rm -rf "$session"
mkdir -p "$session"
cd "$session"

left=$(remove_channels)
[ -z "$left" ] || echo "== removed channels left by an earlier session: $left"

echo "== histogram files"
"$build/tests/tools/make_demo_histograms" make demo

# The board's program: LJMP 0006; SJMP $ (Intel hex, with checksums).
cat > demo.ihx <<'HEX'
:03000000020006F5
:0200060080FE7A
:00000001FF
HEX

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  remove_channels >/dev/null || true
}
trap cleanup EXIT

# The console's commands, one line each, served in turn; WAIS is the console's own wait.  HAC
# takes the name of the file set (demo.mil, demo.his, demo.drr).  The last two lines answer
# END's questions: yes, end; yes, update the histograms.
printf '%s\n' \
  "HAC demo" \
  "LDAV demo" \
  "FILA DEMO" \
  "RUN 1 Demo run on the simulated board" \
  "WAIS 5" \
  "STOP" \
  "STAT" \
  "HUP" \
  "END" "y" "y" > commands.txt

echo "== session in $session"
start=$SECONDS
timeout 60 "$build/console/vekmgr" < commands.txt > console.out 2>&1 &
console=$!
pids+=("$console")
LD_PRELOAD="$build/tests/sim/libfx2board.so" FX2BOARD_PARAMS=4 FX2BOARD_PACE_US=1000 \
  FX2BOARD_DUMP=board.dump FX2BOARD_TRACE=board.trace \
  timeout 60 "$build/acquire/vek-usb" < /dev/null > vek-usb.out 2>&1 &
pids+=("$!")
timeout 60 "$build/scan/vekhist" < /dev/null > vekhist.out 2>&1 &
pids+=("$!")

status=0
ended=1
for pid in "${pids[@]}"; do wait "$pid" || ended=0; done
pids=()
[ "$ended" -eq 1 ] || status=1
seconds=$(( SECONDS - start ))

# The console read its commands from a file, so its text holds no typed line: each one is put
# back after the prompt or question that read it (one line each, in the order of the file).
echo "== console (each command after the prompt that read it)"
perl -e 'open(my $c, "<", shift) or die; chomp(my @typed = <$c>); local $/; my $text = <STDIN>;
  $text =~ s/(VEK->|\?\[[yn]\])/$1 . (@typed ? shift(@typed) : "") . "\n"/ge; print $text' \
  commands.txt < console.out
echo
echo "== vekhist's own terminal"
cat vekhist.out
echo "== event file"
ls -l DEMO1.fil
echo "$(( $(stat -c %s DEMO1.fil) / 32776 )) records of 32768 bytes"
echo "== histograms read back from demo.his, beside the board's dump decoded independently"
"$build/tests/tools/make_demo_histograms" summary demo board.dump board.trace || status=1
blocks_not_taken console.out

echo "== end of the session after ${seconds}s"
clean=$ended
[ "$ended" -eq 1 ] || echo "a program did not end by itself (status above, or killed at 60 s)" >&2
left=$(remove_channels)
if [ "$left" != "messhm" ]; then
  echo "channels left behind, messhm expected alone:" ${left:-none} >&2
  clean=0
fi
if [ -e demo.shm ]; then
  echo "vekhist left its shm_marker demo.shm behind" >&2
  clean=0
fi
if [ "$clean" -eq 1 ]; then
  echo "all three programs ended, no channel and no shm_marker left behind (messhm, which the" \
    "console keeps for the next session, removed here)"
else
  status=1
fi
[ "$status" -eq 0 ] && echo "== demo passed" || echo "== demo FAILED" >&2
exit "$status"
