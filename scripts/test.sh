#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test. Non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh Debug
cd build/debug
ctest --output-on-failure -j "$(nproc)" "$@"
