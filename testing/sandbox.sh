# shellcheck shell=bash
# The sandbox's shape, in one place for everything that runs an install on
# this machine: the test sandbox (testing/sandbox.cc), scripts/demo, the
# fleet's hosts (testing/fleet.sh) and the release roots
# (testing/release-root.sh). Sourced, not run, by bash as root inside a
# private mount and network namespace (unshare --net --mount).
#
#   sandbox_private_network    returns non-zero, having said why, unless
#                              only lo exists: the caller is in a private
#                              network namespace
#   sandbox_roots              the install roots an install may write below
#   sandbox_layer ROOT         the name of ROOT's layer: /var/lib -> var-lib
#   sandbox_overlay DIR [ROOT...]
#                              an overlay on each of sandbox_roots (and each
#                              extra ROOT) whose upper layer is
#                              DIR/upper/LAYER; returns non-zero, having said
#                              why, unless every one is in place
#   sandbox_resolver           the readiness probe's resolver: 1.1.1.1/32 on
#                              lo and a listener on 1.1.1.1:53 that accepts
#                              and closes (its pid in sandbox_resolver_pid);
#                              returns once it accepts. Needs only the
#                              network namespace.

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
    mount -t overlay overlay -o "lowerdir=$root,upperdir=$dir/upper/$layer,workdir=$dir/work/$layer" "$root" ||
      return
    [[ $(findmnt -n -o FSTYPE --mountpoint "$root") == overlay ]] || { echo "no overlay on $root" >&2; return 1; }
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
  for _ in $(seq 200); do
    (exec 3<>/dev/tcp/1.1.1.1/53) 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on 1.1.1.1:53" >&2
  return 1
}
