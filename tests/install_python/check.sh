#!/bin/sh
# pip install of the checkout, used as a user does, then uninstalled.
#
# usage: check.sh SOURCE WORK REFERENCE_LIBRARY VERSION [PYTHON]
#
# Copies SOURCE (the repository) to WORK/src, so the build leaves the
# checkout untouched; creates the virtual environment WORK/venv (with the
# system's packages: numpy, scikit-learn); installs the copy with
# `pip install --no-build-isolation`; then, from an empty directory and
# without PYTHONPATH or VESK_LIBRARY, imports the package, compares a
# selection and the estimators' results bit for bit with the checkout's
# package on REFERENCE_LIBRARY (the build tree's library), runs
# scikit-learn's estimator checks, `vesk --version` and `vesk select` on the
# bundled data (compared with bin/vesk on the reference library); finally
# uninstalls and checks that no file of the package and no `vesk` command
# is left.
set -eu

[ $# -ge 4 ] || { echo "usage: $0 SOURCE WORK REFERENCE_LIBRARY VERSION [PYTHON]" >&2; exit 2; }
source_dir=$(cd "$1" && pwd)
work=$2
reference=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
version=$4
python=${5:-/usr/bin/python3}
here=$(cd "$(dirname "$0")" && pwd)
use="$here/use_package.py"

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }

rm -rf "$work"
mkdir -p "$work/src" "$work/elsewhere"
work=$(cd "$work" && pwd)

step "copy of the source (without build trees and VCS data)"
tar -C "$source_dir" --exclude='./build*' --exclude=./dist --exclude=./.git \
    --exclude='*.egg-info' --exclude=__pycache__ -cf - . \
  | tar -C "$work/src" -xf -

step "virtual environment"
"$python" -m venv --system-site-packages "$work/venv"
venv_python="$work/venv/bin/python"
site=$("$venv_python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')

step "pip install --no-build-isolation"
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1
: "${CMAKE_BUILD_PARALLEL_LEVEL:=2}"
export CMAKE_BUILD_PARALLEL_LEVEL
"$venv_python" -m pip install --no-index --no-build-isolation "$work/src" > "$work/pip-install.log" 2>&1 \
  || { cat "$work/pip-install.log" >&2; fail "pip install"; }
tail -1 "$work/pip-install.log"
"$venv_python" -m pip show -f vesk > "$work/installed-files.txt"
grep -q 'vesk/_lib/libvesk.so$' "$work/installed-files.txt" || fail "the library is not among the installed files"

cd "$work/elsewhere"
unset PYTHONPATH VESK_LIBRARY
step "import, version and library location"
"$venv_python" "$use" installed "$work/venv" "$version"

step "results bit-identical to the build tree's"
"$venv_python" "$use" results > installed-results.json
PYTHONPATH="$source_dir/python" VESK_LIBRARY="$reference" "$python" "$use" results > build-tree-results.json
cmp installed-results.json build-tree-results.json || fail "installed and build-tree results differ"
echo "identical ($(wc -c < installed-results.json) bytes of hexadecimal results)"

step "estimator checks"
if "$venv_python" -c 'import sklearn' 2>/dev/null; then
  "$venv_python" "$use" checks
else
  echo "scikit-learn not installed: estimator checks skipped"
fi

step "vesk --version"
vesk="$work/venv/bin/vesk"
[ -x "$vesk" ] || fail "no console script $vesk"
out=$(PATH="$work/venv/bin:$PATH" vesk --version)
want="vesk $version
library: $work/venv/lib/python3"
case $out in
  "$want"*/site-packages/vesk/_lib/libvesk.so" (version $version)") ;;
  *) fail "vesk --version printed '$out', expected 'vesk $version' and the installed library" ;;
esac
echo "$out"

step "vesk select on the bundled data"
set -- select "$source_dir/data/all_leukemia.csv.gz" --label molecular --id sample --drop stage,lineage \
    --min-class-size 5 --criterion deviance --n-features 5 --cv 5 --json
"$vesk" "$@" > installed-select.json
VESK_LIBRARY="$reference" "$source_dir/bin/vesk" "$@" > build-tree-select.json
"$venv_python" "$use" same-json installed-select.json build-tree-select.json
"$vesk" select "$source_dir/data/all_leukemia.csv.gz" --label lineage --id sample \
    --drop stage,molecular | sed -n '/selected/p'

step "vesk demo from the installed package's data"
"$vesk" demo --no-plot --cv 3 > installed-demo.txt || fail "vesk demo failed"
grep -c '^  selected' installed-demo.txt | grep -qx 2 || fail "vesk demo printed no selection"
sed -n '/^  selected/p' installed-demo.txt

step "pip uninstall"
"$venv_python" -m pip uninstall -y vesk > "$work/pip-uninstall.log" 2>&1 \
  || { cat "$work/pip-uninstall.log" >&2; fail "pip uninstall"; }
tail -1 "$work/pip-uninstall.log"
left=$(cd "$site" && ls -d vesk vesk-* 2>/dev/null || true)
[ -z "$left" ] || fail "left in $site: $left"
[ ! -e "$vesk" ] || fail "console script $vesk left"
sed -n 's|^  *||p' "$work/installed-files.txt" | grep -v '^Location:' > "$work/recorded.txt" || true
while read -r file; do
  [ ! -e "$site/$file" ] || fail "left after uninstall: $site/$file"
done < "$work/recorded.txt"
if "$venv_python" -c 'import vesk' 2>/dev/null; then fail "vesk still importable"; fi
echo "nothing left: no vesk* in $site, no $vesk, $(wc -l < "$work/recorded.txt") recorded files gone"
cd "$work" && rm -rf "$work/src" "$work/venv"  # the logs and outputs stay
echo "python_install: all checks passed"
