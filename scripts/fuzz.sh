#!/usr/bin/env bash
# Builds the libFuzzer targets in build-asan (clang, AddressSanitizer,
# UndefinedBehaviorSanitizer; the tree scripts/sanitize.sh tests) and runs
# each for a bounded time on a fresh copy of its seed corpus, so the
# repository is never changed; one lane of targets per core. Fails on any
# crash, hang, leak or sanitizer report; the input that caused it is kept in
# build-asan/findings/. Needs what scripts/setup.sh installs.
#   bash scripts/fuzz.sh [TARGET...]       targets: blocker_json dispatch normalize_domain kv_store
#                                          helper_request http_host tls_sni
#   SORVANE_FUZZ_SECONDS=300 bash scripts/fuzz.sh dispatch
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$sorvane_root"

seconds="${SORVANE_FUZZ_SECONDS:-60}"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${sorvane_fuzz_targets[@]}")
echo "== fuzz targets (build-asan), ${seconds} s each"
sorvane_build_asan build-asan "${targets[@]/%/_fuzz}"
sorvane_run_fuzz build-asan "$seconds" "${targets[@]}"
