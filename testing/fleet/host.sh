#!/usr/bin/env bash
# One host of testing/fleet.sh, run in the host's own mount namespace (and,
# for a no-route host, its own network namespace): overlays, the host's
# files, the first-boot stand-ins its options ask for, then sshd in the
# foreground.
#
#   host.sh STATE NAME LISTEN PORT OPTIONS CONTROLLER_LOG
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
state=$1 name=$2 listen=$3 port=$4 options=$5 controller=$6
dir=$state/hosts/$name
source "$here/../sandbox.sh"
# Below the overlay, a fresh server's /root rather than this machine's: the
# dot files Debian's base-files gives root, and nothing else (this machine's
# own would run in every SSH session Ansible opens).
install -d -m 700 "$dir/root"
install -m 644 /usr/share/base-files/dot.bashrc "$dir/root/.bashrc"
install -m 644 /usr/share/base-files/dot.profile "$dir/root/.profile"
mount --bind "$dir/root" /root
sandbox_overlay "$dir" /root
install -m 755 "$here/../package-manager" /usr/local/sbin/apt-get
mount --bind /usr/local/sbin/apt-get /usr/bin/apt-get
release_address=127.0.0.1
[[ :$options: == *:bad-release:* ]] && release_address=127.0.0.2
# A no-route host listens at 10.13.N.2; the fleet's end of its link is .1.
[[ :$options: == *:no-route:* ]] && release_address=${listen%.*}.1
sandbox_release_host "$release_address" "$state/ca-certificates.crt"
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
    /usr/bin/python3 "$here/first-boot.py" "$what" "$name" "$controller" >"$dir/$what.log" 2>&1 </dev/null &
    for ((i = 0; ; i++)); do
      grep -q ready "$dir/$what.log" && break
      ((i < 200)) || { echo "$what did not start" >&2; cat "$dir/$what.log" >&2; exit 1; }
      sleep 0.05
    done
  fi
done
exec /usr/sbin/sshd -D -e -f /etc/ssh/sshd_config
