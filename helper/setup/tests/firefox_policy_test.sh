#!/bin/sh
# Firefox itself applies the policies.json the install merges into, and after
# uninstall applies only what was there before: the setup program works in a
# temporary root whose etc/ is laid over /etc (overlay, private mount
# namespace) while a headless Firefox, with no network but loopback, is asked
# for its active policies.
# Exits 77 (skipped) without Firefox or overlay mounts.
set -eu
probe="$(dirname "$0")/firefox_policy_probe.py"
firefox=""
for candidate in /usr/lib/firefox-esr/firefox-esr /usr/lib/firefox/firefox; do
  if [ -x "$candidate" ]; then firefox="$candidate"; break; fi
done
if [ -z "$firefox" ]; then
  echo "Firefox is not installed: policy not checked in the browser"
  exit 77
fi
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/etc/firefox/policies"
if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null 2>&1 ||
  ! unshare -m -n sh -c "ip link set lo up && mount -t overlay overlay -o lowerdir=$work/root/etc:/etc /etc" 2>/dev/null; then
  echo "needs root, ip, and overlay mounts in private mount and network namespaces"
  exit 77
fi
# The test build runs from a folder of its own, with a stand-in helper beside
# it (the helper it installs), and a stand-in systemctl.
mkdir -p "$work/bin"
cp "$1" "$work/bin/sorvane-helper-setup"
setup_program="$work/bin/sorvane-helper-setup"
printf '#!/bin/sh\nexit 0\n' >"$work/systemctl"
printf '#!/bin/sh\nexit 0\n' >"$work/bin/sorvane-helper"
chmod 755 "$work/systemctl" "$work/bin/sorvane-helper" "$setup_program"
# An administrator's own policy, which must stay in force throughout.
printf '{"policies": {"DisableTelemetry": true}}\n' >"$work/root/etc/firefox/policies/policies.json"

policies_seen() {
  rm -rf "$work/profile"
  # A private network namespace with only loopback: Marionette works, nothing leaves the machine.
  timeout 150 unshare -m -n sh -c 'ip link set lo up && mount -t overlay overlay -o "lowerdir=$1:/etc" /etc &&
    exec python3 "$2" "$3" "$4"' sh \
    "$work/root/etc" "$probe" "$firefox" "$work/profile"
}

expect() {  # WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    echo "$1: expected $2, Firefox reports $3"
    exit 1
  fi
  echo "$1: $3"
}

expect "before install" '[1, {"DisableTelemetry": true}]' "$(policies_seen)"
"$setup_program" install --user 1000 --root "$work/root" --systemctl "$work/systemctl" >/dev/null
expect "installed" '[1, {"DNSOverHTTPS": {"Enabled": false, "Locked": true}, "DisableTelemetry": true}]' "$(policies_seen)"
"$setup_program" uninstall --root "$work/root" --systemctl "$work/systemctl" >/dev/null
expect "uninstalled" '[1, {"DisableTelemetry": true}]' "$(policies_seen)"
