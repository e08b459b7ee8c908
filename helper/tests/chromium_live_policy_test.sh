#!/bin/sh
# A real Chromium, with no extension, refuses by policy a site the real helper
# blocks, within seconds, and loads it again when blocking ends. The helper
# writes its policy under a scratch root whose etc/chromium is mounted over
# /etc/chromium in a private mount namespace, with a private network
# namespace (the helper's firewall table and the test's pages stay there).
# Usage: chromium_live_policy_test.sh HELPER [RUNS]. With RUNS > 1 it is the
# benchmark of docs/performance.md. Exits 77 (skipped) without Chromium,
# root or namespaces.
set -eu
helper="$1"
runs="${2:-1}"
script="$(dirname "$0")/chromium_live_policy.py"
test_support="$(dirname "$0")/../../test_support"
. "$test_support/browser_test.sh"
find_chromium "the live policy is not checked in the browser"
need_namespaces
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The machine's Chromium settings, and a managed policy folder of the test's own.
mkdir -p "$work/root/etc/chromium/policies/managed"
cp -a /etc/chromium/. "$work/root/etc/chromium/"
rm -f "$work/root/etc/chromium/policies/managed/"*
unshare -m -n --propagation private sh -c 'ip link set lo up &&
  mount --bind "$1/root/etc/chromium" /etc/chromium && exec python3 "$2" "$3" "$4" "$1" "$5"' sh \
  "$work" "$script" "$helper" "$chromium" "$runs"
