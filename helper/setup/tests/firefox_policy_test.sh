#!/bin/sh
# Firefox itself applies the policies.json the install merges into, and after
# uninstall applies only what was there before: the setup program works in a
# temporary root whose etc/ is laid over /etc (overlay, private mount
# namespace) while a headless Firefox, with no network but loopback, is asked
# for its active policies.
# Exits 77 (skipped) without Firefox or overlay mounts.
set -eu
test_support="$(dirname "$0")/../../../test_support"
. "$test_support/browser_test.sh"
find_firefox "policy not checked in the browser"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
need_etc_overlay
stand_in_setup "$1"
# An administrator's own policy, which must stay in force throughout.
mkdir -p "$work/root/etc/firefox/policies"
printf '{"policies": {"DisableTelemetry": true}}\n' >"$work/root/etc/firefox/policies/policies.json"

expect_policies "before install" '[1, {"DisableTelemetry": true}]' "$(firefox_policies)"
"$setup_program" install --user 1000 --root "$work/root" --systemctl "$work/systemctl" >/dev/null
expect_policies "installed" '[1, {"DNSOverHTTPS": {"Enabled": false, "Locked": true}, "DisableTelemetry": true}]' \
  "$(firefox_policies)"
"$setup_program" uninstall --root "$work/root" --systemctl "$work/systemctl" >/dev/null
expect_policies "uninstalled" '[1, {"DisableTelemetry": true}]' "$(firefox_policies)"
