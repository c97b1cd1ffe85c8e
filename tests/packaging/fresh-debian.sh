#!/usr/bin/env bash
# A new user's first hour on a fresh Debian 12, run by hand as root (it needs
# Debian's mirror and takes an hour or so; it is no ctest test):
#   1. debootstrap bookworm into a temporary folder, with the sources Debian's
#      installer writes (bookworm, -updates, -security);
#   2. a fresh clone of REPO in it, and as root the README's two commands:
#      ./run (without a display it builds, makes the packages and exits 1),
#      then ./run-tests (the whole suite, sanitizers and fuzzers), last;
#   3. in a second, untouched copy of the fresh system: apt install of each
#      package alone, python3-tarvex first, counting what each pulls in;
#      tarvex runs, man tarvex reads, bash completes, import tarvex works;
#   4. lintian on every package.
# Each step's log and time go to WORK/logs; the chroots are removed at the end
# unless KEEP=1.
#   fresh-debian.sh [REPO]     (default: the repository this script is in)
#   environment: MIRROR (default http://deb.debian.org/debian), KEEP=1,
#                STEPS (default "run packages lintian tests")
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
repo=${1:-$(git -C "$here" rev-parse --show-toplevel)}
mirror=${MIRROR:-http://deb.debian.org/debian}
steps=${STEPS:-run packages lintian tests}
fail() { echo "fresh-debian: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "run as root: debootstrap, mount and chroot need it"
for tool in debootstrap git findmnt; do
  command -v "$tool" >/dev/null || fail "needs $tool (apt-get install $tool)"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tarvex-fresh.XXXXXX")
builder=$work/builder   # where the clone is built and tested
user=$work/user         # the same fresh system, for the packages alone
logs=$work/logs
kept_logs=${TMPDIR:-/tmp}/tarvex-fresh-logs.$(date -u +%Y%m%dT%H%M%S)   # kept after the end
mkdir -p "$logs"

mounted() { findmnt -rn -o TARGET | grep "^$1/" | sort -r; }   # innermost first
unmount_all() {   # unmount_all [ROOT]: everything mounted under ROOT (or the work folder)
  local target
  for target in $(mounted "${1:-$work}"); do
    umount "$target" 2>/dev/null || umount -l "$target" || echo "fresh-debian: could not unmount $target" >&2
  done
}
cleanup() {
  [ -d "$logs" ] && cp -r "$logs" "$kept_logs"
  unmount_all
  # never remove a folder through a mount that is still there (the host's /dev)
  if [ -n "$(mounted "$work")" ]; then
    echo "fresh-debian: mounts remain under $work; not removing it" >&2
  elif [ "${KEEP:-0}" = 1 ]; then
    echo "fresh-debian: kept $work" >&2
  else
    rm -rf --one-file-system "$work"
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

mount_system() {   # mount_system ROOT: what a build inside needs
  local root=$1
  mount -t proc proc "$root/proc"
  mount -t sysfs sysfs "$root/sys"
  mount --bind /dev "$root/dev"
  mount --bind /dev/pts "$root/dev/pts"
  mount -t tmpfs -o mode=1777,nosuid,nodev shm "$root/dev/shm"
}

# inside ROOT SCRIPT: SCRIPT by root's bash in ROOT, with a login's clean environment
inside() {
  local root=$1; shift
  chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb LANG=C.UTF-8 USER=root LOGNAME=root \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin bash -c "cd /root; $1"
}

# step NAME COMMAND...: runs it with its log in logs/NAME.log, says how long it
# took and shows the log's tail; its status is the command's. The command runs
# in a subshell of its own, so that a failing line inside it stops it (errexit
# does not hold in a function that is called on the left of ||).
step() {
  local name=$1 start status=0; shift
  start=$(date +%s)
  echo "== $name: $(date -u +%H:%M:%S) UTC" >&2
  ("$@") >"$logs/$name.log" 2>&1 &
  wait "$!" || status=$?
  tail -n "${TAIL:-15}" "$logs/$name.log" | sed 's/^/   | /' >&2
  echo "== $name: status $status after $(($(date +%s) - start)) s" >&2
  return "$status"
}

make_system() {   # the fresh system, then its untouched copy
  debootstrap bookworm "$builder" "$mirror"
  cat >"$builder/etc/apt/sources.list" <<EOF
deb $mirror bookworm main
deb $mirror bookworm-updates main
deb ${mirror%/debian}/debian-security bookworm-security main
EOF
  cp /etc/resolv.conf "$builder/etc/resolv.conf"
  # no daemon that a package brings starts inside the chroot
  printf '#!/bin/sh\nexit 101\n' >"$builder/usr/sbin/policy-rc.d"
  chmod +x "$builder/usr/sbin/policy-rc.d"
  # up to date, as an installed system is: apt's counts below are then the packages' own
  inside "$builder" 'apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get upgrade -y -qq >/dev/null'
  cp -a "$builder" "$user"
  du -sh "$builder"
}

clone() {
  git clone --quiet "$repo" "$builder/root/tarvex"
  git -C "$builder/root/tarvex" log -1 --format='%h %s'
}

# ./run: no display here, so it builds, makes the packages and exits 1 saying so
readme_run() {
  local status=0
  inside "$builder" 'cd tarvex && ./run' || status=$?
  ls -l "$builder"/root/tarvex/build/*.deb
  [ "$status" -eq 1 ] || fail "./run: status $status (1 is expected without a display)"
}

readme_run_tests() { inside "$builder" 'cd tarvex && ./run-tests'; }

# apt install PACKAGE.deb in the untouched system, as the user types it;
# apt's own summary gives what it pulls in
install_alone() {
  local deb
  deb=$(cd "$user/tmp/debs" && ls "$1"_*.deb)
  inside "$user" "cd /tmp/debs && DEBIAN_FRONTEND=noninteractive apt install -y ./$deb 2>&1" |
    tee "$logs/apt-$1.log" | grep -E 'newly installed|additional disk space|^E:' | sed "s/^/$1: /"
  grep -q '^E:' "$logs/apt-$1.log" && fail "apt install ./$deb failed"
  return 0
}

packages() {
  mkdir -p "$user/tmp/debs"
  cp "$builder"/root/tarvex/build/*.deb "$user/tmp/debs/"
  mount_system "$user"
  # python3-tarvex alone: the module imports with what its package depends on
  install_alone python3-tarvex
  inside "$user" 'cd /tmp && python3 -c "import tarvex; print(\"import tarvex:\", tarvex.__file__)"'
  inside "$user" 'dpkg -l | awk "/^ii/ { print \$2 }" | grep tarvex'   # python3-tarvex alone
  inside "$user" 'apt-get purge -y -qq python3-tarvex >/dev/null && apt-get autoremove --purge -y -qq >/dev/null'
  # the command line, then each other package, one at a time
  install_alone tarvex
  inside "$user" 'tarvex --version'
  inside "$user" 'mkdir -p /tmp/first && cd /tmp/first &&
    time tarvex simulate /usr/share/doc/tarvex/examples/scenario.toml --quiet && ls -l'
  man_tarvex
  completion
  for package in tarvex-mpi tarvex-gui tarvex-doc python3-tarvex; do install_alone "$package"; done
  inside "$user" 'cd /tmp && python3 -c "import tarvex; print(tarvex.simulate.__doc__.splitlines()[0])"'
  # the dialog takes no options: it opens (off screen here) and stays until closed
  inside "$user" '! ldd /usr/bin/tarvex-gui | grep "not found"
    QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=/tmp timeout 5 tarvex-gui; status=$?
    [ "$status" -eq 124 ] && echo "tarvex-gui: the dialog was open after 5 s" || { echo "tarvex-gui: status $status"; exit 1; }'
  inside "$user" 'ls /usr/share/doc/tarvex/html/index.html && dpkg -L tarvex-doc | grep -c "\.html$"'
  unmount_all "$user"
}

man_tarvex() {
  if ! inside "$user" 'command -v man' >/dev/null; then
    echo "man: not in the fresh system, nor pulled in by tarvex; apt install man-db"
    inside "$user" 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq man-db >/dev/null'
  fi
  inside "$user" 'MANWIDTH=80 man -P cat tarvex 2>&1 | head -n 12; man -w tarvex-simulate'
}

completion() {
  if ! inside "$user" 'test -f /usr/share/bash-completion/bash_completion'; then
    echo "bash-completion: not in the fresh system, nor pulled in by tarvex; apt install bash-completion"
    inside "$user" 'DEBIAN_FRONTEND=noninteractive apt-get install -y -qq bash-completion >/dev/null'
  fi
  # What TAB offers, in an interactive bash that loads the completion on the first
  # TAB. Debian's .bashrc for root does not load bash-completion (its lines in
  # /etc/bash.bashrc are commented out); a new user's, from /etc/skel, does.
  cat >"$user/tmp/tab.sh" <<'TAB'
offer() {   # offer WORD...: what TAB offers after the words, the last one being completed
  __load_completion tarvex || { echo "no completion for tarvex"; return 1; }
  COMP_WORDS=(tarvex "$@"); COMP_CWORD=$#; COMP_LINE="tarvex $*"; COMP_POINT=${#COMP_LINE}
  COMPREPLY=()
  local handler
  handler=$(complete -p tarvex | sed -n 's/.*-F \([^ ]*\).*/\1/p')
  "$handler" tarvex "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}"
  echo "tarvex $*<TAB>: ${COMPREPLY[*]}"
}
offer sim && complete -p tarvex
offer simulate --format v
offer report --tr
TAB
  chmod 644 "$user/tmp/tab.sh"
  inside "$user" 'bash -ic "type __load_completion" >/dev/null 2>&1 ||
    echo "as root: bash -i has no bash-completion (root'\''s .bashrc on Debian does not load it)"'
  echo "as a new user (useradd -m -s /bin/bash reader):"
  inside "$user" 'id reader >/dev/null 2>&1 || useradd -m -s /bin/bash reader
    su - reader -c "bash -ic \". /tmp/tab.sh\"" 2>&1 | grep -v "job control\|process group"'
}

# lintian of the builder (scripts/setup installs it) on the same files: every tag,
# the informational and the overridden too (with these lintian exits 2 for the
# overridden ones), then its verdict on errors and warnings
lintian_all() {
  inside "$builder" 'cd tarvex/build && lintian --version && ls ./*.deb &&
    { lintian --allow-root --display-info --show-overrides ./*.deb || true; } &&
    lintian --allow-root ./*.deb; status=$?; echo "lintian (errors and warnings): status $status"; exit $status'
}

echo "fresh-debian: $repo into $work; steps: $steps" >&2
step debootstrap make_system
step clone clone
mount_system "$builder"
status=0
for s in $steps; do
  case $s in
    run) step run readme_run || status=1 ;;
    packages) step packages packages || status=1 ;;
    lintian) step lintian lintian_all || status=1 ;;
    tests) TAIL=40 step run-tests readme_run_tests || status=1 ;;
    *) fail "no step $s (run packages lintian tests)" ;;
  esac
done
echo "fresh-debian: $( ((status)) && echo FAILED || echo done ); the logs: $kept_logs" >&2
exit "$status"
