#!/usr/bin/env bash
# Sets everything up, then starts Sorvane.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
"$root/scripts/setup.sh"
exec "$root/build/bin/sorvane"
