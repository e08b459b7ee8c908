#!/usr/bin/env bash
# Sets everything up, then runs every test: the core's tests (CTest), the
# page's tests (Vitest) and the end-to-end tests of the real program.
# Stops at the first failing suite.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
SORVANE_CMAKE_ARGS="-DSORVANE_WERROR=ON ${SORVANE_CMAKE_ARGS:-}" "$root/scripts/setup.sh"

echo "== core tests"
ctest --test-dir build --output-on-failure -j"$(nproc)"

echo "== page tests"
(cd ui && npm run --silent typecheck)
(cd ui && npx vitest run)

# The core under AddressSanitizer, UndefinedBehaviorSanitizer and
# ThreadSanitizer, then each fuzz target for a bounded time.
bash "$root/scripts/sanitize.sh"
bash "$root/scripts/fuzz.sh"

echo "== package tests"
bash "$root/packaging/tests/package_test.sh"

if [ -f e2e/run.sh ]; then
  echo "== end-to-end tests"
  bash e2e/run.sh
fi
