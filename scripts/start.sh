#!/usr/bin/env bash
# Installs what is missing, builds the release program and starts it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
program=corvane-cli

if [ "$#" -lt 1 ]; then
    echo "usage: scripts/start.sh ROM" >&2
    echo "  builds the release program and shows what it finds in ROM (your own game image)" >&2
    exit 2
fi
rom="$(realpath -- "$1")"

# shellcheck source=scripts/deps.sh
source "$root/scripts/deps.sh"
corvane_install_deps

cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --parallel "$(nproc)" --target "$program"
exec "$root/build/release/tools/$program" info "$rom"
