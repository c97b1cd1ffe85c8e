#!/usr/bin/env bash
# pip install --no-build-isolation . into a fresh venv that sees Debian's
# packages (NumPy), from a copy of the source tree, nothing fetched; the module
# it installs passes the Python tests. The C++ part is built in the build folder
# given (TARVEX_CMAKE_BUILD), which is up to date, so that the test takes seconds.
#   pip.sh SOURCE_DIR BUILD_DIR PYTHON
set -euo pipefail
source=$1
build=$2
python=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "pip test: $*" >&2; exit 1; }
# a sanitized build's module imports only with ASan's runtime loaded first
python_env=()
[ -n "${TARVEX_SANITIZER_PRELOAD:-}" ] &&
  python_env=("LD_PRELOAD=$TARVEX_SANITIZER_PRELOAD" "ASAN_OPTIONS=detect_leaks=0:halt_on_error=1:abort_on_error=1")

"$python" -m venv --system-site-packages "$work/venv" || fail "python3 -m venv failed (Debian: python3-venv)"
# the tracked files only: what a fresh clone holds
(cd "$source" && git ls-files -z | tar --null -T - -cf - | (mkdir "$work/src" && tar -C "$work/src" -xf -)) ||
  fail "could not copy the source tree"
(cd "$work" && TARVEX_CMAKE_BUILD="$build" "$work/venv/bin/python" -m pip install --no-build-isolation --no-deps \
   --no-index -q "$work/src" >"$work/pip.log" 2>&1) || { cat "$work/pip.log" >&2; fail "pip install failed"; }
where=$(cd "$work" && env -u PYTHONPATH "${python_env[@]}" "$work/venv/bin/python" -c "import tarvex; print(tarvex.__file__)") ||
  fail "the installed module does not import"
[[ "$where" == "$work/venv/"* ]] || fail "tarvex was imported from $where, not from the venv"
(cd "$work" && env -u PYTHONPATH -u TARVEX_BUILD TARVEX_CLI="$build/cli/tarvex" "${python_env[@]}" \
   "$work/venv/bin/python" -m pytest -q -p no:cacheprovider "$work/src/tests/python" >"$work/pytest.log" 2>&1) ||
  { cat "$work/pytest.log" >&2; fail "the Python tests failed on the module pip installed"; }
echo "pip test: $(tail -n 1 "$work/pytest.log")"
