#!/usr/bin/env bash
# Runs a command of a bare root file system against a local release server,
# in a private network namespace where nothing leaves the machine:
#
#   unshare --net testing/release-root.sh --root ROOT --site DIR --state DIR -- COMMAND...
#
# Inside the namespace lo comes up, the release server serves DIR on
# 127.0.0.1:443 (ROOT's /etc/hosts must name releases.brinkvale.io there),
# and 1.1.1.1:53 accepts connections, so the readiness check passes. COMMAND
# runs chrooted in ROOT with PATH=/usr/bin and nothing else in its
# environment; its exit status is the script's.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
release=$here/../release/release-server.sh
root= site= state=
while (($#)); do
  case $1 in
    --root) root=${2:?}; shift 2 ;;
    --site) site=${2:?}; shift 2 ;;
    --state) state=${2:?}; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 --root ROOT --site DIR --state DIR -- COMMAND..." >&2; exit 2 ;;
  esac
done
[[ -n $root && -n $site && -n $state && $# -gt 0 ]] || { echo "$0: missing arguments" >&2; exit 2; }

ip link set lo up
ip addr add 1.1.1.1/32 dev lo

servers=()
cleanup() {
  local pid
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${servers[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

"$release" --root "$site" --port 443 --dir "$state/release" >"$state/release.log" 2>&1 &
servers+=($!)
"$release" --root "$site" --listen 1.1.1.1 --port 53 --dir "$state/probe" >"$state/probe.log" 2>&1 &
servers+=($!)
for address in 127.0.0.1/443 1.1.1.1/53; do
  for ((i = 0; ; i++)); do
    (exec 3<>"/dev/tcp/$address") 2>/dev/null && break
    ((i < 100)) || { echo "$0: nothing listens on $address" >&2; cat "$state"/*.log >&2; exit 1; }
    sleep 0.1
  done
done

status=0
env -i PATH=/usr/bin "$(command -v chroot)" "$root" "$@" || status=$?
exit "$status"
