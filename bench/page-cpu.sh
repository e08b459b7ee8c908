#!/usr/bin/env bash
# CPU used by the plain program against the two floors of its stack (a static
# page and a page that redraws a countdown and a ring once a second), idle,
# running and minimised, under a virtual display with a window manager; see
# docs/performance.md. Needs the built program (bash scripts/setup.sh).
#   SORVANE_BUILD_DIR   the build to measure (default build)
#   FLOOR_BUILD_DIR     where the floor is built (default build-floor)
#   PAGE_CPU_SECONDS    length of each measured window (default 30)
#   PAGE_CPU_ROUNDS     rounds of all states, interleaved (default 3)
#   PAGE_CPU_SETTLE_SECONDS  wait between reaching a state and measuring it (default 15)
#   PAGE_CPU_ONLY=sorvane  leaves the floors out, to try a change quickly
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -n "${SORVANE_BUILD_DIR:-}" ]; then export SORVANE_BUILD_DIR="$(realpath -m "$SORVANE_BUILD_DIR")"; fi
export FLOOR_BUILD_DIR="$(realpath -m "${FLOOR_BUILD_DIR:-$root/build-floor}")"
bash "$root/bench/floor/build.sh" "$FLOOR_BUILD_DIR" >/dev/null
cd "$root/e2e"
[ -d node_modules ] || npm ci --no-audit --no-fund
# xdotool types into and minimises the window; openbox is the window manager
# that minimising needs.
if ! command -v xdotool >/dev/null 2>&1 || ! command -v openbox >/dev/null 2>&1; then
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends xdotool openbox
fi
# As in the end-to-end tests.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
exec xvfb-run -a -s "-screen 0 1280x900x24" node "$root/bench/page-cpu.mjs"
