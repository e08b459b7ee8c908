#!/bin/sh
# Chromium itself reads the policy file the install writes: the setup program
# installs into a temporary root, whose etc/chromium is then mounted over
# /etc/chromium in a private mount namespace while a headless Chromium shows
# chrome://policy. Exits 77 (skipped) without Chromium or mount namespaces.
set -eu
probe="$(dirname "$0")/chromium_policy_probe.py"
test_support="$(dirname "$0")/../../../test_support"
. "$test_support/browser_test.sh"
find_chromium "policy not checked in the browser"
need_namespaces
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/root/etc" "$work/empty"
stand_in_setup "$1"

policies_seen_with() {  # DIR: the text of chrome://policy with DIR as /etc/chromium
  rm -rf "$work/profile"
  # No network at all in its namespace: nothing leaves the machine.
  timeout 60 unshare -m -n sh -c 'mount --bind "$1" /etc/chromium && exec python3 "$2" "$3" "$4"' sh \
    "$1" "$probe" "$chromium" "$work/profile"
}

"$setup_program" install --user 1000 --root "$work/root" --systemctl "$work/systemctl" >/dev/null
installed="$(policies_seen_with "$work/root/etc/chromium")"
case "$installed" in
*"DnsOverHttpsMode off Platform Machine Mandatory OK"*) echo "Chromium applies DnsOverHttpsMode=off from the installed file" ;;
*) echo "Chromium did not apply the installed policy: $(echo "$installed" | grep -o '.\{0,80\}DnsOverHttpsMode.\{0,80\}' | head -1)"; exit 1 ;;
esac

"$setup_program" uninstall --root "$work/root" --systemctl "$work/systemctl" >/dev/null
[ ! -e "$work/root/etc/chromium" ] || { echo "etc/chromium left after uninstall"; exit 1; }
removed="$(policies_seen_with "$work/empty")"
case "$removed" in
*"DnsOverHttpsMode Not set."*) echo "and no longer sets it once uninstalled" ;;
*) echo "DnsOverHttpsMode still set (or chrome://policy not shown) without the file: $(echo "$removed" | grep -o '.\{0,80\}DnsOverHttpsMode.\{0,80\}' | head -1)"; exit 1 ;;
esac
