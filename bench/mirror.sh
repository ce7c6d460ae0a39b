#!/usr/bin/env bash
# Benchmark of the directory mirror: a tree of 2,000 files (100 bytes to
# 1 MiB, three levels) served by a local nginx over HTTPS, fetched in
# alternation by
#   fetch: build/brinkvale-fetch --tree (the mirror),
#   wget:  wget --recursive --no-parent (listings too, one connection),
#   curl:  one curl process fetching the known file list (the floor: one
#          connection, no listings),
# each followed by a sync. Prints the median wall times, their ratios, the
# number of TLS connections the mirror opened and its peak RSS.
#
# With --signed the tree is published by scripts/make-release-tree as a
# release's web bundle, signed with a key made for it, and each round adds
#   signed: build/brinkvale-fetch --tree --keys (the signed build's mirror:
#           the manifest checked, every file hashed as it streams);
# it prints the signed against the unsigned mirror's time and both peak RSS.
#
#   bench/mirror.sh [--rounds N] [--build DIR] [--work DIR] [--port N] [--signed]
set -euo pipefail
cd "$(dirname "$0")/.."
source testing/sandbox.sh

rounds=5 build=build work=/tmp/brinkvale-bench-mirror port=18743
signed=0
while (($#)); do
  case $1 in
    --signed) signed=1; shift ;;
    --rounds) rounds=${2:?}; shift 2 ;;
    --build) build=${2:?}; shift 2 ;;
    --work) work=${2:?}; shift 2 ;;
    --port) port=${2:?}; shift 2 ;;
    *) echo "usage: $0 [--rounds N] [--build DIR] [--work DIR] [--port N] [--signed]" >&2; exit 2 ;;
  esac
done
fetch=$build/brinkvale-fetch
[[ -x $fetch ]] || { echo "$0: build $fetch first" >&2; exit 2; }
tools=(nginx wget curl /usr/bin/time python3)
((!signed)) || tools+=(minisign)
for tool in "${tools[@]}"; do
  command -v "$tool" >/dev/null || { echo "$0: $tool is missing (scripts/setup)" >&2; exit 2; }
done

root=$work/root tree=$work/root/releases/web state=$work/state out=$work/out
mkdir -p "$work" "$state"

# The tree, made once and kept between runs: sizes spread evenly on a log
# scale from 100 bytes to 1 MiB, names 20 x 10 x 10 over three levels.
if [[ ! -f $work/tree.done ]]; then
  rm -rf "$root"
  python3 - "$tree" <<'EOF'
import math, os, random, sys
tree = sys.argv[1]
rng = random.Random(2026)
n = 0
for a in range(20):
    for b in range(10):
        d = os.path.join(tree, f"part-{a:02}", f"group-{b:02}")
        os.makedirs(d)
        for c in range(10):
            size = int(math.exp(rng.uniform(math.log(100), math.log(1 << 20))))
            with open(os.path.join(d, f"file-{c:02}.bin"), "wb") as f:
                f.write(rng.randbytes(size))
            n += 1
print(f"tree: {n} files", file=sys.stderr)
EOF
  rm -rf "$work/signed"
  touch "$work/tree.done"
fi
served=$root
if ((signed)); then
  # The same tree as a signed release's web bundle (kept with its key too,
  # until the kit changes; a bench key never signs a real release, so it
  # does not expire).
  served=$work/signed/release
  kit=$(sha256sum <scripts/make-release-tree | cut -c1-16)
  if [[ ! -f $work/signed/done-$kit ]]; then
    rm -rf "$work/signed"
    mkdir -p "$work/signed/web" "$work/signed/bin"
    for name in server node agent; do printf 'brinkvale-%s\n' "$name" >"$work/signed/bin/$name"; done
    minisign -G -W -p "$work/signed/key.pub" -s "$work/signed/key" >/dev/null
    scripts/make-release-tree --out "$served" --server "$work/signed/bin/server" --node "$work/signed/bin/node" \
      --agent "$work/signed/bin/agent" --web "$tree" --nginx-source testing/tiny-nginx-source \
      --sign-key "$work/signed/key" --no-expiry >/dev/null
    touch "$work/signed/done-$kit"
  fi
  public_key=$(tail -n 1 "$work/signed/key.pub")
fi
files=$(find "$tree" -type f | wc -l)
bytes=$(du -sb "$tree" | cut -f1)

# The server, stopped by its PID on every exit.
server_pid=
stop_server() { [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null; true; }
trap stop_server EXIT
release/release-server.sh --root "$served" --port "$port" --dir "$state" >"$work/server.out" 2>&1 &
server_pid=$!
base=https://127.0.0.1:$port
ca=$state/ca.pem
sandbox_await 127.0.0.1 "$port" "$server_pid" || { cat "$work/server.out" >&2; exit 1; }
curl -fsS --cacert "$ca" -o /dev/null "$base/releases/web/"

# curl's job: every file, known in advance, in one process.
(cd "$tree" && find . -type f | sort) | while read -r f; do
  printf 'url = "%s/releases/web/%s"\noutput = "%s/curl/%s"\n' "$base" "${f#./}" "$out" "${f#./}"
done >"$work/curl.cfg"

now() { date +%s.%N; }
run() {  # run NAME COMMAND...: prints the wall time of COMMAND plus a sync
  local name=$1; shift
  rm -rf "${out:?}/$name"; mkdir -p "$out"; sync
  local start; start=$(now)
  "$@" >"$work/$name.log" 2>&1 || { echo "$name failed:"; tail -5 "$work/$name.log"; exit 1; }
  sync
  echo "$(now) - $start" | bc
}

declare -a t_fetch t_wget t_curl t_signed
rss=0 rss_signed=0 connections=
for ((r = 1; r <= rounds; r++)); do
  lines_before=$(wc -l <"$state/access.log")
  t_fetch+=("$(run fetch /usr/bin/time -f 'rss %M' -o "$work/fetch.rss" "$fetch" --tree --cacert "$ca" "$base/releases/web/" "$out/fetch")")
  connections=$(tail -n +"$((lines_before + 1))" "$state/access.log" | awk '{print $1}' | sort -u | wc -l)
  r_kb=$(awk '/^rss/ {print $2}' "$work/fetch.rss")
  ((r_kb > rss)) && rss=$r_kb
  t_wget+=("$(run wget wget --recursive --no-parent --no-host-directories --cut-dirs=2 -e robots=off -q \
    --ca-certificate="$ca" -P "$out/wget" "$base/releases/web/")")
  t_curl+=("$(run curl curl -fsS --cacert "$ca" --create-dirs -K "$work/curl.cfg")")
  printf 'round %d: fetch %.2fs  wget %.2fs  curl %.2fs\n' "$r" "${t_fetch[-1]}" "${t_wget[-1]}" "${t_curl[-1]}"
  if ((signed)); then
    t_signed+=("$(run signed /usr/bin/time -f 'rss %M' -o "$work/signed.rss" "$fetch" --tree --keys "$public_key" \
      --cacert "$ca" "$base/releases/web/" "$out/signed")")
    r_kb=$(awk '/^rss/ {print $2}' "$work/signed.rss")
    ((r_kb > rss_signed)) && rss_signed=$r_kb
    printf 'round %d: signed %.2fs\n' "$r" "${t_signed[-1]}"
  fi
done

# The mirror must equal the source.
diff -r "$tree" "$out/fetch" >/dev/null || { echo "mirror differs from the source tree"; exit 1; }
((!signed)) || diff -r "$tree" "$out/signed" >/dev/null || { echo "signed mirror differs from the source tree"; exit 1; }

median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }
m_fetch=$(median "${t_fetch[@]}") m_wget=$(median "${t_wget[@]}") m_curl=$(median "${t_curl[@]}")
echo
printf 'tree: %d files, %d bytes; %d rounds\n' "$files" "$bytes" "$rounds"
printf 'median wall time: fetch %.3fs, wget %.3fs, curl %.3fs\n' "$m_fetch" "$m_wget" "$m_curl"
printf 'ratio fetch/wget: %.3f (target <= 0.9)\n' "$(echo "$m_fetch / $m_wget" | bc -l)"
printf 'ratio fetch/curl: %.3f (target <= 1.2)\n' "$(echo "$m_fetch / $m_curl" | bc -l)"
printf 'TLS connections of the mirror (last round): %d (target 1)\n' "$connections"
printf 'peak RSS of the mirror: %.1f MiB (target <= 32)\n' "$(echo "$rss / 1024" | bc -l)"
if ((signed)); then
  m_signed=$(median "${t_signed[@]}")
  printf 'median wall time: signed %.3fs, unsigned %.3fs, ratio signed/unsigned %.3f (target <= 1.05)\n' \
    "$m_signed" "$m_fetch" "$(echo "$m_signed / $m_fetch" | bc -l)"
  printf 'peak RSS of the signed mirror: %.1f MiB (unsigned %.1f MiB)\n' "$(echo "$rss_signed / 1024" | bc -l)" \
    "$(echo "$rss / 1024" | bc -l)"
fi
