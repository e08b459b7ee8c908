#!/usr/bin/env bash
# Measures Sorvane against the floor program side by side (see
# docs/performance.md). Builds the floor and, when missing, Sorvane and
# blocker_bench; then runs bench/compare.mjs under a virtual X display, with
# the same WebKit settings as the end-to-end tests. Options are passed on, e.g.
#   bash bench/compare.sh --startup-runs 7 --cpu-seconds 60
# SORVANE_BUILD_DIR (default build) and FLOOR_BUILD_DIR (default build-floor)
# choose the build directories; BENCH_SKIP=startup,memory,calls,cpu,save
# leaves measures out.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${SORVANE_BUILD_DIR:-build}"
export FLOOR_BUILD_DIR="${FLOOR_BUILD_DIR:-build-floor}"

if [ ! -x "$build/bin/sorvane-automation" ]; then bash scripts/setup.sh; fi
if [ ! -x "$build/bin/blocker_bench" ]; then cmake --build "$build" -j2 --target blocker_bench; fi
bash bench/floor/build.sh "$FLOOR_BUILD_DIR" >/dev/null
[ -d e2e/node_modules ] || (cd e2e && npm ci --no-audit --no-fund)

export WEBKIT_DISABLE_COMPOSITING_MODE=1
exec xvfb-run -a -s "-screen 0 1280x900x24" node bench/compare.mjs "$@"
