#!/usr/bin/env bash
# The share road at work, in a throw-away data folder on a private session bus: the
# reference companion offers two demo devices, quelt-share hands over a file, a link and
# a text, and the companion shows what it received; then a look at the library through
# `quelt eval`.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target quelt quelt-share quelt-companion >/dev/null

if [ -z "${QUELT_DEMO_ON_BUS:-}" ]; then
  exec env QUELT_DEMO_ON_BUS=1 dbus-run-session -- "$0" "$@"
fi

build=build/default
share="$build/Quelt.app/Contents/PlugIns/QueltShare.appex/Contents/MacOS/quelt-share"
companion="$build/org.quelt.Quelt"
quelt="$build/quelt"
home=$(mktemp -d)
trap 'kill "${pid:-0}" 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$home"' EXIT
export XDG_DATA_HOME="$home/data"

echo "== the companion starts and offers two devices"
"$companion" --device pixel:Pixel:android:📱 --device mini:"Mac mini":macos \
  --inbox "$home/inbox" >"$home/companion.log" &
pid=$!
for _ in $(seq 50); do grep -q ready "$home/companion.log" 2>/dev/null && break; sleep 0.1; done
"$share" --devices

echo
echo "== quelt-share hands over a file, a link and a text to the Pixel"
printf 'Shopping: milk, eggs, bread\n' >"$home/list.txt"
echo "\$ quelt-share list.txt --url https://example.com/recipe --title 'A recipe' --text 'See you at 7' --to pixel"
"$share" "$home/list.txt" --url https://example.com/recipe --title "A recipe" \
  --text "See you at 7" --to pixel

echo
echo "== what the companion received"
for _ in $(seq 50); do grep -q received "$home/companion.log" && break; sleep 0.1; done
grep received "$home/companion.log"
find "$home/inbox" -type f | sed "s|$home/||"

echo
echo "== a text over the companion's limit fails; the companion collects the record"
kill "$pid"; wait "$pid" || true
"$companion" --device pixel:Pixel:android --file-limit 60000 --once >/dev/null
echo "\$ quelt-share --text - --all   # 70000 bytes on standard input"
head -c 70000 /dev/zero | tr '\0' x | "$share" --text - --all 2>&1 || echo "(exit status $?)"
"$companion" --once

echo
echo "== the share sheet for list.txt, drawn on a private display (a click on a row would send)"
echo "\$ quelt-share list.txt --render $build/sheet.png"
xvfb-run -a "$share" "$home/list.txt" --render "$build/sheet.png" 2>/dev/null
echo "wrote $build/sheet.png"

echo
echo "== the library through quelt eval"
for request in '{"fn":"Handoff.size","args":[2500000]}' \
  '{"fn":"OutboxRequest.safeName","args":["../escape"]}' \
  '{"fn":"AppearanceChoice.of","args":["Dark"]}'; do
  printf '> %s\n< ' "$request"
  printf '%s\n' "$request" | "$quelt" eval
done
