#!/usr/bin/env bash
# Configures and builds into build/<type> (Debug by default, or the first argument).
set -euo pipefail
cd "$(dirname "$0")/.."
type="${1:-Debug}"
dir="build/${type,,}"
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE="$type" >/dev/null
cmake --build "$dir" -j "$(nproc)"
echo "$dir"
