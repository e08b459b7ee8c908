#!/bin/sh
# Debian's Firefox ESR runs the Sorvane add-on from the system extension
# folder, as the package installs it, with no user step and no signature:
# in a private mount namespace with no network, a temporary folder holding
# extensions/{ec8030f7-…}/ID.xpi and the native host's manifest is mounted
# over /usr/lib/mozilla, and a headless Firefox on a new profile must run
# the add-on (its native host says hello on a socket), active and not
# removable by the user, and still at the next start. A profile that ran
# before the add-on arrived registers it, active, at its next start and runs
# it by the start after that. Exits 77 (skipped) without Firefox ESR or
# namespaces.
# Usage: firefox_system_addon_test.sh FIREFOX XPI HOST_MANIFEST ADDON_ID
set -eu
firefox=$1 xpi=$2 host_manifest=$3 addon_id=$4
probe="$(dirname "$0")/firefox_system_addon_probe.py"
if [ ! -x "$firefox" ]; then
  echo "Firefox ESR is not installed: the system add-on is not checked"
  exit 77
fi
test_support="$(dirname "$0")/../../test_support"
. "$test_support/browser_test.sh"
need_namespaces
[ -d /usr/lib/mozilla ] || { echo "no /usr/lib/mozilla to mount over"; exit 77; }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mozilla="$work/mozilla"
system_folder="$mozilla/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}"
without_addon="$work/mozilla-without"
mkdir -p "$system_folder" "$mozilla/native-messaging-hosts" "$work/home" "$work/profile" "$work/earlier-profile"
cp "$xpi" "$system_folder/$addon_id.xpi"
cp "$host_manifest" "$mozilla/native-messaging-hosts/"
mkdir -p "$without_addon/extensions/{ec8030f7-c20a-464f-9b0e-13a3a9e97384}"
cp -r "$mozilla/native-messaging-hosts" "$without_addon/"

seen_by_firefox() {  # [PROFILE [MOZILLA [HELLO_WAIT]]]: the probe's report
  rm -f "$work/browser.sock"
  HOME="$work/home" timeout 150 unshare -m -n --propagation private sh -c '
    ip link set lo up && mount --bind "$1" /usr/lib/mozilla && exec python3 "$2" "$3" "$4" "$5" "$6" 2828 "$7"' sh \
    "${2:-$mozilla}" "$probe" "$firefox" "${1:-$work/profile}" "$addon_id" "$work/browser.sock" "${3:-60}"
}
check() {  # REPORT WHEN
  python3 - "$1" "$2" "$addon_id" <<'PY'
import json, sys
report, when, addon_id = json.loads(sys.argv[1]), sys.argv[2], sys.argv[3]
addon = report["addon"] or {}
problems = []
if report["hello"] != addon_id:
    problems.append("the native host never said hello for the add-on")
if not addon.get("active") or addon.get("userDisabled"):
    problems.append("the add-on is not active")
if addon.get("scope") != 8:
    problems.append("the add-on is not in the system scope")
if addon.get("canUninstall") or not addon.get("canDisable"):
    problems.append("the user may remove it, or may not disable it")
if any("addon" in name or "extension" in name for name in report["notifications"]):
    problems.append("Firefox asks about the add-on: " + ", ".join(report["notifications"]))
if problems:
    sys.exit(when + ": " + "; ".join(problems))
PY
}

first="$(seen_by_firefox)"
echo "first start: $first"
check "$first" "first start"
second="$(seen_by_firefox)"
echo "next start: $second"
check "$second" "next start"
echo "Firefox ran the add-on from the system folder at once and again at the next start; the user may disable it, not remove it"

# A profile that has run before the package came.
seen_by_firefox "$work/earlier-profile" "$without_addon" 5 >/dev/null
registered="$(seen_by_firefox "$work/earlier-profile" "$mozilla" 20)"
echo "an earlier profile, first start with the add-on: $registered"
python3 -c 'import json, sys; a = json.loads(sys.argv[1])["addon"] or {}; sys.exit(0 if a.get("active") and a.get("scope") == 8 else "not registered")' "$registered"
running="$(seen_by_firefox "$work/earlier-profile")"
echo "and the start after: $running"
check "$running" "an earlier profile's second start"
echo "an earlier profile registers the add-on at its next start and runs it from the start after"
