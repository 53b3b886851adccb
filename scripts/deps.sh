#!/usr/bin/env bash
# deps.sh - installs the Debian packages that building and testing the suite need, when some are
# missing.
#
# The one list of what a fresh Debian machine lacks for scripts/demo.sh, scripts/test-all.sh and
# .ci/run; each of them runs this first.  A package counts as there when dpkg-query reports it
# "install ok installed".  When every package is there nothing is run and nothing is installed;
# otherwise one `apt-get update` and one `apt-get install -y` of the missing ones, through sudo
# when not root.  The exit status is 0 when every package is there afterwards, else 1.
#
# demo.sh takes the whole list too: its build is a test configuration (the board simulator and
# the fixture maker live in the test tree), which needs GoogleTest and Google Benchmark to
# configure; the few packages only the tests use cost little.
set -euo pipefail

packages=(
  # building
  cmake
  g++
  make
  pkg-config
  libusb-dev        # libusb 0.1, the FX2 interface's USB library
  # tests and benchmarks
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  # outside clients that check the simulators
  sdcc              # 8051 firmware for the board simulator
  mt-st             # tape commands on the tape simulator
  cpio
  tar
  acl               # setfacl: a default ACL on a set's directory in the marker tests
)

# Prints those of the given packages that are not installed, one a line; one dpkg-query for all.
not_installed() {
  local known p
  known=$(dpkg-query -W -f='${Package} ${Status}\n' "$@" 2>/dev/null || true)
  for p in "$@"; do
    grep -Fqx "$p install ok installed" <<<"$known" || echo "$p"
  done
}

if ! command -v dpkg-query >/dev/null; then
  echo "deps.sh: not a Debian system; install these packages (Debian names) by hand:" \
    "${packages[*]}" >&2
  exit 0
fi

mapfile -t missing < <(not_installed "${packages[@]}")
[ ${#missing[@]} -eq 0 ] && exit 0

as_root=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "deps.sh: missing packages ${missing[*]}, and not root without sudo: install them as" \
      "root (apt-get install ${missing[*]})" >&2
    exit 1
  fi
  as_root=(sudo)
fi

echo "== installing missing Debian packages: ${missing[*]}"
# Waits for a package manager that another process is running instead of failing at once.
apt=(env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)
"${as_root[@]}" "${apt[@]}" update
"${as_root[@]}" "${apt[@]}" install -y "${missing[@]}"

mapfile -t still < <(not_installed "${missing[@]}")
if [ ${#still[@]} -gt 0 ]; then
  echo "deps.sh: still not installed: ${still[*]}" >&2
  exit 1
fi
