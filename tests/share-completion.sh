#!/usr/bin/env bash
# The bash completion of quelt-share, against the real program and a device snapshot the
# reference companion writes into a throw-away data folder.
#   share-completion.sh COMPLETION QUELT_SHARE QUELT_COMPANION
set -uo pipefail
completion=$(realpath "$1") share=$(realpath "$2") companion=$(realpath "$3")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_DATA_HOME=$work/data
mkdir -p "$work/bin" "$work/files/pictures" "$XDG_DATA_HOME"
ln -s "$share" "$work/bin/quelt-share"
export PATH=$work/bin:$PATH
"$companion" --once --device pixel:Pixel:android --device "mini:Mac mini:macos" \
  --device pad:iPad:ios >/dev/null || { echo "the companion wrote no snapshot"; exit 1; }
cd "$work/files" || exit 1
touch report.pdf shot.png notes.txt -- -odd.txt

# compopt works only while bash completes a word; here it has nothing to change.
compopt() { :; }
# shellcheck source=/dev/null
source "$completion"
failures=0
[[ $(complete -p quelt-share) == "complete -F _quelt_share quelt-share" ]] ||
  { echo "not registered: $(complete -p quelt-share 2>&1)"; failures=1; }

# expect WANTED WORD...: completing the last word gives exactly WANTED (sorted, one space).
expect() {
  local wanted=$1
  shift
  COMP_WORDS=("$@")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _quelt_share
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | paste -sd ' ')
  if [[ $got != "$wanted" ]]; then
    echo "completing [$*]: wanted [$wanted], got [$got]"
    failures=$((failures + 1))
  fi
}

expect "mini pad pixel" quelt-share --to ""
expect "pad pixel" quelt-share notes.txt --to p
expect "pixel" quelt-share --to = pi
expect "mini pad pixel" quelt-share --to =
expect "--to=pixel" quelt-share --to=pi
expect "--all --appearance" quelt-share --a
expect "--devices" quelt-share --dev
expect "dark light" quelt-share --appearance ""
expect "pictures shot.png" quelt-share --image ""
expect "report.pdf" quelt-share --all re
expect "-odd.txt" quelt-share --all -- -
expect "" quelt-share --text ""
expect "" quelt-share --to x

# Without a snapshot there is no device to offer, and no complaint on the terminal.
rm -rf "$XDG_DATA_HOME"
errors=$( { expect "" quelt-share --to ""; } 2>&1 >/dev/null)
[[ -z $errors ]] || { echo "wrote to the terminal: $errors"; failures=$((failures + 1)); }

exit $((failures > 0))
