#!/usr/bin/env bash
# The crash sweep's rows (src/steps/nginx/install_sandbox_test.cc), run as
# root inside the test sandbox with the release server up:
#
#   testing/crash-sweep.sh OUT INSTALLER <ROWS
#
# Each line of ROWS is "NAME FAULT [ARG...]". A row runs in a mount
# namespace of its own with fresh overlays over the sandbox's roots, so each
# starts from the same empty machine (the sandbox's /etc/hosts and CA bundle
# bound in again): an install cut short by FAULT, the install again, and
# once more. It writes into OUT/NAME (beside the row's time and its standard
# error, log):
#   run1.out run1.err run1.status    the faulted install (for "two": the
#                                    install started second)
#   run2.*                           the next install (for "two": the one
#                                    started first, which held the machine)
#   run3.*                           the install after that
#   holder                           for "two": the first install's pid
#   trace                            for "trace" and "inject": what strace saw
#   manifest                         after run 3: each path under the install
#                                    directories with its type, mode, owner
#                                    and a regular file's SHA-256, sorted
#   config-test                      the built web server's -t and its status
#   leftovers                        names a step's temporaries use, and
#                                    nginx's brinkvale-nginx.old, found under
#                                    the install parents
#
# FAULT is one of
#   clean                     no fault: run 1 is a clean install
#   trace                     a clean install, traced: each rename and each
#                             process or thread the installer starts
#   inject SYSCALL N SIGNAL   strace delivers SIGNAL to the installer as it
#                             enters its Nth call of SYSCALL (counted by the
#                             installer's own thread: a command's calls are
#                             not traced); SIGKILL stops it before the call
#   interrupt POINT SIGNAL    the stand-in source's make install sends SIGNAL
#                             at POINT to the installer's process group: the
#                             installer, make and its shells
#                             (testing/tiny-nginx-source/interrupt)
#   full PARENT               a 1 MiB tmpfs over the install parent PARENT
#                             (0755, as the installer makes it), filled to
#                             the brim; space is given back before run 2
#   umask MASK                no fault: every run under umask MASK, as an
#                             administrator's shell may have it
#   two                       two installs at once: the first pauses in its
#                             first package-manager command until the second
#                             has ended (10 s at most)
set -uo pipefail

if [[ ${1:-} != --row ]]; then
  out=$1 installer=$2
  TIMEFORMAT='%R s wall, %U s user, %S s sys'
  while read -r name fault; do
    mkdir -p "$out/$name"
    # shellcheck disable=SC2086 # the fault's words are its arguments
    { time unshare --mount --propagation private bash "$0" --row "$out/$name" "$installer" $fault \
      </dev/null 2>"$out/$name/log"; } 2>"$out/$name/time"
  done
  exit 0
fi

out=$2 installer=$3 fault=$4
shift 4
export LC_ALL=C
source "$(dirname "$0")/sandbox.sh"
for bound in /etc/hosts /etc/ssl/certs/ca-certificates.crt; do cp "$bound" "$out/${bound##*/}"; done
# The layers on a tmpfs, gone with the row: no flush waits for a disk.
mkdir -p "$out/layers" && mount -t tmpfs tmpfs "$out/layers" && sandbox_overlay "$out/layers" || exit 125
for bound in /etc/hosts /etc/ssl/certs/ca-certificates.crt; do mount --bind "$out/${bound##*/}" "$bound" || exit 125; done

# The install directories the manifest covers, and the parents a step
# keeps its temporaries in.
dirs=(/var/lib/brinkvale /usr/local/bin/brinkvale-agent /usr/local/brinkvale /etc/brinkvale /var/log/brinkvale)
parents=(/var/lib/brinkvale /usr/local/bin /usr/local/brinkvale /etc/brinkvale)

# start N [COMMAND...]: the install as run N in the background, its output
# in OUT, in a process group of its own (job control on), which also leaves
# SIGINT and SIGQUIT at their default; its pid in started.
start() {
  local n=$1
  shift
  set -m
  "$@" "$installer" install >"$out/run$n.out" 2>"$out/run$n.err" </dev/null &
  started=$!
  set +m
}

# finish N PID: waits for the install started as run N, writes its status,
# and kills what is left of its process group: a command an interrupted
# installer left running is gone before the next run, as a terminal's or a
# service manager's stop would leave it.
finish() {
  wait "$2"
  echo $? >"$out/run$1.status"
  kill -KILL -- "-$2" 2>/dev/null
}

# install N [COMMAND...]: the install as run N, to its end.
install() {
  start "$@"
  finish "$1" "$started"
}

case $fault in
  clean) install 1 ;;
  trace) install 1 strace -o "$out/trace" -e trace=rename,renameat,renameat2,clone,clone3,vfork -- ;;
  inject)
    install 1 strace -o "$out/trace" -e trace="$1" -e inject="$1:signal=$3:when=$2" --
    ;;
  interrupt) TINY_NGINX_INTERRUPT="$1:$2" install 1 ;;
  umask)
    umask "$1" && install 1
    ;;
  full)
    parent=$1
    mkdir -p "$parent" && mount -t tmpfs -o size=1m,mode=0755 tmpfs "$parent" || exit 125
    # cat ends at the first write that does not fit.
    cat /dev/zero >"$parent/filler" 2>/dev/null
    install 1
    rm "$parent/filler"
    ;;
  two)
    # The package manager's first call waits for "go" (10 s at most).
    mkdir "$out/bin"
    cat >"$out/bin/apt-get" <<SCRIPT
#!/bin/sh
touch '$out/paused'
for _ in \$(seq 100); do [ -e '$out/go' ] && break; sleep 0.1; done
exec '$(command -v apt-get)' "\$@"
SCRIPT
    chmod 755 "$out/bin/apt-get"
    PATH="$out/bin:$PATH" start 2
    echo "$started" >"$out/holder"
    for _ in $(seq 200); do [[ -e $out/paused ]] && break; sleep 0.05; done
    PATH="$out/bin:$PATH" install 1
    touch "$out/go"
    finish 2 "$(cat "$out/holder")"
    ;;
  *)
    echo "crash-sweep: unknown fault $fault" >&2
    exit 125
    ;;
esac

[[ $fault == two ]] || install 2
install 3

# The stand-in configure's record of what it inherited names run 1's output
# files, which differ from row to row: it is left out.
find "${dirs[@]}" ! -name configure-inherited -printf '%p %y %m %u:%g\n' 2>/dev/null | sort >"$out/listed"
find "${dirs[@]}" -type f ! -name configure-inherited -exec sha256sum {} + 2>/dev/null | sort -k2 |
  join -1 1 -2 2 -a 1 -e - -o 1.1,1.2,1.3,1.4,2.1 "$out/listed" - >"$out/manifest"
{
  /usr/local/brinkvale/nginx/sbin/brinkvale-nginx -t 2>&1
  echo "status $?"
} >"$out/config-test"

find "${parents[@]}" \( -name '.brinkvale-*' -o -name 'brinkvale-nginx.old' \) 2>/dev/null | sort >"$out/leftovers"
exit 0
