#!/usr/bin/env bash
# test-all.sh - configure, build and run every test, then the unit tests again under
# AddressSanitizer and UndefinedBehaviorSanitizer.  Build trees: build/test and build/asan.
# First installs the Debian packages that are missing (scripts/deps.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=${JOBS:-$(nproc 2>/dev/null || echo 2)}

cmake -S . -B build/test -DVEK_TESTING=ON -DVEK_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build/test -j "$jobs"
ctest --test-dir build/test --output-on-failure -j "$jobs"

cmake -S . -B build/asan -DVEK_TESTING=ON -DVEK_WERROR=ON -DVEK_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" -L unit
