#!/usr/bin/env bash
# Benchmark (not a test): brinkvale-fetch against curl on the same local
# nginx over HTTPS. Each round fetches a 1 GiB file with both, alternating
# which goes first; curl's copy is synced afterwards so both pay for the same
# durability. Prints the median wall-time ratio, the peak memory of
# brinkvale-fetch for a 1 MiB and a 1 GiB file, and the meter's line rate.
#
# With --signed the files are published by scripts/make-release-tree, signed
# with a key made for the run, and each round adds brinkvale-fetch --keys (the
# signed build's download: the manifest checked, the file hashed as it
# streams); it prints the signed against the unsigned time and both peak RSS.
#
# With --rate BYTES nginx sends each response at most BYTES per second
# (limit_rate), as a link of that speed would: 125000000 is 1 Gb/s.
#
#   bench/download.sh [--signed] [--rate BYTES] [BUILD_DIR] [ROUNDS]     (defaults: build 5)
set -euo pipefail
cd "$(dirname "$0")/.."
source testing/sandbox.sh

signed=0 rate=''
while [[ ${1:-} == --* ]]; do
  case $1 in
    --signed) signed=1; shift ;;
    --rate) rate=${2:?}; shift 2 ;;
    *) echo "usage: $0 [--signed] [--rate BYTES] [BUILD_DIR] [ROUNDS]" >&2; exit 2 ;;
  esac
done
[[ -z $rate || $rate =~ ^[1-9][0-9]*$ ]] || { echo "--rate takes a number of bytes per second" >&2; exit 2; }

build=${1:-build}
rounds=${2:-5}
fetch=$build/brinkvale-fetch
[[ -x $fetch ]] || { echo "no $fetch; build first" >&2; exit 2; }
tools=(curl nginx /usr/bin/time)
((!signed)) || tools+=(minisign)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "missing $tool (run scripts/setup)" >&2; exit 2; }
done

free_kib=$(df -Pk /tmp | awk 'NR == 2 { print $4 }')
if ((free_kib < 4 * 1024 * 1024)); then
  echo "need 4 GiB free in /tmp, have $((free_kib / 1024)) MiB" >&2
  exit 2
fi

work=$(mktemp -d /tmp/brinkvale-bench.XXXXXX)
server_pid=
cleanup() {
  if [[ -n $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/root" "$work/out"
head -c $((1024 * 1024)) /dev/urandom >"$work/root/small"
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/root/big"
small=small big=big public_key=''
if ((signed)); then
  # A signed release as vendors publish it: big and small as two of its executables.
  minisign -G -W -p "$work/key.pub" -s "$work/key" >/dev/null
  public_key=$(tail -n 1 "$work/key.pub")
  mkdir "$work/web"
  scripts/make-release-tree --out "$work/release" --server "$work/root/big" --node "$work/root/small" \
    --agent "$work/root/small" --web "$work/web" --nginx-source testing/tiny-nginx-source \
    --sign-key "$work/key" --expires-days 1 >/dev/null
  rm -rf "$work/root"
  mv "$work/release" "$work/root"
  small=releases/bin/brinkvale-node big=releases/bin/brinkvale-server
fi

# The release server on a free port, sending at most $rate bytes a second
# when a rate is given.
limits=()
if [[ -n $rate ]]; then
  echo "limit_rate $rate;" >"$work/limit.conf"
  limits=(--redirects "$work/limit.conf")
fi
for _ in 1 2 3 4 5; do
  port=$((20000 + RANDOM % 40000))
  ss -Htln "sport = :$port" | grep -q . && continue
  release/release-server.sh --root "$work/root" --port "$port" --dir "$work/state" "${limits[@]}" \
    >"$work/server.log" 2>&1 &
  server_pid=$!
  sandbox_await 127.0.0.1 "$port" "$server_pid" 2>/dev/null && [[ -s $work/state/nginx.pid ]] && break
  wait "$server_pid" 2>/dev/null || true
  server_pid=
done
[[ -n $server_pid ]] || { cat "$work/server.log" >&2; exit 1; }
ca=$work/state/ca.pem
url=https://127.0.0.1:$port

# Runs a command under /usr/bin/time; prints "<seconds> <peak KiB>".
measure() {
  /usr/bin/time -f '%e %M' -o "$work/time" "$@" >"$work/stdout" 2>"$work/stderr" ||
    { cat "$work/stderr" >&2; exit 1; }
  cat "$work/time"
}
run_fetch() { rm -f "$work/out/f"; measure "$fetch" --cacert "$ca" "$url/$1" "$work/out/f"; }
run_signed() { rm -f "$work/out/f"; measure "$fetch" --keys "$public_key" --cacert "$ca" "$url/$1" "$work/out/f"; }
# shellcheck disable=SC2016 # sh -c expands its own arguments
run_curl() { rm -f "$work/out/c"; measure sh -c 'curl -sS --cacert "$1" -o "$2" "$3" && sync "$2"' sh "$ca" "$work/out/c" "$url/$1"; }
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Warm the page cache and the server once.
run_fetch "$big" >/dev/null
run_curl "$big" >/dev/null

: >"$work/fetch.times"
: >"$work/curl.times"
: >"$work/signed.times"
: >"$work/meter.rates"
for ((r = 1; r <= rounds; r++)); do
  if ((r % 2)); then order="fetch curl"; else order="curl fetch"; fi
  # The signed fetch takes each place in turn.
  if ((signed)); then
    case $((r % 3)) in
      1) order="signed $order" ;;
      2) order="${order% *} signed ${order#* }" ;;
      0) order="$order signed" ;;
    esac
  fi
  for tool in $order; do
    read -r secs kib < <("run_$tool" "$big")
    echo "$secs" >>"$work/$tool.times"
    if [[ $tool == signed ]]; then
      cmp -s "$work/root/$big" "$work/out/f" || { echo "fetched file differs" >&2; exit 1; }
      printf 'round %d  signed %5.2f s  %6d KiB\n' "$r" "$secs" "$kib"
    elif [[ $tool == fetch ]]; then
      cmp -s "$work/root/$big" "$work/out/f" || { echo "fetched file differs" >&2; exit 1; }
      lines=$(tr -cd '\r' <"$work/stdout" | wc -c)
      awk -v l="$lines" -v s="$secs" 'BEGIN { printf "%.2f\n", (s > 0) ? l / s : l }' >>"$work/meter.rates"
      printf 'round %d  fetch %6.2f s  %6d KiB  %d meter lines\n' "$r" "$secs" "$kib" "$lines"
    else
      printf 'round %d  curl  %6.2f s\n' "$r" "$secs"
    fi
  done
done

read -r _ small_kib < <(run_fetch "$small")
read -r _ big_kib < <(run_fetch "$big")
fetch_median=$(median <"$work/fetch.times")
curl_median=$(median <"$work/curl.times")
max_rate=$(sort -g "$work/meter.rates" | tail -1)

echo
printf 'median wall time: fetch %.2f s, curl+sync %.2f s, ratio fetch/curl %.3f (target <= 1.10)\n' \
  "$fetch_median" "$curl_median" "$(awk -v a="$fetch_median" -v b="$curl_median" 'BEGIN { print a / b }')"
printf 'peak RSS of brinkvale-fetch: 1 MiB file %.1f MiB, 1 GiB file %.1f MiB (target <= 16 MiB)\n' \
  "$(awk -v k="$small_kib" 'BEGIN { print k / 1024 }')" "$(awk -v k="$big_kib" 'BEGIN { print k / 1024 }')"
printf 'meter lines per second of transfer: at most %s (target <= 6)\n' "$max_rate"
if ((signed)); then
  read -r _ signed_small_kib < <(run_signed "$small")
  read -r _ signed_big_kib < <(run_signed "$big")
  signed_median=$(median <"$work/signed.times")
  printf 'median wall time: signed %.2f s, unsigned %.2f s, ratio signed/unsigned %.3f (target <= 1.05)\n' \
    "$signed_median" "$fetch_median" "$(awk -v a="$signed_median" -v b="$fetch_median" 'BEGIN { print a / b }')"
  printf 'peak RSS of brinkvale-fetch --keys: 1 MiB file %.1f MiB, 1 GiB file %.1f MiB (unsigned: %.1f, %.1f)\n' \
    "$(awk -v k="$signed_small_kib" 'BEGIN { print k / 1024 }')" "$(awk -v k="$signed_big_kib" 'BEGIN { print k / 1024 }')" \
    "$(awk -v k="$small_kib" 'BEGIN { print k / 1024 }')" "$(awk -v k="$big_kib" 'BEGIN { print k / 1024 }')"
fi
