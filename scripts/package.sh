#!/usr/bin/env bash
# Builds the Debian package: build/sorvane_<version>_<arch>.deb.
# Installs what the build needs when it is missing (apt-get, npm), configures
# build/ as the package is built (prefix /usr, Debian's hardening flags: the
# same tree that run.sh runs and the test command tests, see
# scripts/common.sh), builds the installed programs and runs CPack's DEB
# generator. Prints the package's path on its last line.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${SORVANE_PACKAGE_BUILD_DIR:-$root/build}"

apt_packages=(
  cmake g++ make pkg-config dpkg-dev file
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  nlohmann-json3-dev libasio-dev libidn2-dev libglib2.0-dev libglib2.0-bin libgtest-dev
  libnftables-dev librsvg2-bin python3 openssl ccache
)
missing=()
for package in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed" || missing+=("$package")
done
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get update -q
  DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${missing[@]}"
fi
for dir in ui browser/extension; do
  stamp="$dir/node_modules/.installed-lock"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    (cd "$dir" && npm ci --no-audit --no-fund)
    cp "$dir/package-lock.json" "$stamp"
  fi
done

source "$root/scripts/common.sh"
sorvane_configure_main "$build"
cmake --build "$build" -j"$sorvane_jobs" --target "${sorvane_package_targets[@]}"
sorvane_pack "$build"
