#!/usr/bin/env bash
# Starts the web server that `install` built in ROOT, with the configuration
# its make install put there, fetches its page over loopback, looks at it in
# chromium (testing/browser/check-page.js) and stops the server:
#
#   unshare --net --mount --pid --fork --kill-child serve-root-page.sh --root ROOT --out DIR
#
# DIR receives headers, page.html and the browser's screenshots; the browser's
# JSON records go to standard output. Exit status 0 when every check held.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root='' out=''
while (($#)); do
  case $1 in
    --root) root=${2:?}; shift 2 ;;
    --out) out=${2:?}; shift 2 ;;
    *) echo "usage: $0 --root ROOT --out DIR" >&2; exit 2 ;;
  esac
done
[[ -n $root && -n $out ]] || { echo "$0: missing arguments" >&2; exit 2; }
mkdir -p "$out"

source "$here/sandbox.sh"
nginx=/usr/local/brinkvale/nginx/sbin/brinkvale-nginx
ip link set lo up
in_root=(env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin chroot "$root")
"${in_root[@]}" "$nginx" -t
"${in_root[@]}" "$nginx"
trap '"${in_root[@]}" "$nginx" -s stop' EXIT
sandbox_await 127.0.0.1 80
curl -sS -D "$out/headers" -o "$out/page.html" http://127.0.0.1/
node "$here/browser/check-page.js" http://127.0.0.1/ "$out"
