#!/usr/bin/env bash
# Installs the Debian packages named after LABEL that are not installed yet;
# packages already present are left alone. Shared by the install scripts.
#   install-packages.sh [--no-service-start] LABEL PACKAGE...
# --no-service-start keeps the packages' own services from starting (they
# would take ports such as 80 while installing).
set -euo pipefail

no_service_start=0
if [ "${1:-}" = "--no-service-start" ]; then
  no_service_start=1
  shift
fi
label="$1"
shift
packages=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  echo "$label: all ${#packages[@]} packages are already installed"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "$label: installing ${missing[*]}"
# Refresh the package lists when they are missing or older than a day.
if [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*Packages*' -mtime -1 2>/dev/null | head -n 1)" ]; then
  echo "$label: apt-get update"
  $SUDO apt-get update
fi
policy=/usr/sbin/policy-rc.d
added_policy=0
if [ "$no_service_start" -eq 1 ] && [ ! -e "$policy" ]; then
  printf '#!/bin/sh\nexit 101\n' | $SUDO tee "$policy" >/dev/null
  $SUDO chmod +x "$policy"
  added_policy=1
fi
status=0
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}" || status=$?
if [ "$added_policy" -eq 1 ]; then
  $SUDO rm -f "$policy"
fi
[ "$status" -eq 0 ] || exit "$status"
echo "$label: done"
