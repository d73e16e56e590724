#!/usr/bin/env bash
# The layers point one way. platform/ knows nothing of quelt: not the library, not the
# programs, not the deployment settings (what it needs is passed in), and only
# platform/gtk/ knows GTK. The library, QueltShared/, knows nothing of GTK or Wayland nor
# of the programs. desktop/ (GTK and Wayland implementations of library interfaces) and
# the programs sit on top. The native host links nothing of the others; it shares the
# command line's words (platform/Usage.h, header only). Prints each include that breaks
# the rule and fails.
#
# Inside the library the families (its folders) form a tree: each family may include only
# the families below it in the table FAMILIES. Programs do not include one another's
# sources; what they share lives below them (desktop/, the library, platform/).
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

# The library's families, each with the families it sits on directly; it may include
# these and whatever they sit on, and nothing else. Every folder of QueltShared/ is a
# family listed here, and the table itself must have no cycle.
FAMILIES='
base
preferences  base
look         preferences
handoff      look
codes        base
links        base
notices      base
devices      base
items        base
setup        base
'
declare -A sitsOn=()
while read -r family rest; do
  [ -n "$family" ] && sitsOn[$family]=$rest
done <<<"$FAMILIES"

# below FAMILY PATH: the families FAMILY may include (itself excluded), one per line;
# PATH is the chain that led here, for naming a cycle of the table.
below() {
  local family=$1 path=$2 next
  for next in ${sitsOn[$family]}; do
    if [ -z "${sitsOn[$next]+set}" ]; then
      echo "scripts/check-layers.sh: family $family sits on $next, which is not in the table" >&2
      return 1
    fi
    case " $path " in
      *" $next "*)
        echo "scripts/check-layers.sh: the families form a cycle: ${path// / -> } -> $next" >&2
        return 1
        ;;
    esac
    echo "$next"
    below "$next" "$path $next" || return 1
  done
}

familyRule="the library's families form a tree (FAMILIES in scripts/check-layers.sh)"
for family in "${!sitsOn[@]}"; do
  if ! allowed=$(below "$family" "$family" | sort -u); then
    status=1
    continue
  fi
  [ -d "QueltShared/$family" ] || continue
  mapfile -t members < <(sources "QueltShared/$family")
  [ "${#members[@]}" -gt 0 ] || continue
  pattern="QueltShared/(${family}$(printf '|%s' $allowed))/"
  hits=$(grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]QueltShared/' "${members[@]}" |
    grep -vE "include[[:space:]]*[<\"]($pattern)" || true)
  if [ -n "$hits" ]; then
    printf '%s\n' "$hits" |
      sed "s|\$|   <- $familyRule: $family may include only ${family}$(printf ', %s' $allowed)|"
    status=1
  fi
done
for folder in QueltShared/*/; do
  folder=${folder%/}
  if [ -z "${sitsOn[${folder#QueltShared/}]+set}" ]; then
    echo "$folder   <- $familyRule: a folder of the library not in the table"
    status=1
  fi
done
for loose in $(find QueltShared -maxdepth 1 -type f \( -name '*.h' -o -name '*.cpp' \)); do
  echo "$loose   <- $familyRule: every source of the library belongs to a family"
  status=1
done

# Programs: none includes another's sources; desktop/ sits below them all.
programs=(QueltShare tools/quelt tools/companion browser-bridge)
for program in "${programs[@]}"; do
  others=()
  for other in "${programs[@]}"; do
    [ "$other" = "$program" ] || others+=("${other//./\\.}/")
  done
  mapfile -t members < <(sources "$program")
  check "no program includes another program's sources" \
    "$(IFS='|'; echo "${others[*]}")" "${members[@]}"
done
mapfile -t shared < <(sources desktop)
check "desktop/ sits below the programs" \
  'QueltShare/|tools/|browser-bridge/' "${shared[@]}"

if [ "$status" -ne 0 ]; then
  echo "layers: includes above break the rule (see scripts/check-layers.sh)" >&2
else
  echo "layers: every include points down"
fi
exit "$status"
