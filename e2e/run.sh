#!/usr/bin/env bash
# Runs every end-to-end test (e2e/tests/*.test.mjs) against the built program
# under a virtual X display, with node's test runner.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund
fi

export WEBKIT_DISABLE_COMPOSITING_MODE=1
# Tests run one at a time: each starts its own copy of the program, and the
# machine is small. The runner's timeout also bounds each file as a whole.
if [ $# -eq 0 ]; then set -- tests/; fi
# Displays from 200 on: packaging/tests/package_test.sh, which may run at the
# same time, takes one between 90 and 189.
exec xvfb-run -a -n 200 -s "-screen 0 1280x900x24" \
  node --test --test-concurrency=1 --test-timeout=600000 "$@"
