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
  # the relay's shared store; the tests start their own PostgreSQL server
  libpq-dev postgresql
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

exec bash "$(dirname "$0")/install-packages.sh" install-deps "${packages[@]}"
