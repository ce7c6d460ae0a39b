#!/usr/bin/env bash
# Prints the directory of a cached fresh Debian 12 machine and its package
# archive, building both the first time:
#
#   DIR/root.tar   `mmdebstrap --variant=minbase bookworm` plus ca-certificates
#                  (what a stock server image has beyond minbase that the
#                  installer needs before it builds: no compiler, no make, no
#                  -dev package). Its apt sources name only the archive below,
#                  at http://127.0.0.1:8080/debian, verified with the key at
#                  /etc/apt/keyrings/brinkvale-test-archive.gpg.
#   DIR/archive/   a Debian archive (suite bookworm, component main, amd64)
#                  holding exactly the .debs that
#                  `apt-get install -y build-essential libpcre2-dev zlib1g-dev
#                  libssl-dev ca-certificates` needs on that root, indexed by
#                  apt-ftparchive and signed with a key made here.
#   DIR/build-seconds   how long the cold build took.
#
# DIR lives under /var/cache/brinkvale-test/debian-root and is named by a hash
# of this script, so a changed recipe builds anew. Exit status 77, with the
# reason on stderr, when Debian's archive cannot be reached for a cold build.
set -euo pipefail

recipe=$(sha256sum "$0" | cut -c1-16)
cache=${BRINKVALE_DEBIAN_ROOT_CACHE:-/var/cache/brinkvale-test/debian-root}
dir=$cache/$recipe
mirror=http://deb.debian.org/debian
packages=(build-essential libpcre2-dev zlib1g-dev libssl-dev ca-certificates)

log() { echo "debian-root: $*" >&2; }

mkdir -p "$cache"
# One builder at a time; the others wait and find the result.
exec 9>"$cache/.lock"
flock 9
if [[ -e $dir/.complete ]]; then
  echo "$dir"
  exit 0
fi

if ! reason=$(curl -sS -o /dev/null --max-time 30 "$mirror/dists/bookworm/InRelease" 2>&1); then
  log "Debian's archive cannot be reached ($mirror): $reason"
  exit 77
fi

started=$(date +%s)
work=$(mktemp -d "$cache/.build-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/gnupg" "$work/debs" "$work/archive/pool/main" "$work/archive/dists/bookworm/main/binary-amd64"
chmod 700 "$work/gnupg"

# The archive's signing key, made for this cache only.
gpg=(gpg --homedir "$work/gnupg" --batch --quiet --pinentry-mode loopback --passphrase '')
"${gpg[@]}" --quick-gen-key 'Brinkvale test archive <archive@brinkvale.test>' ed25519 sign never
"${gpg[@]}" --export >"$work/archive-key.gpg"

cat >"$work/sources.list" <<'EOF'
deb [signed-by=/etc/apt/keyrings/brinkvale-test-archive.gpg] http://127.0.0.1:8080/debian bookworm main
EOF

log "building the root with mmdebstrap (minbase + ca-certificates) and fetching the build dependencies"
# The dependency download runs in the new root itself, with its own apt
# configuration and package state, so the set is what its apt-get will want.
# Debian's mirror may serve a dated snapshot: its Release dates are accepted
# while building, and that setting is removed from the root afterwards.
# shellcheck disable=SC2016 # mmdebstrap expands "$1" (the new root) in its hooks
mmdebstrap --variant=minbase --include=ca-certificates \
  --aptopt='Acquire::Check-Valid-Until "false"' --aptopt='Acquire::Check-Date "false"' \
  --customize-hook="chroot \"\$1\" apt-get install --download-only -y -qq ${packages[*]}" \
  --customize-hook="copy-out /var/cache/apt/archives $work/debs" \
  --customize-hook='rm -f "$1"/etc/apt/sources.list.d/* "$1"/etc/apt/apt.conf.d/99mmdebstrap' \
  --customize-hook="upload $work/sources.list /etc/apt/sources.list" \
  --customize-hook='mkdir -p "$1"/etc/apt/keyrings' \
  --customize-hook="upload $work/archive-key.gpg /etc/apt/keyrings/brinkvale-test-archive.gpg" \
  bookworm "$work/root.tar" >"$work/mmdebstrap.log" 2>&1 ||
  { tail -30 "$work/mmdebstrap.log" >&2; exit 1; }

mv "$work"/debs/archives/*.deb "$work/archive/pool/main/"
(
  cd "$work/archive"
  apt-ftparchive packages pool >dists/bookworm/main/binary-amd64/Packages
  gzip -9 -k dists/bookworm/main/binary-amd64/Packages
  apt-ftparchive \
    -o APT::FTPArchive::Release::Origin=Brinkvale-test \
    -o APT::FTPArchive::Release::Suite=bookworm \
    -o APT::FTPArchive::Release::Codename=bookworm \
    -o APT::FTPArchive::Release::Architectures=amd64 \
    -o APT::FTPArchive::Release::Components=main \
    release dists/bookworm >"$work/Release"
  mv "$work/Release" dists/bookworm/Release
  "${gpg[@]}" --clearsign -o dists/bookworm/InRelease dists/bookworm/Release
  "${gpg[@]}" --detach-sign --armor -o dists/bookworm/Release.gpg dists/bookworm/Release
)

mkdir -p "$dir"
mv "$work/root.tar" "$work/archive" "$dir/"
echo $(($(date +%s) - started)) >"$dir/build-seconds"
touch "$dir/.complete"
# shellcheck disable=SC2012 # counts .deb files, whose names are plain
log "built $dir in $(cat "$dir/build-seconds") s ($(ls "$dir/archive/pool/main" | wc -l) packages)"
echo "$dir"
