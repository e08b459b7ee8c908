#!/usr/bin/env bash
# The core's tests under the sanitizers, each in its own build directory so the
# main build is untouched (see scripts/common.sh):
#   build-asan: every core test (CTest) with AddressSanitizer and
#               UndefinedBehaviorSanitizer (clang; the same tree builds the
#               fuzz targets, scripts/fuzz.sh);
#   build-tsan: the command side's tests (task runtime, dispatcher tasks, the
#               running core, commands racing the tracking tick) and the
#               platform side's with ThreadSanitizer.
# Any report stops the run and fails the script. Needs what scripts/setup.sh
# installs. Usage: bash scripts/sanitize.sh [asan|tsan]...
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$sorvane_root"

builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(asan tsan)
for build in "${builds[@]}"; do
  case "$build" in
    asan)
      echo "== core tests with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan)"
      sorvane_build_asan build-asan "${sorvane_asan_test_targets[@]}"
      sorvane_run_asan_tests build-asan
      ;;
    tsan)
      echo "== command side and tracking tick with ThreadSanitizer (build-tsan)"
      sorvane_build_tsan build-tsan
      sorvane_run_tsan_tests build-tsan
      ;;
    *) echo "unknown build: $build (asan or tsan)" >&2; exit 2 ;;
  esac
done
