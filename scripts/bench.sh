#!/usr/bin/env bash
# The benchmarks: Google Benchmark programs of the library, and side-by-side runs against
# what a user would pick instead (Node.js peers, cp, /bin/true). Not part of the tests.
# Run on a quiet machine; figures from a loaded one are only rough.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)"
build=build/default

for program in "$build"/bench/*; do
  [ -x "$program" ] && [ -f "$program" ] || continue
  # The side-by-side scripts' own programs, run by those scripts below.
  case "$(basename "$program")" in minimal_window | mirror_send | panel_store) continue ;; esac
  echo "== $(basename "$program")"
  "$program" --benchmark_min_time=0.5
done

echo "== sign-in codes beside an npm detector";   bench/peers/codes/run.sh "$build/bench/bench_one_time_code"
echo "== links and pages beside npm peers";       bench/peers/links/run.sh "$build"
echo "== browser-bridge round trips";             bench/peers/bridge/run.sh "$build/browser-bridge/browser-bridge"
echo "== staging a 100 MB file beside cp and a flush";  bench/share/staging.sh "$build"
echo "== one companion pass over 1,000 and 10,000 junk requests"; bench/share/companion-scan.sh "$build"
echo "== the sheet's first frame beside a minimal GTK 4 window"; bench/share/first-frame.sh "$build"
echo "== the panel's first frame, empty and with 100,000 rows, and the store under SIGKILL"; bench/panel/first-frame.sh "$build"
echo "== delivery through KDE Connect beside kdeconnect-cli (as root)"; bench/link/delivery.py "$build"
