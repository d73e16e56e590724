#!/usr/bin/env bash
# Every C and C++ source in the repository is laid out as .clang-format says. Prints the
# files that differ and fails; `scripts/check-format.sh --fix` rewrites them.
set -euo pipefail
cd "$(dirname "$0")/.."

format=$(command -v clang-format-14 || command -v clang-format || true)
[ -n "$format" ] || { echo "format: clang-format is not installed (scripts/deps.sh)" >&2; exit 2; }

mapfile -t sources < <(git ls-files '*.h' '*.cpp' '*.c' '*.cc')
if [ "${1:-}" = "--fix" ]; then
  "$format" -i "${sources[@]}"
  exit 0
fi
differ=()
for f in "${sources[@]}"; do
  if ! "$format" "$f" | cmp -s - "$f"; then differ+=("$f"); fi
done
if [ ${#differ[@]} -gt 0 ]; then
  printf '  %s\n' "${differ[@]}"
  echo "format: ${#differ[@]} of ${#sources[@]} files differ from .clang-format (scripts/check-format.sh --fix)" >&2
  exit 1
fi
echo "format: all ${#sources[@]} files as .clang-format says"
