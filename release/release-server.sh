#!/usr/bin/env bash
# Serves a release tree over HTTPS with nginx.
#
#   release-server.sh --root DIR --port N --dir STATEDIR
#                     [--listen ADDR] [--user USER] [--redirects FILE] [--plain] [--prepare]
#
# It listens on ADDR (default 127.0.0.1; 0.0.0.0 for every IPv4 address, or
# one address of the host) at port N. STATEDIR receives the nginx
# configuration made from nginx.conf.in and the logs, and the certificate:
# STATEDIR/server.pem (the chain, the server's certificate first) and
# STATEDIR/server.key. Put a real server's certificate from a public
# authority there before the first run: certificates already in STATEDIR
# are kept. Without them, the script makes a private certificate authority
# (ca.pem) and a certificate for 127.0.0.1, localhost and
# releases.brinkvale.io, which only a client told to trust ca.pem accepts:
# for tests and demos. Without --prepare the script then becomes nginx in
# the foreground (same PID), so a caller stops the server with a signal to
# that PID. With --user, the workers run as USER (effective only as root);
# by default they run as the caller. With --redirects, FILE holds nginx
# directives (locations that redirect, for tests) added to the server. With
# --plain it serves plain HTTP instead (testing/archive-server.sh).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root='' port='' state='' listen=127.0.0.1 user='' prepare=0
redirects='' listen_options='ssl http2'

usage() {
  echo "usage: $0 --root DIR --port N --dir STATEDIR [--listen ADDR] [--user USER] [--redirects FILE] [--plain]" \
    "[--prepare]" >&2
  echo "  --listen ADDR  the address to listen on (default 127.0.0.1; 0.0.0.0: every IPv4 address)" >&2
  echo "  a real server's certificate: STATEDIR/server.pem (chain) and STATEDIR/server.key, put there first;" \
    "without them a private CA's (STATEDIR/ca.pem), for tests" >&2
  exit 2
}

while (($#)); do
  case $1 in
    --root) root=${2:?}; shift 2 ;;
    --port) port=${2:?}; shift 2 ;;
    --dir) state=${2:?}; shift 2 ;;
    --listen) listen=${2:?}; shift 2 ;;
    --user) user=${2:?}; shift 2 ;;
    --redirects) redirects=${2:?}; shift 2 ;;
    --plain) listen_options=''; shift ;;
    --prepare) prepare=1; shift ;;
    *) usage ;;
  esac
done
[[ -n $root && -n $port && -n $state ]] || usage
[[ $port =~ ^[0-9]+$ ]] || usage
[[ -d $root ]] || { echo "$0: no such directory: $root" >&2; exit 2; }

mkdir -p "$state/tmp"
state=$(cd "$state" && pwd)
root=$(cd "$root" && pwd)
[[ -n $user ]] || user=$(id -un)

# Certificates: the server's own, else an EC authority and a server
# certificate it signs.
if [[ ! -s $state/server.pem || ! -s $state/server.key ]]; then
  (
    cd "$state"
    umask 077
    openssl ecparam -name prime256v1 -genkey -noout -out ca.key 2>/dev/null
    openssl req -x509 -new -key ca.key -sha256 -days 3650 -subj "/CN=Brinkvale Test Release CA" \
      -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" -out ca.pem 2>/dev/null
    openssl ecparam -name prime256v1 -genkey -noout -out server.key 2>/dev/null
    openssl req -new -key server.key -subj "/CN=releases.brinkvale.io" -out server.csr 2>/dev/null
    printf '%s\n' \
      "basicConstraints=critical,CA:FALSE" \
      "keyUsage=critical,digitalSignature" \
      "extendedKeyUsage=serverAuth" \
      "subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:releases.brinkvale.io" >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -sha256 \
      -days 3650 -extfile server.ext -out server.pem 2>/dev/null
    rm -f server.csr server.ext ca.srl
    chmod 644 ca.pem server.pem
  )
fi

# The configuration names no caller's path: nginx runs in STATEDIR, every
# file of the configuration is relative to it, and the tree is reached
# through the link "root" there, so a path with blanks, quotes, "$" or "&" in
# it works as any other. Placeholders are replaced literally; the
# replacement is quoted, or bash would put the pattern in place of each "&".
ln -sfn "$root" "$state/root"
conf=$(<"$here/nginx.conf.in")
conf=${conf//@USER_LINE@/"user $user;"}
conf=${conf//@LISTEN@/"$listen"}
conf=${conf//@PORT@/"$port"}
conf=${conf//@LISTEN_OPTIONS@/"$listen_options"}
# An index name no release tree holds: directories always get their listing.
conf=${conf//@NO_INDEX@/".brinkvale-listing-only-no-index-file"}
printf '%s\n' "$conf" >"$state/nginx.conf"
if [[ -n $redirects ]]; then
  cp -- "$redirects" "$state/redirects.conf"
else
  : >"$state/redirects.conf"
fi

((prepare)) && exit 0
# From inside STATEDIR with "./" as the prefix, so that nginx never reads the
# path itself (it would take a "$" in it for a variable).
cd "$state"
exec nginx -e error.log -p ./ -c nginx.conf -g 'daemon off;'
