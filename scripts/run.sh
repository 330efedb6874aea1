#!/usr/bin/env bash
# Installs, builds and starts Tunvex on this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh Release >/dev/null
cd build/release/bin
echo "run.sh: the client window and the relay are not built yet; this build holds the client records only."
./tunvex
