#!/usr/bin/env bash
# The compiler and runtime the fuzz targets need (Debian 12 packages).
set -euo pipefail
exec bash "$(dirname "$0")/install-packages.sh" install-fuzz-deps clang-15 libfuzzer-15-dev
