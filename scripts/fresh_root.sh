#!/usr/bin/env bash
# The first run on a fresh machine: in a new copy of a minimal Debian 12
# root (debootstrap --variant=minbase, with git and ca-certificates), clone
# the commit under test, run scripts/demo.sh and check that it selects the
# variables that the demo's transcripts in the documentation show; then run
# the documentation's Python, R, installing and Dask snippets (the blocks
# marked <!-- ci: python -->, <!-- ci: r -->, <!-- ci: install --> and
# <!-- ci: dask --> in README.md and docs/*.md) as written, which install the
# packages their sections name.
#
# The base root is bootstrapped once per suite and architecture and kept in
# VESK_ROOT_CACHE (default /var/cache/vesk-ci); each run copies it to
# VESK_FRESH_ROOT_DIR (default build-fresh-root/ under the repository), so
# nothing an earlier run installed is there. The mirror is the machine's own
# (its apt sources). Without root, debootstrap or a reachable mirror the
# stage is skipped with one line and exit status 77. The copy is removed
# after a passing run unless VESK_FRESH_ROOT_KEEP=1.
#
#   scripts/fresh_root.sh [COMMAND...]   (default: the checks above; a
#                                         COMMAND runs in the clone instead)
set -euo pipefail
repo=$(cd "$(dirname "$(readlink -f "$0")")/.." && pwd)
suite=bookworm
cache=${VESK_ROOT_CACHE:-/var/cache/vesk-ci}
work=${VESK_FRESH_ROOT_DIR:-$repo/build-fresh-root}

skip() { echo "fresh root: skipped - $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "not root (debootstrap and chroot need root)"
command -v debootstrap >/dev/null || skip "debootstrap is not installed (apt-get install debootstrap)"
arch=$(dpkg --print-architecture)

# The first Debian archive URI of the machine's apt sources (deb822 or
# one-line format) that is not the security archive.
mirror=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null |
           awk '/^URIs:/ { for (i = 2; i <= NF; i++) print $i }'
         cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
           awk '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i !~ /^\[/ && $i !~ /\]$/) { print $i; break } }'
         true)
mirror=$(printf '%s\n' "$mirror" | grep -v -- '-security' | grep -E '^https?://' | head -1 || true)
[ -n "$mirror" ] || skip "no Debian mirror in the machine's apt sources"
hostport=${mirror#*://}; hostport=${hostport%%/*}
port=80; [[ $mirror == https://* ]] && port=443
host=${hostport%%:*}; [[ $hostport == *:* ]] && port=${hostport##*:}
timeout 15 bash -c "exec 3<>/dev/tcp/$host/$port" 2>/dev/null || skip "mirror $mirror not reachable"

commit=$(git -C "$repo" rev-parse HEAD)
if [ -n "$(git -C "$repo" status --porcelain --untracked-files=no)" ]; then
  echo "fresh root: testing commit ${commit:0:12}; uncommitted changes are not part of it"
fi

base=$cache/$suite-$arch-minbase
mkdir -p "$cache"
(
  flock 9
  if [ ! -d "$base" ]; then
    echo "fresh root: bootstrapping $suite/$arch from $mirror into $base (once per machine)"
    rm -rf "$base.tmp"
    debootstrap --variant=minbase --include=git,ca-certificates "$suite" "$base.tmp" "$mirror" \
      >"$cache/debootstrap.log" 2>&1 || { tail -5 "$cache/debootstrap.log"; exit 1; }
    mv "$base.tmp" "$base"
  fi
) 9>"$cache/lock"

rootfs=$work/root
logs=$work/logs
mounted=()
cleanup() {
  local i pid
  # Processes a snippet left running in the root (a Dask worker after a
  # failure) hold its mounts: end them first.
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    if [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$rootfs" ]; then
      kill -9 "$pid" 2>/dev/null || true
    fi
  done
  for (( i = ${#mounted[@]} - 1; i >= 0; i-- )); do
    umount -l "${mounted[$i]}" 2>/dev/null || true
  done
  mounted=()
}
trap cleanup EXIT
trap 'exit 130' INT TERM
# A run killed outright may have left its mounts: undo them before removing
# the old copy, and never remove across a mount.
for m in $(awk -v w="$work/" 'index($2, w) == 1 { print $2 }' /proc/mounts | sort -r); do
  umount -l "$m"
done
rm -rf --one-file-system "$work"
mkdir -p "$work" "$logs"
cp -a "$base" "$rootfs"
for m in proc sys dev dev/pts; do
  case $m in
    proc) mount -t proc proc "$rootfs/proc" ;;
    sys) mount -t sysfs sysfs "$rootfs/sys" ;;
    dev) mount --bind /dev "$rootfs/dev" ;;
    dev/pts) mount -t devpts devpts "$rootfs/dev/pts" ;;
  esac
  mounted+=("$rootfs/$m")
done
cp -L /etc/resolv.conf "$rootfs/etc/resolv.conf"
# Answers "yes" for the snippets' apt-get commands, which a user confirms.
printf 'APT::Get::Assume-Yes "true";\nDpkg::Use-Pty "false";\n' >"$rootfs/etc/apt/apt.conf.d/90vesk-ci"

clone=$rootfs/src/vesk
git clone -q "$repo" "$clone"
git -C "$clone" checkout -q "$commit"
# The documentation of the commit under test, in reading order: the README,
# the manuals it links to, then any other page.
docs=(README.md)
for doc in cli python r c distributed testing architecture; do
  [ -f "$clone/docs/$doc.md" ] && docs+=("docs/$doc.md")
done
for doc in "$clone"/docs/*.md; do
  doc=docs/${doc##*/}
  [[ " ${docs[*]} " == *" $doc "* ]] || docs+=("$doc")
done

inroot() {  # inroot COMMAND: runs COMMAND in the clone inside the root, with a clean environment
  chroot "$rootfs" /usr/bin/env -i HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /src/vesk && $1"
}

if [ $# -gt 0 ]; then
  inroot "$*"
  exit
fi

t0=$(date +%s)
if ! inroot scripts/demo.sh >"$logs/demo.log" 2>&1; then
  tail -20 "$logs/demo.log"
  echo "fresh root: FAIL - scripts/demo.sh failed, see $logs/demo.log"; exit 1
fi
got=$(grep -E '^  selected \(' "$logs/demo.log" || true)
# Every transcript of the demo in the documentation (a block that starts
# with "$ scripts/demo.sh") shows the selected variables of both problems as
# the demo prints them.
shown=0
for doc in "${docs[@]}"; do
  want=$(sed -n '/^\$ scripts\/demo.sh$/,/^```$/p' "$clone/$doc" | grep -E '^  selected \(' || true)
  [ -n "$want" ] || continue
  shown=$((shown + 1))
  if [ "$want" != "$got" ]; then
    diff <(echo "$want") <(echo "$got") || true
    echo "fresh root: FAIL - scripts/demo.sh selected other variables than $doc shows (< $doc, > demo)"; exit 1
  fi
done
if [ $shown -eq 0 ]; then
  echo "fresh root: FAIL - no transcript of scripts/demo.sh with its selections in ${docs[*]}"; exit 1
fi
echo "fresh root: demo passed ($(( $(date +%s) - t0 )) s): $(echo "$got" | wc -l) problems, selections as in $shown transcripts"

for name in python r install dask; do
  t0=$(date +%s)
  dir=$rootfs/src/readme-$name
  (cd "$clone" && "$repo/scripts/readme_snippets.sh" "$name" "$dir" "${docs[@]}")
  # One shell for the section's blocks, so that its exports reach the
  # programs after them, as in a user's terminal.
  script=$dir/run.sh
  echo 'set -e' >"$script"
  for f in "$dir"/[0-9]*; do
    case $f in
      *.sh) echo ". /src/readme-$name/${f##*/}" ;;
      *.python) echo "python3 /src/readme-$name/${f##*/}" ;;
      *.r) echo "Rscript /src/readme-$name/${f##*/}" ;;
      *) echo "fresh root: FAIL - snippet $f has no known language" >&2; exit 1 ;;
    esac >>"$script"
  done
  if ! inroot "bash /src/readme-$name/run.sh" >"$logs/readme-$name.log" 2>&1; then
    tail -20 "$logs/readme-$name.log"
    echo "fresh root: FAIL - the $name snippets failed, see $logs/readme-$name.log"; exit 1
  fi
  echo "fresh root: $name snippets passed ($(( $(date +%s) - t0 )) s): $(ls "$dir"/[0-9]* | wc -l) blocks; last line: $(tail -1 "$logs/readme-$name.log")"
done
cleanup
[ "${VESK_FRESH_ROOT_KEEP:-0}" = 1 ] || rm -rf --one-file-system "$work"
