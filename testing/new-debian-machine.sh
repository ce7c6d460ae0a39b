#!/usr/bin/env bash
# Lays out a fresh Debian 12 machine for one run of the installer:
#
#   new-debian-machine.sh --out DIR --ca PEM --installer FILE [--without-ca-certificates]
#
# DIR becomes a copy of the cached root of testing/debian-root.sh, where the
# release server's name resolves to 127.0.0.1, the authority PEM is trusted
# the Debian way (/usr/local/share/ca-certificates, update-ca-certificates),
# and the installer waits at /root/brinkvale-installer. With
# --without-ca-certificates the package ca-certificates is purged instead,
# leaving no trusted authority at all. Prints the root's archive directory
# (serve it with testing/archive-server.sh). Exit status 77 as debian-root.sh
# when Debian's archive cannot be reached.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
out='' ca='' installer='' trust=1
while (($#)); do
  case $1 in
    --out) out=${2:?}; shift 2 ;;
    --ca) ca=${2:?}; shift 2 ;;
    --installer) installer=${2:?}; shift 2 ;;
    --without-ca-certificates) trust=0; shift ;;
    *) echo "usage: $0 --out DIR --ca PEM --installer FILE [--without-ca-certificates]" >&2; exit 2 ;;
  esac
done
[[ -n $out && -n $ca && -n $installer ]] || { echo "$0: missing arguments" >&2; exit 2; }

status=0
cached=$("$here/debian-root.sh") || status=$?
((status == 0)) || exit "$status"

mkdir -p "$out"
tar -xf "$cached/root.tar" -C "$out" --numeric-owner
printf '127.0.0.1 localhost\n127.0.0.1 releases.brinkvale.io\n' >"$out/etc/hosts"
in_root=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin chroot "$out")
if ((trust)); then
  install -m 644 "$ca" "$out/usr/local/share/ca-certificates/brinkvale-test-release.crt"
  "${in_root[@]}" update-ca-certificates >/dev/null 2>&1
else
  "${in_root[@]}" env DEBIAN_FRONTEND=noninteractive dpkg --purge ca-certificates >/dev/null 2>&1
fi
install -m 755 "$installer" "$out/root/brinkvale-installer"
echo "$cached/archive"
