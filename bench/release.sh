#!/usr/bin/env bash
# Is the static release build as fast as the everyday dynamic one? Fetches a
# 256 MiB file over HTTPS from the local release server with both builds of
# brinkvale-fetch, alternating, and prints the median times and their ratio.
#   bench/release.sh [ROUNDS]     (default 5; needs scripts/build-release and build/)
set -euo pipefail
cd "$(dirname "$0")/.."
source testing/sandbox.sh

rounds=${1:-5}
static=$PWD/dist/brinkvale-fetch
dynamic=$PWD/build/brinkvale-fetch
for b in "$static" "$dynamic"; do
  [[ -x $b ]] || { echo "bench: missing $b" >&2; exit 2; }
done

work=$(mktemp -d /tmp/brinkvale-bench-release.XXXXXX)
server=
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/site/releases/bin"
head -c 256M /dev/urandom >"$work/site/releases/bin/big"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
release/release-server.sh --root "$work/site" --port "$port" --dir "$work/state" >"$work/server.log" 2>&1 &
server=$!
url=https://127.0.0.1:$port/releases/bin/big
sandbox_await 127.0.0.1 "$port" "$server" || { cat "$work/server.log" >&2; exit 1; }

# Seconds one fetch of the file takes.
fetch_seconds() {
  local start end
  rm -f "$work/out"
  start=$(date +%s.%N)
  "$1" --cacert "$work/state/ca.pem" "$url" "$work/out" >/dev/null
  end=$(date +%s.%N)
  cmp -s "$work/out" "$work/site/releases/bin/big" || { echo "bench: $1 fetched a different file" >&2; exit 1; }
  echo "$end - $start" | bc -l
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

: >"$work/static.times"
: >"$work/dynamic.times"
for round in $(seq "$rounds"); do
  # Alternate which goes first, so neither always meets a cold page cache.
  if ((round % 2)); then
    s=$(fetch_seconds "$static")
    d=$(fetch_seconds "$dynamic")
  else
    d=$(fetch_seconds "$dynamic")
    s=$(fetch_seconds "$static")
  fi
  echo "$s" >>"$work/static.times"
  echo "$d" >>"$work/dynamic.times"
  printf 'round %d: static %.3f s, dynamic %.3f s\n' "$round" "$s" "$d"
done
ms=$(median <"$work/static.times")
md=$(median <"$work/dynamic.times")
printf 'median over %d rounds of 256 MiB: static %.3f s, dynamic %.3f s, ratio static/dynamic %.3f\n' \
  "$rounds" "$ms" "$md" "$(echo "$ms / $md" | bc -l)"
