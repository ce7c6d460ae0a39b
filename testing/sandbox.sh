# shellcheck shell=bash
# The sandbox's shape, in one place for everything that runs an install on
# this machine: the test sandbox (testing/sandbox.cc), scripts/demo, the
# fleet's hosts (testing/fleet.sh) and the release roots
# (testing/release-root.sh). Sourced, not run, by bash as root inside a
# private mount and network namespace (unshare --net --mount); the benchmarks
# source it for sandbox_await alone.
#
#   sandbox_private_network    returns non-zero, having said why, unless
#                              only lo exists: the caller is in a private
#                              network namespace
#   sandbox_roots              the install roots an install may write below
#   sandbox_layer ROOT         the name of ROOT's layer: /var/lib -> var-lib
#   sandbox_overlay DIR [ROOT...]
#                              an overlay on each of sandbox_roots (and each
#                              extra ROOT) whose upper layer is
#                              DIR/upper/LAYER, with the root's owner and
#                              mode; returns non-zero, having said why,
#                              unless every one is in place
#   sandbox_resolver           the readiness probe's resolver: 1.1.1.1/32 on
#                              lo and a listener on 1.1.1.1:53 that accepts
#                              and closes (its pid in sandbox_resolver_pid);
#                              returns once it accepts. Needs only the
#                              network namespace.
#   sandbox_await ADDRESS PORT [PID]
#                              returns once something accepts connections on
#                              ADDRESS:PORT; returns non-zero, having said
#                              so, after 10 seconds or as soon as the process
#                              PID (the server being waited for) has ended
#   sandbox_release_server SITE STATE [LISTEN]
#                              the release server (release/release-server.sh,
#                              its certificates made beforehand in STATE)
#                              serving SITE on port 443 of LISTEN (default
#                              127.0.0.1; 0.0.0.0 for every address of the
#                              private network namespace), its log in
#                              STATE.log and its pid in sandbox_release_pid;
#                              returns once it listens, or non-zero, having
#                              shown the log
#   sandbox_release_host ADDRESS BUNDLE
#                              /etc/hosts (an overlay's) names
#                              releases.brinkvale.io at ADDRESS, its other
#                              lines kept, and BUNDLE (the system's
#                              authorities and the release server's) becomes
#                              the system's CA bundle

# Only in a private network namespace may lo get the resolver's address: a
# machine's real resolver route must never be taken over.
sandbox_private_network() {
  if ip -o link show | grep -qv ': lo:'; then
    echo "$0: run this inside a private network namespace (unshare --net): only lo may exist" >&2
    return 1
  fi
}

sandbox_roots=(/etc /run /usr/local /var/lib /var/log)

sandbox_layer() {
  local layer=${1#/}
  printf '%s\n' "${layer//\//-}"
}

sandbox_overlay() {
  local dir=$1 root layer
  shift
  for root in "${sandbox_roots[@]}" "$@"; do
    layer=$(sandbox_layer "$root")
    mkdir -p "$dir/upper/$layer" "$dir/work/$layer" || return
    # The mount shows its upper layer's owner and mode, not the root's: keep
    # the root's, which the installer checks, whatever the caller's umask.
    chown --reference="$root" "$dir/upper/$layer" || return
    chmod --reference="$root" "$dir/upper/$layer" || return
    mount -t overlay overlay -o "lowerdir=$root,upperdir=$dir/upper/$layer,workdir=$dir/work/$layer" "$root" ||
      return
    # The last mount listed is the top one (the crash sweep's rows stack
    # theirs on the sandbox's).
    [[ $(findmnt -n -o FSTYPE --mountpoint "$root" | tail -n 1) == overlay ]] ||
      { echo "no overlay on $root" >&2; return 1; }
  done
}

# shellcheck disable=SC2034 # sandbox_resolver_pid is for the scripts that source this file
sandbox_resolver() {
  local _
  sandbox_resolver_pid=
  ip addr add 1.1.1.1/32 dev lo || return
  perl -MIO::Socket::INET -e 'my $s = IO::Socket::INET->new(LocalAddr => "1.1.1.1", LocalPort => 53,
    Listen => 64, ReuseAddr => 1) or die "listen: $!";
    while (1) { my $c = $s->accept() or next; close $c }' </dev/null &
  sandbox_resolver_pid=$!
  sandbox_await 1.1.1.1 53 "$sandbox_resolver_pid"
}

sandbox_await() {
  local address=$1 port=$2 pid=${3:-} i
  for ((i = 0; i < 200; i++)); do
    (exec 3<>"/dev/tcp/$address/$port") 2>/dev/null && return 0
    if [[ -n $pid ]] && ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.05
  done
  echo "$0: nothing listens on $address:$port" >&2
  return 1
}

sandbox_release_here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# shellcheck disable=SC2034 # sandbox_release_pid is for the scripts that source this file
sandbox_release_server() {
  local site=$1 state=$2 listen=${3:-127.0.0.1}
  "$sandbox_release_here/../release/release-server.sh" --root "$site" --port 443 --dir "$state" \
    --listen "$listen" >"$state.log" 2>&1 </dev/null &
  sandbox_release_pid=$!
  sandbox_await 127.0.0.1 443 "$sandbox_release_pid" || { cat "$state.log" >&2; return 1; }
}

sandbox_release_host() {
  local address=$1 bundle=$2 hosts
  hosts=$(grep -v brinkvale /etc/hosts || true)
  printf '%s\n%s releases.brinkvale.io\n' "$hosts" "$address" >/etc/hosts
  cp "$bundle" /etc/ssl/certs/ca-certificates.crt
}
