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
# DIR/hosts/NAME and persist across runs; root logs in with
# DIR/id_ed25519. A host sees releases.brinkvale.io at 127.0.0.1, trusts the
# release server's authority, and has a recording stand-in for apt-get that
# appends its command line to the host's /var/log/package-manager.log. The
# host's own /usr/bin/apt-get is covered by the same stand-in.
#
# Host options, separated by colons:
#   no-route      a network namespace of its own, reached over a veth link at
#                 10.13.N.2 (port PORT): it has no route to 1.1.1.1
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
# COMMAND runs in the network namespace (not in any host's) with the
# inventory at DIR/inventory and its output copied to DIR/controller.log;
# its exit status is the script's. DIR/hosts/NAME/sshd.log has each sshd's log.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
release=$here/../release/release-server.sh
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

await() {  # await ADDRESS PORT LOG: until something listens there
  local i
  for ((i = 0; ; i++)); do
    (exec 3<>"/dev/tcp/$1/$2") 2>/dev/null && return 0
    ((i < 200)) || { echo "$0: nothing listens on $1:$2" >&2; cat "$3" >&2; exit 1; }
    sleep 0.05
  done
}

"$release" --root "$site" --port 443 --dir "$state/release" >"$state/release.log" 2>&1 </dev/null &
await 127.0.0.1 443 "$state/release.log"
sandbox_resolver

# The operator's key, and what every host trusts.
[[ -f $state/id_ed25519 ]] || ssh-keygen -q -t ed25519 -N '' -C fleet -f "$state/id_ed25519"
cat /etc/ssl/certs/ca-certificates.crt "$state/release/ca.pem" >"$state/ca-certificates.crt"
: >"$state/known_hosts"
: >"$state/controller.log"
cat >"$state/apt-get" <<'SH'
#!/bin/sh
echo "apt-get $* frontend=${DEBIAN_FRONTEND:-}" >>/var/log/package-manager.log
SH
chmod 755 "$state/apt-get"

# Holds the dpkg lock, or plays a running cloud-init, until the controller's
# output shows Ansible waiting for it on this host.
cat >"$state/first-boot.py" <<'PY'
import fcntl, json, os, sys, time
what, host, log = sys.argv[1:4]
def note(line):
    with open("/var/log/package-manager.log", "a") as out:
        out.write(line + "\n")
if what == "lock-held":
    lock = os.open("/var/lib/dpkg/lock-frontend", os.O_RDWR | os.O_CREAT, 0o640)
    fcntl.lockf(lock, fcntl.LOCK_EX)
else:
    os.makedirs("/run/cloud-init", exist_ok=True)
    def status(stage, finished):
        with open("/run/cloud-init/status.json", "w") as out:
            json.dump({"v1": {"stage": stage, "datasource": "DataSourceNoCloud",
                              "init": {"start": 1.0, "finished": finished, "errors": []}}}, out)
    status("init", 0)
print("ready", flush=True)
deadline = time.monotonic() + 300
while time.monotonic() < deadline:
    with open(log, errors="replace") as out:
        if f"FAILED - RETRYING: [{host}]" in out.read():
            break
    time.sleep(0.1)
if what == "lock-held":
    note("dpkg lock released")
    os.close(lock)
else:
    status(None, 2.0)
    with open("/run/cloud-init/result.json", "w") as out:
        json.dump({"v1": {"datasource": "DataSourceNoCloud", "errors": []}}, out)
    note("cloud-init finished")
PY

# Runs in the host's own mount namespace: overlays, the host's files, sshd.
cat >"$state/host.sh" <<'SH'
set -euo pipefail
state=$1 name=$2 listen=$3 port=$4 options=$5 controller=$6 here=$7
dir=$state/hosts/$name
source "$here/sandbox.sh"
sandbox_overlay "$dir" /root
install -m 755 "$state/apt-get" /usr/local/sbin/apt-get
mount --bind /usr/local/sbin/apt-get /usr/bin/apt-get
release_address=127.0.0.1
[[ :$options: == *:bad-release:* ]] && release_address=127.0.0.2
{ grep -v brinkvale /etc/hosts || true; echo "$release_address releases.brinkvale.io"; } >"$dir/hosts"
cp "$dir/hosts" /etc/hosts
cp "$state/ca-certificates.crt" /etc/ssl/certs/ca-certificates.crt
install -d -m 700 /root/.ssh
install -m 600 "$state/id_ed25519.pub" /root/.ssh/authorized_keys
install -d -m 755 /run/sshd
root_login=prohibit-password
if [[ :$options: == *:sudo-user:* ]]; then
  root_login=no
  # The password "*" matches nothing but, unlike "!", does not lock the account.
  id admin >/dev/null 2>&1 || useradd --create-home --home-dir /var/lib/admin --shell /bin/sh --password '*' admin
  install -d -m 700 -o admin -g admin /var/lib/admin/.ssh
  install -m 600 -o admin -g admin "$state/id_ed25519.pub" /var/lib/admin/.ssh/authorized_keys
  echo 'admin ALL=(ALL) NOPASSWD: ALL' >/etc/sudoers.d/admin
  chmod 440 /etc/sudoers.d/admin
fi
cat >/etc/ssh/sshd_config <<CONF
ListenAddress $listen
Port $port
HostKey $dir/ssh_host_ed25519_key
PermitRootLogin $root_login
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PidFile none
Subsystem sftp /usr/lib/openssh/sftp-server
CONF
for what in lock-held cloud-init; do
  if [[ :$options: == *:$what:* ]]; then
    /usr/bin/python3 "$state/first-boot.py" "$what" "$name" "$controller" >"$dir/$what.log" 2>&1 </dev/null &
    for ((i = 0; ; i++)); do
      grep -q ready "$dir/$what.log" && break
      ((i < 200)) || { echo "$what did not start" >&2; cat "$dir/$what.log" >&2; exit 1; }
      sleep 0.05
    done
  fi
done
exec /usr/sbin/sshd -D -e -f /etc/ssh/sshd_config
SH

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
      "$state/host.sh" "$state" "$name" "$address" "$port" "$options" "$state/controller.log" "$here" \
      >"$dir/sshd.log" 2>&1 </dev/null &
    pid=$!
    until [[ $(readlink "/proc/$pid/ns/net") != "$(readlink /proc/self/ns/net)" ]]; do sleep 0.01; done
    ip link set "host$index" netns "$pid"
    ip addr add "10.13.$index.1/30" dev "fleet$index"
    ip link set "fleet$index" up
  else
    address=127.0.0.1
    unshare --mount --propagation private \
      bash "$state/host.sh" "$state" "$name" "$address" "$port" "$options" "$state/controller.log" "$here" \
      >"$dir/sshd.log" 2>&1 </dev/null &
  fi
  await "$address" "$port" "$dir/sshd.log"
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

set +e
"$@" 2>&1 | tee "$state/controller.log"
status=${PIPESTATUS[0]}
exit "$status"
