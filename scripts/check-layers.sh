#!/usr/bin/env bash
# The layers point one way. platform/ knows nothing of quelt: not the library, not the
# programs, not the deployment settings (what it needs is passed in), and only
# platform/gtk/ knows GTK. The library, QueltShared/, knows nothing of GTK or Wayland nor
# of the programs. desktop/ (GTK and Wayland implementations of library interfaces) and
# the programs sit on top. The native host links nothing of the others; it shares the
# command line's words (platform/Usage.h, header only). Prints each include that breaks
# the rule and fails.
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
# check RULE PATTERN FILES...: no file may include a header matching PATTERN, save the
# headers named in EXCEPT (a pattern too, empty for none).
EXCEPT=
check() {
  local rule=$1 pattern=$2
  shift 2
  local hits
  hits=$(grep -nHE "^[[:space:]]*#[[:space:]]*include[[:space:]]*[<\"]($pattern)" "$@" || true)
  if [ -n "$EXCEPT" ]; then
    hits=$(printf '%s\n' "$hits" | grep -vE "include[[:space:]]*[<\"]($EXCEPT)[>\"]" || true)
  fi
  if [ -n "$hits" ]; then
    printf '%s\n' "$hits" | sed "s|\$|   <- $rule|"
    status=1
  fi
}
sources() { find "$@" -type f \( -name '*.h' -o -name '*.cpp' -o -name '*.c' \); }

mapfile -t platform < <(sources platform)
mapfile -t platformBase < <(sources platform -maxdepth 1)
mapfile -t library < <(sources QueltShared)
mapfile -t bridge < <(sources browser-bridge)

check "platform/ knows nothing above it" \
  'QueltShared/|QueltShare/|desktop/|tools/|browser-bridge/|quelt/Settings\.h' "${platform[@]}"
check "only platform/gtk/ knows GTK" 'gtk/|gdk/|platform/gtk/|wayland-' "${platformBase[@]}"
check "the library knows nothing of GTK, Wayland or the programs" \
  'gtk/|gdk/|wayland-|platform/gtk/|desktop/|QueltShare/|tools/|browser-bridge/' "${library[@]}"
EXCEPT='platform/Usage\.h' check \
  "the native host links only its own code and the command line's words" \
  'QueltShared/|QueltShare/|desktop/|platform/|tools/' "${bridge[@]}"

if [ "$status" -ne 0 ]; then
  echo "layers: includes above break the rule (see scripts/check-layers.sh)" >&2
else
  echo "layers: every include points down"
fi
exit "$status"
