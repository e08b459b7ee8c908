# Sourced by the other scripts: where things are built and how.
#
#   build/       the one build that ships: prefix /usr, Debian's hardening
#                flags, warnings as errors. run.sh runs it, the test command
#                tests it and package.sh packs it with CPack.
#   build-asan/  clang, AddressSanitizer + UndefinedBehaviorSanitizer, the
#                libraries instrumented for libFuzzer too: the core's tests
#                and the fuzz targets.
#   build-tsan/  ThreadSanitizer: the threaded code and its tests.
#
# Every compile goes through ccache when it is installed, with its cache
# outside the clone (by default ~/.cache/ccache), so a second run, or a clone
# in another folder, compiles little.

sorvane_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
sorvane_jobs="$(nproc)"

# ccache: paths below the clone are hashed relative to it, so clones in other
# folders share the cache.
sorvane_launcher_args=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR="$sorvane_root" CCACHE_NOHASHDIR=1
  # A bound on the cache unless its owner has set one.
  if [ -z "${CCACHE_MAXSIZE:-}" ] && ccache -p 2>/dev/null | grep -q '^(default) max_size'; then
    export CCACHE_MAXSIZE=5G
  fi
  sorvane_launcher_args=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# Configures DIR as the Debian package is built (scripts/package.sh packs it):
# prefix /usr, Debian's flags (its -O2 -g, and the hardening ones: stack
# protector, fortified functions, read-only relocations bound at start; the
# helper runs as root), to which RelWithDebInfo adds only NDEBUG, and
# warnings as errors. The tests, benchmarks and automation program are built
# in the same tree but never installed.
sorvane_configure_main() {  # DIR [CMAKE_ARGS...]
  local dir="$1"; shift
  local cppflags cflags cxxflags ldflags
  # dpkg-buildflags maps the folder it runs in to "." in debug information.
  cppflags="$(cd "$sorvane_root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CPPFLAGS)"
  cflags="$(cd "$sorvane_root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CFLAGS)"
  cxxflags="$(cd "$sorvane_root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get CXXFLAGS)"
  ldflags="$(cd "$sorvane_root" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get LDFLAGS)"
  # The helper's folder is derived from the prefix once and then cached:
  # named here, a tree configured earlier with another prefix follows.
  cmake -S "$sorvane_root" -B "$dir" "${sorvane_launcher_args[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr -DSORVANE_HELPER_LIBEXECDIR=/usr/libexec/sorvane \
    -DCMAKE_C_FLAGS="$cppflags $cflags" -DCMAKE_CXX_FLAGS="$cppflags $cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
    -DSORVANE_WERROR=ON -DSORVANE_BUILD_FUZZ=OFF -DSORVANE_INSTALL_ETC_OPT=OFF \
    -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON "$@" >/dev/null
}

# What the Debian package holds (the rest of build/ is tests and tools).
sorvane_package_targets=(sorvane sorvane-helper sorvane-helper-setup sorvane-browser-host
  browser_extension sorvane_icons sorvane_package_docs)

# Runs CPack in the configured and built DIR; prints the package's path.
sorvane_pack() {  # DIR
  local dir="$1" version deb
  (cd "$dir" && cpack -G DEB >/dev/null)
  version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$dir/CMakeCache.txt")"
  deb="$dir/sorvane_${version}_$(dpkg --print-architecture).deb"
  [ -f "$deb" ] || { echo "CPack did not make $deb" >&2; return 1; }
  echo "$deb"
}

# --- The sanitizer builds: only the core (no GTK program, no page, no
# extension), -O1 to keep the instrumented tests quick, frame pointers for
# readable reports. Debug: assertions stay on.
sorvane_sanitizer_args=(-DCMAKE_BUILD_TYPE=Debug -DSORVANE_BUILD_HOST=OFF -DSORVANE_BUILD_BENCH=OFF)
sorvane_sanitizer_base="-O1 -g -fno-omit-frame-pointer -ffile-prefix-map=$sorvane_root=."

# build-asan serves the core's tests and the fuzz targets: the libraries are
# instrumented for libFuzzer too (-fsanitize=fuzzer-no-link), the tests link
# only the sanitizers' runtime, and each fuzz target adds libFuzzer's main.
sorvane_asan_flags="$sorvane_sanitizer_base -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"
sorvane_configure_asan() {  # DIR
  command -v clang++-14 >/dev/null || { echo "clang++-14 is missing: run scripts/setup.sh" >&2; return 1; }
  CC=clang-14 CXX=clang++-14 cmake -S "$sorvane_root" -B "$1" "${sorvane_launcher_args[@]}" \
    "${sorvane_sanitizer_args[@]}" -DSORVANE_BUILD_FUZZ=ON \
    -DCMAKE_C_FLAGS="$sorvane_asan_flags" -DCMAKE_CXX_FLAGS="$sorvane_asan_flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
}
# What the ASan run executes: every test program of the core (the tests that
# drive a real browser check the browser, not our memory, and run once, in
# build/) with the programs they start, and the fuzz targets.
sorvane_asan_test_targets=(blocker_tests blocker_save_retry_tests bridge_tests
  browser_link_tests native_host_tests sorvane-browser-host platform_tests
  sorvane-helper sorvane_helper_common_tests sorvane_helper_unit_tests sorvane_helper_browser_policy_tests sorvane_helper_test_client sorvane_helper_process_tests
  sorvane-helper-setup sorvane_helper_setup_testing sorvane_helper_setup_tests
  listener_child_program attempts_tests attempts_netns_tests)
sorvane_fuzz_targets=(blocker_json dispatch normalize_domain kv_store helper_request http_host tls_sni)
# Tests that do not run under the sanitizers: real browsers (they check the
# browser), the installed tree (no GTK program here) and the extension's own
# TypeScript tests (no C++ in them).
sorvane_asan_ctest_args=(-LE real-browser
  -E '^(browser_chromium_tests_NOT_BUILT|browser_firefox_tests_NOT_BUILT|helper_setup_chromium_policy|helper_setup_chromium_extension|helper_setup_firefox_policy|packaging_install_tree|browser_extension_typecheck|browser_extension_logic)$')

export ASAN_OPTIONS="${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=0:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$sorvane_root/scripts/tsan-suppressions.txt}"

sorvane_build_asan() {  # DIR [TARGET...]: the test programs and fuzz targets by default
  local dir="$1"; shift
  local targets=("$@")
  [ ${#targets[@]} -gt 0 ] || targets=("${sorvane_asan_test_targets[@]}" "${sorvane_fuzz_targets[@]/%/_fuzz}")
  sorvane_configure_asan "$dir"
  cmake --build "$dir" -j"$sorvane_jobs" --target "${targets[@]}"
}

sorvane_run_asan_tests() {  # DIR
  local dir="$1" not_built
  # A test program added to the tree but not to the list above has no tests,
  # only a placeholder that fails: say where to add it.
  not_built="$(ctest --test-dir "$dir" -N "${sorvane_asan_ctest_args[@]}" | grep -o '[A-Za-z0-9_-]*_NOT_BUILT' || true)"
  if [ -n "$not_built" ]; then
    echo "Not built in $dir: ${not_built//_NOT_BUILT/}. Add the program to sorvane_asan_test_targets in scripts/common.sh." >&2
    return 1
  fi
  ctest --test-dir "$dir" --output-on-failure -j"$sorvane_jobs" "${sorvane_asan_ctest_args[@]}"
}

# build-tsan: the command side (task runtime, dispatcher tasks, the running
# core, commands racing the tracking tick) and the platform side with its
# threads. -Wno-tsan: Asio's fences are not modelled by TSan; GCC says so at
# every use.
sorvane_tsan_flags="$sorvane_sanitizer_base -fsanitize=thread -Wno-tsan"
sorvane_build_tsan() {  # DIR
  local dir="$1"
  cmake -S "$sorvane_root" -B "$dir" "${sorvane_launcher_args[@]}" "${sorvane_sanitizer_args[@]}" \
    -DSORVANE_BUILD_FUZZ=OFF -DCMAKE_C_FLAGS="$sorvane_tsan_flags" -DCMAKE_CXX_FLAGS="$sorvane_tsan_flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
  # The helper's programs too: the platform tests run the real helper, and
  # the install commands look for the setup program beside them.
  cmake --build "$dir" -j"$sorvane_jobs" --target bridge_tests platform_tests sorvane-helper sorvane-helper-setup
}

sorvane_run_tsan_tests() {  # DIR
  # Only these test programs are built there, so they are run directly rather
  # than through CTest, which would also start every other suite's scripts.
  "$1/bin/bridge_tests"
  "$1/bin/platform_tests"
}

# Runs each fuzz TARGET of the asan build DIR for SECONDS on a fresh copy of
# its seed corpus (the repository is never changed), in one lane per core,
# each lane running its targets one after another. Fails on any crash, hang,
# leak or sanitizer report, and on a target that has not ended a minute after
# its time is up (libFuzzer's own -timeout covers single inputs only, not its
# exit); the input that caused a failure is kept in DIR/findings/.
sorvane_run_fuzz() {  # DIR SECONDS TARGET...
  local dir="$1" seconds="$2"; shift 2
  local targets=("$@") work scratch findings="$dir/findings" status=0 lane target
  work="$(mktemp -d)"
  # Scratch files of the targets (blocker.json saves are flushed to disk) go
  # to memory when it can be had.
  scratch="$work"
  [ -w /dev/shm ] && scratch="$(mktemp -d /dev/shm/sorvane-fuzz-XXXXXX)"
  mkdir -p "$findings"
  sorvane_fuzz_one() {  # TARGET: its exit status goes to $work/TARGET.status
    local target="$1" corpus="$work/$1" dict=() result=0
    mkdir -p "$corpus"
    cp "$sorvane_root"/fuzz/corpus/"$target"/* "$corpus"/
    [ -f "$sorvane_root/fuzz/$target.dict" ] && dict=(-dict="$sorvane_root/fuzz/$target.dict")
    ASAN_OPTIONS="halt_on_error=1:detect_leaks=1" TMPDIR="$scratch" \
      timeout --kill-after=10 "$((seconds + 60))" "$dir/bin/${target}_fuzz" "${dict[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 \
      -artifact_prefix="$findings/$target-" "$corpus" >"$work/$target.log" 2>&1 || result=$?
    echo "$result" >"$work/$target.status"
  }
  # Lanes, waited for with a plain wait: no child can finish unseen.
  for ((lane = 0; lane < sorvane_jobs; lane++)); do
    (
      for ((i = lane; i < ${#targets[@]}; i += sorvane_jobs)); do
        sorvane_fuzz_one "${targets[i]}"
      done
    ) &
  done
  wait
  for target in "${targets[@]}"; do
    local result
    result="$(cat "$work/$target.status" 2>/dev/null || echo "no status")"
    if [ "$result" = 0 ]; then
      echo "fuzz $target: passed ($(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$target.log" | grep -o '[0-9]*$' || echo "?") inputs in $seconds s)"
      continue
    fi
    status=1
    case "$result" in
      124 | 137) echo "fuzz $target: FAILED (still running a minute after its $seconds s were up; stopped)" ;;
      *) echo "fuzz $target: FAILED (exit status $result)" ;;
    esac
    grep -v '^#\|^INFO\|^\s*$\|^"' "$work/$target.log" | tail -40
  done
  rm -rf "$work" "$scratch"
  if [ "$status" -ne 0 ]; then
    echo "Inputs that failed are in $findings/; replay one with: $dir/bin/TARGET_fuzz FILE" >&2
  fi
  return "$status"
}
