#!/usr/bin/env bash
# Staging a 100 MB file through quelt-share, side by side with cp of the same file on the
# same disk followed by a flush of the copy (quelt-share flushes what it stages before the
# request that names it appears, so cp alone would not do the same work). With --reflink (as root, where loop devices are allowed) the same run is
# repeated on an XFS image with reflinks, and the staged copy is checked for shared blocks.
#
#   bench/share/staging.sh [BUILD_DIR] [--reflink]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/default}
reflink=${2:-}
share="$build/Quelt.app/Contents/PlugIns/QueltShare.appex/Contents/MacOS/quelt-share"
[ -x "$share" ] || { echo "build quelt-share first ($share)" >&2; exit 2; }
runs=${RUNS:-9}

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

measure() {  # folder
  local dir=$1
  mkdir -p "$dir/data"
  head -c 100000000 /dev/urandom >"$dir/big.bin"
  sync
  local cp_times=() share_times=()
  time_cp() {
    sync
    local t0; t0=$(now)
    cp "$dir/big.bin" "$dir/copy-$1.bin"
    sync "$dir/copy-$1.bin"
    cp_times+=($(( ($(now) - t0) / 1000 )))
  }
  time_share() {
    sync
    local t0; t0=$(now)
    XDG_DATA_HOME="$dir/data" DBUS_SESSION_BUS_ADDRESS= "$share" "$dir/big.bin" --all
    share_times+=($(( ($(now) - t0) / 1000 )))
  }
  # Each side starts with nothing left to write back, and the two take turns going
  # first, so neither pays for the other.
  for i in $(seq $runs); do
    if [ $((i % 2)) -eq 1 ]; then time_cp "$i"; time_share; else time_share; time_cp "$i"; fi
    rm -f "$dir/copy-$i.bin"
  done
  local cp_median share_median
  cp_median=$(printf '%s\n' "${cp_times[@]}" | median)
  share_median=$(printf '%s\n' "${share_times[@]}" | median)
  echo "cp + sync:   median ${cp_median} us over $runs runs (${cp_times[*]})"
  echo "quelt-share: median ${share_median} us over $runs runs (${share_times[*]})"
  awk -v a="$share_median" -v b="$cp_median" 'BEGIN {printf "ratio quelt-share / (cp + sync): %.2f\n", a / b}'
  staged=$(find "$dir/data" -name '*-0' | head -n 1)
  if command -v filefrag >/dev/null; then
    if filefrag -v "$staged" | grep -q shared; then echo "staged copy shares blocks with the original: yes"
    else echo "staged copy shares blocks with the original: no"; fi
  fi
}

work=$(mktemp -d "${TMPDIR:-/var/tmp}/quelt-staging.XXXXXX")
trap 'umount "$work/xfs" 2>/dev/null || true; rm -rf "$work"' EXIT
echo "== $(df -T "$work" | awk 'NR==2 {print $2}') at $work"
measure "$work/plain"

if [ "$reflink" = "--reflink" ]; then
  image="$work/xfs.img"
  truncate -s 1G "$image"
  mkfs.xfs -q -m reflink=1 "$image"
  mkdir -p "$work/xfs"
  mount -o loop "$image" "$work/xfs"
  echo "== xfs with reflinks at $work/xfs"
  measure "$work/xfs"
fi
