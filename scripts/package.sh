#!/usr/bin/env bash
# Builds the Debian package into build/package/ (quelt_VERSION_ARCH.deb) with CPack, from
# an optimised build of its own in build/package-build, installed under /usr. The browser
# extensions allowed to start the native host come from QUELT_EXTENSION_IDS in the
# environment (comma-separated; none: no system-wide manifests). More -D settings may
# follow. Prints the package's path; the build's own output goes to standard error.
#   QUELT_EXTENSION_IDS=abcdefghijklmnopabcdefghijklmnop scripts/package.sh
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/package-build
{
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
    -DQUELT_TESTS=OFF -DQUELT_BENCH=OFF -DQUELT_EXTENSION_IDS="${QUELT_EXTENSION_IDS:-}" \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "$@"
  # What the package installs, and nothing else of the tree (no fuzz replay programs).
  cmake --build "$build" -j "${QUELT_JOBS:-$(nproc)}" --target quelt quelt-share quelt-companion quelt-panel \
    browser-bridge browser-bridge-system-manifests quelt_package_doc \
    man-quelt man-quelt-share man-quelt-companion man-browser-bridge
  rm -f build/package/quelt_*.deb
  (cd "$build" && cpack -G DEB)
} >&2
ls "$PWD"/build/package/quelt_*.deb
