#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, AddressSanitizer, UndefinedBehaviorSanitizer)
# into build-fuzz and runs each for a bounded time on a fresh copy of its seed
# corpus, so the repository is never changed. Fails on any crash, hang, leak or
# sanitizer report; the input that caused it is kept in build-fuzz/findings/.
# Needs what scripts/setup.sh installs.
#   bash scripts/fuzz.sh [TARGET...]       targets: blocker_json dispatch normalize_domain kv_store
#                                          helper_request http_host tls_sni
#   SORVANE_FUZZ_SECONDS=300 bash scripts/fuzz.sh dispatch
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

seconds="${SORVANE_FUZZ_SECONDS:-60}"
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(blocker_json dispatch normalize_domain kv_store helper_request http_host tls_sni)
build=build-fuzz
flags="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

command -v clang++-14 >/dev/null || { echo "clang++-14 is missing: run scripts/setup.sh" >&2; exit 1; }
echo "== fuzz targets (build-fuzz), ${seconds} s each"
CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSORVANE_BUILD_FUZZ=ON -DSORVANE_BUILD_HOST=OFF -DSORVANE_BUILD_BENCH=OFF -DBUILD_TESTING=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
cmake --build "$build" -j2 --target "${targets[@]/%/_fuzz}"

export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
# Scratch files of the targets (blocker.json saves are flushed to disk) go to
# memory when it can be had.
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
scratch="$work"
[ -w /dev/shm ] && scratch="$(mktemp -d /dev/shm/sorvane-fuzz-XXXXXX)" && trap 'rm -rf "$work" "$scratch"' EXIT

findings="$build/findings"
mkdir -p "$findings"

fuzz_one() {  # TARGET
  local target="$1" corpus="$work/$1" dict=()
  mkdir -p "$corpus"
  cp fuzz/corpus/"$target"/* "$corpus"/
  [ -f "fuzz/$target.dict" ] && dict=(-dict="fuzz/$target.dict")
  TMPDIR="$scratch" "$build/bin/${target}_fuzz" "${dict[@]}" -max_total_time="$seconds" -timeout=10 \
    -rss_limit_mb=2048 -max_len=8192 -print_final_stats=1 -artifact_prefix="$findings/$target-" \
    "$corpus" >"$work/$target.log" 2>&1
}

# Two at a time: one per core.
status=0
for ((i = 0; i < ${#targets[@]}; i += 2)); do
  pair=("${targets[@]:i:2}")
  pids=()
  for target in "${pair[@]}"; do
    fuzz_one "$target" &
    pids+=($!)
  done
  for j in "${!pair[@]}"; do
    target="${pair[$j]}"
    if wait "${pids[$j]}"; then
      runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/$target.log" | grep -o '[0-9]*$' || echo "?")
      echo "fuzz $target: passed ($runs inputs)"
    else
      status=1
      echo "fuzz $target: FAILED"
      grep -v '^#\|^INFO\|^\s*$\|^"' "$work/$target.log" | tail -40
    fi
  done
done
if [ "$status" -ne 0 ]; then
  echo "Inputs that failed are in $findings/; replay one with: $build/bin/TARGET_fuzz FILE" >&2
fi
exit "$status"
