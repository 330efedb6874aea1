#!/usr/bin/env bash
# Installs every Debian 12 package that building, running and testing Tunvex needs.
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake ninja-build ccache pkg-config git
  dpkg-dev file
  libboost1.81-dev libboost-serialization1.81-dev libboost-json1.81-dev
  qt6-base-dev libgl-dev
  libsqlite3-dev sqlite3 libsodium-dev libssl-dev openssl libx11-dev
  libgtest-dev libgmock-dev
  python3 curl iperf3 socat openssh-client openssh-server procps
  rclone cadaver
  xvfb xauth x11-utils xterm x11-apps xdotool openbox
  fonts-noto-cjk
  # promtool checks the relay's metrics text in the tests
  prometheus
  # systemd-analyze checks the generated service unit; locales for the German-locale test
  systemd locales
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#packages[@]} packages are already installed"
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "install-deps: installing ${missing[*]}"
# Refresh the package lists when they are missing or older than a day.
if [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*Packages*' -mtime -1 2>/dev/null | head -n 1)" ]; then
  echo "install-deps: apt-get update"
  $SUDO apt-get update
fi
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
echo "install-deps: done"
