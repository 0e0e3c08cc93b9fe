#!/bin/sh
# Runs the full-disk tests of the test program given on a 1 MiB tmpfs of their own, mounted in a
# private mount namespace so that nothing else sees it. Needs root; skipped (77) without it.
set -eu
tests="$1"
unshare -m true 2>/dev/null || { echo "no private mount namespace to be had: skipped"; exit 77; }
dir=$(mktemp -d)
trap 'rmdir "$dir"' EXIT
unshare -m sh -c 'mount --make-rprivate / && mount -t tmpfs -o size=1m,mode=1777 ambrelin-full "$1" &&
  AMBRELIN_SMALL_TMPFS=1 TMPDIR="$1" "$2" --gtest_filter="FullDisk.*"' sh "$dir" "$tests"
