#!/usr/bin/env bash
# test-all.sh - configure, build and run every test, then the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer.  Build trees: build/test and build/asan.
# First installs the Debian packages that are missing (scripts/deps.sh).
#
# The last line says whether everything passed, with the counts of both runs, and names each
# skipped test with the reason it gave (some tests skip as root, or without a tool they need).
# The sanitizer run starts only after every test of the first run passed: a fault is mended
# first where the build is fast.  The exit status is 0 only when both runs passed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}
root=$PWD

# Reads ctest's JUnit report: prints "<tests> <failed> <skipped>", then one line per failed test
# ("failed: <name>") and per skipped test ("skipped: <name> (<its skip message>)").
report() {
  perl -e '
    local $/;
    open(my $in, "<", $ARGV[0]) or do { print "0 1 0\nfailed: ctest wrote no report\n"; exit };
    my $xml = <$in>;
    sub text { my $t = shift; $t =~ s/&lt;/</g; $t =~ s/&gt;/>/g; $t =~ s/&quot;/"/g;
               $t =~ s/&apos;/\x27/g; $t =~ s/&amp;/&/g; return $t; }
    my ($tests, @failed, @skipped) = (0);
    while ($xml =~ m{<testcase name="([^"]*)"[^>]*status="([^"]*)"[^>]*>(.*?)</testcase>}gs) {
      my ($name, $status, $body) = (text($1), $2, $3);
      ++$tests;
      if ($body =~ /<skipped/) {
        my $out = $body =~ m{<system-out>(.*?)</system-out>}s ? text($1) : "";
        my $why = $out =~ /: Skipped\n(.*?)\n\[  SKIPPED \]/s ? $1 : "no reason given";
        $why =~ s/\s*\n\s*/ /g;
        push @skipped, "skipped: $name ($why)";
      } elsif ($status ne "run") {
        push @failed, "failed: $name";
      }
    }
    print join("\n", $tests . " " . @failed . " " . @skipped, @failed, @skipped), "\n";
  ' "$1"
}

# Runs ctest in the build tree with the given arguments, its results kept in $tree/tests.xml.
run_tests() {
  local tree=$1
  shift
  rm -f "$root/$tree/tests.xml"
  ctest --test-dir "$tree" --output-on-failure -j "$jobs" --output-junit "$root/$tree/tests.xml" \
    "$@" || true
}

# "<passed> passed, <skipped> skipped, <failed> failed of <tests>" from the first line of a report.
counts() {
  local tests failed skipped
  read -r tests failed skipped <<<"$1"
  echo "$(( tests - failed - skipped )) passed, $skipped skipped, $failed failed of $tests"
}

cmake -S . -B build/test -DVEK_TESTING=ON -DVEK_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/test -j "$jobs"
run_tests build/test
plain=$(report build/test/tests.xml)
plain_failed=$(head -n1 <<<"$plain" | cut -d' ' -f2)

asan=""
asan_failed=0
if [ "$plain_failed" -eq 0 ]; then
  cmake -S . -B build/asan -DVEK_TESTING=ON -DVEK_WERROR=ON -DVEK_SANITIZE=ON \
    -DCMAKE_BUILD_TYPE=Debug
  cmake --build build/asan -j "$jobs"
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 run_tests build/asan -L unit
  asan=$(report build/asan/tests.xml)
  asan_failed=$(head -n1 <<<"$asan" | cut -d' ' -f2)
fi

# Each failed or skipped test once, marked with the run it came from.
notes=$( { tail -n +2 <<<"$plain" | sed 's/^/plain /'
           [ -z "$asan" ] || tail -n +2 <<<"$asan" | sed 's/^/sanitizer /'; } |
         awk '{ run = $1; sub(/^[a-z]+ /, ""); if (!($0 in runs)) order[++n] = $0;
                runs[$0] = runs[$0] ? runs[$0] " and " run : run }
              END { for (i = 1; i <= n; ++i) {
                      r = runs[order[i]]
                      printf "; %s [%s]", order[i], r ~ / and / ? "both runs" : r " run" } }' )

summary="plain run: $(counts "$plain")"
if [ -n "$asan" ]; then
  summary+="; sanitizer run (unit tests): $(counts "$asan")"
else
  summary+="; sanitizer run not started (the plain run failed)"
fi
if [ "$plain_failed" -eq 0 ] && [ "$asan_failed" -eq 0 ]; then
  echo "== all tests passed - $summary$notes"
else
  echo "== TESTS FAILED - $summary$notes"
  exit 1
fi
