#!/usr/bin/env bash
# The panel's start-up, side by side on one private X server: time from process start to
# the first painted frame of the smallest GTK 4 window program (the floor), of quelt-panel
# on an empty received store, and of quelt-panel on a store of 100,000 rows, with each
# one's peak memory. The three take turns going first. Then the store's safety: a writer
# SIGKILLed at random moments loses no row it had reported added.
#
#   bench/panel/first-frame.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(realpath "${1:-build/default}")
panel="$build/quelt-panel"
floor="$build/bench/minimal_window"
panel_store="$build/bench/panel_store"
for p in "$panel" "$floor" "$panel_store"; do [ -x "$p" ] || { echo "build $p first" >&2; exit 2; }; done
runs=${RUNS:-15}
rows=${ROWS:-100000}

if [ -z "${FIRST_FRAME_INNER:-}" ]; then
  export FIRST_FRAME_INNER=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$build"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/empty/data/org.quelt.Quelt" "$work/full/data/org.quelt.Quelt" "$work/config"
# Signed in: a link with a paired device, so the panel opens on its home page.
links='{"v":1,"links":["kdeconnect"],"self":{"id":"me","name":"Desk"},"devices":[{"id":"p1","name":"Pixel","type":"phone","paired":true,"reachable":true,"canShare":true,"link":"kdeconnect"}]}'
for d in empty full; do printf '%s' "$links" >"$work/$d/data/org.quelt.Quelt/links.json"; done
"$panel_store" fill "$work/empty/data/org.quelt.Quelt/received.sqlite3" 0
"$panel_store" fill "$work/full/data/org.quelt.Quelt/received.sqlite3" "$rows"
export XDG_CONFIG_HOME="$work/config"

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
declare -A times memory
# Runs one program, adding its time (µs) and peak resident memory (kB) to its lists.
timed() {
  local name=$1; shift
  local t0 t1
  t0=$(now)
  /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
  t1=$(now)
  times[$name]+="$(( (t1 - t0) / 1000 )) "
  memory[$name]+="$(cat "$work/rss") "
}
floor_run() { timed floor "$floor"; }
empty_run() { XDG_DATA_HOME="$work/empty/data" QUELT_EXIT_AFTER_FIRST_FRAME=1 timed empty "$panel"; }
full_run() { XDG_DATA_HOME="$work/full/data" QUELT_EXIT_AFTER_FIRST_FRAME=1 timed full "$panel"; }
floor_run; empty_run; full_run  # warm the caches once
times=() memory=()
order=(floor_run empty_run full_run)
for i in $(seq "$runs"); do
  for k in 0 1 2; do "${order[$(( (i + k) % 3 ))]}"; done
done
ms() { awk -v t="$1" 'BEGIN { printf "%.1f ms", t / 1000 }'; }
f=$(printf '%s\n' ${times[floor]} | median)
e=$(printf '%s\n' ${times[empty]} | median)
u=$(printf '%s\n' ${times[full]} | median)
echo "first frame, median of $runs runs: minimal GTK 4 window $(ms "$f"), quelt-panel empty $(ms "$e"), quelt-panel $rows rows $(ms "$u")"
awk -v e="$e" -v f="$f" 'BEGIN { printf "panel / minimal window: %.2f (goal: at most 1.50)\n", e / f }'
awk -v e="$e" -v u="$u" 'BEGIN { printf "full store / empty store: %.2f (goal: at most 1.20)\n", u / e }'
for name in floor empty full; do
  echo "peak memory, $name: median $(printf '%s\n' ${memory[$name]} | median) kB"
done
"$panel_store" kill "$work/kill.sqlite3" "${KILLS:-20}"
