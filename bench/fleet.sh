#!/usr/bin/env bash
# Benchmark (not a test): a rollout of deploy/ansible/install.yml, with its
# defaults, to a fleet of SSH hosts on this machine (testing/fleet.sh, the
# small nginx source stand-in), and what it cost:
#   wall      seconds from ansible-playbook's start to its end
#   CPU       the controller's CPU seconds: ansible-playbook, its workers and
#             every SSH client they start (persisting masters included), as
#             a cpuacct cgroup counts them
#   requests  the release server's requests per host, and its bytes per host
#             (the controller's own requests included)
# The release is the demo's, signed with the test build's key, and carries
# the installer that trusts that key; the playbook gets the key and the
# installer through -e, under both the names the role has taken.
#
#   bench/fleet.sh [HOSTS]     (default 32; root; needs scripts/build-release --release-keys build/test-release-key/release.pub
#                               and the test build's key, build/test-release-key)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD

hosts=${1:-32}
installer=$repo/dist/brinkvale-installer
key=$repo/build/test-release-key/release
for f in "$installer" "$key.pub" "$key.key"; do
  [[ -e $f ]] || { echo "bench: missing $f (scripts/build-release --release-keys build/test-release-key/release.pub after a test build)" >&2; exit 2; }
done
((EUID == 0)) || { echo "bench: run as root (namespaces, overlays)" >&2; exit 2; }

work=$(mktemp -d /tmp/brinkvale-bench-fleet.XXXXXX)
chmod 755 "$work"
cgroup=/sys/fs/cgroup/cpuacct/brinkvale-bench-fleet-$$
cleanup() {
  [[ -d $cgroup ]] && rmdir "$cgroup"
  rm -rf "$work"
}
trap cleanup EXIT

testing/demo-release.sh "$work" "$work/site" testing/tiny-nginx-source --installer "$installer" \
  --sign-key "$key.key" --expires-days 1 >/dev/null
release/release-server.sh --root "$work/site" --port 443 --dir "$work/state/release" --prepare
mkdir -p "$work/home" "$cgroup"

fleet=()
for ((i = 1; i <= hosts; i++)); do fleet+=(--host "$(printf 'h%02d:%d' "$i" $((2200 + i)))"); done

# Runs in the fleet's namespace: joins the cgroup, then times the rollout.
# shellcheck disable=SC2016 # the inner bash expands its own arguments
measure='
  cgroup=$1 state=$2; shift 2
  echo $$ >"$cgroup/tasks"
  start=$(date +%s.%N)
  "$@" >"$state/playbook.log" 2>&1 || { tail -40 "$state/playbook.log" >&2; exit 1; }
  end=$(date +%s.%N)
  echo "wall $(echo "$end - $start" | bc)"
'
(
  cd deploy/ansible
  HOME=$work/home ANSIBLE_NOCOLOR=1 unshare --net --mount --pid --fork --kill-child --mount-proc \
    --propagation private "$repo/testing/fleet.sh" --state "$work/state" --site "$work/site" "${fleet[@]}" -- \
    bash -c "$measure" measure "$cgroup" "$work/state" \
    ansible-playbook -i "$work/state/inventory" install.yml \
    -e "brinkvale_installer_source=$installer" -e "brinkvale_release_key=$(tail -n 1 "$key.pub")"
) >"$work/result"

wall=$(sed -n 's/^wall //p' "$work/result")
cpu=$(echo "scale=1; $(cat "$cgroup/cpuacct.usage") / 1000000000" | bc)
requests=$(wc -l <"$work/state/release/access.log")
bytes=$(awk '{ sum += $NF } END { print sum + 0 }' "$work/state/release/access.log")
recap=$(grep -c ' failed=0 ' "$work/state/playbook.log" || true)
printf 'hosts %d (%d without failure)\n' "$hosts" "$recap"
printf 'wall %.1f s (%.2f s per host)\n' "$wall" "$(echo "$wall / $hosts" | bc -l)"
printf 'controller CPU %.1f s (%.2f s per host)\n' "$cpu" "$(echo "$cpu / $hosts" | bc -l)"
printf 'release server %d requests, %.1f per host; %.1f MB per host\n' "$requests" \
  "$(echo "$requests / $hosts" | bc -l)" "$(echo "$bytes / $hosts / 1000000" | bc -l)"
