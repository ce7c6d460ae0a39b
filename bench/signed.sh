#!/usr/bin/env bash
# Benchmark (not a test): the signed build's downloads against the unsigned
# ones in one run: the 1 GiB file (bench/download.sh --signed) on loopback,
# where the CPU is the limit and the signed run's extra time is the SHA-256
# itself, and again with nginx sending at most 1 Gb/s, where the link is the
# limit and a spare core hides the hash; then the 2,000-file tree
# (bench/mirror.sh --signed). Each prints its ratio and the peak RSS of
# both. Goal at 1 Gb/s: at most 1.05 times the unsigned time; the same peak
# memory throughout.
#
#   bench/signed.sh [BUILD_DIR] [ROUNDS]     (defaults: build 5)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
rounds=${2:-5}
echo "== 1 GiB download =="
bench/download.sh --signed "$build" "$rounds"
echo
echo "== 1 GiB download at 1 Gb/s =="
bench/download.sh --signed --rate 125000000 "$build" "$rounds"
echo
echo "== 2,000-file mirror =="
bench/mirror.sh --signed --build "$build" --rounds "$rounds"
