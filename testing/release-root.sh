#!/usr/bin/env bash
# Runs a command of a root file system against a local release server, in a
# private network namespace where nothing leaves the machine:
#
#   unshare --net testing/release-root.sh --root ROOT --site DIR --state DIR -- COMMAND...
#   unshare --net --mount --pid --fork --kill-child testing/release-root.sh --system \
#     --archive ARCHIVE [--archive-missing PACKAGE] [--timeline FILE] --root ROOT ... -- COMMAND...
#
# Inside the namespace lo comes up, the release server serves DIR on
# 127.0.0.1:443 (ROOT's /etc/hosts must name releases.brinkvale.io there),
# and 1.1.1.1:53 accepts connections, so the readiness check passes. COMMAND
# runs chrooted in ROOT with PATH=/usr/bin and nothing else in its
# environment; its exit status is the script's.
#
# --system: ROOT is a whole machine (testing/debian-root.sh): /proc and
#   /dev/pts are mounted in it (the caller's mount and PID namespaces keep
#   them private)
#   and COMMAND runs in root's login environment there: HOME, USER, LOGNAME,
#   SHELL and TERM, and the PATH that ROOT's own /etc/profile gives root.
# --archive: ARCHIVE is served as ROOT's Debian archive at
#   http://127.0.0.1:8080/debian/ (testing/archive-server.sh); with
#   --archive-missing, PACKAGE's .deb is answered with 404.
# --timeline: FILE gets each line COMMAND writes to standard output, after
#   the seconds elapsed since COMMAND started ("12.345 line").
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root='' site='' state='' system=0 archive='' missing='' timeline=''
while (($#)); do
  case $1 in
    --root) root=${2:?}; shift 2 ;;
    --site) site=${2:?}; shift 2 ;;
    --state) state=${2:?}; shift 2 ;;
    --system) system=1; shift ;;
    --archive) archive=${2:?}; shift 2 ;;
    --archive-missing) missing=${2:?}; shift 2 ;;
    --timeline) timeline=${2:?}; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 [--system] [--archive DIR [--archive-missing PACKAGE]] [--timeline FILE]" \
         "--root ROOT --site DIR --state DIR -- COMMAND..." >&2; exit 2 ;;
  esac
done
[[ -n $root && -n $site && -n $state && $# -gt 0 ]] || { echo "$0: missing arguments" >&2; exit 2; }

source "$here/sandbox.sh"
sandbox_private_network || exit 2
ip link set lo up

servers=()
# shellcheck disable=SC2317 # run by the EXIT trap
cleanup() {
  local pid
  # The release server's and the resolver's too, even when they never answered.
  for pid in "${sandbox_release_pid:-}" "${sandbox_resolver_pid:-}"; do
    if [[ -n $pid ]]; then servers+=("$pid"); fi
  done
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${servers[@]}"; do wait "$pid" 2>/dev/null || true; done
  if ((system)); then umount "$root/dev/pts" "$root/proc" 2>/dev/null || true; fi
}
trap cleanup EXIT

sandbox_release_server "$site" "$state/release" || exit 1
sandbox_resolver >"$state/probe.log" 2>&1 || { cat "$state/probe.log" >&2; exit 1; }
if [[ -n $archive ]]; then
  "$here/archive-server.sh" --root "$archive" --port 8080 --dir "$state/archive" ${missing:+--missing "$missing"} \
    >"$state/archive.log" 2>&1 &
  servers+=($!)
  sandbox_await 127.0.0.1 8080 "$!" || { cat "$state/archive.log" >&2; exit 1; }
fi

command=(env -i PATH=/usr/bin "$(command -v chroot)" "$root" "$@")
if ((system)); then
  mount -t proc proc "$root/proc"
  mount -t devpts -o newinstance,ptmxmode=0666 devpts "$root/dev/pts"
  # bash -l reads ROOT's /etc/profile, which sets root's PATH.
  command=(env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM="${TERM:-dumb}"
    "$(command -v chroot)" "$root" /bin/bash -l -c 'exec "$@"' bash "$@")
fi

status=0
if [[ -n $timeline ]]; then
  started=${EPOCHREALTIME/./}
  set +e
  "${command[@]}" | while IFS= read -r line || [[ -n $line ]]; do
    printf '%s\n' "$line"
    elapsed=$((${EPOCHREALTIME/./} - started))
    printf '%d.%03d %s\n' $((elapsed / 1000000)) $((elapsed % 1000000 / 1000)) "$line" >>"$timeline"
  done
  status=${PIPESTATUS[0]}
  set -e
else
  "${command[@]}" || status=$?
fi
exit "$status"
