# shellcheck shell=bash
# What scripts/demo and scripts/demo-debian share. Sourced, not run, with
# repo set to the repository:
#
#   say TEXT...                a heading
#   demo_scratch KEEP          makes the scratch directory, in work, removed
#                              on exit unless KEEP is 1
#   demo_publish SIGN_KEY      lays out the demo release at $work/release
#                              (scripts/make-release-tree): demo executables,
#                              a small web bundle and the nginx source from
#                              Debian's archive; unless SIGN_KEY is empty,
#                              signed with it and expiring in 30 days

: "${repo:?the repository, set by the script that sources this file}"

say() { printf '\033[1m==> %s\033[0m\n' "$*"; }

demo_scratch() {
  demo_keep=$1
  work=$(mktemp -d /tmp/brinkvale-demo-XXXXXX)
  chmod 755 "$work"
  trap demo_cleanup EXIT
}

# shellcheck disable=SC2317 # run by the EXIT trap
demo_cleanup() {
  if ((demo_keep)); then echo "demo: scratch directory kept: $work"; else rm -rf "$work"; fi
}

demo_publish() {
  local sign_key=$1 name nginx_source
  say "Publishing a local release"
  mkdir -p "$work/artifacts/web/assets"
  for name in server node agent; do
    printf '#!/bin/sh\necho "brinkvale-%s (demo build)"\n' "$name" >"$work/artifacts/brinkvale-$name"
  done
  cat >"$work/artifacts/web/index.html" <<'HTML'
<!DOCTYPE html>
<html lang="en">
<head><meta charset="utf-8"><title>Brinkvale panel (demo bundle)</title>
<link rel="stylesheet" href="assets/app.css"></head>
<body><h1>Brinkvale panel</h1><p>Demo web bundle.</p></body>
</html>
HTML
  printf 'body { font-family: sans-serif; margin: 40px; }\n' >"$work/artifacts/web/assets/app.css"
  nginx_source=$("$repo/testing/fetch-nginx-source.sh")
  "$repo/scripts/make-release-tree" --out "$work/release" \
    --server "$work/artifacts/brinkvale-server" --node "$work/artifacts/brinkvale-node" \
    --agent "$work/artifacts/brinkvale-agent" --web "$work/artifacts/web" \
    --nginx-source "$nginx_source" ${sign_key:+--sign-key "$sign_key" --expires-days 30}
}
