#!/usr/bin/env bash
# user_session_test.sh - an ordinary user installs the suite into a prefix of its own and runs a
# session on the installed programs.
#
# Usage: user_session_test.sh <source tree> <board simulator .so> <make_demo_histograms> <jobs>
#
# As a newcomer does it: a copy of the source tree is configured with nothing but
# CMAKE_INSTALL_PREFIX, built, and installed without DESTDIR by a user that is not root; the
# installation directory (key files and help file) must then lie under that prefix, and the
# programs must look there.  A second install with DESTDIR must put everything under DESTDIR.
# Then the installed vekmgr, vek-usb (with the board simulator preloaded) and vekhist run one
# short session as that user: HAC, LDAV, H, FILA, RUN, STOP, STAT, HUP, END with the histograms
# written back.  The histograms read back from the his_file must match the board's own dump,
# decoded independently; the command queue must carry mode 0660 and belong to that user; no
# program and no channel but messhm may be left.
#
# When run as root, the user is a throwaway one made with useradd and removed at the end, and
# every step runs under setpriv; without useradd or setpriv the test is skipped (status 77).
# Everything happens in a fresh directory under /tmp, which the user owns and which is removed
# at the end.
set -euo pipefail

source_dir=$1
simulator=$2
fixture_maker=$3
jobs=${4:-2}
skip=77

as_user=()
user=""
work=""
pids=()
home=""

. "$source_dir/scripts/channel-keys.sh"

# Names the objects of the installation that exist, one a line.
existing_channels() {
  local type key name
  while read -r type key name; do
    if ipcs -"$type" | grep -qi "^$key "; then echo "$name"; fi
  done < <(channel_keys)
}

cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  [ -n "$home" ] && remove_channels_quietly
  [ -n "$work" ] && rm -rf "$work"
  [ -n "$user" ] && userdel "$user" 2>/dev/null || true
}
trap cleanup EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# Runs a command as the ordinary user, in the given directory.
run_as_user() {
  local dir=$1
  shift
  (cd "$dir" && exec "${as_user[@]}" env HOME="$work" "$@")
}

if [ "$(id -u)" -eq 0 ]; then
  if ! command -v useradd >/dev/null || ! command -v userdel >/dev/null ||
     ! command -v setpriv >/dev/null; then
    echo "root without useradd and setpriv: no ordinary user to install as"
    exit $skip
  fi
  user="vekinst$$"
  if ! useradd --no-create-home --user-group --shell /bin/sh "$user" 2>/dev/null; then
    user=""
    echo "useradd failed: no ordinary user to install as"
    exit $skip
  fi
  as_user=(setpriv --reuid="$(id -u "$user")" --regid="$(id -g "$user")" --init-groups)
fi

work=$(mktemp -d /tmp/vek-user-install.XXXXXX)
chmod 755 "$work"
mkdir "$work/src" "$work/tools" "$work/session"
tar -C "$source_dir" --exclude=./build --exclude=./.git -cf - . | tar -C "$work/src" -xf -
cp "$simulator" "$fixture_maker" "$work/tools/"
[ -n "$user" ] && chown -R "$user:" "$work"
prefix="$work/prefix"
home="$prefix/"

echo "== configure, build and install as $(run_as_user "$work" id -un) into $prefix"
run_as_user "$work" cmake -S src -B build -DCMAKE_INSTALL_PREFIX="$prefix" >/dev/null ||
  fail "configure"
run_as_user "$work" cmake --build build -j "$jobs" >/dev/null || fail "build"
run_as_user "$work" cmake --install build >/dev/null || fail "cmake --install"

for file in bin/vekmgr bin/vek-usb bin/vekhist bin/qpurge bin/segpurge \
            messhm vekshm scanshm doc/VEKHLP; do
  [ -e "$prefix/$file" ] || fail "not installed: $prefix/$file"
done
grep -qF "kVekHome[] = \"$home\";" "$work/build/generated/vek_home.h" ||
  fail "the programs do not look in $home: $(grep kVekHome "$work/build/generated/vek_home.h")"

# DESTDIR: a staged install lands wholly below it, installation directory included.
run_as_user "$work" env DESTDIR="$work/stage" cmake --install build >/dev/null ||
  fail "cmake --install with DESTDIR"
for file in bin/vekhist messhm vekshm scanshm doc/VEKHLP; do
  [ -e "$work/stage$prefix/$file" ] || fail "DESTDIR install lacks $prefix/$file"
done
outside=$(cd "$work/stage" && find . -mindepth 1 -maxdepth 1)
[ "$outside" = "./tmp" ] || fail "DESTDIR install wrote outside the prefix: $outside"

left=$(existing_channels)
[ -z "$left" ] || fail "channels under the new installation's keys exist already: $left"

echo "== session on the installed programs"
session="$work/session"
run_as_user "$session" "$work/tools/$(basename "$fixture_maker")" make demo >/dev/null ||
  fail "making the histogram files"
# The board's program: LJMP 0006; SJMP $ (Intel hex, with checksums).
printf '%s\n' ':03000000020006F5' ':0200060080FE7A' ':00000001FF' > "$session/demo.ihx"
printf '%s\n' "HAC demo" "LDAV demo" "H" "FILA USR" "RUN 1 Installed programs" "WAIS 3" \
  "STOP" "STAT" "HUP" "END" "y" "y" > "$session/commands.txt"
[ -n "$user" ] && chown "$user:" "$session/demo.ihx" "$session/commands.txt"

bin="$prefix/bin"
run_as_user "$session" timeout 120 "$bin/vekmgr" < "$session/commands.txt" \
  > "$session/console.out" 2>&1 &
pids+=("$!")
# The queue is made by the console; its owner and mode are checked while the session runs.
run_as_user "$session" env LD_PRELOAD="$work/tools/$(basename "$simulator")" \
  FX2BOARD_PARAMS=4 FX2BOARD_PACE_MS=50 FX2BOARD_DUMP=board.dump FX2BOARD_TRACE=board.trace \
  timeout 120 "$bin/vek-usb" < /dev/null > "$session/vek-usb.out" 2>&1 &
pids+=("$!")
run_as_user "$session" timeout 120 "$bin/vekhist" < /dev/null > "$session/vekhist.out" 2>&1 &
pids+=("$!")

# The queue's mode and owner's uid, from the kernel's table (ipcs cuts long user names).
queue=""
read -r _ queue_key _ < <(channel_keys | grep command-queue)
for _ in $(seq 1 100); do
  queue=$(awk -v k="$((queue_key))" '$1 == k { print $8, $3 }' /proc/sysvipc/msg)
  [ -n "$queue" ] && break
  sleep 0.1
done

status=0
for pid in "${pids[@]}"; do wait "$pid" || status=1; done
pids=()

show() {
  local f
  for f in console.out vek-usb.out vekhist.out; do
    echo "---- $f"
    cat "$session/$f"
  done
}
[ "$status" -eq 0 ] || { show; fail "a program did not end well"; }
expected_owner=$(run_as_user "$work" id -u)
[ "$queue" = "$expected_owner 660" ] ||
  fail "command queue owner and mode: '$queue', wanted '$expected_owner 660'"

first_help_line=$(head -n 1 "$work/src/doc/VEKHLP")
grep -qF -- "$first_help_line" "$session/vek-usb.out" ||
  { show; fail "H did not show the installed help file"; }
grep -q "HELP file not found" "$session/vek-usb.out" && { show; fail "help file not found"; }
grep -qx "  VEK - Terminando \.\.\." "$session/console.out" ||
  { show; fail "the acquisition program's end is not on the console"; }
grep -q "VekHist - Terminando..." "$session/vekhist.out" ||
  { show; fail "the scan program did not end"; }
size=$(stat -c %s "$session/USR1.fil" 2>/dev/null || echo 0)
[ "$size" -gt 0 ] || { show; fail "no event file USR1.fil"; }

echo "== histograms read back from demo.his beside the board's dump"
run_as_user "$session" "$work/tools/$(basename "$fixture_maker")" summary demo board.dump \
  board.trace || { show; fail "the histograms differ from the board's dump"; }

left=$(existing_channels)
[ "$left" = "messhm" ] || fail "channels left behind, messhm expected alone: ${left:-none}"
[ ! -e "$session/demo.shm" ] || fail "vekhist left demo.shm behind"
echo "== passed"
