#!/usr/bin/env bash
# Installs whatever is missing (Debian packages, npm packages), then builds
# everything into build/, configured as the Debian package is (see
# scripts/common.sh). Quick when all is already there.
#   bash scripts/setup.sh           install what is missing, then build
#   bash scripts/setup.sh --no-build  only install what is missing
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build_too=yes
[ "${1:-}" = --no-build ] && build_too=""

apt_packages=(
  cmake g++ make pkg-config git ccache clang-format
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  nlohmann-json3-dev libasio-dev libidn2-dev libglib2.0-dev libglib2.0-bin
  libgtest-dev libbenchmark-dev libnftables-dev nftables
  clang-14 libclang-rt-14-dev
  xvfb xauth libxtst-dev webkit2gtk-driver dbus python3 python3-dbus python3-gi
  chromium firefox-esr
  openssl curl iproute2
  fonts-noto-color-emoji
  librsvg2-bin desktop-file-utils appstream lintian dpkg-dev file
  debootstrap systemd-container wget
)
missing=()
for package in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
# Only the system packages need root: a desktop user is asked through sudo,
# and everything after this runs as whoever runs the script.
if [ ${#missing[@]} -gt 0 ]; then
  as_root=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "error: these Debian packages are missing: ${missing[*]}" >&2
      echo "Installing them needs root, and sudo is not installed. As root, run:" >&2
      echo "  apt-get install ${missing[*]}" >&2
      echo "then run this script again as yourself." >&2
      exit 1
    fi
    echo "Sorvane needs these Debian packages: ${missing[*]}"
    echo "Installing them needs root: sudo may ask for your password. Nothing else runs as root."
    as_root=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${as_root[@]}" apt-get update -q
  "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

# A tree set up by root before cannot be rebuilt by a user: say so plainly
# rather than failing half-way through the build.
for dir in build ui/node_modules e2e/node_modules browser/extension/node_modules; do
  if [ -e "$dir" ] && [ ! -w "$dir" ]; then
    echo "error: $root/$dir belongs to another user ($(stat -c %U "$dir")), so it cannot be updated." >&2
    echo "Give it back to yourself (sudo chown -R $(id -un) $root/$dir) or remove it, then run this again." >&2
    exit 1
  fi
done

# npm packages, reinstalled only when the lock file changed; the folders side
# by side (npm mostly waits for the registry).
npm_pids=()
for dir in ui e2e browser/extension; do
  [ -f "$dir/package.json" ] || continue
  stamp="$dir/node_modules/.installed-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.installed-lock) &
    npm_pids+=($!)
  fi
done
for pid in "${npm_pids[@]}"; do wait "$pid"; done

[ -n "$build_too" ] || exit 0
source "$root/scripts/common.sh"
# shellcheck disable=SC2086 # SORVANE_CMAKE_ARGS holds several arguments
sorvane_configure_main build ${SORVANE_CMAKE_ARGS:-}
cmake --build build -j"$sorvane_jobs"
