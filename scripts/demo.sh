#!/usr/bin/env bash
# demo.sh - the suite's main job: build and install into ./stage.
set -euo pipefail
cd "$(dirname "$0")/.."
stage="$PWD/stage"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DVEK_HOME="$stage/vek-usb/" \
      -DCMAKE_INSTALL_PREFIX="$stage"
cmake --build build/release -j "$(nproc 2>/dev/null || echo 2)"
cmake --install build/release
echo "installed into $stage:"
find "$stage" -type f | sort
