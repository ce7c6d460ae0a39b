#!/usr/bin/env bash
# Serves a Debian archive directory (made by testing/debian-root.sh) over
# plain HTTP, as apt reaches a real mirror, at http://ADDR:PORT/debian/: the
# release server (release/release-server.sh --plain) with the archive as
# its tree's debian/ directory.
#
#   archive-server.sh --root ARCHIVE --port N --dir STATEDIR [--listen ADDR] [--missing PACKAGE]
#
# With --missing, every .deb of PACKAGE (its file name up to the first "_")
# is answered with 404 Not Found, as a mirror that lost a file would. The
# script becomes nginx in the foreground (same PID): stop it with a signal.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
archive='' state='' missing=''
server=()  # the release server's options, but for its tree
while (($#)); do
  case $1 in
    --root) archive=${2:?}; shift 2 ;;
    --missing) missing=${2:?}; shift 2 ;;
    --dir) state=${2:?}; server+=("$1" "$2"); shift 2 ;;
    --port | --listen) server+=("$1" "${2:?}"); shift 2 ;;
    *) echo "usage: $0 --root ARCHIVE --port N --dir STATEDIR [--listen ADDR] [--missing PACKAGE]" >&2; exit 2 ;;
  esac
done
[[ -n $archive && -n $state ]] || { echo "$0: missing arguments" >&2; exit 2; }
[[ -z $missing || $missing =~ ^[a-z0-9][a-z0-9.+-]*$ ]] || { echo "$0: not a package name: $missing" >&2; exit 2; }
[[ -d $archive/dists ]] || { echo "$0: no archive at $archive" >&2; exit 2; }
mkdir -p "$state/site"
ln -sfn "$(cd "$archive" && pwd)" "$state/site/debian"
if [[ -n $missing ]]; then
  echo "location ~ ^/debian/pool/.*/${missing//./\\.}_[^/]*\\.deb\$ { return 404; }" >"$state/lost.conf"
  server+=(--redirects "$state/lost.conf")
fi
exec "$here/../release/release-server.sh" --root "$state/site" --plain "${server[@]}"
