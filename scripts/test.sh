#!/usr/bin/env bash
# The test command: sets everything up, then runs every test, as root (CI runs
# it so), stopping at the first failure. docs/testing.md says what each stage
# runs and how long it takes.
#
# One build, build/, configured as the Debian package is (scripts/common.sh),
# is tested and packed; build-asan/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) runs the core's tests and the fuzz targets;
# build-tsan/ runs the threaded code's tests under ThreadSanitizer. Stages
# that do not need each other run side by side, so both cores stay busy; the
# fuzz targets, which run for a set time whatever they get, at a lower
# priority than the rest. Each stage writes its log to
# build/test-logs/STAGE.log and prints one line when it ends; a stage that
# fails stops the others and its log is printed.
#
#   bash scripts/test.sh
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
cd "$sorvane_root"
logs="$sorvane_root/build/test-logs"
fuzz_seconds=60

# --- What each stage does. Each runs in a subshell with errexit, its output
# going to its log.

setup() { bash scripts/setup.sh --no-build; }
format() {
  # The C++ tree as .clang-format lays it out.
  git ls-files -z -- '*.cpp' '*.hpp' '*.h' '*.c' | xargs -0 clang-format --dry-run --Werror
  echo "$(git ls-files -- '*.cpp' '*.hpp' '*.h' '*.c' | wc -l) files laid out as .clang-format says"
}
page_typecheck() { cd ui && npm run --silent typecheck; }
extension_typecheck() { cd browser/extension && npm run --silent typecheck; }
page_tests() { cd ui && npx vitest run; }
# The programs the package holds and the automation program the end-to-end
# tests drive come first, so those tests start while the rest compiles.
build_programs() {
  sorvane_configure_main build
  cmake --build build -j"$sorvane_jobs" --target "${sorvane_package_targets[@]}" sorvane-automation
}
build_tests() { cmake --build build -j"$sorvane_jobs"; }
core_tests() {
  # The extension's type check ran among the first checks.
  ctest --test-dir build --output-on-failure -j"$sorvane_jobs" -E '^browser_extension_typecheck$'
}
end_to_end() { SORVANE_BUILD_DIR="$sorvane_root/build" bash e2e/run.sh; }
package() { sorvane_pack build | tee "$logs/package.path"; }
package_test() { bash packaging/tests/package_test.sh "$(tail -n 1 "$logs/package.path")"; }
# The package installed into a Debian 12 container booting a real systemd.
system_test() { bash packaging/tests/system_test.sh "$(tail -n 1 "$logs/package.path")"; }
build_asan() { sorvane_build_asan build-asan; }
asan_tests() { sorvane_run_asan_tests build-asan; }
fuzz() { nice -n 10 bash -c "source scripts/common.sh && sorvane_run_fuzz build-asan $fuzz_seconds ${sorvane_fuzz_targets[*]}"; }
build_tsan() { sorvane_build_tsan build-tsan; }
tsan_tests() { sorvane_run_tsan_tests build-tsan; }

# --- The stages: NAME, the stages it waits for, what it runs. Listed in the
# order they are preferred when several can start.
stages=(
  "setup|          |setup"
  "format|         setup|format"
  "page-typecheck| setup|page_typecheck"
  "extension-typecheck|setup|extension_typecheck"
  "build-programs| format page-typecheck extension-typecheck|build_programs"
  "page-tests|     page-typecheck|page_tests"
  "end-to-end|     build-programs|end_to_end"
  "package|        build-programs|package"
  "package-test|   package|package_test"
  "system-test|    package|system_test"
  "build-tests|    build-programs|build_tests"
  "core-tests|     build-tests|core_tests"
  "build-asan|     build-tests|build_asan"
  "asan-tests|     build-asan|asan_tests"
  "fuzz|           build-asan|fuzz"
  "build-tsan|     build-asan|build_tsan"
  "tsan-tests|     build-tsan|tsan_tests"
)

# --- The runner.
declare -A deps_of=() run_of=() state=() pid_of=() started=() took=()
order=()
for line in "${stages[@]}"; do
  IFS='|' read -r name deps run <<<"$line"
  name="${name// /}"
  order+=("$name"); deps_of[$name]="$deps"; run_of[$name]="${run// /}"; state[$name]=waiting
done

mkdir -p "$logs"
rm -f "$logs"/*.log "$logs/package.path"
run_started="$EPOCHREALTIME"
# The machine's load, every 15 s, for reading the times afterwards.
(while :; do echo "$(date +%s) $(cut -d' ' -f1-3 /proc/loadavg)"; sleep 15; done) >"$logs/load.txt" 2>/dev/null &
load_sampler=$!

seconds_since() { awk -v a="$1" -v b="$EPOCHREALTIME" 'BEGIN { printf "%d", b - a + 0.5 }'; }
# One word on what a stage counted, from its runner's closing lines.
counted() {  # NAME
  local log="$logs/$1.log"
  grep -ohE '[0-9]+% tests passed, [0-9]+ tests failed out of [0-9]+' "$log" | tail -n 1 | sed -E 's/.* out of ([0-9]+)/\1 tests/' || true
  grep -ohE '^ *Tests +[0-9]+ passed' "$log" | tail -n 1 | sed -E 's/ *Tests +([0-9]+) passed/\1 tests/' || true
  grep -ohE '^# pass [0-9]+' "$log" | tail -n 1 | sed -E 's/# pass ([0-9]+)/\1 tests/' || true
  grep -ohE '^\[  PASSED  \] [0-9]+ tests' "$log" | awk '{ n += $4 } END { if (n) print n " tests" }' || true
  grep -c '^fuzz .*: passed' "$log" | awk '$1 > 0 { print $1 " targets" }' || true
}
report() {  # NAME WORD
  local extra
  extra="$(counted "$1" | head -n 1)"
  printf '%-8s %-20s %5s s  %s\n' "$2" "$1" "${took[$1]}" "$extra"
}

stop_running() {
  local name
  for name in "${order[@]}"; do
    if [ "${state[$name]}" = running ]; then
      kill -TERM -- "-${pid_of[$name]}" 2>/dev/null || true
    fi
  done
  for name in "${order[@]}"; do
    if [ "${state[$name]}" = running ]; then
      wait "${pid_of[$name]}" 2>/dev/null || true
      state[$name]=stopped
    fi
  done
  kill "$load_sampler" 2>/dev/null || true
}
trap 'stop_running' EXIT
trap 'echo "interrupted" >&2; exit 130' INT TERM

# A stage that ends says so on this pipe: reading it cannot miss a stage
# that ends while another is being reported (waiting on several children at
# once can).
ended_pipe="$(mktemp -u)"
mkfifo "$ended_pipe"
exec {ended_fd}<>"$ended_pipe"
rm -f "$ended_pipe"

start_ready() {
  local name dep ready
  for name in "${order[@]}"; do
    [ "${state[$name]}" = waiting ] || continue
    ready=yes
    for dep in ${deps_of[$name]}; do
      case "${state[$dep]}" in passed | skipped) ;; *) ready="" ;; esac
    done
    [ -n "$ready" ] || continue
    started[$name]="$EPOCHREALTIME"
    # set -m: the stage is a process group of its own, which a failure
    # elsewhere stops as a whole.
    set -m
    (
      # errexit holds inside the stage only outside an `||` or `if`.
      set +e
      (set -e; "${run_of[$name]}") >"$logs/$name.log" 2>&1 </dev/null
      echo "$name $?" >&"$ended_fd"
    ) &
    set +m
    pid_of[$name]=$!; state[$name]=running
  done
}

# The failed tests of a log, with their reasons, printed last so that they
# survive where only the head and tail of a long output are kept: node's
# "not ok" blocks, ctest's list of failures and GoogleTest's.
failed_tests() {  # LOG
  local found
  found="$(awk '
    /^not ok / { block = 1 }
    block { print; if (/^  \.\.\.$/) block = 0; next }
    /^The following tests FAILED:/ { list = 1 }
    list { if (/^[ \t]/ || /^The following/) { print; next } list = 0 }
    /^\[  FAILED  \] [^ ]+\.[^ ]+/ { print }
  ' "$1" | head -n 120)"
  [ -n "$found" ] || return 0
  echo "---- what failed"
  echo "$found"
  echo "----"
}

finish() {  # NAME STATUS
  local name="$1" status="$2"
  took[$name]="$(seconds_since "${started[$name]}")"
  echo "$name ${took[$name]}" >>"$logs/times.txt"
  if [ "$status" -eq 0 ]; then
    state[$name]=passed; report "$name" ok
  elif [ "$status" -eq 77 ]; then
    state[$name]=skipped; report "$name" skipped
    grep -h '^SKIP' "$logs/$name.log" | sed 's/^/         /' || true
  else
    state[$name]=failed; report "$name" FAILED
    stop_running
    echo
    echo "---- $logs/$name.log (last 300 lines)"
    tail -n 300 "$logs/$name.log"
    echo "----"
    failed_tests "$logs/$name.log"
    echo "The test command stopped: stage $name failed (exit status $status)."
    echo "Its whole log: $logs/$name.log"
    exit 1
  fi
}

# A stage still running after this long is stuck: it is stopped and its log
# printed, so a hang fails here, with its cause, rather than running into
# the CI's own limit. The slowest stage takes under 20 minutes.
ceiling_seconds=$((40 * 60))
check_ceiling() {  # NAME...: the running stages
  local name
  for name in "$@"; do
    took[$name]="$(seconds_since "${started[$name]}")"
    [ "${took[$name]}" -gt "$ceiling_seconds" ] || continue
    report "$name" FAILED
    echo
    echo "---- $name ran past $((ceiling_seconds / 60)) minutes. Its processes:"
    ps -o pid,etime,time,args -p "$(pgrep -d, -g "${pid_of[$name]}")" || true
    echo "---- $logs/$name.log (last 100 lines)"
    tail -n 100 "$logs/$name.log"
    echo "----"
    stop_running
    echo "The test command stopped: stage $name ran past $((ceiling_seconds / 60)) minutes."
    exit 1
  done
}

echo "Stages and their logs: $logs/ (load average at start: $(cut -d' ' -f1-3 /proc/loadavg))"
: >"$logs/times.txt"
while :; do
  start_ready
  running=()
  for name in "${order[@]}"; do [ "${state[$name]}" = running ] && running+=("$name"); done
  [ ${#running[@]} -gt 0 ] || break
  if read -r -t 60 -u "$ended_fd" name status; then
    wait "${pid_of[$name]}" 2>/dev/null || true
    finish "$name" "$status"
  else
    check_ceiling "${running[@]}"
  fi
done

for name in "${order[@]}"; do
  case "${state[$name]}" in
    passed | skipped) ;;
    *) echo "The test command stopped: stage $name never ran (what it waits for: ${deps_of[$name]})."; exit 1 ;;
  esac
done
kill "$load_sampler" 2>/dev/null || true
load="$(awk '{ s += $2; if ($2 > m) m = $2; n++ } END { if (n) printf "mean %.1f, highest %.1f", s / n, m }' "$logs/load.txt")"
echo "All stages passed in $(seconds_since "$run_started") s (load average over the run: $load)."
passed=0; skipped=0
for name in "${order[@]}"; do
  if [ "${state[$name]}" = passed ]; then passed=$((passed + 1)); else skipped=$((skipped + 1)); fi
done
echo "stages: $passed passed, 0 failed, $skipped skipped"
