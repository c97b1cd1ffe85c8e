#!/usr/bin/env bash
# cpack -G DEB makes tarvex_VERSION_amd64.deb with its files and the
# dependencies dpkg-shlibdeps found. As root, and only where no tarvex is
# installed already, the package is installed with apt, run and removed again:
# it is never left behind, and a user's own tarvex is never touched.
#   deb.sh BUILD_DIR CPACK
set -euo pipefail
build=$1
cpack=$2
work=$(mktemp -d)
installed_by_us=0
ours=(tarvex tarvex-mpi tarvex-gui python3-tarvex tarvex-doc)
purge_ours() { dpkg --purge "${ours[@]}" >/dev/null 2>&1; }
cleanup() {
  if ((installed_by_us)); then
    if purge_ours; then rm -f "$marker"
    else echo "package test: could not remove the packages again: dpkg --purge ${ours[*]}" >&2
    fi
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
fail() { echo "package test: $*" >&2; exit 1; }
# a sanitized build's module imports only with ASan's runtime loaded first
python_env=()
[ -n "${TARVEX_SANITIZER_PRELOAD:-}" ] &&
  python_env=("LD_PRELOAD=$TARVEX_SANITIZER_PRELOAD" "ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=1")

version=$("$build/cli/tarvex" --version | sed -n 's/^tarvex //p')
arch=$(dpkg --print-architecture)
pack() {   # pack FOLDER: the packages of this build into FOLDER
  mkdir -p "$1"
  (cd "$1" && "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$1" >"$1/cpack.log" 2>&1) ||
    { cat "$1/cpack.log" >&2; fail "cpack -G DEB failed"; }
}
pack "$work/one"
deb_of() { echo "$work/one/${1}_${version}_${2:-$arch}.deb"; }
packages=(tarvex tarvex-doc)
[ -e "$build/cli/tarvex-mpi.so" ] && packages+=(tarvex-mpi)
[ -e "$build/app/tarvex-gui" ] && packages+=(tarvex-gui)
[ -d "$build/python/tarvex" ] && packages+=(python3-tarvex)
for package in "${packages[@]}"; do
  deb=$(deb_of "$package")
  [ "$package" = tarvex-doc ] && deb=$(deb_of "$package" all)
  [ -f "$deb" ] || fail "no $(basename "$deb"); cpack made: $(cd "$work/one" && ls ./*.deb 2>/dev/null)"
  [ "$(dpkg-deb -f "$deb" Package)" = "$package" ] || fail "$(basename "$deb") is not named $package"
  grep -q '<.*@.*>' <<<"$(dpkg-deb -f "$deb" Maintainer)" || fail "$package: a Maintainer without an address"
  files=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
  for file in copyright changelog.gz; do
    grep -qxF "./usr/share/doc/$package/$file" <<<"$files" || fail "$package lacks /usr/share/doc/$package/$file"
  done
  grep -q '^\./usr/include\|^\./usr/lib/.*\.a$' <<<"$files" && fail "$package carries headers or static libraries"
  grep -q '^\./usr/share/man/.*\.[0-9]$' <<<"$files" && fail "$package has man pages that are not gzipped"
  grep -q '/__pycache__/' <<<"$files" && fail "$package carries Python's __pycache__"
  # in sorted order what a folder holds follows it at once
  empty=$(LC_ALL=C sort <<<"$files" | awk 'prev != "" && index($0, prev) != 1 { print prev }
    { prev = /\/$/ ? $0 : "" } END { if (prev != "") print prev }')
  [ -z "$empty" ] || fail "$package has empty folders: $(echo $empty)"
  declare "files_${package//-/_}=$files"
done

# What goes where: the command line alone in tarvex, Open MPI only behind tarvex-mpi.
expect() {   # expect PACKAGE FILE...
  local package=$1 var="files_${1//-/_}"; shift
  for file in "$@"; do grep -qxF "$file" <<<"${!var}" || fail "$package lacks $file"; done
}
expect tarvex ./usr/bin/tarvex ./usr/share/man/man1/tarvex.1.gz ./usr/share/man/man1/tarvex-simulate.1.gz \
  ./usr/share/bash-completion/completions/tarvex ./usr/share/zsh/vendor-completions/_tarvex \
  ./usr/share/doc/tarvex/README.md ./usr/share/doc/tarvex/examples/scenario.toml
depends=$(dpkg-deb -f "$(deb_of tarvex)" Depends)
grep -q 'libc6 (>=' <<<"$depends" || fail "Depends was not found by dpkg-shlibdeps: '$depends'"
grep -qi 'mpi\|qt6\|python' <<<"$depends" && fail "tarvex depends on MPI, Qt or Python: '$depends'"
if [[ " ${packages[*]} " == *" tarvex-mpi "* ]]; then
  expect tarvex-mpi ./usr/lib/tarvex/mpi/tarvex-mpi.so
  grep -q 'openmpi-bin' <<<"$(dpkg-deb -f "$(deb_of tarvex-mpi)" Depends)" || fail "tarvex-mpi does not depend on openmpi-bin"
fi
if [[ " ${packages[*]} " == *" tarvex-gui "* ]]; then
  expect tarvex-gui ./usr/bin/tarvex-gui ./usr/share/applications/tarvex.desktop \
    ./usr/share/icons/hicolor/32x32/apps/tarvex.png ./usr/share/man/man1/tarvex-gui.1.gz
  grep -q 'libqt6widgets6' <<<"$(dpkg-deb -f "$(deb_of tarvex-gui)" Depends)" || fail "tarvex-gui does not depend on Qt's widgets"
fi
if [[ " ${packages[*]} " == *" python3-tarvex "* ]]; then
  expect python3-tarvex ./usr/lib/python3/dist-packages/tarvex/__init__.py
  python_depends=$(dpkg-deb -f "$(deb_of python3-tarvex)" Depends)
  grep -q 'python3 (>=' <<<"$python_depends" && grep -q 'python3-numpy' <<<"$python_depends" ||
    fail "python3-tarvex does not depend on python3 and python3-numpy: '$python_depends'"
fi

# The same bytes from a second run of cpack.
pack "$work/two"
for deb in "$work"/one/*.deb; do
  cmp -s "$deb" "$work/two/$(basename "$deb")" || fail "$(basename "$deb") differs between two runs of cpack"
done

# Debian's own check, where it is installed: no error, no warning (overrides carry their reasons).
if command -v lintian >/dev/null; then
  lintian --allow-root "$work"/one/*.deb >"$work/lintian.log" 2>&1 || true
  if grep -q '^[EW]: ' "$work/lintian.log"; then cat "$work/lintian.log" >&2; fail "lintian found errors or warnings"; fi
fi

# Installed and removed again only where that harms nothing. A package this
# test installed is marked, so that one left by a run that was killed (a time
# limit) is removed by the next, and a user's own never is.
marker=/var/lock/tarvex-package-test.installed
why_not=""
if [ "$(id -u)" -ne 0 ]; then why_not="not root"
elif ! command -v apt-get >/dev/null; then why_not="no apt-get"
else
  # one such test at a time on the machine (two build folders may run it at once)
  exec 9>/var/lock/tarvex-package-test.lock
  flock -w 60 9 || fail "another package test holds /var/lock/tarvex-package-test.lock"
  if [ -e "$marker" ]; then
    purge_ours || true
    rm -f "$marker"
  fi
fi
if [ -n "$why_not" ]; then :
elif dpkg-query -W -f='${Status}' "${ours[@]}" 2>/dev/null | grep -q "ok installed"; then why_not="a tarvex package is installed"
elif [ -e /usr/bin/tarvex ] || [ -e /usr/bin/tarvex-gui ] || [ -e /usr/lib/tarvex ] ||
     [ -e /usr/lib/python3/dist-packages/tarvex ]; then
  why_not="a tarvex of its own is installed in /usr"
fi
if [ -n "$why_not" ]; then
  echo "package test: ${packages[*]} built, listed and checked; not installed: $why_not"
  exit 0
fi
installed_by_us=1
touch "$marker"
apt_install() {
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends -o DPkg::Lock::Timeout=60 "$@" \
    >"$work/apt.log" 2>&1 || { cat "$work/apt.log" >&2; fail "apt-get install $* failed"; }
}
# The Python module alone imports: it needs no other package of ours.
if [[ " ${packages[*]} " == *" python3-tarvex "* ]]; then
  apt_install "$(deb_of python3-tarvex)"
  (cd "$work" && env -u PYTHONPATH "${python_env[@]}" /usr/bin/python3 -c "import tarvex; assert tarvex.__file__.startswith('/usr/lib/python3/dist-packages/')") ||
    fail "python3 -c 'import tarvex' failed with python3-tarvex installed alone"
  purge_ours || fail "dpkg --purge python3-tarvex failed"
fi
apt_install "$(deb_of tarvex)"
out=$(cd "$work" && /usr/bin/tarvex --version) || fail "the installed /usr/bin/tarvex --version failed"
grep -qx "tarvex $version" <<<"$(head -n 1 <<<"$out")" || fail "the installed tarvex says: $out"
man -w tarvex-simulate >/dev/null 2>&1 || fail "man does not find tarvex-simulate once installed"
purge_ours || fail "dpkg --purge tarvex failed"
installed_by_us=0
rm -f "$marker"
[ ! -e /usr/bin/tarvex ] || fail "/usr/bin/tarvex is left after the package was removed"
echo "package test: ${packages[*]} built, listed, checked; tarvex and python3-tarvex installed, run and removed"
