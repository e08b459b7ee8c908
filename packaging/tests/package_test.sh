#!/usr/bin/env bash
# Takes the Debian package DEB (the test command passes the one CPack made
# from the tested build; without it, scripts/package.sh builds one), checks its contents,
# dependencies and lintian's verdict, then installs, runs and removes it in a
# private mount namespace: /usr, /etc, /var and /opt are overlays whose
# changes live in a tmpfs, and /run is a tmpfs, so dpkg and the maintainer
# scripts change nothing of this machine; and in a private network namespace,
# since removing the helper runs the real helper, which takes its firewall
# table away. Twice: once where systemd does not run (the scripts stay
# quiet), once with stand-ins for systemctl and deb-systemd-invoke that
# record what the scripts ask of systemd; the second time the package is
# also upgraded over what an earlier version's setup program left, and
# removed while its setup program fails.
set -euo pipefail
source_dir="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
fail() { echo "FAIL: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "needs root (for the private mount namespace)"

# Usage: package_test.sh [DEB]
if [ "${1:-}" != "--inside" ]; then
  if [ $# -ge 1 ]; then
    [ -f "$1" ] || fail "no package $1"
    deb="$(realpath "$1")"
  else
    deb="$(bash "$source_dir/scripts/package.sh" | tail -n 1)"
  fi
  echo "== package: $deb"

  # Contents and dependencies.
  contents="$(dpkg-deb -c "$deb" | awk '{print $6}' | sed 's#^\./#/#')"
  for path in /usr/bin/sorvane /usr/libexec/sorvane/sorvane-helper /usr/libexec/sorvane/sorvane-helper-setup \
    /usr/libexec/sorvane/sorvane-browser-host /usr/share/applications/com.kelo.sorvane.desktop \
    /usr/share/metainfo/com.kelo.sorvane.metainfo.xml /usr/share/icons/hicolor/scalable/apps/com.kelo.sorvane.svg \
    /usr/share/icons/hicolor/48x48/apps/com.kelo.sorvane.png /usr/share/icons/hicolor/scalable/status/com.kelo.sorvane-tray.svg \
    /usr/lib/systemd/system/sorvane-helper.service /usr/share/polkit-1/actions/com.kelo.sorvane.policy \
    /etc/logrotate.d/sorvane-helper /etc/chromium/native-messaging-hosts/com.kelo.sorvane.json /usr/share/sorvane/native-messaging-hosts/chrome/com.kelo.sorvane.json /usr/share/man/man1/sorvane.1.gz \
    /usr/lib/mozilla/native-messaging-hosts/com.kelo.sorvane.json /usr/share/sorvane/browser-extension/chromium/manifest.json \
    /usr/share/doc/sorvane/copyright /usr/share/doc/sorvane/changelog.gz \
    /usr/share/sorvane/browser-extension/sorvane-chromium.crx /usr/share/sorvane/browser-extension/chromium-update.xml \
    "/usr/lib/mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}/sorvane@kelo.com.xpi"; do
    grep -qx "$path" <<<"$contents" || fail "the package lacks $path"
  done
  # The CRX's signing key stays in the source tree.
  if grep -E '\.pem$' <<<"$contents"; then fail "the package holds a key"; fi
  # Chromium's update manifest names the CRX where the package puts it, under the extension's one id.
  update_xml="$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/sorvane/browser-extension/chromium-update.xml)"
  grep -q "appid=\"$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["extension"]["chromium_id"])' \
    "$source_dir/contract/contract.json")\"" <<<"$update_xml" || fail "the update manifest names another id: $update_xml"
  grep -q 'codebase="file:///usr/share/sorvane/browser-extension/sorvane-chromium.crx"' <<<"$update_xml" \
    || fail "the update manifest does not name the installed CRX: $update_xml"
  if grep -E '^/usr/local|^/etc/opt|/build|automation|_test|tests?/' <<<"$contents"; then fail "the package holds files it should not"; fi
  depends="$(dpkg-deb -f "$deb" Depends)"
  echo "Depends: $depends"
  for lib in libgtk-3-0 libwebkit2gtk-4.1-0 libayatana-appindicator3-1 libidn2-0 libstdc++6 libc6 init-system-helpers; do
    grep -q "\b$lib\b" <<<"$depends" || fail "Depends lacks $lib"
  done
  for script in postinst prerm postrm conffiles; do
    dpkg-deb -I "$deb" "$script" >/dev/null || fail "the package has no $script"
  done
  dpkg-deb -I "$deb" conffiles | grep -qx /etc/logrotate.d/sorvane-helper || fail "the logrotate rule is not a conffile"

  if command -v lintian >/dev/null 2>&1; then
    lint="$(lintian --tag-display-limit 0 "$deb" 2>&1 || true)"
    echo "$lint"
    if grep -q '^E:' <<<"$lint"; then fail "lintian reports errors"; fi
  fi

  before_dpkg="$(dpkg -l | grep -c sorvane || true)"
  hosts_before="$(sha256sum /etc/hosts)"
  for mode in no-systemd systemd; do
    echo "== install, run, remove ($mode)"
    scratch="$(mktemp -d)"
    status=0
    unshare -m -n --propagation private bash "${BASH_SOURCE[0]}" --inside "$deb" "$mode" "$scratch" || status=$?
    rmdir "$scratch"
    [ "$status" = 0 ] || exit "$status"
  done
  # The machine itself is as it was.
  [ "$(dpkg -l | grep -c sorvane || true)" = "$before_dpkg" ] || fail "dpkg's database on this machine changed"
  [ "$(sha256sum /etc/hosts)" = "$hosts_before" ] || fail "/etc/hosts of this machine changed"
  for path in /usr/bin/sorvane /usr/libexec/sorvane /usr/share/sorvane /etc/sorvane-helper /var/lib/sorvane-helper \
    /usr/lib/systemd/system/sorvane-helper.service /etc/chromium/native-messaging-hosts/com.kelo.sorvane.json \
    /etc/opt/chrome/native-messaging-hosts/com.kelo.sorvane.json /etc/opt/edge/native-messaging-hosts/com.kelo.sorvane.json; do
    [ ! -e "$path" ] || fail "$path appeared on this machine"
  done
  echo "package ok"
  exit 0
fi

# --- Inside the private mount and network namespaces.
deb="$2"; mode="$3"; scratch="$4"
ip link set lo up 2>/dev/null || true
mount -t tmpfs tmpfs "$scratch"
program=""; xvfb=""
stop() {
  # The program and its session bus are one process group (setsid).
  if [ -n "$program" ]; then kill -- "-$program" 2>/dev/null || true; wait "$program" 2>/dev/null || true; fi
  if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; wait "$xvfb" 2>/dev/null || true; fi
  program=""; xvfb=""
}
trap stop EXIT
for dir in usr etc var opt; do
  mkdir -p "$scratch/$dir/upper" "$scratch/$dir/work"
  mount -t overlay overlay -o "lowerdir=/$dir,upperdir=$scratch/$dir/upper,workdir=$scratch/$dir/work" "/$dir"
done
mount -t tmpfs tmpfs /run
mkdir -p /run/lock

calls="$scratch/systemd-calls"
: >"$calls"
if [ "$mode" = systemd ]; then
  mkdir -p /run/systemd/system
  for tool in /usr/bin/systemctl /usr/bin/deb-systemd-invoke; do
    rm -f "$tool"
    printf '#!/bin/sh\necho "%s $*" >>%s\nexit 0\n' "$(basename "$tool")" "$calls" >"$tool"
    chmod 755 "$tool"
  done
fi

hosts_before="$(cat /etc/hosts)"
# The folders the package brings that are not here yet must go with it.
dpkg-deb -c "$deb" | awk '$6 ~ /\/$/ {print $6}' | sed 's#^\./#/#; s#/$##' | while read -r dir; do
  [ -z "$dir" ] || [ -e "$dir" ] || echo "$dir"
done >"$scratch/new-dirs"
out="$(dpkg -i "$deb" 2>&1)" || { echo "$out"; fail "dpkg -i"; }
dpkg -s sorvane | grep -q '^Status: install ok installed' || fail "not installed"
# Enabled: deb-systemd-helper makes the link itself, or asks systemctl to
# (preset) where there is one.
if ! [ -L /etc/systemd/system/multi-user.target.wants/sorvane-helper.service ] \
  && ! grep -qE '^systemctl .*(preset|enable).* sorvane-helper.service' "$calls"; then
  fail "the helper's service is not enabled"
fi
# Chrome and Edge read host manifests only from their folders in /etc/opt.
for browser in chrome edge; do
  link=/etc/opt/$browser/native-messaging-hosts/com.kelo.sorvane.json
  [ "$(readlink "$link")" = /usr/share/sorvane/native-messaging-hosts/chrome/com.kelo.sorvane.json ] \
    || fail "$link is not a link to the package's host manifest"
  grep -q '"path": *"/usr/libexec/sorvane/sorvane-browser-host"' "$link" || fail "$link does not name the installed host"
  grep -q '"chrome-extension://[a-p]\{32\}/"' "$link" || fail "$link does not allow the extension: $(cat "$link")"
done
if [ "$mode" = systemd ]; then
  grep -qx 'systemctl --system daemon-reload' "$calls" || fail "postinst did not reload systemd: $(cat "$calls")"
  grep -qx 'deb-systemd-invoke start sorvane-helper.service' "$calls" || fail "postinst did not start the helper: $(cat "$calls")"
else
  [ ! -s "$calls" ] || fail "systemd was called where it does not run"
  if grep -vE '^(Selecting|\(Reading|Preparing|Unpacking|Setting up|Processing triggers|Created symlink)' <<<"$out"; then
    fail "dpkg -i said more than dpkg's own lines"
  fi
fi

# The installed program starts under Xvfb and shows the timer view; its tray
# image comes from the icon theme, so nothing is written to the runtime folder.
home="$scratch/home"; mkdir -p "$home" "$scratch/xdg-runtime" "$scratch/fb"; chmod 700 "$scratch/xdg-runtime"
display=":$(( 90 + RANDOM % 100 ))"
Xvfb "$display" -screen 0 1280x900x24 -fbdir "$scratch/fb" -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X${display#:}" ] && break; sleep 0.1; done
env -i PATH=/usr/bin:/bin HOME="$home" DISPLAY="$display" XDG_RUNTIME_DIR="$scratch/xdg-runtime" \
  XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
  setsid dbus-run-session -- /usr/bin/sorvane >"$scratch/sorvane.log" 2>&1 &
program=$!
shown=""
for _ in $(seq 60); do
  sleep 1
  if python3 "$source_dir/packaging/tests/timer_view.py" "$scratch/fb/Xvfb_screen0" "$scratch/screen.png" 2>/dev/null; then
    shown=yes; break
  fi
done
if [ -z "$shown" ]; then
  cat "$scratch/sorvane.log"
  python3 "$source_dir/packaging/tests/timer_view.py" "$scratch/fb/Xvfb_screen0" -v || true
  fail "the installed program did not show the timer view"
fi
stop
[ ! -e "$scratch/xdg-runtime/com.kelo.sorvane/tray-icon.png" ] || fail "the installed program wrote its tray image instead of using the theme's"
[ -n "${SORVANE_PACKAGE_SCREENSHOT:-}" ] && cp "$scratch/screen.png" "$SORVANE_PACKAGE_SCREENSHOT"

# The setup program drives the systemd it finds: /usr/bin/systemctl, where
# /run/systemd/system says that systemd runs. Where it does not run here,
# both are stood in for the length of one command.
with_systemd() {
  if [ "$mode" = systemd ]; then "$@"; return; fi
  local standin="$scratch/systemctl" placeholder="" status=0
  printf '#!/bin/sh\nexit 0\n' >"$standin"; chmod 755 "$standin"
  if [ ! -e /usr/bin/systemctl ]; then : >/usr/bin/systemctl; placeholder=yes; fi
  mkdir -p /run/systemd/system
  mount --bind "$standin" /usr/bin/systemctl
  "$@" || status=$?
  umount /usr/bin/systemctl
  rm -rf /run/systemd
  [ -z "$placeholder" ] || rm -f /usr/bin/systemctl
  return "$status"
}

# The helper in use: a user allowed (the installed setup program in package
# mode, run by root as a maintainer script would), and a block in the hosts file.
with_systemd /usr/libexec/sorvane/sorvane-helper-setup install --user 4242 >/dev/null \
  || fail "sorvane-helper-setup install in package mode"
grep -qx 4242 /etc/sorvane-helper/allowed-users || fail "the user was not allowed"
[ -f /etc/chromium/policies/managed/sorvane.json ] || fail "no browser policy was written"
grep -q '"ExtensionInstallForcelist"' /etc/chromium/policies/managed/sorvane.json \
  || fail "the browser policy does not install the extension: $(cat /etc/chromium/policies/managed/sorvane.json)"
# Edge's folder is there for its host manifest link, so Edge gets its policy too.
[ -f /etc/opt/edge/policies/managed/sorvane.json ] || fail "no policy was written for Edge"
printf '# BEGIN sorvane-helper (managed by Sorvane; do not edit)\n127.0.0.1 example.com\n# END sorvane-helper\n' >>/etc/hosts

: >"$calls"
out="$(dpkg -r sorvane 2>&1)" || { echo "$out"; fail "dpkg -r"; }
[ "$(cat /etc/hosts)" = "$hosts_before" ] || fail "the hosts file still holds the helper's section"
for path in /var/lib/sorvane-helper /etc/chromium/policies/managed/sorvane.json \
  /usr/bin/sorvane /usr/libexec/sorvane /usr/share/sorvane /usr/lib/systemd/system/sorvane-helper.service \
  /etc/systemd/system/multi-user.target.wants/sorvane-helper.service /etc/opt/chrome /etc/opt/edge; do
  if [ -e "$path" ] || [ -L "$path" ]; then fail "$path is left after dpkg -r"; fi
done
if [ "$mode" = systemd ]; then
  grep -qx 'systemctl disable --now sorvane-helper.service' "$calls" || fail "the helper was not stopped: $(cat "$calls")"
fi
# Who may use the helper is configuration: kept until purge.
grep -qx 4242 /etc/sorvane-helper/allowed-users || fail "dpkg -r did not keep the allowed users"
dpkg --purge sorvane >/dev/null 2>&1 || fail "dpkg --purge"
for path in /etc/sorvane-helper /var/log/sorvane-helper /etc/logrotate.d/sorvane-helper; do
  [ ! -e "$path" ] || fail "$path is left after purge"
done
dpkg -l sorvane 2>/dev/null | grep -q '^[ir]' && fail "dpkg still knows the package"

# Nothing is left: no file or folder named after the program in what the
# overlays took up, and no folder the package made.
nothing_left() {  # WHEN
  left="$(find "$scratch"/{usr,etc,var,opt}/upper -iname '*sorvane*' 2>/dev/null || true)"
  [ -z "$left" ] || { echo "$left"; fail "left behind $1"; }
  while read -r dir; do
    [ ! -e "$dir" ] || fail "$dir is left $1"
  done <"$scratch/new-dirs"
}
nothing_left "after purge"
echo "$mode: installed, shown, removed and purged without a trace"

[ "$mode" = systemd ] || exit 0
# Removed while its setup program fails: the service still stops and is
# disabled, and purge keeps the record of what is left to undo (and says
# where it is), so that installing and removing the package again finishes
# the job.
record=/var/lib/sorvane-helper/setup-record.json
# Upgraded from an earlier version whose setup program wrote older browser
# policies: the new postinst has its setup program write them again, as root
# and without asking anyone, and allows no one new. The earlier version is
# this package relabelled; what its setup program left is laid out by hand:
# no extension in Chromium's policy, no policy for Chrome or Edge, and the
# allowed users as an admin edited them, readable by all.
dpkg-deb -R "$deb" "$scratch/earlier"
sed -i 's/^Version: .*/Version: 0.0.1/' "$scratch/earlier/DEBIAN/control"
dpkg-deb -b "$scratch/earlier" "$scratch/earlier.deb" >/dev/null
rm -rf "$scratch/earlier"
dpkg -i "$scratch/earlier.deb" >/dev/null 2>&1 || fail "dpkg -i of an earlier version"
/usr/libexec/sorvane/sorvane-helper-setup install --user 4242 >/dev/null || fail "sorvane-helper-setup install, a second time"
[ -f "$record" ] || fail "the install left no record"
allowed="$(printf '# Users allowed to talk to sorvane-helper (edited by hand)\n4343\n')"
printf '%s\n' "$allowed" >/etc/sorvane-helper/allowed-users
chmod 644 /etc/sorvane-helper/allowed-users
earlier_policy='{"DnsOverHttpsMode": "off"}'
echo "$earlier_policy" >/etc/chromium/policies/managed/sorvane.json
rm /etc/opt/chrome/policies/managed/sorvane.json /etc/opt/edge/policies/managed/sorvane.json
: >"$calls"
out="$(dpkg -i "$deb" 2>&1)" || { echo "$out"; fail "dpkg -i, upgrading"; }
grep -q 'Unpacking sorvane .* over (0\.0\.1)' <<<"$out" || { echo "$out"; fail "dpkg -i did not upgrade"; }
for folder in /etc/chromium /etc/opt/chrome /etc/opt/edge; do
  policy=$folder/policies/managed/sorvane.json
  grep -q '"ExtensionInstallForcelist"' "$policy" 2>/dev/null \
    || fail "the upgrade did not write $policy again: $(cat "$policy" 2>&1)"
done
[ "$(cat /etc/sorvane-helper/allowed-users)" = "$allowed" ] \
  || fail "the upgrade changed who is allowed: $(cat /etc/sorvane-helper/allowed-users)"
[ "$(stat -c '%a %u:%g' /etc/sorvane-helper/allowed-users)" = "600 0:0" ] \
  || fail "the allowed users are not root's alone after the upgrade: $(stat -c '%a %u:%g' /etc/sorvane-helper/allowed-users)"
grep -qx 'deb-systemd-invoke restart sorvane-helper.service' "$calls" || fail "the upgrade did not restart the helper: $(cat "$calls")"
if grep -q 'sorvane:' <<<"$out"; then echo "$out"; fail "the upgrade reported a problem"; fi
# A setup program that fails (here: the install lock's folder is not root's
# alone) leaves the earlier files as they are, and the upgrade goes on.
echo "$earlier_policy" >/etc/chromium/policies/managed/sorvane.json
chmod 755 /run/sorvane-helper-setup
out="$(dpkg -i "$deb" 2>&1)" || { echo "$out"; fail "dpkg -i, upgrading with a failing setup program"; }
chmod 700 /run/sorvane-helper-setup
grep -q "sorvane: the blocker helper's files could not be brought up to date" <<<"$out" \
  || { echo "$out"; fail "the upgrade did not say that the setup program failed"; }
dpkg -s sorvane | grep -q '^Status: install ok installed' || fail "not installed after an upgrade whose setup program failed"
[ "$(cat /etc/chromium/policies/managed/sorvane.json)" = "$earlier_policy" ] \
  || fail "a failed refresh changed the browser policy: $(cat /etc/chromium/policies/managed/sorvane.json)"
printf '#!/bin/sh\necho "sorvane-helper-setup: failing on purpose" >&2\nexit 1\n' >/usr/libexec/sorvane/sorvane-helper-setup
: >"$calls"
out="$(dpkg -r sorvane 2>&1)" || { echo "$out"; fail "dpkg -r with a failing setup program"; }
grep -q 'could not be removed fully' <<<"$out" || { echo "$out"; fail "dpkg -r did not say that the helper was not removed fully"; }
grep -qx 'deb-systemd-invoke stop sorvane-helper.service' "$calls" || fail "the helper was not stopped: $(cat "$calls")"
if [ -e /etc/systemd/system/multi-user.target.wants/sorvane-helper.service ]; then fail "the helper is still enabled"; fi
out="$(dpkg --purge sorvane 2>&1)" || { echo "$out"; fail "dpkg --purge after a failed uninstall"; }
[ -f "$record" ] || fail "purge dropped the record of what is left to undo"
grep -q "$record, which is kept: install Sorvane and remove it again" <<<"$out" || { echo "$out"; fail "purge did not say where the record is"; }
[ "$(ls -A /var/lib/sorvane-helper)" = setup-record.json ] || fail "purge kept more than the record: $(ls -A /var/lib/sorvane-helper)"
for path in /etc/sorvane-helper /var/log/sorvane-helper; do
  [ ! -e "$path" ] || fail "$path is left after purge"
done
[ -f /etc/chromium/policies/managed/sorvane.json ] || fail "the browser policy was gone although nothing undid it"
dpkg -i "$deb" >/dev/null 2>&1 || fail "dpkg -i, a third time"
dpkg --purge sorvane >/dev/null 2>&1 || fail "dpkg --purge, a second time"
nothing_left "once installed and removed again"
echo "$mode: an upgrade writes the helper's files again; a failed uninstall keeps its record until a later removal finishes the job"
