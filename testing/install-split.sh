#!/usr/bin/env bash
# Where a first install's time went, from a timeline that
# testing/release-root.sh --timeline wrote ("12.345 line" for each line of
# the install's output, at the moment it appeared):
#
#   install-split.sh TIMELINE
#
# Prints four numbers of seconds: the whole run (to its last line), the
# downloads (up to apt-get, the source tree, the web bundle), apt-get
# (update and install) and the build (configure to the web server's report).
set -euo pipefail

[[ $# == 1 ]] || { echo "usage: $0 TIMELINE" >&2; exit 2; }
awk '/Running apt-get \[update\]/ && !a { a = $1 } /Downloading brinkvale-nginx/ && !s { s = $1 }
     /Running sh \[.\/configure/ && !b { b = $1 } /Step [0-9]+: brinkvale-nginx install/ && !r { r = $1 }
     /Downloading brinkvale web/ && !w { w = $1 } { last = $1 }
     END { printf "%.3f %.3f %.3f %.3f\n", last, a + (b - s) + (last - w), s - a, r - b }' "$1"
