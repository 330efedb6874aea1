#!/usr/bin/env bash
# Installs what bench/webdav_bench.py compares against: Apache with mod_dav,
# nginx with its dav-ext module, and wrk. Only for the benchmark; the tests
# never need them. The packages' own services are not started or enabled.
set -euo pipefail

packages=(apache2 nginx libnginx-mod-http-dav-ext wrk curl python3)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "install-webdav-deps: all ${#packages[@]} packages are already installed"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "install-webdav-deps: installing ${missing[*]}"
if [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*Packages*' -mtime -1 2>/dev/null | head -n 1)" ]; then
  $SUDO apt-get update
fi
# Keep the packages' own services from starting on ports 80 and 443.
policy=/usr/sbin/policy-rc.d
added_policy=0
if [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod +x "$policy"
  added_policy=1
fi
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
if [ "$added_policy" -eq 1 ]; then
  $SUDO rm -f "$policy"
fi
echo "install-webdav-deps: done"
