#!/usr/bin/env bash
# Captures the seeds of the signed release's fuzz targets from the real
# tools: a small release laid out and signed by scripts/make-release-tree
# (size lines, a trusted comment with and without expires:), the same files
# listed by plain sha256sum (text and binary mode, and a name it escapes),
# that list signed by minisign in both forms (prehashed, its default, and
# legacy -l) with its own default trusted comment, and minisign's public
# key lines. New keys every time: the signature seeds carry their key line.
#
#   testing/capture-release-seeds.sh
#
# The signature target checks each signature against the kit's list, which
# depends only on the files below: change them and that target's message
# changes with them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
manifest_seeds=$root/src/release/fuzz/manifest/seeds
signature_seeds=$root/src/base/fuzz/signature/seeds
key_seeds=$root/src/base/fuzz/public_key/seeds
expiry_seeds=$root/src/release/fuzz/expiry/seeds
mkdir -p "$manifest_seeds" "$signature_seeds" "$key_seeds" "$expiry_seeds"

work=$(mktemp -d /tmp/capture-release-seeds.XXXXXX)
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir -p src/web/css src/nginx
printf '#!/bin/sh\necho brinkvale-%s\n' server >src/server
printf '#!/bin/sh\necho brinkvale-%s\n' node >src/node
printf '#!/bin/sh\necho brinkvale-%s\n' agent >src/agent
printf '<!DOCTYPE html><title>Brinkvale</title>\n' >src/web/index.html
printf 'body { margin: 0; }\n' >src/web/css/site.css
printf '#!/bin/sh\necho configured\n' >src/nginx/configure
minisign -G -W -p vendor.pub -s vendor.key >/dev/null
minisign -G -W -p other.pub -s other.key >/dev/null
vendor=$(sed -n 2p vendor.pub) other=$(sed -n 2p other.pub)

kit() {  # kit OUT SIGNING-OPTION...
  "$root/scripts/make-release-tree" --out "$1" --server src/server --node src/node --agent src/agent \
    --web src/web --nginx-source src/nginx --sign-key vendor.key "${@:2}" >/dev/null
}
kit expiring --expires-days 30
kit lasting --no-expiry
releases=$work/expiring/releases
cmp "$releases/SHA256SUMS" lasting/releases/SHA256SUMS

# The lists.
cp "$releases/SHA256SUMS" "$manifest_seeds/kit"
files=$(cd "$releases" && find bin web brinkvale-nginx-1.30.3 -type f | LC_ALL=C sort)
mapfile -t files <<<"$files"
(cd "$releases" && sha256sum -- "${files[@]}") >"$manifest_seeds/sha256sum"
(cd "$releases" && sha256sum --binary -- "${files[@]}") >"$manifest_seeds/sha256sum-binary"
printf 'x\n' >'web\back'
sha256sum -- 'web\back' >"$manifest_seeds/sha256sum-escaped"

# The signatures, each after the trusted key line(s) it is checked with.
signature_seed() {  # signature_seed NAME KEYS MINISIG
  { printf '%s\n' "$2"; cat "$3"; } >"$signature_seeds/$1"
}
signature_seed kit-expires "$vendor" "$releases/SHA256SUMS.minisig"
signature_seed kit-no-expiry "$vendor" lasting/releases/SHA256SUMS.minisig
cp "$releases/SHA256SUMS" SHA256SUMS
minisign -S -s vendor.key -m SHA256SUMS -x prehashed.minisig >/dev/null
minisign -S -l -s vendor.key -m SHA256SUMS -x legacy.minisig >/dev/null
minisign -S -l -s other.key -m SHA256SUMS -x other.minisig >/dev/null
signature_seed default-comment "$vendor" prehashed.minisig
signature_seed legacy "$vendor" legacy.minisig
signature_seed rotation "$vendor $other" other.minisig
signature_seed untrusted-key "$vendor" other.minisig

# The public keys: a line, two as a build takes them, and a whole .pub file.
printf '%s' "$vendor" >"$key_seeds/line"
printf '%s %s\n' "$other" "$vendor" >"$key_seeds/rotation"
cp vendor.pub "$key_seeds/pub-file"

# The trusted comments: the kit's with and without expires:, minisign's own.
trusted_comment() { sed -n '3s/^trusted comment: //p' "$1" | tr -d '\n'; }
trusted_comment "$releases/SHA256SUMS.minisig" >"$expiry_seeds/kit-expires"
trusted_comment lasting/releases/SHA256SUMS.minisig >"$expiry_seeds/kit-no-expiry"
trusted_comment prehashed.minisig >"$expiry_seeds/minisign-default"

ls -l "$manifest_seeds" "$signature_seeds" "$key_seeds" "$expiry_seeds"
