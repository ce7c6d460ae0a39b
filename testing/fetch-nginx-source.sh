#!/usr/bin/env bash
# Prints the path of the nginx upstream source tarball (nginx_*.orig.tar.gz)
# from Debian's archive, downloading it once into a stable cache. Uses a
# private deb-src list and private apt state derived from the machine's own
# apt sources, so the system's apt configuration and indexes stay untouched.
set -euo pipefail

cache=${BRINKVALE_NGINX_SOURCE_CACHE:-/var/cache/brinkvale-test/nginx-source}
mkdir -p "$cache"

find_tarball() { find "$cache" -maxdepth 1 -name 'nginx_*.orig.tar.gz' | sort | tail -n 1; }

tarball=$(find_tarball)
if [[ -n "$tarball" ]]; then
  echo "$tarball"
  exit 0
fi

state=$(mktemp -d)
trap 'rm -rf "$state"' EXIT
mkdir -p "$state/lists/partial" "$state/cache/archives/partial"

# The machine's own sources, for source packages.
"$(dirname "$0")/deb-src-sources.sh" "$state/parts"

apt_options=(
  -o "Dir::Etc::SourceList=/dev/null"
  -o "Dir::Etc::SourceParts=$state/parts"
  -o "Dir::State::Lists=$state/lists"
  -o "Dir::Cache=$state/cache"
  -o "Dir::Cache::pkgcache="
  -o "Dir::Cache::srcpkgcache="
  -o "APT::Get::List-Cleanup=0"
  -o "APT::Sandbox::User=root"
)

download=$(mktemp -d "$cache/.download-XXXXXX")
trap 'rm -rf "$state" "$download"' EXIT
apt-get "${apt_options[@]}" -qq update >&2
# A mirror may lack the newest (security) upload's files: fall back to the
# versions of each listed suite in turn.
mapfile -t suites < <(sed -nE 's/^Suites:(.*)/\1/p' "$state"/parts/*.sources 2>/dev/null | tr ' ' '\n' | sed '/^$/d')
orig=
for wanted in nginx "${suites[@]/#/nginx/}"; do
  if (cd "$download" && apt-get "${apt_options[@]}" -qq source --download-only "$wanted" >&2); then
    orig=$(find "$download" -maxdepth 1 -name 'nginx_*.orig.tar.gz' | head -n 1)
    [[ -n "$orig" ]] && break
  fi
done
[[ -n "$orig" ]] || { echo "fetch-nginx-source: no nginx_*.orig.tar.gz in the source package" >&2; exit 1; }
mv "$orig" "$cache/"
find_tarball
