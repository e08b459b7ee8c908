#!/bin/sh
# A real Firefox applies, at its next start, the WebsiteFilter the real helper
# merges into an admin's policies.json, and refuses the blocked sites' pages
# with its "blocked by policy" error page; once blocking ends, only the
# admin's policy stays and the same pages are no longer refused by policy
# (with no network, they fail to resolve instead). The helper runs in a
# network namespace of its own with a scratch policy root; Firefox runs with
# that root's etc/ laid over /etc (overlay, private mount and network
# namespaces) and reports its active policies and what each page showed
# (the setup program's probe). Usage: firefox_live_policy_test.sh HELPER CLIENT.
# Exits 77 (skipped) without Firefox, root or namespaces.
set -eu
helper="$1"
client="$2"
probe="$(dirname "$0")/../setup/tests/firefox_policy_probe.py"
firefox=""
for candidate in /usr/lib/firefox-esr/firefox-esr /usr/lib/firefox/firefox; do
  if [ -x "$candidate" ]; then firefox="$candidate"; break; fi
done
if [ -z "$firefox" ]; then
  echo "Firefox is not installed: the policy is not checked in the browser"
  exit 77
fi
work="$(mktemp -d)"
helper_pid=""
trap '[ -z "$helper_pid" ] || kill "$helper_pid" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/root/etc/firefox/policies"
if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null 2>&1 ||
  ! unshare -m -n sh -c "ip link set lo up && mount -t overlay overlay -o lowerdir=$work/root/etc:/etc /etc" 2>/dev/null; then
  echo "needs root, ip, and overlay mounts in private mount and network namespaces"
  exit 77
fi
printf '{"policies": {"DisableTelemetry": true}}\n' >"$work/root/etc/firefox/policies/policies.json"
echo "127.0.0.1 localhost" >"$work/hosts"
unshare -n sh -c 'ip link set lo up && exec "$0" run --hosts "$1/hosts" --socket "$1/helper.sock" \
  --state-dir "$1/state" --log "$1/helper.log" --allowed-users "$1/allowed" --policy-root "$1/root" --no-listener' \
  "$helper" "$work" 2>/dev/null &
helper_pid=$!
for _ in $(seq 100); do [ -S "$work/helper.sock" ] && break; sleep 0.1; done

set_rules() {  # ACTIVE DOMAINS-JSON
  answer="$("$client" "$work/helper.sock" "{\"v\":1,\"op\":\"set_rules\",\"domains\":$2,\"active\":$1}")"
  case "$answer" in *'"ok":true'*) ;; *) echo "set_rules: $answer"; cat "$work/helper.log"; exit 1 ;; esac
}
# The active policies, then a line for each page opened: "blockedByPolicy" or the error page Firefox showed.
pages="http://example.com/ https://www.example.com/page http://a.news.example/ http://other.example/"
policies_seen() {
  rm -rf "$work/profile"
  # shellcheck disable=SC2086 # the pages are separate arguments
  timeout 150 unshare -m -n sh -c 'ip link set lo up && mount -t overlay overlay -o "lowerdir=$1:/etc" /etc &&
    shift && exec python3 "$@"' sh "$work/root/etc" "$probe" "$firefox" "$work/profile" $pages
}
expect() {  # WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    echo "$1: expected $2, Firefox reports $3"
    cat "$work/helper.log"
    exit 1
  fi
  echo "$1: $3"
}

set_rules true '["example.com","www.example.com","news.example"]'
expect "blocking" \
  '[1, {"DisableTelemetry": true, "WebsiteFilter": {"Block": ["*://*.example.com/*", "*://*.news.example/*"]}}]
blockedByPolicy
blockedByPolicy
blockedByPolicy
dnsNotFound' \
  "$(policies_seen)"
set_rules false '[]'
expect "blocking ended" '[1, {"DisableTelemetry": true}]
dnsNotFound
dnsNotFound
dnsNotFound
dnsNotFound' "$(policies_seen)"
