#!/usr/bin/env bash
# Writes into DIR apt sources for source packages, one for each of the
# machine's own binary-package entries (/etc/apt/sources.list and
# sources.list.d), so that `apt-get source` reaches the archive (and pinned
# snapshot) the system itself uses:
#
#   deb-src-sources.sh DIR      (for apt's -o Dir::Etc::SourceParts=DIR)
#
# A deb822 file keeps its name with each "Types:" line naming deb made
# "Types: deb-src"; the one-line entries ("deb URI SUITE...") of all the
# .list files become "deb-src URI SUITE..." in DIR/derived.list. What DIR
# held of either kind is replaced.
set -euo pipefail

[[ $# == 1 ]] || { echo "usage: $0 DIR" >&2; exit 2; }
dir=$1
mkdir -p "$dir"
rm -f "$dir"/*.sources "$dir"/*.list
for f in /etc/apt/sources.list.d/*.sources; do
  [[ -e $f ]] || continue
  sed -e 's/^Types:.*\<deb\>.*$/Types: deb-src/' "$f" >"$dir/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -e $f ]] || continue
  sed -n -e 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$dir/derived.list"
done
