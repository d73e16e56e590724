#!/usr/bin/env bash
# Time from process start to the first painted frame of the share sheet, side by side
# with the smallest GTK 4 window program (the floor), on one private X server.
# Both programs end right after their first frame; the two take turns going first.
#
#   bench/share/first-frame.sh [BUILD_DIR]
# QUELT_SHARE and QUELT_COMPANION name other programs to time, such as the installed
# ones unpacked from the package (/usr/bin/quelt-share, as the file managers' entries
# start it); the floor comes from BUILD_DIR.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build/default}")
share=${QUELT_SHARE:-$build/Quelt.app/Contents/PlugIns/QueltShare.appex/Contents/MacOS/quelt-share}
companion=${QUELT_COMPANION:-$build/$(basename "$(ls "$build"/org.* | head -1)")}
floor="$build/bench/minimal_window"
for p in "$share" "$floor"; do [ -x "$p" ] || { echo "build $p first" >&2; exit 2; }; done
runs=${RUNS:-21}

if [ -z "${FIRST_FRAME_INNER:-}" ]; then
  export FIRST_FRAME_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$build"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data"
# A set-up companion's snapshot with three devices, and two files to share.
echo one >"$work/a.txt"; echo two >"$work/b.txt"
"$companion" --device p1:Pixel:android \
  --device m1:"Mac mini":macos --device c1:Browser:chromium --inbox "$work/inbox" --once >/dev/null

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
floor_times=() share_times=()
time_floor() { local t0; t0=$(now); "$floor"; floor_times+=($(( ($(now) - t0) / 1000 ))); }
time_share() {
  local t0; t0=$(now)
  QUELT_EXIT_AFTER_FIRST_FRAME=1 "$share" "$work/a.txt" "$work/b.txt"
  share_times+=($(( ($(now) - t0) / 1000 )))
}
time_floor; time_share  # warm the caches once
floor_times=() share_times=()
for i in $(seq "$runs"); do
  if [ $((i % 2)) -eq 1 ]; then time_floor; time_share; else time_share; time_floor; fi
done
f=$(printf '%s\n' "${floor_times[@]}" | median)
s=$(printf '%s\n' "${share_times[@]}" | median)
echo "first frame, median of $runs runs: minimal GTK 4 window $((f / 1000)).$(( (f % 1000) / 100 )) ms," \
     "quelt-share sheet $((s / 1000)).$(( (s % 1000) / 100 )) ms"
awk -v s="$s" -v f="$f" 'BEGIN { printf "ratio %.2f (goal: at most 1.50)\n", s / f }'
