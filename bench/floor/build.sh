#!/usr/bin/env bash
# Builds the floor program (bench/floor/floor.c) with pkg-config, outside the
# main build: `floor` and `floor-automation` into the directory given
# (default: build-floor/ at the top of the repository), with the preloadable
# first-frame-probe.so that the benchmark uses to time start-up.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
out="${1:-$here/../../build-floor}"
mkdir -p "$out"
read -r -a flags <<<"$(pkg-config --cflags --libs gtk+-3.0 webkit2gtk-4.1)"
cc -std=c11 -O2 -Wall -Wextra -Werror -o "$out/floor" "$here/floor.c" "${flags[@]}"
cc -std=c11 -O2 -Wall -Wextra -Werror -DFLOOR_AUTOMATION -o "$out/floor-automation" "$here/floor.c" "${flags[@]}"
# The probe that reports a plain program's first frame (see first_frame_probe.c).
cc -std=c11 -O2 -Wall -Wextra -Werror -shared -fPIC -o "$out/first-frame-probe.so" "$here/first_frame_probe.c" "${flags[@]}" -ldl
echo "$(cd "$out" && pwd)"
