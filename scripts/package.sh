#!/usr/bin/env bash
# Builds the Debian package: build-package/sorvane_<version>_<arch>.deb.
# Installs what the build needs when it is missing (apt-get, npm), configures
# build-package/ for the installed layout (prefix /usr), builds the installed
# programs and runs CPack's DEB generator.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"
build="${SORVANE_PACKAGE_BUILD_DIR:-$root/build-package}"

apt_packages=(
  cmake g++ make pkg-config dpkg-dev file
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev
  nlohmann-json3-dev libasio-dev libidn2-dev libglib2.0-dev libglib2.0-bin libgtest-dev
  librsvg2-bin python3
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

# Debian's hardening flags (stack protector, fortified functions, read-only
# relocations bound at start): the helper runs as root.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
ldflags="$(dpkg-buildflags --get LDFLAGS)"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_CXX_FLAGS="$cxxflags" -DCMAKE_EXE_LINKER_FLAGS="$ldflags" \
  -DBUILD_TESTING=OFF -DSORVANE_BUILD_BENCH=OFF -DSORVANE_BUILD_FUZZ=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON -DSORVANE_INSTALL_ETC_OPT=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target sorvane sorvane-helper sorvane-helper-setup \
  sorvane-browser-host browser_extension sorvane_icons sorvane_package_docs
(cd "$build" && cpack -G DEB >/dev/null)
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
deb="$build/sorvane_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { echo "package.sh: $deb was not made" >&2; exit 1; }
echo "$deb"
