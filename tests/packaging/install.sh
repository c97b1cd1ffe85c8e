#!/usr/bin/env bash
# cmake --install to a fresh prefix, then the installed tarvex as a user meets
# it: --version, a small run, the MPI module found under mpirun, and every
# man page read by man.
#   install.sh BUILD_DIR CMAKE [MPIEXEC]
set -euo pipefail
build=$1
cmake=$2
mpiexec=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }

prefix="$work/prefix with space"
"$cmake" --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log" >&2; fail "cmake --install failed"; }
tarvex="$prefix/bin/tarvex"

# Where everything lands.
for file in bin/tarvex share/man/man1/tarvex.1.gz share/man/man1/tarvex-simulate.1.gz \
            share/bash-completion/completions/tarvex share/zsh/vendor-completions/_tarvex \
            share/doc/tarvex/README.md share/doc/tarvex/examples/scenario.toml share/doc/tarvex/copyright \
            share/doc/tarvex/changelog.gz; do
  [ -e "$prefix/$file" ] || fail "$file is not installed"
done
if [ -e "$build/app/tarvex-gui" ]; then
  for file in bin/tarvex-gui share/applications/tarvex.desktop share/icons/hicolor/32x32/apps/tarvex.png \
              share/man/man1/tarvex-gui.1.gz; do
    [ -e "$prefix/$file" ] || fail "$file is not installed"
  done
  grep -qx 'Exec=tarvex-gui' "$prefix/share/applications/tarvex.desktop" || fail "the desktop entry does not start tarvex-gui"
  grep -qx 'Icon=tarvex' "$prefix/share/applications/tarvex.desktop" || fail "the desktop entry names no icon tarvex"
  desktop-file-validate "$prefix/share/applications/tarvex.desktop" || fail "the desktop entry is not valid"
fi

# The manual, where the build made it: its pages, and its scripts whole (links to libjs-sphinxdoc's or copies).
if [ -e "$build/docs/html/index.html" ]; then
  for file in index.html reference/keys.html reference/python-api.html _static/searchtools.js; do
    [ -e "$prefix/share/doc/tarvex/html/$file" ] || fail "the manual's $file is not installed (or leads nowhere)"
  done
fi

# --version: the version, a commit and both generators.
version=$("$tarvex" --version)
grep -Eq '^tarvex [0-9]+\.[0-9]+' <<<"$version" || fail "--version: no version line: $version"
grep -Eq '^commit [0-9a-f]{7,}|^commit unknown' <<<"$version" || fail "--version: no commit line: $version"
grep -q 'exact' <<<"$version" && grep -q 'philox' <<<"$version" || fail "--version: the generators are missing: $version"

# A small run from another folder, started by its installed path.
mkdir "$work/run"
(cd "$work/run" && "$tarvex" simulate --cases 5 --controls 5 --snps 20 --seed 7 --quiet -o small.txt) ||
  fail "the installed tarvex could not make a small data set"
[ -s "$work/run/small.txt" ] || fail "the small run wrote no small.txt"

# Under mpirun the ranks load the module from lib/tarvex/mpi and share one run:
# the file is the one a single process makes.
if [ -n "$mpiexec" ]; then
  [ -e "$prefix/lib/tarvex/mpi/tarvex-mpi.so" ] || fail "lib/tarvex/mpi/tarvex-mpi.so is not installed"
  (cd "$work/run" &&
   ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" timeout -k 5 60 "$mpiexec" --allow-run-as-root \
     --oversubscribe -np 2 "$tarvex" simulate --cases 5 --controls 5 --snps 20 --seed 7 --quiet -o ranks.txt \
     2>"$work/mpi.err") || { cat "$work/mpi.err" >&2; fail "the installed tarvex did not run under mpirun"; }
  cmp -s "$work/run/small.txt" "$work/run/ranks.txt" || fail "the run on two ranks differs from the single one"
fi

# Every man page reads, and every subcommand --help lists has its page.
# Debian's pages are gzipped; none is left plain.
plain=("$prefix"/share/man/man1/*.1)
[ ! -e "${plain[0]}" ] || fail "man pages not gzipped: ${plain[*]}"
pages=("$prefix"/share/man/man1/*.1.gz)
for page in "${pages[@]}"; do
  text=$(MANWIDTH=80 man -l "$page" 2>"$work/man.err") || fail "man -l $(basename "$page") failed: $(cat "$work/man.err")"
  grep -q '^NAME' <<<"$text" || fail "$(basename "$page") has no NAME section"
  [ "$(basename "$page")" = tarvex-gui.1.gz ] || grep -q -- '--help' <<<"$text" || fail "$(basename "$page") lists no options"
  [ ! -s "$work/man.err" ] || fail "man -l $(basename "$page") warned: $(cat "$work/man.err")"
done
subcommands() { "$tarvex" "$@" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }'; }
for sub in $(subcommands); do
  [ -e "$prefix/share/man/man1/tarvex-$sub.1.gz" ] || fail "tarvex $sub has no man page"
  for subsub in $(subcommands "$sub"); do
    [ -e "$prefix/share/man/man1/tarvex-$sub-$subsub.1.gz" ] || fail "tarvex $sub $subsub has no man page"
  done
done
# The simulate page says what --help says, option by option.
simulate=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -l "$prefix/share/man/man1/tarvex-simulate.1.gz" 2>/dev/null)
for option in $("$tarvex" simulate --help | grep -Eo '^  (-[a-z],)?--[a-z-]+' ); do
  grep -q -- "$option" <<<"$simulate" || fail "tarvex-simulate(1) lacks $option"
done
# Its example scenario is the file as --help prints it, line by line, in UTF-8.
while IFS= read -r line; do
  [ -n "$line" ] || continue
  grep -qxF -- "       $line" <<<"$simulate" || fail "tarvex-simulate(1) does not show the example's line '$line' as it is"
done < <("$tarvex" simulate --help | sed -n '/^Example scenario/,$p' | sed 1d | head -n 20)
grep -q 'Save scenario…' <<<"$simulate" || fail "tarvex-simulate(1) lost its UTF-8: $(grep 'Save scenario' <<<"$simulate")"
echo "install test: ${#pages[@]} man pages, $prefix"
