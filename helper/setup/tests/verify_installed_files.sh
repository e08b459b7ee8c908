#!/bin/sh
# Checks the configured unit with systemd-analyze and the polkit action with
# xmllint. Exits 77 (skipped) when the tool is not on this machine.
set -eu
kind="$1"
file="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

case "$kind" in
unit)
  if ! command -v systemd-analyze >/dev/null 2>&1; then
    echo "systemd-analyze is not installed: unit not verified"
    exit 77
  fi
  # verify also checks that ExecStart's program exists; the helper is not
  # installed here, so that one path points at an executable of the test's.
  exec_line="$(grep '^ExecStart=' "$file")"
  case "$exec_line" in
  "ExecStart=/"*"/sorvane-helper run") ;;
  *) echo "unexpected $exec_line"; exit 1 ;;
  esac
  cp /bin/true "$work/sorvane-helper"
  sed "s#^ExecStart=.*#ExecStart=$work/sorvane-helper run#" "$file" >"$work/sorvane-helper.service"
  # The manual page of Documentation= is the package's, not installed here
  # (packaging/tests/install_tree_test.sh checks it with the installed tree).
  systemd-analyze verify --man=no "$work/sorvane-helper.service"
  # Exposure level at most 3.0 of 10 ("OK"; --threshold counts in tenths).
  systemd-analyze security --offline=true --threshold=30 "$work/sorvane-helper.service" >"$work/security.txt" || {
    tail -n 1 "$work/security.txt"
    exit 1
  }
  tail -n 1 "$work/security.txt"
  ;;
policy)
  if ! command -v xmllint >/dev/null 2>&1; then
    echo "xmllint is not installed: polkit action not checked"
    exit 77
  fi
  xmllint --noout "$file"
  q() { xmllint --xpath "$1" "$file"; }
  [ "$(q 'string(/policyconfig/action/@id)')" = "com.kelo.sorvane.manage-helper" ]
  [ "$(q 'string(/policyconfig/action/defaults/allow_any)')" = "no" ]
  [ "$(q 'string(/policyconfig/action/defaults/allow_inactive)')" = "auth_admin" ]
  # Asked every time: a kept authorization would let any process of the
  # user run the root action again for minutes without asking.
  [ "$(q 'string(/policyconfig/action/defaults/allow_active)')" = "auth_admin" ]
  exec_path="$(q 'string(/policyconfig/action/annotate[@key="org.freedesktop.policykit.exec.path"])')"
  case "$exec_path" in
  /*/sorvane-helper-setup) echo "polkit action runs $exec_path" ;;
  *) echo "unexpected exec.path: $exec_path"; exit 1 ;;
  esac
  ;;
*)
  echo "usage: $0 unit|policy FILE"
  exit 2
  ;;
esac
