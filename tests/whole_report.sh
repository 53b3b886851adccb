#!/bin/sh
# whole_report.sh - runs a test program whole with an XML report asked for, and fails unless the
# program passes and its report is there and lists every test of the program once, under its
# suite, with that number of tests at its head.
#
# Usage: whole_report.sh PROGRAM
set -u
program=$1
tmp=$(mktemp -d "${TMPDIR:-/tmp}/vek-report-check-XXXXXX") || exit 1
trap 'rm -rf "$tmp"' EXIT
report=$tmp/report.xml

"$program" --gtest_output="xml:$report" >"$tmp/log" 2>&1
status=$?
if [ "$status" -ne 0 ]; then
  cat "$tmp/log"
  echo "$program failed (status $status)"
  exit 1
fi
if [ ! -s "$report" ]; then
  echo "$program wrote no report $report"
  exit 1
fi

"$program" --gtest_list_tests >"$tmp/list" 2>&1 || { cat "$tmp/list"; exit 1; }
listed=0
missing=0
suite=
while IFS= read -r line; do
  line=${line%%  #*}
  case $line in
    "") ;;
    " "*)
      name=${line#"${line%%[! ]*}"}
      listed=$((listed + 1))
      found=$(grep -F "<testcase name=\"$name\" " "$report" | grep -c -F "classname=\"${suite%.}\"")
      if [ "$found" -ne 1 ]; then
        echo "the report lists ${suite}$name $found times"
        missing=$((missing + 1))
      fi
      ;;
    *) suite=$line ;;
  esac
done <"$tmp/list"

cases=$(grep -c "<testcase " "$report")
if [ "$listed" -eq 0 ] || [ "$missing" -ne 0 ] || [ "$cases" -ne "$listed" ] ||
   ! head -n 2 "$report" | grep -q "^<testsuites tests=\"$listed\" failures=\"0\" " ||
   [ "$(tail -n 1 "$report")" != "</testsuites>" ]; then
  echo "the report does not list the $listed tests of $program (it has $cases test cases):"
  cat "$report"
  exit 1
fi
exit 0
