#!/usr/bin/env bash
# The demo release, the one the demo and the whole-install tests serve: lays
# out a release tree at OUT with scripts/make-release-tree from small
# stand-ins written below SCRATCH/artifacts: brinkvale-server, -node and
# -agent as scripts that print their name ("#!/bin/sh\necho brinkvale-node\n"),
# a web bundle of index.html and css/site.css ("body { margin: 0; }\n"), and
# the given nginx source (tarball or tree). Further options go to
# make-release-tree as they stand (--installer FILE, --sign-key FILE
# --expires-days N, ...).
#
#   testing/demo-release.sh SCRATCH OUT NGINX_SOURCE [MAKE-RELEASE-TREE OPTION...]
set -euo pipefail

scratch=${1:?usage: testing/demo-release.sh SCRATCH OUT NGINX_SOURCE [OPTION...]}
out=${2:?usage: testing/demo-release.sh SCRATCH OUT NGINX_SOURCE [OPTION...]}
nginx_source=${3:?usage: testing/demo-release.sh SCRATCH OUT NGINX_SOURCE [OPTION...]}
shift 3

artifacts=$scratch/artifacts
mkdir -p "$artifacts/web/css"
for name in server node agent; do
  printf '#!/bin/sh\necho brinkvale-%s\n' "$name" >"$artifacts/brinkvale-$name"
done
printf '<!DOCTYPE html><title>Brinkvale</title>\n' >"$artifacts/web/index.html"
printf 'body { margin: 0; }\n' >"$artifacts/web/css/site.css"
exec "$(dirname "$0")/../scripts/make-release-tree" --out "$out" \
  --server "$artifacts/brinkvale-server" --node "$artifacts/brinkvale-node" --agent "$artifacts/brinkvale-agent" \
  --web "$artifacts/web" --nginx-source "$nginx_source" "$@"
