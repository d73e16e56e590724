#!/usr/bin/env bash
# Draws the README's pictures of the panel: every page, light and dark, made by
# `quelt-panel --screenshot` over a small store of what a phone sent, on a private display.
#
#   scripts/panel-screenshots.sh [BUILD_DIR] [OUT_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build/default}")
out=$(realpath -m "${2:-docs}")
for p in "$build/quelt-panel" "$build/bench/panel_store"; do
  [ -x "$p" ] || { echo "build $p first" >&2; exit 2; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
data="$work/data/org.quelt.Quelt"
mkdir -p "$data" "$work/config" "$out"
printf '%s' '{"v":1,"links":["kdeconnect"],"self":{"id":"desk","name":"Desk"},"devices":[{"id":"p1","name":"Pixel 8","type":"phone","paired":true,"reachable":true,"canShare":true,"link":"kdeconnect"},{"id":"t1","name":"Tab S9","type":"tablet","paired":true,"reachable":false,"canShare":true,"link":"kdeconnect"}]}' >"$data/links.json"
"$build/bench/panel_store" fill "$data/received.sqlite3" 0
now=$(($(date +%s) * 1000))
/usr/bin/python3 - "$data/received.sqlite3" "$now" <<'PY'
import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
now = int(sys.argv[2])
rows = [
    ("a1", "text", "Pixel 8", "Door code for Saturday is 4471, see https://example.org/party", b"", -1, ""),
    ("a2", "link", "Pixel 8", "https://en.wikipedia.org/wiki/Bicycle", b"", -1, ""),
    ("a3", "file", "Tab S9", "Boarding pass.pdf", b"/home/me/Downloads/Boarding pass.pdf", 184233, "application/pdf"),
    ("a4", "text", "Pixel 8", "Milk, eggs, the good bread", b"", -1, ""),
]
for i, (id_, kind, sender, body, path, size, ctype) in enumerate(rows):
    db.execute("INSERT INTO items(id, kind, sender, sender_name, recipient, body, path, size, "
               "content_type, truncated, received_at, bytes) VALUES (?,?,?,?,?,?,?,?,?,0,?,?)",
               (id_, kind, "p1" if sender == "Pixel 8" else "t1", sender, "desk", body, path,
                size, ctype, now - (len(rows) - i) * 600000, len(body)))
for i, (app, title, body) in enumerate([("Bank", "Card payment", "12.40 EUR at Bakery"),
                                        ("Messages", "Sam", "On my way")]):
    db.execute("INSERT INTO notices(id, app, title, body, posted_at) VALUES (?,?,?,?,?)",
               (f"mirror:kdeconnect:p1/{i}", app, title, body, now - (2 - i) * 300000))
db.commit()
PY
XDG_DATA_HOME="$work/data" XDG_CONFIG_HOME="$work/config" HOME="$work" \
  xvfb-run -a -s "-screen 0 1280x900x24" dbus-run-session -- \
  "$build/quelt-panel" --screenshot "$out/panel" 2>/dev/null
ls "$out"/panel/*.png
