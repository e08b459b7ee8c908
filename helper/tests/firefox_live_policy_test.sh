#!/bin/sh
# A real Firefox applies, at its next start, the WebsiteFilter the real helper
# merges into an admin's policies.json, and refuses the blocked sites' pages
# with its "blocked by policy" error page; once blocking ends, only the
# admin's policy stays and the same pages are no longer refused by policy
# (with no network, they fail to resolve instead). The helper runs in a
# network namespace of its own with a scratch policy root; Firefox runs with
# that root's etc/ laid over /etc (overlay, private mount and network
# namespaces) and reports its active policies and what each page showed
# (test_support's probe). Usage: firefox_live_policy_test.sh HELPER CLIENT.
# Exits 77 (skipped) without Firefox, root or namespaces.
set -eu
helper="$1"
client="$2"
test_support="$(dirname "$0")/../../test_support"
. "$test_support/browser_test.sh"
find_firefox "the policy is not checked in the browser"
work="$(mktemp -d)"
helper_pid=""
trap '[ -z "$helper_pid" ] || kill "$helper_pid" 2>/dev/null; rm -rf "$work"' EXIT
need_etc_overlay
mkdir -p "$work/root/etc/firefox/policies"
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
# The pages opened after the policies are read: Firefox's error page for each.
pages="http://example.com/ https://www.example.com/page http://a.news.example/ http://other.example/"
expect() {  # WHEN EXPECTED: what Firefox reports, or the helper's log and exit 1
  # shellcheck disable=SC2086 # the pages are separate arguments
  expect_policies "$1" "$2" "$(firefox_policies $pages)" || { cat "$work/helper.log"; exit 1; }
}

set_rules true '["example.com","www.example.com","news.example"]'
expect "blocking" \
  '[1, {"DisableTelemetry": true, "WebsiteFilter": {"Block": ["*://*.example.com/*", "*://*.news.example/*"]}}]
blockedByPolicy
blockedByPolicy
blockedByPolicy
dnsNotFound'
set_rules false '[]'
expect "blocking ended" '[1, {"DisableTelemetry": true}]
dnsNotFound
dnsNotFound
dnsNotFound
dnsNotFound'
