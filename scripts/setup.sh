#!/usr/bin/env bash
# Installs whatever is missing (Debian packages, npm packages), then builds
# everything into build/. Quick when all is already there.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

apt_packages=(
  cmake g++ make pkg-config git
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  nlohmann-json3-dev libasio-dev libidn2-dev libglib2.0-dev libglib2.0-bin
  libgtest-dev libbenchmark-dev
  clang-14 libclang-rt-14-dev
  xvfb xauth webkit2gtk-driver dbus python3 python3-dbus python3-gi
  chromium firefox-esr
  openssl curl iproute2
  fonts-noto-color-emoji
)
missing=()
for package in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi

# npm packages, reinstalled only when the lock file changed.
for dir in ui e2e browser/extension; do
  [ -f "$dir/package.json" ] || continue
  stamp="$dir/node_modules/.installed-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    (cd "$dir" && npm ci --no-audit --no-fund)
    cp "$dir/package-lock.json" "$stamp"
  fi
done

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo ${SORVANE_CMAKE_ARGS:-} >/dev/null
cmake --build build -j"$(nproc)"
