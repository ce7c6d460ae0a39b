# shellcheck shell=bash
# What scripts/demo and scripts/demo-debian share. Sourced, not run, with
# repo set to the repository:
#
#   say TEXT...                a heading
#   demo_scratch KEEP          makes the scratch directory, in work, removed
#                              on exit unless KEEP is 1
#   demo_publish SIGN_KEY      lays out the demo release at $work/release
#                              (testing/demo-release.sh, as the tests do) with
#                              the nginx source from Debian's archive; unless
#                              SIGN_KEY is empty, signed with it and expiring
#                              in 30 days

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
  local sign_key=$1 nginx_source
  say "Publishing a local release"
  nginx_source=$("$repo/testing/fetch-nginx-source.sh")
  "$repo/testing/demo-release.sh" "$work" "$work/release" "$nginx_source" \
    ${sign_key:+--sign-key "$sign_key" --expires-days 30}
}
