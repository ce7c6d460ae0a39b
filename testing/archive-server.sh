#!/usr/bin/env bash
# Serves a Debian archive directory (made by testing/debian-root.sh) over
# plain HTTP, as apt reaches a real mirror, at http://ADDR:PORT/debian/:
#
#   archive-server.sh --root ARCHIVE --port N --dir STATEDIR [--listen ADDR] [--missing PACKAGE]
#
# With --missing, every .deb of PACKAGE (its file name up to the first "_")
# is answered with 404 Not Found, as a mirror that lost a file would. The
# script becomes nginx in the foreground (same PID): stop it with a signal.
set -euo pipefail

root='' port='' state='' listen=127.0.0.1 missing=''
usage() {
  echo "usage: $0 --root ARCHIVE --port N --dir STATEDIR [--listen ADDR] [--missing PACKAGE]" >&2
  exit 2
}
while (($#)); do
  case $1 in
    --root) root=${2:?}; shift 2 ;;
    --port) port=${2:?}; shift 2 ;;
    --dir) state=${2:?}; shift 2 ;;
    --listen) listen=${2:?}; shift 2 ;;
    --missing) missing=${2:?}; shift 2 ;;
    *) usage ;;
  esac
done
[[ -n $root && -n $port && -n $state && $port =~ ^[0-9]+$ ]] || usage
[[ -z $missing || $missing =~ ^[a-z0-9][a-z0-9.+-]*$ ]] || { echo "$0: not a package name: $missing" >&2; exit 2; }
[[ -d $root/dists ]] || { echo "$0: no archive at $root" >&2; exit 2; }
mkdir -p "$state/tmp"
state=$(cd "$state" && pwd)
root=$(cd "$root" && pwd)

lost=
[[ -z $missing ]] || lost="location ~ ^/debian/pool/.*/${missing//./\\.}_[^/]*\\.deb\$ { return 404; }"

cat >"$state/nginx.conf" <<CONF
user $(id -un);
worker_processes 1;
pid "$state/nginx.pid";
error_log "$state/error.log" warn;
events { worker_connections 256; }
http {
    default_type application/octet-stream;
    access_log "$state/access.log";
    client_body_temp_path "$state/tmp/body";
    proxy_temp_path "$state/tmp/proxy";
    fastcgi_temp_path "$state/tmp/fastcgi";
    uwsgi_temp_path "$state/tmp/uwsgi";
    scgi_temp_path "$state/tmp/scgi";
    sendfile on;
    server {
        listen $listen:$port;
        $lost
        location /debian/ { alias "$root/"; limit_except GET { deny all; } }
    }
}
CONF
exec nginx -e "$state/error.log" -p "$state" -c "$state/nginx.conf" -g 'daemon off;'
