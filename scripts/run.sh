#!/usr/bin/env bash
# Sets everything up, then starts Sorvane. Run it as yourself: it asks for
# sudo only when Debian packages are missing, builds as you, and runs Sorvane
# as you, with its data in your home.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
if [ "$(id -u)" -eq 0 ] && [ -n "${SUDO_USER:-}" ]; then
  echo "note: running as root through sudo; Sorvane will keep its data in root's home." >&2
  echo "Run this script as yourself instead: it asks for sudo only to install packages." >&2
fi
"$root/scripts/setup.sh"
exec "$root/build/bin/sorvane"
