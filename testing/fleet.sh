#!/usr/bin/env bash
# A small fleet of SSH hosts on one machine, for the deployment tests:
#
#   unshare --net --mount --pid --fork --kill-child --mount-proc --propagation private \
#     testing/fleet.sh --state DIR --site DIR [--host NAME:PORT[:OPTION...]]... -- COMMAND...
#
# Inside the private network namespace lo comes up, the release server serves
# --site on 127.0.0.1:443 (its certificates in DIR/release, made beforehand
# with release-server.sh --prepare) and 1.1.1.1:53 accepts connections.
# Each host is an OpenSSH server in a mount namespace of its own, where /root
# and the sandbox's install roots (testing/sandbox.sh: /etc, /run, /usr/local,
# /var/lib and /var/log) are overlays whose upper layers live in
# DIR/hosts/NAME and persist across runs (below /root's, a fresh server's
# /root, not this machine's); root logs in with DIR/id_ed25519. A host sees releases.brinkvale.io at 127.0.0.1, trusts the
# release server's authority, and has the recording stand-in for apt-get
# (testing/package-manager), which appends its command line to the host's
# /var/log/package-manager.log. The host's own /usr/bin/apt-get is covered by
# the same stand-in. Each host runs testing/fleet/host.sh, with its first-boot
# stand-ins beside it.
#
# Host options, separated by colons:
#   no-route      a network namespace of its own, reached over a veth link at
#                 10.13.N.2 (port PORT): it has no route to 1.1.1.1, and
#                 reaches the release server at 10.13.N.1
#   bad-release   releases.brinkvale.io points at 127.0.0.2, where nothing listens
#   lock-held     another program holds the dpkg lock until COMMAND's output
#                 shows Ansible retrying on this host
#   cloud-init    cloud-init is running its first boot until COMMAND's output
#                 shows Ansible retrying on this host
#   sudo-user     root may not log in; the user admin (home /var/lib/admin)
#                 logs in with the same key and may run anything with sudo,
#                 and the inventory connects as admin with ansible_become=true
# The last two note their end in the package-manager log ("dpkg lock
# released", "cloud-init finished").
#
# COMMAND, the controller, runs in the network namespace (not in any host's)
# with the inventory at DIR/inventory and its output copied to
# DIR/controller.log; its exit status is the script's. Like the hosts, it
# sees releases.brinkvale.io at 127.0.0.1 and trusts the release server's
# authority (bind mounts over /etc/hosts and the CA bundle, in a mount
# namespace of its own). DIR/hosts/NAME/sshd.log has each sshd's log.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
state='' site=''
hosts=()
while (($#)); do
  case $1 in
    --state) state=${2:?}; shift 2 ;;
    --site) site=${2:?}; shift 2 ;;
    --host) hosts+=("${2:?}"); shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 --state DIR --site DIR [--host NAME:PORT[:OPTION...]]... -- COMMAND..." >&2; exit 2 ;;
  esac
done
[[ -n $state && -n $site && ${#hosts[@]} -gt 0 && $# -gt 0 ]] || { echo "$0: missing arguments" >&2; exit 2; }
state=$(cd "$state" && pwd)

source "$here/sandbox.sh"
sandbox_private_network || exit 2
ip link set lo up

# On every address: a no-route host reaches it over its link.
sandbox_release_server "$site" "$state/release" 0.0.0.0 || exit 1
sandbox_resolver

# The operator's key, and what every host trusts.
[[ -f $state/id_ed25519 ]] || ssh-keygen -q -t ed25519 -N '' -C fleet -f "$state/id_ed25519"
cat /etc/ssl/certs/ca-certificates.crt "$state/release/ca.pem" >"$state/ca-certificates.crt"
: >"$state/known_hosts"
: >"$state/controller.log"

index=0
for spec in "${hosts[@]}"; do
  IFS=: read -r name port options <<<"$spec"
  index=$((index + 1))
  dir=$state/hosts/$name
  mkdir -p "$dir"
  [[ -f $dir/ssh_host_ed25519_key ]] || ssh-keygen -q -t ed25519 -N '' -C "$name" -f "$dir/ssh_host_ed25519_key"
  if [[ :$options: == *:no-route:* ]]; then
    # Its own network: only lo and the link to this namespace, no route beyond.
    address=10.13.$index.2
    ip link add "fleet$index" type veth peer name "host$index"
    # shellcheck disable=SC2016 # the inner bash expands its own arguments
    unshare --net --mount --propagation private bash -c '
      set -e
      for _ in $(seq 200); do ip link show "$0" >/dev/null 2>&1 && break; sleep 0.05; done
      ip link set lo up
      ip addr add "$1/30" dev "$0"
      ip link set "$0" up
      shift
      exec bash "$@"' "host$index" "$address" \
      "$here/fleet/host.sh" "$state" "$name" "$address" "$port" "$options" "$state/controller.log" \
      >"$dir/sshd.log" 2>&1 </dev/null &
    pid=$!
    until [[ $(readlink "/proc/$pid/ns/net") != "$(readlink /proc/self/ns/net)" ]]; do sleep 0.01; done
    ip link set "host$index" netns "$pid"
    ip addr add "10.13.$index.1/30" dev "fleet$index"
    ip link set "fleet$index" up
  else
    address=127.0.0.1
    unshare --mount --propagation private \
      bash "$here/fleet/host.sh" "$state" "$name" "$address" "$port" "$options" "$state/controller.log" \
      >"$dir/sshd.log" 2>&1 </dev/null &
  fi
  sandbox_await "$address" "$port" "$!" || { cat "$dir/sshd.log" >&2; exit 1; }
  login=''
  [[ :$options: == *:sudo-user:* ]] && login=' ansible_user=admin ansible_become=true'
  printf '%s ansible_host=%s ansible_port=%s%s\n' "$name" "$address" "$port" "$login" >>"$state/inventory.new"
  echo "[$address]:$port $(cut -d' ' -f1,2 "$dir/ssh_host_ed25519_key.pub")" >>"$state/known_hosts"
done
{
  echo "[fleet]"
  cat "$state/inventory.new"
  echo "[fleet:vars]"
  echo "ansible_user=root"
  echo "ansible_ssh_private_key_file=$state/id_ed25519"
  echo "ansible_ssh_common_args='-o UserKnownHostsFile=$state/known_hosts -o StrictHostKeyChecking=yes'"
  echo "ansible_python_interpreter=/usr/bin/python3"
} >"$state/inventory"
rm -f "$state/inventory.new"

grep -v brinkvale /etc/hosts >"$state/controller-hosts" || true
echo "127.0.0.1 releases.brinkvale.io" >>"$state/controller-hosts"

set +e
# shellcheck disable=SC2016 # the inner bash expands its own arguments
unshare --mount --propagation private bash -c '
  mount --bind "$0/controller-hosts" /etc/hosts &&
    mount --bind "$0/ca-certificates.crt" /etc/ssl/certs/ca-certificates.crt || exit 2
  exec "$@"' "$state" "$@" 2>&1 | tee "$state/controller.log"
status=${PIPESTATUS[0]}
exit "$status"
