#!/usr/bin/env bash
# CPU used by the whole program while the timer is idle and while a focus
# interval runs, over 60 seconds each (PAGE_CPU_SECONDS to change), under a
# virtual display as in the end-to-end tests. Needs the built program
# (bash scripts/setup.sh); SORVANE_BUILD_DIR points at another build.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ -n "${SORVANE_BUILD_DIR:-}" ]; then export SORVANE_BUILD_DIR="$(realpath -m "$SORVANE_BUILD_DIR")"; fi
cd "$root/e2e"
[ -d node_modules ] || npm ci --no-audit --no-fund
# Types the space bar into the window through the X server.
if ! command -v xdotool >/dev/null 2>&1; then
  apt-get update -q && DEBIAN_FRONTEND=noninteractive apt-get install -y -q xdotool
fi
# As in the end-to-end tests; PAGE_CPU_COMPOSITING=1 measures WebKit's
# compositing mode instead (GPU-less here, so drawn by the CPU).
if [ "${PAGE_CPU_COMPOSITING:-0}" = 1 ]; then
  unset WEBKIT_DISABLE_COMPOSITING_MODE
else
  export WEBKIT_DISABLE_COMPOSITING_MODE=1
fi
exec xvfb-run -a -s "-screen 0 1280x900x24" node "$root/bench/page-cpu.mjs"
