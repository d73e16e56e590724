#!/usr/bin/env bash
# Installs every Debian package that the build, the tests, the benchmarks and the demo
# need. Safe to run again: packages already present are left as they are.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  clang-14 libclang-rt-14-dev llvm-14
  libicu-dev libboost-url1.81-dev nlohmann-json3-dev
  libglib2.0-dev libgtk-4-dev libfontconfig-dev libplist-dev
  libgtest-dev libgmock-dev libbenchmark-dev clang-format-14
  dbus dbus-bin xvfb xauth locales xdotool libgl1-mesa-dri
  libwayland-dev sway wl-clipboard mutter xwayland
  desktop-file-utils lintian python3-gi dpkg-dev dunst xclip
  adwaita-icon-theme fonts-roboto-unhinted fonts-noto-color-emoji
  chromium chromium-driver xfsprogs e2fsprogs help2man
  kdeconnect gnome-shell-extension-gsconnect iproute2
  libsqlite3-dev libsoup-3.0-dev libx11-dev libxkbcommon-dev at-spi2-core gir1.2-atspi-2.0 python3-pyatspi
  xdg-desktop-portal
)

# Node.js runs the side-by-side benchmark peers; any installed Node.js will do.
if ! command -v node >/dev/null 2>&1; then packages+=(nodejs npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi

if [ ${#missing[@]} -eq 0 ]; then
  echo "deps: all ${#packages[@]} packages present"
else
  echo "deps: installing ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A locale with a decimal comma, so tests can show that user-visible numbers do not
# follow the process locale.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "deps: generating the de_DE.UTF-8 locale"
  $sudo sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  $sudo locale-gen >/dev/null
fi
