#!/usr/bin/env bash
# The core's tests under the sanitizers, each in its own build directory so the
# main build is untouched:
#   build-asan: every core test (CTest) with AddressSanitizer and
#               UndefinedBehaviorSanitizer;
#   build-tsan: the command side's tests (task runtime, dispatcher tasks, the
#               running core, commands racing the tracking tick) with
#               ThreadSanitizer.
# Any report stops the run and fails the script. Needs what scripts/setup.sh
# installs. Usage: bash scripts/sanitize.sh [asan|tsan]...
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

jobs=2  # several developers share two cores
# Only the core: no GTK program, no page, no benchmarks.
common_args=(-DCMAKE_BUILD_TYPE=Debug -DSORVANE_BUILD_HOST=OFF -DSORVANE_BUILD_BENCH=OFF -DSORVANE_BUILD_FUZZ=OFF)
# -O1 keeps the instrumented tests quick; frame pointers keep reports readable.
base_flags="-O1 -g -fno-omit-frame-pointer"

export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

configure() {  # DIR FLAGS
  cmake -S . -B "$1" "${common_args[@]}" -DCMAKE_CXX_FLAGS="$2" -DCMAKE_C_FLAGS="$2" \
    -DCMAKE_EXE_LINKER_FLAGS="$2" >/dev/null
}

run_asan() {
  echo "== core tests with AddressSanitizer and UndefinedBehaviorSanitizer (build-asan)"
  configure build-asan "$base_flags -fsanitize=address,undefined -fno-sanitize-recover=undefined"
  cmake --build build-asan -j"$jobs"
  # The tests that drive a real browser check the browser's behaviour, not our
  # memory: they run once, in the plain build.
  ctest --test-dir build-asan --output-on-failure -j"$jobs" -LE real-browser \
    -E '^(helper_setup_chromium_policy|helper_setup_firefox_policy|packaging_install_tree)$'
}

run_tsan() {
  echo "== command side and tracking tick with ThreadSanitizer (build-tsan)"
  # -Wno-tsan: Asio's fences are not modelled by TSan; it says so at every use.
  configure build-tsan "$base_flags -fsanitize=thread -Wno-tsan"
  # The helper's programs are built too: the platform tests run the real
  # helper, and the install commands look for the setup program beside them.
  cmake --build build-tsan -j"$jobs" --target bridge_tests platform_tests sorvane-helper sorvane-helper-setup
  # Only these test programs are built here, so they are run directly rather
  # than through CTest, which would also start every other suite's scripts.
  build-tsan/bin/bridge_tests
  build-tsan/bin/platform_tests
}

builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(asan tsan)
for build in "${builds[@]}"; do
  case "$build" in
    asan) run_asan ;;
    tsan) run_tsan ;;
    *) echo "unknown build: $build (asan or tsan)" >&2; exit 2 ;;
  esac
done
