#!/usr/bin/env bash
# Installs the Debian package into a Debian 12 container that boots a real
# systemd as its PID 1 (systemd-nspawn), and walks through what a user does:
# the service running after `apt install`, the install step through pkexec
# from a local seat session, blocking seen by the resolver, a second user
# refused, the helper killed and restarted with the block kept, log rotation,
# a seat-less session refused, then `apt remove` and `apt purge`.
#
# Usage: system_test.sh DEB
#
# The container's root is built once with debootstrap from the Debian mirror
# this machine's apt uses, then kept under $SORVANE_SYSTEM_TEST_CACHE
# (default /var/tmp/sorvane-test-cache), keyed by its package list; the
# package's dependencies are a second cached layer, keyed by the package's
# Depends. Each run boots an overlay of them whose changes live in a
# temporary folder, so the cache stays clean. Everything happens in a private
# mount namespace and the container has a network of its own: nothing of this
# machine's /etc, /run or netfilter rules changes.
#
# Exit status 77 (skipped) when it cannot run here: not root, no debootstrap
# or systemd-nspawn, no mirror reachable for a root not cached yet, or no
# namespaces, overlays or nspawn.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
self="$here/$(basename "${BASH_SOURCE[0]}")"
suite=bookworm
cache="${SORVANE_SYSTEM_TEST_CACHE:-/var/tmp/sorvane-test-cache}"
# What the container's root holds; a change here builds a new cached root.
# The recipe's own version comes first, so a change in how the root is made
# (users, hosts file, apt settings) also builds a new one.
base_recipe="recipe 3; $suite minbase"
base_packages=(systemd systemd-sysv dbus polkitd pkexec sudo libpam-systemd libnss-systemd
  nftables logrotate python3 procps)
# The test users: alice is an administrator (group sudo, whom polkit asks
# for auth_admin), bob is not.
admin_user=alice
other_user=bob
password=sorvane-test-password
periodic_jobs="apt-daily.timer apt-daily-upgrade.timer dpkg-db-backup.timer logrotate.timer man-db.timer e2scrub_all.timer fstrim.timer"

fail() { echo "FAIL: $*" >&2; exit 1; }
skip() { echo "SKIP: $*"; exit 77; }
log() { echo "== $*"; }

# ---- timing -----------------------------------------------------------------
timings_file=/dev/null
step_started=0
now() { date +%s.%N; }
start_step() { step_started="$(now)"; }
end_step() {  # NAME
  python3 -c 'import sys; print("%-48s %6.1f s" % (sys.argv[1], float(sys.argv[3]) - float(sys.argv[2])))' \
    "$1" "$step_started" "$(now)" >>"$timings_file"
}

# ---- the mirror -------------------------------------------------------------
# The first URI of this machine's apt sources that serves SUITE (main), and
# the one that serves SUITE-security, if any. Read at run time: no host name
# is written down anywhere.
apt_source_uri() {  # SUITE
  python3 - "$1" <<'PY'
import glob, re, sys
suite = sys.argv[1]
found = []
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for stanza in re.split(r"\n\s*\n", open(path).read()):
        fields = {}
        for line in stanza.splitlines():
            if line.startswith("#") or ":" not in line or line[0].isspace():
                continue
            key, value = line.split(":", 1)
            fields[key.strip().lower()] = value.split()
        if fields.get("enabled", ["yes"])[0].lower() == "no":
            continue
        if "deb" in fields.get("types", []) and suite in fields.get("suites", []) and \
                "main" in fields.get("components", []):
            found += fields.get("uris", [])
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    try:
        lines = open(path).read().splitlines()
    except OSError:
        continue
    for line in lines:
        words = re.sub(r"\[[^]]*\]", "", line.split("#", 1)[0]).split()
        if len(words) >= 4 and words[0] == "deb" and words[2] == suite and "main" in words[3:]:
            found.append(words[1])
if found:
    print(found[0].rstrip("/"))
PY
}

# ---- building the cached roots ------------------------------------------------
key_of() { printf '%s\n' "$@" | sha256sum | cut -c1-16; }

# Runs COMMAND... chrooted in ROOT with /proc, /sys and /dev mounted (in a
# private mount namespace, so they go when it ends) and with services kept
# from starting (policy-rc.d): no daemon of the root may run on this machine.
in_chroot() {  # ROOT COMMAND...
  local root="$1"; shift
  unshare -m --propagation private bash -c '
    set -e
    root="$1"; shift
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --rbind /dev "$root/dev"
    mount -t tmpfs tmpfs "$root/run"
    mkdir -p "$root/run/lock"
    [ -e "$root/etc/resolv.conf" ] || : >"$root/etc/resolv.conf"
    mount --bind /etc/resolv.conf "$root/etc/resolv.conf"
    exec chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
  ' bash "$root" "$@"
}

with_services_held() {  # ROOT COMMAND...
  local root="$1"; shift
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  local status=0
  in_chroot "$root" "$@" || status=$?
  rm -f "$root/usr/sbin/policy-rc.d"
  return "$status"
}

write_apt_sources() {  # ROOT MIRROR SECURITY_MIRROR
  local root="$1" mirror="$2" security="$3"
  rm -f "$root/etc/apt/sources.list"
  {
    printf 'Types: deb\nURIs: %s\nSuites: %s %s-updates\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
      "$mirror" "$suite" "$suite"
    if [ -n "$security" ]; then
      printf '\nTypes: deb\nURIs: %s\nSuites: %s-security\nComponents: main\nSigned-By: /usr/share/keyrings/debian-archive-keyring.gpg\n' \
        "$security" "$suite"
    fi
  } >"$root/etc/apt/sources.list.d/debian.sources"
  # The mirror may serve release files past their validity date (a snapshot).
  echo 'Acquire::Check-Valid-Until "false";' >"$root/etc/apt/apt.conf.d/99sorvane-test"
}

mirror_or_skip() {
  mirror="$(apt_source_uri "$suite")"
  [ -n "$mirror" ] || skip "this machine's apt sources name no mirror for $suite"
  security="$(apt_source_uri "$suite-security")"
  wget -q -T 20 -t 2 -O /dev/null "$mirror/dists/$suite/Release" || skip "the Debian mirror is not reachable"
}

# The root debootstrap builds, with the users, the hosts file and apt set up.
build_base() {  # DIR
  local dir="$1" root="$1/root"
  mirror_or_skip
  local include
  include="$(IFS=,; echo "${base_packages[*]}")"
  log "debootstrap $suite (minbase + $include)"
  if ! debootstrap --variant=minbase --include="$include" "$suite" "$root" "$mirror" >"$dir/debootstrap.log" 2>&1; then
    tail -n 30 "$dir/debootstrap.log"
    fail "debootstrap"
  fi
  write_apt_sources "$root" "$mirror" "$security"
  with_services_held "$root" sh -c 'apt-get update -q >/dev/null && apt-get -y -q upgrade >/dev/null && apt-get clean' \
    || fail "apt-get upgrade in the new root"
  # What Debian's installer writes and debootstrap does not.
  echo sorvane-test >"$root/etc/hostname"
  printf '127.0.0.1\tlocalhost\n127.0.1.1\tsorvane-test\n\n# The following lines are desirable for IPv6 capable hosts\n::1     localhost ip6-localhost ip6-loopback\nff02::1 ip6-allnodes\nff02::2 ip6-allrouters\n' \
    >"$root/etc/hosts"
  : >"$root/etc/machine-id"
  in_chroot "$root" sh -c "
    useradd -m -s /bin/bash -G sudo $admin_user &&
    useradd -m -s /bin/bash $other_user &&
    printf '%s:%s\n%s:%s\n' $admin_user $password $other_user $password | chpasswd
  " || fail "adding the test users"
}

# The base root with the package's dependencies installed and its periodic
# jobs masked.
build_deps() {  # DIR BASE_ROOT DEPENDS
  local dir="$1" base_root="$2" depends="$3"
  mirror_or_skip
  mkdir -p "$dir/upper" "$dir/work" "$dir/merged"
  unshare -m --propagation private bash -c '
    set -e
    dir="$1"; base_root="$2"; depends="$3"; self="$4"
    mount -t overlay overlay -o "lowerdir=$base_root,upperdir=$dir/upper,workdir=$dir/work" "$dir/merged"
    source "$self" --functions
    with_services_held "$dir/merged" sh -c "apt-get update -q >/dev/null && apt-get satisfy -y -q --no-install-recommends \"\$0\" >/dev/null && apt-get clean" "$depends"
    # The periodic jobs would write at times of their own while the test
    # compares what is on disk.
    in_chroot "$dir/merged" systemctl mask $periodic_jobs >/dev/null 2>&1
  ' bash "$dir" "$base_root" "$depends" "$self" || fail "installing the package's dependencies into the root"
  rm -rf "$dir/work" "$dir/merged"
}

# Sets cached_dir to the cached folder NAME-KEY, building it with BUILDER
# when missing (into a .part folder, renamed once complete); cache_hit says
# which it was.
cached() {  # NAME KEY BUILDER ARGS...
  local name="$1" key="$2" builder="$3"; shift 3
  cached_dir="$cache/$name-$key"
  cache_hit=yes
  [ -f "$cached_dir/complete" ] && return 0
  cache_hit=no
  mkdir -p "$cache"
  # Runs side by side build one at a time; the second then finds it made.
  local lock
  exec {lock}>"$cache/.lock"
  flock "$lock"
  if [ -f "$cached_dir/complete" ]; then
    cache_hit=yes
    exec {lock}>&-
    return 0
  fi
  rm -rf "$cached_dir.part" "$cached_dir"
  mkdir -p "$cached_dir.part"
  "$builder" "$cached_dir.part" "$@"
  touch "$cached_dir.part/complete"
  mv "$cached_dir.part" "$cached_dir"
  exec {lock}>&-
}


# ---- inside the container -----------------------------------------------------
ct_pid=""
nspawn_pid=""
helper_socket=/run/sorvane-helper/helper.sock
setup_program=/usr/libexec/sorvane/sorvane-helper-setup
tools=/srv/sorvane-test/system_test_tools.py

# Runs COMMAND... in the container, as root, with a clean environment.
in_ct() {
  nsenter -t "$ct_pid" -a env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"
}
as_user() {  # USER COMMAND...
  local user="$1"; shift
  in_ct runuser -u "$user" -- "$@"
}
# A login as USER on seat0, as on the console of a desktop: polkit sees a
# local, active session.
in_seat_session() {  # USER COMMAND
  in_ct env XDG_SEAT=seat0 XDG_SESSION_TYPE=tty XDG_SESSION_CLASS=user su -l "$1" -c "$2"
}
request() {  # USER LINE...
  local user="$1"; shift
  as_user "$user" python3 "$tools" request "$helper_socket" "$@"
}
set_rules() {  # USER DOMAIN...
  local user="$1" domains
  shift
  domains="$(printf '"%s",' "$@")"
  request "$user" "{\"v\":1,\"op\":\"set_rules\",\"domains\":[${domains%,}],\"active\":true}"
}
eventually() {  # SECONDS COMMAND...: true once COMMAND succeeds
  local limit="$1"; shift
  local deadline=$((SECONDS + limit))
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}
addresses_of() { in_ct getent ahosts "$1" | awk '{print $1}' | sort -u | tr '\n' ' '; }
is_blocked() {  # NAME: every address of NAME is the helper's
  local found
  found="$(addresses_of "$1")"
  [ -n "$found" ] && [ -z "$(tr ' ' '\n' <<<"$found" | grep -vxE '127\.83\.86\.1|::ffff:127\.83\.86\.1|' || true)" ]
}
has_table() { in_ct nft list table ip sorvane_helper >/dev/null 2>&1; }
main_pid() { in_ct systemctl show -p MainPID --value sorvane-helper.service; }
service_active() { [ "$(in_ct systemctl is-active sorvane-helper.service)" = active ]; }
# The user the helper's attempt listener (its child `... listen`) runs as.
listener_user() { in_ct ps --ppid "$(main_pid)" -o user:20=,args= | awk '$NF == "listen" {print $1}' | sort -u; }
has_listener() { [ -n "$(listener_user)" ]; }
log_has() { in_ct grep -q "$2" "$1"; }

# What is on disk, for comparing before install and after purge: the names,
# kinds, modes and owners. Left out is what changes by itself: the journal,
# systemd's and the sessions' runtime state, and logrotate's state (which
# forgets a file once it is gone).
listing() {
  in_ct find /etc /var/lib /var/log /usr /run -xdev \
    \( -path /var/log/journal -o -path /run/systemd -o -path /run/user -o -path /run/log \
    -o -path /var/lib/systemd/timers -o -path /var/lib/logrotate \) -prune -o -printf '%p %y %m %u:%g\n' | sort
}

# nspawn makes its cgroups (payload, supervisor, and the container's own
# below them) inside the one it runs in: here that is a cgroup of this run's,
# taken away again at the end, so that no folder is left in this machine's
# cgroup hierarchies.
own_cgroups=()
enter_own_cgroup() {
  local name path hierarchy dir cgroups
  # Read whole first: the file changes as this shell moves.
  cgroups="$(cat /proc/self/cgroup)"
  while IFS=: read -r _ name path; do
    case "$name" in
      name=systemd) hierarchy=/sys/fs/cgroup/systemd ;;
      "") hierarchy=/sys/fs/cgroup/unified; [ -d "$hierarchy" ] || hierarchy=/sys/fs/cgroup ;;
      *) continue ;;
    esac
    [ -f "$hierarchy$path/cgroup.procs" ] || continue
    dir="$hierarchy${path%/}/sorvane-system-test-$$"
    mkdir "$dir" 2>/dev/null || continue
    own_cgroups+=("$dir")
    echo $$ >"$dir/cgroup.procs"
  done <<<"$cgroups"
}
leave_own_cgroups() {
  local dir
  for dir in "${own_cgroups[@]}"; do
    echo $$ >"$(dirname "$dir")/cgroup.procs" 2>/dev/null || true
    # Whatever the container left running (a PID 1 that outlived nspawn)
    # keeps the cgroup busy: end it.
    for _ in $(seq 50); do
      find "$dir" -name cgroup.procs -exec cat {} + 2>/dev/null | xargs -r kill -9 2>/dev/null || true
      find "$dir" -depth -type d -exec rmdir {} + 2>/dev/null || true
      [ -d "$dir" ] || break
      sleep 0.1
    done
    [ ! -d "$dir" ] || echo "warning: could not remove the cgroup $dir" >&2
  done
  own_cgroups=()
}

stop_container() {
  [ -n "$nspawn_pid" ] || return 0
  if [ -n "$ct_pid" ] && kill -0 "$ct_pid" 2>/dev/null; then
    in_ct systemctl poweroff --no-block >/dev/null 2>&1 || true
    for _ in $(seq 300); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.2; done
    # Killing the container's PID 1 ends every process in it.
    kill -9 "$ct_pid" 2>/dev/null || true
  fi
  for _ in $(seq 100); do kill -0 "$nspawn_pid" 2>/dev/null || break; sleep 0.2; done
  kill -9 "$nspawn_pid" 2>/dev/null || true
  wait "$nspawn_pid" 2>/dev/null || true
  nspawn_pid=""
}
cleanup_inside() {
  stop_container
  leave_own_cgroups
}

inside() {  # DEB SCRATCH BASE_ROOT DEPS_UPPER
  local deb="$1" scratch="$2" base_root="$3" deps_upper="$4"
  local root="$scratch/merged"
  timings_file="$scratch/timings"
  trap cleanup_inside EXIT
  mkdir -p "$scratch/upper" "$scratch/work" "$root"
  mount -t overlay overlay -o "lowerdir=$deps_upper:$base_root,upperdir=$scratch/upper,workdir=$scratch/work" "$root" \
    || skip "no overlay file system here"

  # The package and what it needs, downloaded while the network is at hand.
  start_step
  mkdir -p "$root/srv/sorvane-test"
  cp "$deb" "$root/srv/sorvane-test/sorvane.deb"
  cp "$here/system_test_tools.py" "$root$tools"
  local download=(apt-get install -y -q --download-only /srv/sorvane-test/sorvane.deb)
  if ! in_chroot "$root" "${download[@]}" >"$scratch/download.log" 2>&1; then
    in_chroot "$root" sh -c 'apt-get update -q >/dev/null && "$@"' sh "${download[@]}" >"$scratch/download.log" 2>&1 \
      || { tail -n 20 "$scratch/download.log"; fail "downloading the package's dependencies"; }
  fi
  end_step "download"

  # nspawn wants /run/systemd/nspawn on a tmpfs, and this machine's /run is
  # on disk: the whole of /run is a tmpfs of this mount namespace's.
  start_step
  mount -t tmpfs tmpfs /run
  enter_own_cgroup
  SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 systemd-nspawn -D "$root" -b --register=no --keep-unit --private-network \
    --console=passive --machine=sorvane-test >"$scratch/nspawn.log" 2>&1 &
  nspawn_pid=$!
  for _ in $(seq 600); do
    # ps finds nothing (and fails) until nspawn has forked the container's PID 1.
    ct_pid="$(ps --ppid "$nspawn_pid" -o pid=,comm= | awk '$2 == "systemd" {print $1; exit}' || true)"
    [ -n "$ct_pid" ] && break
    kill -0 "$nspawn_pid" 2>/dev/null || { cat "$scratch/nspawn.log"; skip "systemd-nspawn cannot boot a container here"; }
    sleep 0.1
  done
  [ -n "$ct_pid" ] || { cat "$scratch/nspawn.log"; skip "systemd-nspawn started no systemd"; }
  # systemctl answers once PID 1 has made its private socket.
  eventually 60 in_ct test -S /run/systemd/private || { tail -n 30 "$scratch/nspawn.log"; fail "the container's systemd did not start"; }
  local state
  state="$(in_ct timeout 120 systemctl is-system-running --wait || true)"
  case "$state" in
    running) ;;
    degraded) echo "(the container's systemd is degraded:)"; in_ct systemctl --failed --no-legend || true ;;
    *) tail -n 30 "$scratch/nspawn.log"; fail "the container's systemd did not come up: $state" ;;
  esac
  end_step "boot"

  check_install "$scratch"
  check_authorized_install
  check_blocking
  check_restart
  check_log_rotation
  check_seatless_session
  check_remove_and_purge "$scratch"
  cleanup_inside
}

check_install() {  # SCRATCH
  local scratch="$1"
  in_ct cat /etc/hosts >"$scratch/hosts.before"
  listing >"$scratch/listing.before"
  grep -q '^/etc/hosts f 644 root:root$' "$scratch/listing.before" && [ "$(wc -l <"$scratch/listing.before")" -gt 1000 ] \
    || fail "the listing of the container's files is not what it should be: $(head -n 3 "$scratch/listing.before")"
  start_step
  in_ct apt-get install -y -q /srv/sorvane-test/sorvane.deb >"$scratch/install.log" 2>&1 \
    || { tail -n 30 "$scratch/install.log"; fail "apt-get install"; }
  end_step "apt install"

  start_step
  eventually 30 service_active || { in_ct systemctl status sorvane-helper.service || true; fail "the helper is not active after install"; }
  eventually 10 in_ct test -S "$helper_socket" || fail "no socket $helper_socket"
  [ "$(in_ct stat -c '%F %U:%G %a' "$helper_socket")" = "socket root:root 666" ] \
    || fail "socket: $(in_ct stat -c '%F %U:%G %a' "$helper_socket")"
  [ "$(in_ct stat -c '%U:%G %a' /run/sorvane-helper)" = "root:root 755" ] \
    || fail "socket folder: $(in_ct stat -c '%U:%G %a' /run/sorvane-helper)"
  local log=/var/log/sorvane-helper/helper.log
  if in_ct journalctl -u sorvane-helper.service --no-pager | grep "cannot open the log"; then
    fail "the helper could not open its log"
  fi
  eventually 10 log_has "$log" "starting" || { in_ct journalctl -u sorvane-helper.service --no-pager | tail -n 20; fail "the helper did not write its log $log"; }
  [ "$(in_ct stat -c '%U:%G %a' "$log")" = "root:root 640" ] || fail "log: $(in_ct stat -c '%U:%G %a' "$log")"
  [ "$(in_ct stat -c '%U:%G %a' /var/log/sorvane-helper)" = "root:root 750" ] \
    || fail "log folder: $(in_ct stat -c '%U:%G %a' /var/log/sorvane-helper)"
  # The unit's documentation is a page the package ships.
  local documentation
  documentation="$(in_ct systemctl show -p Documentation --value sorvane-helper.service | tr -d '"')"
  [ "$documentation" = "man:sorvane(1)" ] || fail "the unit's documentation is $documentation"
  in_ct test -f /usr/share/man/man1/sorvane.1.gz || fail "sorvane(1) is not installed"
  end_step "service, socket and log after install"
}

check_authorized_install() {
  start_step
  local out
  out="$(in_seat_session "$admin_user" "python3 $tools authorize '$password' $setup_program install" 2>&1)" \
    || { echo "$out"; fail "the install step through pkexec in a local seat session"; }
  for property in Seat=seat0 Active=yes Remote=no; do
    grep -q "^session .* $property" <<<"$out" || { echo "$out"; fail "the session was not a local, active one on seat0"; }
  done
  grep -q "sorvane-helper is installed and running" <<<"$out" || { echo "$out"; fail "the setup program did not say it installed"; }
  in_ct grep -qx "$(in_ct id -u "$admin_user")" /etc/sorvane-helper/allowed-users \
    || fail "$admin_user is not in allowed-users: $(in_ct cat /etc/sorvane-helper/allowed-users)"
  end_step "install step through pkexec"
}

check_blocking() {
  start_step
  local answer
  answer="$(set_rules "$admin_user" blocked.example)"
  grep -q '"ok":true' <<<"$answer" || fail "set_rules as $admin_user: $answer"
  eventually 10 is_blocked blocked.example || fail "getent ahosts blocked.example gives $(addresses_of blocked.example)"
  is_blocked unblocked.example && fail "a name nobody blocked resolves to the blocking address"
  has_table || fail "no firewall table ip sorvane_helper"
  eventually 10 has_listener || { in_ct ps -eo pid,ppid,user,args; fail "no attempt listener runs"; }
  [ "$(listener_user)" = nobody ] || fail "the attempt listener runs as $(listener_user)"
  answer="$(request "$other_user" '{"v":1,"op":"ping"}')"
  grep -q '"code":"not_allowed"' <<<"$answer" || fail "$other_user was not refused: $answer"
  end_step "blocking, firewall table, listener, second user"
}

check_restart() {
  start_step
  local old
  old="$(main_pid)"
  [ "$old" -gt 0 ] || fail "no main process"
  in_ct kill -9 "$old"
  restarted() { local pid; pid="$(main_pid)"; [ "$pid" -gt 0 ] && [ "$pid" != "$old" ] && service_active; }
  eventually 30 restarted || fail "systemd did not restart the helper after kill -9"
  is_blocked blocked.example || fail "the block is gone after the restart"
  has_table || fail "the firewall table is gone after the restart"
  eventually 10 eval 'request "$admin_user" "{\"v\":1,\"op\":\"ping\"}" | grep -q "\"blocking\":true"' \
    || fail "the helper does not say it blocks after the restart"
  end_step "kill -9 and restart"
}

check_log_rotation() {
  start_step
  local log=/var/log/sorvane-helper/helper.log
  in_ct logrotate -f /etc/logrotate.d/sorvane-helper || fail "logrotate -f"
  in_ct test -f "$log.1" || fail "logrotate made no $log.1"
  eventually 10 log_has "$log" "log reopened" || fail "the helper did not reopen its log after rotation"
  local rotated_size
  rotated_size="$(in_ct stat -c %s "$log.1")"
  set_rules "$admin_user" blocked.example second.example >/dev/null
  eventually 10 log_has "$log" "rules set for uid [0-9]*: 2 domains" \
    || { in_ct tail -n 5 "$log" "$log.1"; fail "the helper's new lines did not go to the new $log"; }
  [ "$(in_ct stat -c %s "$log.1")" = "$rotated_size" ] || fail "the helper still writes to the rotated $log.1"
  end_step "log rotation"
}

check_seatless_session() {
  start_step
  local out status=0
  # su without a seat (as over ssh): polkit refuses without asking.
  out="$(in_ct su "$admin_user" -c "pkexec $setup_program install" 2>&1 </dev/null)" || status=$?
  [ "$status" = 127 ] || { echo "$out"; fail "pkexec from a session without a seat ended with $status, not 127"; }
  grep -q "Not authorized" <<<"$out" || { echo "$out"; fail "pkexec did not say 'Not authorized' without a seat"; }
  printf '%s\n' "$out" | sed 's/^/   pkexec said: /' 
  # A local seat session without an agent (and no terminal for pkexec's
  # own): pkexec says it has no agent to ask.
  status=0
  out="$(in_seat_session "$admin_user" "pkexec $setup_program install </dev/null" 2>&1)" || status=$?
  [ "$status" = 127 ] || { echo "$out"; fail "pkexec without an agent ended with $status, not 127"; }
  grep -q "authentication agent" <<<"$out" || { echo "$out"; fail "pkexec did not say that it had no agent"; }
  printf '%s\n' "$out" | sed 's/^/   pkexec said: /' 
  end_step "sessions refused (no seat, no agent)"
}

check_remove_and_purge() {  # SCRATCH
  local scratch="$1" uid
  uid="$(in_ct id -u "$admin_user")"
  start_step
  in_ct apt-get remove -y -q sorvane >"$scratch/remove.log" 2>&1 || { tail -n 30 "$scratch/remove.log"; fail "apt-get remove"; }
  in_ct cat /etc/hosts >"$scratch/hosts.after"
  cmp "$scratch/hosts.before" "$scratch/hosts.after" || { diff "$scratch/hosts.before" "$scratch/hosts.after" || true; fail "apt remove did not give /etc/hosts back byte for byte"; }
  has_table && fail "the firewall table is left after apt remove"
  service_active && fail "the helper still runs after apt remove"
  in_ct grep -qx "$uid" /etc/sorvane-helper/allowed-users || fail "apt remove did not keep the allowed users"
  in_ct test -f /var/log/sorvane-helper/helper.log || fail "apt remove did not keep the log"
  in_ct test -e /var/lib/sorvane-helper && fail "apt remove left the helper's state (its rules)"
  end_step "apt remove"

  start_step
  in_ct apt-get purge -y -q sorvane >"$scratch/purge.log" 2>&1 || { tail -n 30 "$scratch/purge.log"; fail "apt-get purge"; }
  listing >"$scratch/listing.after"
  if ! diff -u "$scratch/listing.before" "$scratch/listing.after" >"$scratch/listing.diff"; then
    cat "$scratch/listing.diff"
    fail "apt purge left things behind (or took things away)"
  fi
  end_step "apt purge"
}

# ---- main -----------------------------------------------------------------------
# Sourced with --functions (by the steps that run in a namespace of their own):
# the functions only.
[ "${1:-}" = "--functions" ] && return 0

if [ "${1:-}" = "--inside" ]; then
  shift
  inside "$@"
  exit 0
fi

[ $# = 1 ] || { echo "usage: $0 DEB" >&2; exit 2; }
[ -f "$1" ] || fail "no package $1"
deb="$(realpath "$1")"
[ "$(id -u)" = 0 ] || skip "needs root (debootstrap, mount namespaces, systemd-nspawn)"
for tool in debootstrap systemd-nspawn unshare nsenter wget python3 dpkg-deb; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is not installed (scripts/setup.sh installs it)"
done
unshare -m --propagation private true 2>/dev/null || skip "no private mount namespace here"

scratch="$(mktemp -d "${TMPDIR:-/tmp}/sorvane-system-test.XXXXXX")"
timings_file="$scratch/timings"
finish() {
  local status=$?
  [ -f "$timings_file" ] && { echo "-- timings"; sed 's/^/   /' "$timings_file"; }
  rm -rf "$scratch"
  exit "$status"
}
trap finish EXIT

start_step
base_key="$(key_of "$base_recipe" "${base_packages[@]}")"
cached base "$base_key" build_base
base_root="$cached_dir/root"
end_step "root: $( [ "$cache_hit" = yes ] && echo "cached" || echo "debootstrap") ($base_key)"
start_step
depends="$(dpkg-deb -f "$deb" Depends)"
deps_key="$(key_of "deps recipe 1" "$base_key" "$depends" "$periodic_jobs")"
cached deps "$deps_key" build_deps "$base_root" "$depends"
deps_upper="$cached_dir/upper"
end_step "dependencies: $( [ "$cache_hit" = yes ] && echo "cached" || echo "installed") ($deps_key)"

unshare -m --propagation private bash "$self" --inside "$deb" "$scratch" "$base_root" "$deps_upper"
echo "system test ok"
