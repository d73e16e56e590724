#!/usr/bin/env bash
# The share road at work, in a throw-away data folder on a private session bus:
# quelt-share hands over a file, a link and a text. Run as root where scripts/link-peers.sh
# can start two KDE Connect daemons, the companion delivers them through the one that is
# this computer to the other, and the demo shows what that one received and the
# companion's events, then removes the daemons; elsewhere the companion offers two demo
# devices and shows what it moved into its inbox. Then a failure record, the share sheet
# and a look at the library through `quelt eval`.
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
peers="$home/peers"
trap 'kill "${pid:-0}" 2>/dev/null || true; wait 2>/dev/null || true
  [ ! -d "$peers" ] || scripts/link-peers.sh down "$peers"; rm -rf "$home"' EXIT
export XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config"
printf 'Shopping: milk, eggs, bread\n' >"$home/list.txt"

# peer NAME FIELD: a field of a peer in the peers.json that link-peers.sh wrote.
peer() {
  python3 -c 'import json, sys
print(next(p for p in json.load(open(sys.argv[1])) if p["name"] == sys.argv[2])[sys.argv[3]])' \
    "$peers/peers.json" "$1" "$2"
}

# The companion's delivery events, one short line each.
events() {
  python3 -c 'import json, sys
for line in sys.stdin:
    e = json.loads(line)
    if "received" in e:
        print("received ", e["received"]["id"][:8], len(e["received"]["items"]), "items")
    for kind in ("handed", "sent"):
        if kind in e:
            print(f"{kind:9}", e[kind][:8], "item", e["item"])
    if "delivered" in e:
        print("delivered", e["delivered"][:8])' <"$home/companion.log"
}

# Through a real phone link: two KDE Connect daemons paired in network namespaces of
# their own (needs root), A being this computer, on whose session bus the companion runs.
link_delivery() {
  local bus b cwd
  bus=$(peer A bus)
  b=$(peer B id)
  cwd=$(peer B cwd)
  echo "== the companion delivers through KDE Connect; A is this computer, B the other device"
  env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS="$bus" "$companion" \
    >"$home/companion.log" 2>/dev/null &
  pid=$!
  for _ in $(seq 100); do
    DBUS_SESSION_BUS_ADDRESS="$bus" "$share" --devices | grep -q "$b" && break
    sleep 0.1
  done
  DBUS_SESSION_BUS_ADDRESS="$bus" "$share" --devices

  echo
  echo "== quelt-share hands over a file, a link and a text to B"
  echo "\$ quelt-share list.txt --url https://example.com/recipe --title 'A recipe' --text 'See you at 7' --to B"
  DBUS_SESSION_BUS_ADDRESS="$bus" "$share" "$home/list.txt" --url https://example.com/recipe \
    --title "A recipe" --text "See you at 7" --to "$b"
  for _ in $(seq 300); do grep -q '"delivered"' "$home/companion.log" && break; sleep 0.1; done

  echo
  echo "== what B received"
  for f in "$(peer B received)"/*; do echo "file $(basename "$f"): $(cat "$f")"; done
  # A link is opened on B with its desktop's browser; B's daemon logs it, having none here.
  grep -o -m1 "openUrl() for '[^']*'" "$cwd/daemon.log" | sed "s/.*'\(.*\)'/link: \1 (B asked its desktop to open it)/"
  for f in "$cwd"/kdeconnect-*.txt; do echo "text: $(cat "$f")"; done

  echo
  echo "== the companion's events"
  events
  kill "$pid"
  wait "$pid" || true
  scripts/link-peers.sh down "$peers"
  rm -rf "$peers"
  echo "(the two daemons and their namespaces are removed)"
}

# Without a phone link: two demo devices, and the companion moves what it receives into
# an inbox.
inbox_delivery() {
  echo "== the companion starts and offers two devices"
  "$companion" --device pixel:Pixel:android:📱 --device mini:"Mac mini":macos \
    --inbox "$home/inbox" >"$home/companion.log" &
  pid=$!
  for _ in $(seq 50); do grep -q ready "$home/companion.log" 2>/dev/null && break; sleep 0.1; done
  "$share" --devices

  echo
  echo "== quelt-share hands over a file, a link and a text to the Pixel"
  echo "\$ quelt-share list.txt --url https://example.com/recipe --title 'A recipe' --text 'See you at 7' --to pixel"
  "$share" "$home/list.txt" --url https://example.com/recipe --title "A recipe" \
    --text "See you at 7" --to pixel

  echo
  echo "== what the companion received"
  for _ in $(seq 50); do grep -q received "$home/companion.log" && break; sleep 0.1; done
  grep received "$home/companion.log"
  find "$home/inbox" -type f | sed "s|$home/||"
}

if [ "$(id -u)" = 0 ] && scripts/link-peers.sh up "$peers" kdeconnect:A kdeconnect:B 2>"$home/peers.err"; then
  link_delivery
else
  why="not run as root"
  [ "$(id -u)" != 0 ] || why=$(tail -n 1 "$home/peers.err" | sed 's/^link-peers: //')
  echo "(no phone link here: $why; the companion delivers into an inbox instead)"
  rm -rf "$peers"
  inbox_delivery
fi

echo
echo "== a text over the companion's limit fails; the companion collects the record"
kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true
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
