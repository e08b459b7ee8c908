#!/usr/bin/env bash
# Name resolution through the helper's hosts section: in private mount and
# network namespaces a scratch file is bind-mounted over /etc/hosts, the
# helper is run against /etc/hosts there (renaming over a mount point fails,
# so this also exercises the in-place rewrite), and getent must give the
# blocking address for a blocked name, and not any more after the list is
# emptied; curl then reaches the helper's block page through the name. The
# machine's own /etc/hosts and network are never touched. Exit 77 = skipped.
#   resolve_test.sh HELPER CLIENT
set -euo pipefail
helper="$1" client="$2"

if [ "$(id -u)" != 0 ]; then echo "SKIP: needs root for unshare -m"; exit 77; fi
if ! unshare -m -n --propagation private true 2>/dev/null; then
  echo "SKIP: unshare -m -n is not permitted here"; exit 77
fi

work="$(mktemp -d /tmp/sorvane-helper-resolve-XXXXXX)"
trap 'rm -rf "$work"' EXIT
cp /etc/hosts "$work/hosts"
# Only the hosts file answers in there: no DNS waits, no real address.
printf 'hosts: files\n' > "$work/nsswitch.conf"

unshare -m -n --propagation private bash -s "$helper" "$client" "$work" <<'INNER'
set -euo pipefail
helper="$1" client="$2" work="$3"
ip link set lo up
mount --bind "$work/hosts" /etc/hosts
mount --bind "$work/nsswitch.conf" /etc/nsswitch.conf
original="$(cat /etc/hosts)"

"$helper" run --hosts /etc/hosts --socket "$work/helper.sock" --state-dir "$work/state" \
  --log "$work/helper.log" --allowed-users "$work/allowed-users" --policy-root "$work/policy-root" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null || true' EXIT
for _ in $(seq 50); do [ -S "$work/helper.sock" ] && break; sleep 0.1; done

fail() { echo "FAIL: $*"; echo "--- /etc/hosts"; cat /etc/hosts; echo "--- log"; cat "$work/helper.log"; exit 1; }

[ -z "$(getent ahosts blocked.example || true)" ] || fail "blocked.example resolves before set_rules"

"$client" "$work/helper.sock" '{"v":1,"op":"set_rules","domains":["Blocked.example"],"active":true}' \
  | grep -q '"ok":true' || fail "set_rules refused"
for name in blocked.example www.blocked.example; do
  answer="$(getent ahosts "$name" || true)"
  echo "$answer" | grep -q '^127\.83\.86\.1 ' || fail "$name does not resolve to 127.83.86.1: $answer"
  echo "$answer" | grep -q '^::ffff:127\.83\.86\.1 ' || fail "$name has no IPv6 form: $answer"
done
for url in http://blocked.example/ http://www.blocked.example/some/page; do
  curl -s --max-time 5 "$url" | grep -q 'blocked by Sorvane' || fail "$url did not give the block page"
done
grep -q 'rewritten in place' "$work/helper.log" || fail "the bind-mounted file was not rewritten in place"
mountpoint -q /etc/hosts || fail "/etc/hosts is no longer the bind mount"

# Edited away in place (the only way to change a bind-mounted file): the
# helper sees it through its watch on the file and puts the section back.
printf '%s\n' "$original" > /etc/hosts
for _ in $(seq 50); do getent ahosts blocked.example >/dev/null && break; sleep 0.1; done
getent ahosts blocked.example | grep -q '^127\.83\.86\.1 ' || fail "the section was not put back"

"$client" "$work/helper.sock" '{"v":1,"op":"set_rules","domains":[],"active":true}' \
  | grep -q '"ok":true' || fail "emptying the list refused"
answer="$(getent ahosts blocked.example || true)"
[ -z "$answer" ] || fail "blocked.example still resolves after its removal: $answer"
[ "$(cat /etc/hosts)" = "$original" ] || fail "/etc/hosts did not come back as it was"
echo "PASS: blocked.example resolved to the blocking address and gave the block page while blocked, and not after"
INNER
