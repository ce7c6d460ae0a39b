#!/usr/bin/env bash
# Captures real directory-listing pages for the listing fuzz target's seeds:
# the release server (nginx, release/release-server.sh), Apache's
# mod_autoindex, lighttpd's mod_dirlisting, Caddy's file server and Python's
# http.server each list the same small tree, at its root and one directory
# down, on loopback inside a private network namespace.
#
#   testing/capture-listings.sh [OUTDIR]   (default: the listing seeds)
set -euo pipefail

if [[ ${1:-} != --inside ]]; then
  root=$(cd "$(dirname "$0")/.." && pwd)
  out=${1:-$root/src/network/download/fuzz/listing/seeds}
  mkdir -p "$out"
  exec unshare --net "$0" --inside "$(cd "$out" && pwd)"
fi
out=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=testing/sandbox.sh
source "$here/sandbox.sh"
sandbox_private_network
ip link set lo up

work=$(mktemp -d /tmp/capture-listings.XXXXXX)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  [[ -n ${KEEP:-} ]] && return; rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work"

# A tree with the names a release holds and the ones a page must escape.
tree=$work/tree
mkdir -p "$tree/css/img" "$tree/brinkvale-nginx-1.30.3/src"
for name in readme.txt 'a b.txt' '100%.txt' $'caf\xc3\xa9.txt' "q'uote.txt" 'amp&lt.txt' 'x<y>.txt' 'long-name-of-a-release-file-0123456789.tar.gz' css/site.css css/img/logo.svg brinkvale-nginx-1.30.3/src/core.c; do
  printf 'content of %s\n' "$name" >"$tree/$name"
done
chmod -R a+rX "$tree"

capture() {
  local server=$1 port=$2 pid=$3
  pids+=("$pid")
  sandbox_await 127.0.0.1 "$port" "$pid"
  curl -fsSk "$4://127.0.0.1:$port/" -o "$out/$server-root.html"
  curl -fsSk "$4://127.0.0.1:$port/css/" -o "$out/$server-css.html"
  kill "$pid"
}

# nginx as the release server is.
"$here/../release/release-server.sh" --root "$tree" --port 8443 --dir "$work/nginx" >"$work/nginx.log" 2>&1 &
capture nginx 8443 $! https

# Apache with its fancy index, as Debian configures it.
mkdir -p "$work/apache"
cat >"$work/apache/apache.conf" <<CONF
ServerRoot /usr/lib/apache2
Listen 127.0.0.1:8081
PidFile $work/apache/pid
ErrorLog $work/apache/error.log
LoadModule mpm_prefork_module modules/mod_mpm_prefork.so
LoadModule authz_core_module modules/mod_authz_core.so
LoadModule mime_module modules/mod_mime.so
LoadModule autoindex_module modules/mod_autoindex.so
LoadModule alias_module modules/mod_alias.so
User nobody
Group nogroup
TypesConfig /etc/mime.types
Include /etc/apache2/mods-available/autoindex.conf
DocumentRoot $tree
<Directory $tree>
  Options +Indexes
  Require all granted
</Directory>
CONF
/usr/sbin/apache2 -X -f "$work/apache/apache.conf" >"$work/apache.log" 2>&1 &
capture apache 8081 $! http

# lighttpd with its directory listing module.
cat >"$work/lighttpd.conf" <<CONF
server.modules = ("mod_dirlisting")
server.document-root = "$tree"
server.bind = "127.0.0.1"
server.port = 8082
server.username = "nobody"
server.groupname = "nogroup"
dir-listing.activate = "enable"
CONF
lighttpd -D -f "$work/lighttpd.conf" >"$work/lighttpd.log" 2>&1 &
capture lighttpd 8082 $! http

# Caddy's file server with browsing.
HOME=$work XDG_DATA_HOME=$work XDG_CONFIG_HOME=$work \
  caddy file-server --browse --root "$tree" --listen 127.0.0.1:8083 >"$work/caddy.log" 2>&1 &
capture caddy 8083 $! http

# Python's http.server.
/usr/bin/python3 -m http.server --bind 127.0.0.1 --directory "$tree" 8084 >"$work/python.log" 2>&1 &
capture python 8084 $! http

ls -l "$out"
