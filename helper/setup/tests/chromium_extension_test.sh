#!/bin/sh
# Chromium installs the Sorvane extension by itself from the policy the setup
# program writes: the update manifest and CRX the build packs are put where
# the package installs them, in a temporary root with the native host's
# manifest (as the package ships it); the setup program installs into that
# root. In a private mount namespace with no network, the root's etc/chromium
# is mounted over /etc/chromium and its data folder layered over the real one,
# and a headless Chromium with a new profile must run the extension (its
# service worker, and the native host's hello on a socket) with no user step,
# installed by policy and enabled. After uninstall, the same profile must lose
# it. Exits 77 (skipped) without Chromium or mount namespaces.
# Usage: chromium_extension_test.sh SETUP_PROGRAM PACKED_DIR HOST_MANIFEST UPDATE_MANIFEST_PATH EXTENSION_ID
set -eu
setup_source=$1 packed=$2 host_manifest=$3 update_manifest=$4 extension_id=$5
probe="$(dirname "$0")/chromium_extension_probe.py"
test_support="$(dirname "$0")/../../../test_support"
. "$test_support/browser_test.sh"
find_chromium "the forced install is not checked"
need_namespaces
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
root="$work/root"
# The data folder as the package fills it (e.g. /usr/share), under the root.
extension_dir="$(dirname "$update_manifest")"
data_dir="$(dirname "$(dirname "$extension_dir")")"
mkdir -p "$root$extension_dir" "$root/etc/chromium/native-messaging-hosts"
cp "$packed"/* "$root$extension_dir/"
cp "$host_manifest" "$root/etc/chromium/native-messaging-hosts/"
stand_in_setup "$setup_source"
[ -d "$data_dir" ] || { echo "$data_dir does not exist here: nothing to layer the package's files over"; exit 77; }

seen_by_chromium() {  # present|absent: the probe's report on the one profile
  rm -f "$work/browser.sock"
  timeout 120 unshare -m -n --propagation private sh -c '
    mount --bind "$1/etc/chromium" /etc/chromium &&
    mount -t overlay overlay -o "lowerdir=$1$2:$2" "$2" &&
    exec python3 "$3" "$4" "$5" "$6" "$7" "$8"' sh \
    "$root" "$data_dir" "$probe" "$chromium" "$work/profile" "$extension_id" "$work/browser.sock" "$1"
}
field() {  # JSON NAME
  python3 -c 'import json, sys; print(json.dumps(json.loads(sys.argv[1])[sys.argv[2]]))' "$1" "$2"
}

"$setup_program" install --user 1000 --root "$root" --systemctl "$work/systemctl" >/dev/null
installed="$(seen_by_chromium present)"
echo "with the helper installed: $installed"
[ "$(field "$installed" installed)" = true ] || { echo "Chromium did not install the extension"; exit 1; }
[ "$(field "$installed" location)" = '"EXTERNAL_POLICY_DOWNLOAD"' ] || { echo "not installed by policy"; exit 1; }
[ "$(field "$installed" registry_status)" = '"ENABLED"' ] || { echo "not enabled"; exit 1; }
[ "$(field "$installed" disable_reasons)" = '[]' ] || { echo "disabled for a reason"; exit 1; }
[ "$(field "$installed" service_worker)" = true ] || { echo "its service worker never ran"; exit 1; }
[ "$(field "$installed" hello)" = "\"chrome-extension://$extension_id/\"" ] || {
  echo "the native host never said hello for the extension"; exit 1; }
echo "Chromium installed the extension by policy, enabled, and it reached the program through its host"

"$setup_program" uninstall --root "$root" --systemctl "$work/systemctl" >/dev/null
[ ! -e "$root/etc/chromium/policies" ] || { echo "etc/chromium/policies left after uninstall"; exit 1; }
removed="$(seen_by_chromium absent)"
echo "with the helper removed: $removed"
[ "$(field "$removed" installed)" = false ] || { echo "Chromium kept the extension after uninstall"; exit 1; }
echo "and removed it from the same profile once the helper was uninstalled"
