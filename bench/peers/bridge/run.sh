#!/bin/sh
# Round trips of browser-bridge beside a Node.js host and /bin/true.
#   bench/peers/bridge/run.sh [path/to/browser-bridge] [round trips] [--also LABEL=PATH]...
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
bridge=${1:-$root/build/default/browser-bridge/browser-bridge}
runs=${2:-300}
[ $# -ge 2 ] && shift 2 || shift $#
if [ ! -d "$here/node_modules/chrome-native-messaging" ]; then
  (cd "$here" && npm install --no-audit --no-fund --silent)
fi
exec python3 "$here/roundtrip.py" --bridge "$bridge" --runs "$runs" "$@"
