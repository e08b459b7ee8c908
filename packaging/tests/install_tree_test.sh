#!/usr/bin/env bash
# `cmake --install` of a built tree into a temporary destination: every file of
# the installed layout is there, the desktop entry, metainfo and unit pass
# their validators, the host manifests name the installed host, and nothing
# names the build folder.
# Usage: install_tree_test.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
dest="$(mktemp -d)"
trap 'rm -rf "$dest"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

prefix="$(cache CMAKE_INSTALL_PREFIX)"
libexec="$(cache CMAKE_INSTALL_LIBEXECDIR)"
version="$(cache CMAKE_PROJECT_VERSION)"
DESTDIR="$dest" cmake --install "$build" --strip >/dev/null
root="$dest$prefix"

id=com.kelo.sorvane
expected=(
  "$root/bin/sorvane"
  "$root/$libexec/sorvane/sorvane-helper"
  "$root/$libexec/sorvane/sorvane-helper-setup"
  "$root/$libexec/sorvane/sorvane-browser-host"
  "$root/share/applications/$id.desktop"
  "$root/share/metainfo/$id.metainfo.xml"
  "$root/share/icons/hicolor/scalable/apps/$id.svg"
  "$root/share/icons/hicolor/scalable/status/$id-tray.svg"
  "$root/lib/systemd/system/sorvane-helper.service"
  "$root/share/polkit-1/actions/$id.policy"
  "$dest/etc/logrotate.d/sorvane-helper"
  "$root/share/sorvane/browser-extension/chromium/manifest.json"
  "$root/share/sorvane/browser-extension/firefox/manifest.json"
  "$root/share/sorvane/browser-extension/sorvane-firefox.xpi"
  "$root/share/sorvane/browser-extension/sorvane-chromium.crx"
  "$root/share/sorvane/browser-extension/chromium-update.xml"
  "$dest/usr/lib/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/sorvane@kelo.com.xpi"
  "$root/share/doc/sorvane/copyright"
  "$root/share/man/man1/sorvane.1.gz"
  "$dest/etc/chromium/native-messaging-hosts/$id.json"
  "$root/share/sorvane/native-messaging-hosts/chrome/$id.json"
  "$dest/usr/lib/mozilla/native-messaging-hosts/$id.json"
)
if [ "$(cache SORVANE_INSTALL_ETC_OPT)" != OFF ]; then
  expected+=("$dest/etc/opt/chrome/native-messaging-hosts/$id.json" "$dest/etc/opt/edge/native-messaging-hosts/$id.json")
fi
for size in 16 22 24 32 48 64 128 256 512; do
  expected+=("$root/share/icons/hicolor/${size}x${size}/apps/$id.png")
done
for file in "${expected[@]}"; do [ -s "$file" ] || fail "missing: ${file#"$dest"}"; done
for program in bin/sorvane "$libexec"/sorvane/sorvane-helper "$libexec"/sorvane/sorvane-helper-setup \
  "$libexec"/sorvane/sorvane-browser-host; do
  [ -x "$root/$program" ] || fail "not executable: $program"
done

# Each PNG is the size its folder says.
for size in 16 22 24 32 48 64 128 256 512; do
  got="$(python3 -c 'import struct,sys; d=open(sys.argv[1],"rb").read(24); assert d[:8]==b"\x89PNG\r\n\x1a\n"; print("%dx%d" % struct.unpack(">II", d[16:24]))' \
    "$root/share/icons/hicolor/${size}x${size}/apps/$id.png")"
  [ "$got" = "${size}x${size}" ] || fail "icon ${size}x${size} is $got"
done

desktop-file-validate "$root/share/applications/$id.desktop" || fail "desktop-file-validate"
appstreamcli validate --no-net "$root/share/metainfo/$id.metainfo.xml" >/dev/null \
  || { appstreamcli validate --no-net "$root/share/metainfo/$id.metainfo.xml"; fail "appstreamcli validate"; }
grep -q "<release version=\"$version\"" "$root/share/metainfo/$id.metainfo.xml" || fail "metainfo release is not $version"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$root/share/metainfo/$id.metainfo.xml" \
  || fail "metainfo launchable"

# The unit starts the installed helper; verified against the destination root.
grep -qx "ExecStart=$prefix/$libexec/sorvane/sorvane-helper run" "$root/lib/systemd/system/sorvane-helper.service" \
  || fail "unit's ExecStart does not name the installed helper"
grep -q "$prefix/$libexec/sorvane/sorvane-helper-setup<" "$root/share/polkit-1/actions/$id.policy" \
  || fail "polkit action does not name the installed setup program"
# systemd-analyze checks that ExecStart names an executable, so a copy of the
# unit names the helper where it lies in the destination.
if command -v systemd-analyze >/dev/null 2>&1; then
  mkdir "$dest/verify"
  sed "s#^ExecStart=$prefix/#ExecStart=$root/#" "$root/lib/systemd/system/sorvane-helper.service" \
    >"$dest/verify/sorvane-helper.service"
  # It also runs man for the pages in Documentation=: those of the tree.
  out="$(MANPATH="$root/share/man" systemd-analyze verify "$dest/verify/sorvane-helper.service" 2>&1)" \
    || { echo "$out"; fail "systemd-analyze verify"; }
  if [ -n "$out" ]; then echo "$out"; fail "systemd-analyze verify has remarks"; fi
fi

# Every page the unit's Documentation= names is installed.
unit="$root/lib/systemd/system/sorvane-helper.service"
pages="$(sed -n 's/^Documentation=//p' "$unit")"
[ -n "$pages" ] || fail "the unit names no documentation"
for page in $pages; do
  [[ "$page" =~ ^man:([a-z0-9._-]+)\(([1-8])\)$ ]] || fail "the unit's Documentation= names $page, not a manual page"
  [ -f "$root/share/man/man${BASH_REMATCH[2]}/${BASH_REMATCH[1]}.${BASH_REMATCH[2]}.gz" ] \
    || fail "the unit's Documentation= names $page, which is not installed"
done

# logrotate rotates a file of the folder systemd makes writable for the
# helper (the unit's LogsDirectory=); that the helper writes that very file
# is seen in a real system (system_test.sh).
logs_dir="$(sed -n 's/^LogsDirectory=//p' "$unit")"
[ -n "$logs_dir" ] || fail "the unit has no LogsDirectory="
rotated="$(awk '/^\/.* \{$/ {print $1}' "$dest/etc/logrotate.d/sorvane-helper")"
case "$rotated" in
  "/var/log/$logs_dir/"*) ;;
  *) fail "the logrotate rule rotates '$rotated', not a file of /var/log/$logs_dir" ;;
esac
grep -q 'systemctl kill --kill-whom=main --signal=HUP sorvane-helper.service' "$dest/etc/logrotate.d/sorvane-helper" \
  || fail "the logrotate rule does not tell the helper to reopen its log"

# The host manifests name the installed host.
for manifest in "$dest/etc/chromium/native-messaging-hosts/$id.json" "$root/share/sorvane/native-messaging-hosts/chrome/$id.json" \
  "$dest/usr/lib/mozilla/native-messaging-hosts/$id.json"; do
  python3 - "$manifest" "$prefix/$libexec/sorvane/sorvane-browser-host" <<'PY' || fail "manifest ${manifest#"$dest"}"
import json, sys
m = json.load(open(sys.argv[1]))
assert m["name"] == "com.kelo.sorvane", m
assert m["path"] == sys.argv[2], m["path"]
assert m.get("allowed_origins") or m.get("allowed_extensions"), m
PY
done

# Nothing in the installed tree names the build folder.
if found="$(grep -rlF "$build/" "$dest")"; then
  echo "$found"; fail "the installed tree names the build folder $build"
fi
echo "install tree ok: ${#expected[@]} files under $prefix"
