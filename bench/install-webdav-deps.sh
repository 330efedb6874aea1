#!/usr/bin/env bash
# Installs what bench/webdav_bench.py compares against: Apache with mod_dav,
# nginx with its dav-ext module, and wrk. Only for the benchmark; the tests
# never need them. The packages' own services are not started or enabled.
set -euo pipefail

packages=(apache2 nginx libnginx-mod-http-dav-ext wrk curl python3)

# Their own services must not start on ports 80 and 443.
exec bash "$(dirname "$0")/../scripts/install-packages.sh" --no-service-start install-webdav-deps "${packages[@]}"
