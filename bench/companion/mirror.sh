#!/usr/bin/env bash
# Mirrored notices through the real companion, on a private display and session bus with
# dunst as the notification server, all on one core (taskset -c ${CORE:-1}):
#  - the time a Mirror call takes from sending the record until the companion answers,
#    which it does once the notification server has answered Notify (the notice is
#    shown) and, for a code notice with --copy-codes, the code is on the clipboard
#    (mirror-send, one process for all calls); the same from starting `quelt mirror`
#    until it exits, beside `quelt mirror --dismiss` of nothing (the program's start and
#    one call that shows nothing); and the time until another program (xclip) reads the
#    code from the clipboard. Medians over RUNS (100).
#  - the companion's memory (VmRSS, VmHWM) at start and after NOTICES (10,000) notices
#    over KEYS (2,000) keys, so each key is replaced in place several times.
#
#   bench/companion/mirror.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=$(cd "${1:-build/default}" && pwd)
companion="$build/org.quelt.Quelt"
quelt="$build/quelt"
send="$build/bench/mirror_send"
[ -x "$companion" ] && [ -x "$quelt" ] && [ -x "$send" ] ||
  { echo "build quelt-companion, quelt and mirror_send first" >&2; exit 2; }
for p in dunst dunstctl xclip xvfb-run dbus-run-session; do
  command -v "$p" >/dev/null || { echo "$p is missing: run scripts/deps.sh" >&2; exit 2; }
done
if [ -z "${QUELT_BENCH_INSIDE:-}" ]; then
  export QUELT_BENCH_INSIDE=1
  taskset -c "${CORE:-1}" xvfb-run -a dbus-run-session -- "$0" "$build" 2>&1 |
    grep -v 'Failed to set fd limit'
  exit "${PIPESTATUS[0]}"
fi
runs=${RUNS:-100}
notices=${NOTICES:-10000}
keys=${KEYS:-2000}

work=$(mktemp -d "${TMPDIR:-/var/tmp}/quelt-mirror.XXXXXX")
export XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" GDK_DEBUG=gl-disable
# dunst draws at most a few notices at a time; the rest wait in its queue.
printf '[global]\n    timeout = 0\n    notification_limit = 5\n' >"$work/dunstrc"
dunst -config "$work/dunstrc" >"$work/dunst.log" 2>&1 &
dunst=$!
# Asked of the bus, so that no call starts another server by activation meanwhile.
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
  org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications | grep -q 'boolean true'; do
  sleep 0.05
done
printf 'former' | xclip -selection clipboard
"$companion" --copy-codes >"$work/events" 2>&1 &
companion_pid=$!
trap 'status=$?; [ $status = 0 ] || tail -n 5 "$work/dunst.log" "$work/events" >&2; kill $companion_pid 2>/dev/null; wait $companion_pid 2>/dev/null; kill $dunst 2>/dev/null; wait $dunst 2>/dev/null; rm -rf "$work"' EXIT
until grep -q '"ready"' "$work/events"; do sleep 0.05; done

now() { date +%s%N; }
ms() { date +%s%3N; }
median() { sort -n | awk '{a[NR]=$1} END {printf "%.2f", a[int((NR+1)/2)] / 1e6}'; }
memory() { awk '/^VmRSS|^VmHWM/ {printf "%s %s kB  ", $1, $2} END {print ""}' "/proc/$companion_pid/status"; }
record() { # source key title text
  local t; t=$(ms)
  printf '{"source":"%s","key":"%s","app":"Bench","title":"%s","text":"%s","postedAt":%s,"serverNow":%s}' \
    "$1" "$2" "$3" "$4" "$t" "$t"
}

echo "memory at start:        $(memory)"

shown=() copied=() readable=() floor=()
for i in $(seq "$runs"); do
  r=$(record pixel "plain$i" "Anna" "Message number $i")
  t0=$(now); "$quelt" mirror <<<"$r"; shown+=($(( $(now) - t0 )))
  code=$((100000 + i))
  r=$(record pixel "code$i" "Verification" "Your code is $code")
  t0=$(now); "$quelt" mirror <<<"$r"; t1=$(now)
  until [ "$(xclip -o -selection clipboard 2>/dev/null)" = "$code" ]; do :; done
  t2=$(now)
  copied+=($(( t1 - t0 ))) readable+=($(( t2 - t0 )))
  "$quelt" mirror --dismiss pixel "plain$i"
  "$quelt" mirror --dismiss pixel "code$i"
  t0=$(now); "$quelt" mirror --dismiss pixel nothing; floor+=($(( $(now) - t0 )))
done
[ "$(grep -c '"codeCopied":true' "$work/events")" = "$runs" ] || { echo "not every code was copied" >&2; exit 1; }
"$send" "$runs" "$runs" >"$work/plain.ns"
"$send" "$runs" "$runs" code >"$work/code.ns"
for i in $(seq "$runs"); do "$quelt" mirror --dismiss pixel "key$(( i - 1 ))"; done
echo "Mirror call, notice shown:                        median $(median <"$work/plain.ns") ms over $runs"
echo "Mirror call, code notice shown and code copied:   median $(median <"$work/code.ns") ms over $runs"
echo "quelt mirror, notice shown:                       median $(printf '%s\n' "${shown[@]}" | median) ms over $runs"
echo "quelt mirror, code notice shown and code copied:  median $(printf '%s\n' "${copied[@]}" | median) ms over $runs"
echo "quelt mirror --dismiss of nothing (the floor):    median $(printf '%s\n' "${floor[@]}" | median) ms over $runs"
echo "code readable by another program (xclip -o):     median $(printf '%s\n' "${readable[@]}" | median) ms over $runs"

t0=$(now)
"$send" "$notices" "$keys" >"$work/many.ns"
elapsed=$(( ($(now) - t0) / 1000000 ))
echo "$notices notices over $keys keys in $elapsed ms (Mirror call median $(median <"$work/many.ns") ms); $(grep -c '"replaced":true' "$work/events") replaced in place"
echo "memory after them:      $(memory)"
