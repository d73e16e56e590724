#!/usr/bin/env bash
# The hand-off at work, in a throw-away container on a private session bus: the companion
# side writes its device snapshot, a request is checked, a failure is recorded and taken
# back, and the outbox signal is seen on the bus.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh >/dev/null
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target quelt >/dev/null

if [ -z "${QUELT_DEMO_ON_BUS:-}" ]; then
  exec env QUELT_DEMO_ON_BUS=1 dbus-run-session -- "$0" "$@"
fi

quelt=build/default/quelt
home=$(mktemp -d)
trap 'kill "${monitor:-0}" 2>/dev/null || true; rm -rf "$home"' EXIT
export XDG_DATA_HOME="$home"

ask() {
  printf '> %s\n' "$1"
  printf '%s\n' "$1" | "$quelt" eval | sed 's/^/< /'
}

devices=$(printf '%s\n' '{"fn":"Handoff.devicesFile","args":["production"]}' | "$quelt" eval |
  sed -e 's/^{"ok":"file:\/\///' -e 's/"}$//')
echo "== the companion writes its device snapshot to $devices"
ask '{"fn":"DeviceSnapshot.write","args":[{"v":1,"active":true,"devices":[{"id":"p1","name":"Pixel","platform":"android"},{"id":"m1","name":"Mac mini","platform":"macos"}],"lastTarget":"p1","fileLimitBytes":50000000,"appearance":"dark"},"'"$devices"'"]}'
ask '{"fn":"DeviceSnapshot.read","args":["'"$devices"'"]}'
ask '{"fn":"Handoff.fileLimit","args":[{"v":1,"active":true,"devices":[],"fileLimitBytes":50000000}]}'
ask '{"fn":"Handoff.size","args":[2500000]}'

echo "== a request is checked before the companion acts on it"
ask '{"fn":"OutboxRequest.validated","args":[{"v":1,"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","createdAt":1700000000000,"recipient":"p1","items":[{"link":{"url":"https://example.com/","title":"Example"}},{"file":{"file":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F-1","name":"photo.png"}}]}]}'
ask '{"fn":"OutboxRequest.validated","args":[{"v":1,"id":"../escape","createdAt":0,"items":[{"text":{"_0":"hi"}}]}]}'

failures="$(dirname "$devices")/failures"
echo "== a failed share leaves a record in $failures; the companion takes it"
ask '{"fn":"ShareFailure.record","args":["'"$failures"'",1700000000000,"FILE_TOO_LARGE",null,"QueltShare/ShareViewController",212,"send(to:)"]}'
ls -l "$failures"
ask '{"fn":"ShareFailure.take","args":["'"$failures"'"]}'

echo "== the outbox signal on the session bus"
dbus-monitor --session "type='signal',interface='org.quelt.Notify'" >"$home/monitor.log" 2>&1 &
monitor=$!
sleep 0.5
ask '{"fn":"Handoff.post","args":["production"]}'
sleep 0.5
grep -A1 'member=Posted' "$home/monitor.log" || { echo "no signal seen"; exit 1; }
