#!/usr/bin/env bash
# Installs what is missing, builds the release program and corvane-cli, and starts the program. The ROM is optional: without
# one the program looks for the ROM it remembers, then asks for it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
args=()
if [ "$#" -ge 1 ]; then
    args=("$(realpath -- "$1")")
fi

# shellcheck source=scripts/deps.sh
source "$root/scripts/deps.sh"
corvane_install_deps

cd "$root"
cmake --preset release >/dev/null
cmake --build --preset release --parallel "$(nproc)" --target corvane corvane-cli
exec "$root/build/release/corvane" "${args[@]}"
