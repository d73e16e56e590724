#!/usr/bin/env bash
# Builds the Debian package (with a Chromium and a Firefox extension allowed, so the
# system-wide browser manifests are in it), checks it with lintian, unpacks it into a
# throw-away root with dpkg -x and runs the installed programs from there: their --version,
# manual pages and bash completion, the fonts of the bundle, the browser manifests, a headless send from the installed
# quelt-share to the installed companion, and the sheet drawn on a private display.
set -euo pipefail
cd "$(dirname "$0")/.."

chromium_id=abcdefghijklmnopabcdefghijklmnop
firefox_id=bridge@quelt.example
deb=$(QUELT_EXTENSION_IDS="$chromium_id,$firefox_id" scripts/package.sh | tail -n 1)
echo "== package: $deb"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "check-package: $*" >&2
  exit 1
}

echo "== lintian"
lintian --fail-on error "$deb"

echo "== control fields"
control=$(dpkg-deb -f "$deb")
echo "$control" | grep -E '^(Package|Version|Depends|Recommends|Section|Homepage|Installed-Size):'
depends=$(dpkg-deb -f "$deb" Depends)
for needed in fonts-roboto-unhinted libgtk-4-1 libglib2.0-0 libicu72 libplist3 libfontconfig1; do
  echo "$depends" | grep -qE "(^|, )$needed( |,|$)" || fail "Depends lacks $needed: $depends"
done
if echo "$depends" | grep -qE -- '-dev( |,|$)|(^|, )(cmake|g\+\+|gcc)( |,|$)'; then
  fail "Depends names a build package: $depends"
fi
[ "$(dpkg-deb -f "$deb" Recommends)" = \
  "kdeconnect | gnome-shell-extension-gsconnect, python3-nautilus, fonts-noto-color-emoji" ] ||
  fail "Recommends: $(dpkg-deb -f "$deb" Recommends)"

root="$work/root"
dpkg -x "$deb" "$root"
control_dir="$work/control"
dpkg-deb -e "$deb" "$control_dir"

echo "== installed files"
for path in usr/bin/quelt usr/bin/quelt-share usr/bin/browser-bridge usr/bin/quelt-companion \
  usr/lib/quelt/Quelt.app/Contents/PlugIns/QueltShare.appex/Contents/Info.plist \
  usr/share/applications/quelt-share.desktop usr/share/applications/org.quelt.Quelt.desktop \
  usr/share/dbus-1/services/org.quelt.Quelt.service usr/lib/quelt/modules/quelt-x11-clipboard.so \
  usr/lib/quelt/quelt-panel \
  usr/share/nautilus-python/extensions/quelt-share.py \
  usr/share/kio/servicemenus/quelt-share.desktop usr/share/Thunar/sendto/quelt-share.desktop \
  usr/share/nemo/actions/quelt-share.nemo_action \
  usr/share/doc/quelt/copyright usr/share/doc/quelt/changelog.gz; do
  [ -e "$root/$path" ] || fail "/$path is missing"
done
fonts="$root/usr/lib/quelt/Quelt.app/Contents/Resources/quelt-macos_Quelt.bundle/Fonts"
for face in Roboto-Regular.ttf Roboto-Medium.ttf; do
  [ -L "$fonts/$face" ] || fail "$face is not a link"
  target=$(readlink "$fonts/$face")
  # Relative, so that it resolves inside the unpacked root as on the installed system.
  inside=$(realpath -m "$fonts/$target")
  case "$inside" in
    "$root"/usr/share/fonts/*) echo "$face -> $target" ;;
    *) fail "$face links to $target, outside /usr/share/fonts" ;;
  esac
  [ -s "${inside#"$root"}" ] || fail "${inside#"$root"} (fonts-roboto-unhinted) is not on this system"
done
# The fonts package as installed beside ours, for the programs run from the root.
[ ! -e "$root/usr/share/fonts" ] || fail "the package holds /usr/share/fonts"
ln -s /usr/share/fonts "$root/usr/share/fonts"

echo "== the companion on the session bus"
# Opening quelt://outbox calls the running companion through its bus name, or the bus
# starts the installed one.
grep -qx 'DBusActivatable=true' "$root/usr/share/applications/org.quelt.Quelt.desktop" ||
  fail "the companion's entry is not D-Bus activatable"
# It runs from login, so the sheet lists the devices the first time it opens.
grep -qx 'Exec=/usr/bin/quelt-companion' "$root/etc/xdg/autostart/org.quelt.Quelt.desktop" ||
  fail "the companion does not start at login"
grep -qx 'Exec=/usr/lib/quelt/org.quelt.Quelt --gapplication-service' \
  "$root/usr/share/dbus-1/services/org.quelt.Quelt.service" ||
  fail "the service file does not start the installed companion"
grep -qx 'Name=org.quelt.Quelt' "$root/usr/share/dbus-1/services/org.quelt.Quelt.service" ||
  fail "the service file names another bus name"

echo "== browser manifests"
name=org.quelt.quelt.bridge.json
for manifest in etc/chromium/native-messaging-hosts/$name etc/opt/chrome/native-messaging-hosts/$name \
  usr/lib/mozilla/native-messaging-hosts/$name; do
  [ -f "$root/$manifest" ] || fail "/$manifest is missing"
  grep -q '"path": "/usr/bin/browser-bridge"' "$root/$manifest" || fail "/$manifest: wrong path"
done
grep -q "chrome-extension://$chromium_id/" "$root/etc/chromium/native-messaging-hosts/$name" ||
  fail "the Chromium manifest does not allow $chromium_id"
grep -q "\"$firefox_id\"" "$root/usr/lib/mozilla/native-messaging-hosts/$name" ||
  fail "the Firefox manifest does not allow $firefox_id"
# The files below /etc are the package's configuration files: the browser manifests and
# the companion's autostart entry.
diff <(printf '/etc/chromium/native-messaging-hosts/%s\n/etc/opt/chrome/native-messaging-hosts/%s\n/etc/xdg/autostart/org.quelt.Quelt.desktop\n' \
  "$name" "$name" | sort) <(sort "$control_dir/conffiles") || fail "conffiles differ"

echo "== the installed programs"
version=$(dpkg-deb -f "$deb" Version)
for program in quelt quelt-share quelt-companion browser-bridge; do
  answer=$("$root/usr/bin/$program" --version) || fail "$program --version failed"
  [ "$answer" = "$program $version" ] || fail "$program --version says '$answer', not '$program $version'"
  echo "$answer"
  [ -s "$root/usr/share/man/man1/$program.1.gz" ] || fail "no manual page for $program"
done
[ -s "$root/usr/share/bash-completion/completions/quelt-share" ] || fail "no bash completion"
# The panel lives beside the companion, which starts it; it is not on the path.
answer=$("$root/usr/lib/quelt/quelt-panel" --version) || fail "quelt-panel --version failed"
[ "$answer" = "quelt-panel $version" ] || fail "quelt-panel --version says '$answer'"
echo "$answer"

echo "== a headless send from the installed quelt-share to the installed companion"
export XDG_DATA_HOME="$work/data"
printf 'sent from the package\n' >"$work/shared file.txt"
dbus-run-session -- bash -c '
  set -euo pipefail
  root=$1 work=$2
  "$root/usr/bin/quelt-companion" --device pixel:Pixel:android --inbox "$work/inbox" --once >/dev/null
  "$root/usr/bin/quelt-share" --to pixel "$work/shared file.txt"
  "$root/usr/bin/quelt-companion" --device pixel:Pixel:android --inbox "$work/inbox" --once \
    >"$work/companion.log"
' _ "$root" "$work"
grep '"received"' "$work/companion.log" | grep -q '"name":"shared file.txt"' ||
  fail "the companion did not receive the file: $(cat "$work/companion.log")"
received=$(grep -rl --include='*-0' 'sent from the package' "$work/inbox" || true)
[ -n "$received" ] || fail "the payload did not arrive"
echo "received: ${received#"$work"/}"

echo "== what the installed companion loads for a pass without a display"
# GTK is in the clipboard module only, loaded when a code is copied to an X11 clipboard.
loaded=$(env -u DISPLAY -u WAYLAND_DISPLAY LD_DEBUG=files XDG_DATA_HOME="$work/data" \
  "$root/usr/bin/quelt-companion" --once --inbox "$work/inbox" 2>&1 >/dev/null)
echo "$loaded" | grep -q 'file=libgio-2.0' || fail "the loader did not list what it loaded"
if echo "$loaded" | grep -q 'file=libgtk-4'; then
  fail "the companion loaded GTK for --once"
fi
echo "libraries loaded: $(echo "$loaded" | grep -c 'file=.*needed by'), none of them GTK"

echo "== the sheet drawn by the installed quelt-share"
# It registers the fonts through the bundle's links, and draws what the build tree's
# quelt-share (whose fonts are copies) draws.
FC_DEBUG=128 xvfb-run -a "$root/usr/bin/quelt-share" "$work/shared file.txt" \
  --render "$work/sheet.png" >"$work/fonts.log" 2>&1
for face in Roboto-Regular.ttf Roboto-Medium.ttf; do
  grep -q "Scanning file $fonts/$face" "$work/fonts.log" || fail "$face was not registered"
done
built=build/default/Quelt.app/Contents/PlugIns/QueltShare.appex/Contents/MacOS/quelt-share
if [ -x "$built" ]; then
  xvfb-run -a "$built" "$work/shared file.txt" --render "$work/sheet-built.png" 2>/dev/null
  cmp -s "$work/sheet.png" "$work/sheet-built.png" ||
    fail "the installed sheet differs from the build tree's"
  echo "the same picture as build/default's quelt-share"
else
  [ -s "$work/sheet.png" ] || fail "no picture of the sheet"
fi
echo "check-package: the package passed every check"
