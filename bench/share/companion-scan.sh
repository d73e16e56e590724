#!/usr/bin/env bash
# One companion pass over an outbox holding N junk requests and one real request, for
# N = 1,000 and 10,000 (or the counts given): the pass lists the folder once, so its time
# should grow in step with N. Prints the median of RUNS passes for each N.
#
#   bench/share/companion-scan.sh [BUILD_DIR] [N...]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build/default}
shift || true
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(1000 10000)
companion="$build/org.quelt.Quelt"
share="$build/Quelt.app/Contents/PlugIns/QueltShare.appex/Contents/MacOS/quelt-share"
[ -x "$companion" ] && [ -x "$share" ] || { echo "build quelt-companion and quelt-share first" >&2; exit 2; }
runs=${RUNS:-5}

now() { date +%s%N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

work=$(mktemp -d "${TMPDIR:-/var/tmp}/quelt-scan.XXXXXX")
trap 'rm -rf "$work"' EXIT
export XDG_DATA_HOME="$work/data" DBUS_SESSION_BUS_ADDRESS=
outbox="$XDG_DATA_HOME/group-containers/QUELT.org.quelt.Quelt/production/outbox"

for n in "${counts[@]}"; do
  times=()
  for _ in $(seq "$runs"); do
    rm -rf "$XDG_DATA_HOME" "$work/inbox"
    mkdir -p "$outbox"
    chmod -R 700 "$XDG_DATA_HOME"
    (cd "$outbox" && seq -f 'junk%g.json' "$n" | xargs sh -c 'for f; do printf "{" > "$f"; done' sh)
    "$share" --text real --all
    t0=$(now)
    "$companion" --once --inbox "$work/inbox" >"$work/events"
    times+=($(( ($(now) - t0) / 1000 )))
    received=$(grep -c '"received"' "$work/events")
    rejected=$(grep -c '"rejected"' "$work/events")
    [ "$received" = 1 ] && [ "$rejected" = "$n" ] || { echo "unexpected: $received received, $rejected rejected" >&2; exit 1; }
  done
  m=$(printf '%s\n' "${times[@]}" | median)
  awk -v n="$n" -v m="$m" -v r="$runs" 'BEGIN {printf "%6d junk requests: median %.1f ms over %d passes (%.1f us a file)\n", n, m / 1000, r, m / n}'
done
