#!/bin/sh
# deep_tmpdir.sh - runs a test program with TMPDIR at a directory whose path is 60 characters.
#
# Usage: deep_tmpdir.sh PROGRAM
# A batch system or a user may well set so deep a TMPDIR; the program's tests must pass there as
# they do under /tmp.  The directory is made fresh and removed afterwards, with what is left in it.
set -u
program=$1
top=$(mktemp -d /tmp/vek-deep-XXXXXX) || exit 1
deep=$top/$(printf '%0*d' $((59 - ${#top})) 0)
mkdir "$deep" || { rm -rf "$top"; exit 1; }
TMPDIR=$deep "$program"
status=$?
rm -rf "$top"
exit "$status"
