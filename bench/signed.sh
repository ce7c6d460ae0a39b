#!/usr/bin/env bash
# Benchmark (not a test): the signed build's downloads against the unsigned
# ones in one run: the 1 GiB file (bench/download.sh --signed) and the
# 2,000-file tree (bench/mirror.sh --signed), each with its ratio and the
# peak RSS of both. Goal: at most 1.05 times the unsigned time, the same
# peak memory.
#
#   bench/signed.sh [BUILD_DIR] [ROUNDS]     (defaults: build 5)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build}
rounds=${2:-5}
echo "== 1 GiB download =="
bench/download.sh --signed "$build" "$rounds"
echo
echo "== 2,000-file mirror =="
bench/mirror.sh --signed --build "$build" --rounds "$rounds"
