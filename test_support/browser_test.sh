# What the real-browser test scripts share (POSIX sh, sourced after setting
# $test_support to this folder): finding the browser and the namespaces they
# need, or exiting 77 (skipped); the setup program with stand-ins around it;
# and the policies a headless Firefox applies with a scratch etc/ over /etc.
# The functions that use $work expect the script's temporary folder there.

# find_chromium WHAT-GOES-UNCHECKED: sets $chromium to Debian's Chromium.
find_chromium() {
  chromium=/usr/lib/chromium/chromium
  if [ ! -x "$chromium" ] || [ ! -d /etc/chromium ]; then
    echo "Chromium (Debian's chromium package) is not installed: $1"
    exit 77
  fi
}

# find_firefox WHAT-GOES-UNCHECKED: sets $firefox to Firefox ESR or Firefox.
find_firefox() {
  for firefox in /usr/lib/firefox-esr/firefox-esr /usr/lib/firefox/firefox; do
    [ ! -x "$firefox" ] || return 0
  done
  echo "Firefox is not installed: $1"
  exit 77
}

# Root, ip, and private mount and network namespaces.
need_namespaces() {
  if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null 2>&1 || ! unshare -m -n --propagation private true 2>/dev/null; then
    echo "needs root, ip, and private mount and network namespaces"
    exit 77
  fi
}

# Those, and an overlay of $work/root/etc over /etc in them.
need_etc_overlay() {
  mkdir -p "$work/root/etc"
  if [ "$(id -u)" != 0 ] || ! command -v ip >/dev/null 2>&1 ||
    ! unshare -m -n sh -c "ip link set lo up && mount -t overlay overlay -o lowerdir=$work/root/etc:/etc /etc" 2>/dev/null; then
    echo "needs root, ip, and overlay mounts in private mount and network namespaces"
    exit 77
  fi
}

# stand_in_setup SETUP_PROGRAM: the test build of the setup program run from
# $work/bin, with a stand-in helper beside it (the helper it installs) and a
# stand-in $work/systemctl; sets $setup_program.
stand_in_setup() {
  mkdir -p "$work/bin"
  setup_program="$work/bin/sorvane-helper-setup"
  cp "$1" "$setup_program"
  printf '#!/bin/sh\nexit 0\n' >"$work/systemctl"
  printf '#!/bin/sh\nexit 0\n' >"$work/bin/sorvane-helper"
  chmod 755 "$work/systemctl" "$work/bin/sorvane-helper" "$setup_program"
}

# firefox_policies [URL...]: [status, active policies] as a headless Firefox
# on a new profile reports them, with $work/root/etc laid over /etc, then a
# line for each URL opened: "loaded", or the kind of error page Firefox
# showed ("blockedByPolicy"...). A private network namespace with only
# loopback: Marionette works, nothing leaves the machine.
firefox_policies() {
  rm -rf "$work/profile"
  timeout 150 unshare -m -n sh -c 'ip link set lo up && mount -t overlay overlay -o "lowerdir=$1:/etc" /etc &&
    shift && exec python3 "$@"' sh \
    "$work/root/etc" "$test_support/firefox_policy_probe.py" "$firefox" "$work/profile" "$@"
}

# expect_policies WHEN EXPECTED ACTUAL: prints ACTUAL, or fails (status 1)
# saying what was expected.
expect_policies() {
  if [ "$2" != "$3" ]; then
    echo "$1: expected $2, Firefox reports $3"
    return 1
  fi
  echo "$1: $3"
}
