#!/usr/bin/env bash
# The attempt listener on the real ports 80 and 443 of 127.0.0.1 and ::1, in a
# private network namespace so the machine's own ports are never touched: curl
# and openssl s_client as the clients, a blocked name and its www. twin counted,
# other names not; a second listener told the ports are taken, and one without
# root told they are not permitted.
#   bash real_ports_netns_test.sh DRIVER      (root; exits 77 = skipped otherwise)
set -euo pipefail
driver="$1"

if [ "${2:-}" != "--inside" ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIPPED: a private network namespace needs root"; exit 77
  fi
  if ! unshare -n true 2>/dev/null; then
    echo "SKIPPED: cannot create a network namespace here (unshare -n failed)"; exit 77
  fi
  for tool in ip curl openssl setpriv; do
    command -v "$tool" >/dev/null || { echo "FAILED: $tool is missing: run scripts/setup.sh" >&2; exit 1; }
  done
  exec unshare -n bash "$0" "$driver" --inside
fi

ip link set lo up
work="$(mktemp -d)"
driver_pid=""
cleanup() {
  exec 3>&- 4>&- 2>/dev/null || true
  [ -n "$driver_pid" ] && kill "$driver_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAILED: $*" >&2; echo "--- driver output:" >&2; cat "$work/out" "$work/err" >&2 || true; exit 1; }

# Starts a driver reading from fd $1 (closed to stop it); output in $2.
start_driver() {  # FD OUT [DRIVER ARGUMENTS...]
  local fd="$1" out="$2"
  shift 2
  mkfifo "$work/in$fd"
  "$driver" "$@" --blocked blocked.example <"$work/in$fd" >"$out" 2>>"$work/err" &
  driver_pid=$!
  eval "exec $fd>\"$work/in$fd\""
  for _ in $(seq 100); do
    grep -q '^ready$' "$out" && return 0
    sleep 0.1
  done
  fail "the driver did not get ready"
}

# Every connection counts here, to see each client's.
start_driver 3 "$work/out" --same-attempt-ms 0
grep -qx 'http=ok' "$work/out" || fail "port 80 not listening"
grep -qx 'https=ok' "$work/out" || fail "port 443 not listening"
first_pid="$driver_pid"

# HTTP on both addresses: the block page.
for address in 127.0.0.1 '[::1]'; do
  page="$(curl -sS --max-time 10 --resolve "blocked.example:80:$address" http://blocked.example/some/page)"
  [[ "$page" == *"<h1>blocked by Sorvane</h1>"* ]] || fail "no block page over $address: $page"
done
code="$(curl -sS --max-time 10 -o /dev/null -w '%{http_code}' --resolve "allowed.example:80:127.0.0.1" \
  http://allowed.example/)"
[ "$code" = 404 ] || fail "a name not on the list got $code"

# HTTPS: a real client hello, then a closed connection (curl fails, quickly).
for address in 127.0.0.1 '[::1]'; do
  if curl -sS --max-time 10 --resolve "www.blocked.example:443:$address" https://www.blocked.example/ \
       >/dev/null 2>"$work/curl-err"; then
    fail "the TLS connection over $address was answered"
  fi
done
timeout 20 openssl s_client -connect '[::1]:443' -servername blocked.example </dev/null >/dev/null 2>&1 \
  && fail "openssl s_client completed a handshake"
timeout 20 openssl s_client -connect '127.0.0.1:443' -servername allowed.example </dev/null >/dev/null 2>&1 \
  && fail "openssl s_client completed a handshake"

# A second listener finds both ports taken and says so.
second_out="$work/second"
start_driver 4 "$second_out"
grep -qx 'http=127.0.0.1:80: Address already in use; \[::1\]:80: Address already in use' "$second_out" \
  || fail "the second listener did not report port 80 taken: $(cat "$second_out")"
grep -qx 'https=127.0.0.1:443: Address already in use; \[::1\]:443: Address already in use' "$second_out" \
  || fail "the second listener did not report port 443 taken: $(cat "$second_out")"
exec 4>&-
wait "$driver_pid"

# Without root, ports under 1024 are not permitted: said per address and port.
unprivileged="$(setpriv --reuid=65534 --regid=65534 --clear-groups "$driver" --address 127.0.0.1 \
  --blocked blocked.example </dev/null 2>/dev/null)"
grep -qx 'http=127.0.0.1:80: Permission denied' <<<"$unprivileged" \
  || fail "port 80 without root: $unprivileged"
grep -qx 'https=127.0.0.1:443: Permission denied' <<<"$unprivileged" \
  || fail "port 443 without root: $unprivileged"

exec 3>&-
wait "$first_pid"
driver_pid=""
expected="attempt blocked.example
attempt blocked.example
attempt www.blocked.example
attempt www.blocked.example
attempt blocked.example"
actual="$(grep '^attempt ' "$work/out")"
[ "$actual" = "$expected" ] || fail "attempts counted: $actual"

# A real browser: one navigation is one attempt, however many connections it
# makes (Chromium tries a closed TLS handshake again several times and asks
# for the favicon).
if command -v chromium >/dev/null; then
  start_driver 5 "$work/browser"
  for scheme in http https; do
    name=blocked.example
    [ "$scheme" = https ] && name=www.blocked.example
    timeout 60 chromium --headless=new --no-sandbox --disable-gpu --no-first-run --user-data-dir="$work/profile" \
      --host-resolver-rules="MAP *.example 127.0.0.1" --dump-dom "$scheme://$name/" >"$work/$scheme.html" \
      2>/dev/null || true
    rm -rf "$work/profile"
  done
  exec 5>&-
  wait "$driver_pid"
  driver_pid=""
  grep -q '<h1>blocked by Sorvane</h1>' "$work/http.html" || fail "Chromium did not show the block page"
  grep -q '<h1>blocked by Sorvane</h1>' "$work/https.html" && fail "the https page showed the block page"
  actual="$(grep '^attempt ' "$work/browser")"
  [ "$actual" = $'attempt blocked.example\nattempt www.blocked.example' ] \
    || fail "Chromium's navigations counted as: $actual"
else
  echo "note: chromium is not installed; the browser part was left out"
fi
echo "PASSED: real ports 80 and 443 on 127.0.0.1 and ::1"
