#!/bin/sh
# leaves_nothing.sh - runs a test program and fails when it leaves files behind.
#
# Usage: leaves_nothing.sh PROGRAM PREFIX
# The program runs with TMPDIR set to a fresh empty directory, which must be empty again when it
# ends; its scratch directories that do not follow TMPDIR (/tmp/PREFIX-<its pid>-<n>, whose
# paths must have no capital letters) must be gone too.  What is left is named, then removed.
set -u
program=$1
prefix=$2
# A short name, so that with TMPDIR unset the program's scratch directories follow this TMPDIR.
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vek-left-XXXXXX") || exit 1
TMPDIR=$tmp "$program" >"$tmp.log" 2>&1 &
pid=$!
wait "$pid"
status=$?
left=$(cd "$tmp" && ls -A; ls -d "/tmp/$prefix-$pid-"* 2>/dev/null)
rm -rf "$tmp" "/tmp/$prefix-$pid-"*
if [ "$status" -ne 0 ]; then
  cat "$tmp.log"
  echo "$program failed (status $status)"
fi
rm -f "$tmp.log"
if [ -n "$left" ]; then
  echo "$program left behind:"
  echo "$left"
  exit 1
fi
exit "$status"
