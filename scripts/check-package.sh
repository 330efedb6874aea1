#!/usr/bin/env bash
# Tries the Debian packages out on this machine (as root): lintian without
# errors, the relay's unit verified by systemd-analyze, both packages
# installed with dpkg -i, the relay started as its service starts it and
# scraped, the client from /usr/bin finding its shipped files, and both
# packages purged again at the end (also when a check fails).
#
#   bash scripts/package.sh && bash scripts/check-package.sh
#
# It changes the machine while it runs (/usr/bin, /usr/share/tunvex,
# /lib/systemd/system, /etc/default, /var/lib/tunvex), so it is not part of
# the ctest suite.
set -euo pipefail
cd "$(dirname "$0")/.."

[ "$(id -u)" -eq 0 ] || { echo "check-package: run as root (it installs packages)"; exit 1; }
version=$(sed -n 's/^project(tunvex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
client=build/package/tunvex_${version}_amd64.deb
server=build/package/tunvexserver_${version}_amd64.deb
for deb in "$client" "$server"; do
  [ -f "$deb" ] || { echo "check-package: $deb is missing; run scripts/package.sh"; exit 1; }
done
for tool in lintian curl; do
  command -v "$tool" >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "$tool" >/dev/null
done
if dpkg-query -W -f='${Status}' tunvex tunvexserver 2>/dev/null | grep -q "install ok installed"; then
  echo "check-package: tunvex or tunvexserver is installed already; remove it first"
  exit 1
fi

work=$(mktemp -d /tmp/tunvex-check-package.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  dpkg --purge tunvex tunvexserver >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check-package: FAILED: $*"; exit 1; }
ok() { echo "check-package: ok: $*"; }

# Waits up to $1 seconds for the command after it to succeed.
wait_for() {
  local seconds=$1; shift
  for _ in $(seq $((seconds * 10))); do "$@" && return 0; sleep 0.1; done
  return 1
}

echo "== lintian"
lintian --fail-on error --tag-display-limit 0 "$client" "$server" || fail "lintian reports errors"
ok "lintian: no errors"

echo "== contents"
dpkg-deb -c "$client" > "$work/client.list"
dpkg-deb -c "$server" > "$work/server.list"
grep -q ' ./usr/bin/tunvex$' "$work/client.list" || fail "client package without /usr/bin/tunvex"
grep -q ' ./usr/share/tunvex/template.xml$' "$work/client.list" || fail "client package without the template"
grep -q ' ./usr/share/tunvex/images/logo.png$' "$work/client.list" || fail "client package without the pictures"
grep -q ' ./usr/share/applications/tunvex.desktop$' "$work/client.list" || fail "no desktop entry"
grep -q ' ./lib/systemd/system/tunvexserver.service$' "$work/server.list" || fail "no unit"
ok "files where they belong"

echo "== the unit"
mkdir -p "$work/unit"
dpkg-deb -x "$server" "$work/unit"
unit="$work/unit/lib/systemd/system/tunvexserver.service"
# verify looks for ExecStart's program on this machine: check the unit with the packaged one in its place.
sed "s|/usr/bin/tunvexserver|$work/unit/usr/bin/tunvexserver|" "$unit" > "$work/tunvexserver.service"
systemd-analyze verify "$work/tunvexserver.service" || fail "systemd-analyze verify"
ok "systemd-analyze verify"

echo "== dpkg -i"
dpkg -i "$client" "$server" || fail "dpkg -i"
[ -x /usr/bin/tunvex ] && [ -x /usr/bin/tunvexserver ] || fail "binaries not in /usr/bin"
ok "installed"

echo "== the relay as the service starts it"
if [ -d /run/systemd/system ]; then
  systemctl start tunvexserver || fail "systemctl start"
  wait_for 10 systemctl is-active --quiet tunvexserver || fail "service not active"
  ok "service active (systemd)"
  systemctl stop tunvexserver
fi
# Without systemd (containers): its ExecStart line, with the state folder it
# would make and the options file it would read, on free ports.
exec_start=$(sed -n 's/^ExecStart=//p' /lib/systemd/system/tunvexserver.service)
state=$(sed -n 's/^StateDirectory=//p' /lib/systemd/system/tunvexserver.service)
mkdir -p "/var/lib/$state" && chmod 700 "/var/lib/$state"
set -a; . /etc/default/tunvexserver; set +a
# shellcheck disable=SC2086  # word splitting as systemd does for $VAR
command=$(eval echo "$exec_start")
(cd "/var/lib/$state" && exec $command --port 0 --metrics-port 0 2>"$work/relay.log") &
pids+=($!)
wait_for 10 grep -q "/metrics" "$work/relay.log" || { cat "$work/relay.log"; fail "relay did not start"; }
relay_port=$(sed -n 's/.*listening on port \([0-9]*\).*/\1/p' "$work/relay.log" | head -1)
metrics_url=$(grep -o 'http://[^ ]*/metrics' "$work/relay.log" | head -1)
[ -f "/var/lib/$state/relay.db" ] || fail "no database in /var/lib/$state"
curl -sf "$metrics_url" > "$work/metrics.txt" || fail "scrape of $metrics_url"
grep -q '^tunvex_relay_devices_online 0$' "$work/metrics.txt" || fail "metrics without devices_online"
if command -v promtool >/dev/null; then promtool check metrics < "$work/metrics.txt" || fail "promtool"; fi
ok "relay from /usr/bin on port $relay_port, database in /var/lib/$state, metrics at $metrics_url"
kill -TERM "${pids[-1]}"
wait "${pids[-1]}" || fail "relay did not stop cleanly on SIGTERM"
unset 'pids[-1]'

echo "== the client from /usr/bin"
mkdir -p "$work/empty" "$work/xdg" "$work/own"
(cd "$work/empty" && XDG_DATA_HOME="$work/xdg" QT_QPA_PLATFORM=offscreen exec /usr/bin/tunvex 2>"$work/client.log") &
pids+=($!)
folder="$work/xdg/tunvex"
wait_for 20 grep -q "data folder $folder" "$work/client.log" || { cat "$work/client.log"; fail "no data folder line"; }
[ "$(readlink "$folder/template.xml")" = /usr/share/tunvex/template.xml ] || fail "template.xml not linked"
cmp -s "$folder/images/logo.png" /usr/share/tunvex/images/logo.png || fail "pictures not reachable"
[ "$(readlink "/proc/${pids[-1]}/cwd")" = "$folder" ] || fail "client not working in $folder"
sleep 2
kill -0 "${pids[-1]}" 2>/dev/null || { cat "$work/client.log"; fail "client ended"; }
ok "client works in \$XDG_DATA_HOME/tunvex with the shipped files of /usr/share/tunvex"
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true; unset 'pids[-1]'

# A client started in a folder with template.xml stays there.
cp /usr/share/tunvex/template.xml "$work/own/"
(cd "$work/own" && XDG_DATA_HOME="$work/xdg2" QT_QPA_PLATFORM=offscreen exec /usr/bin/tunvex 2>"$work/client2.log") &
pids+=($!)
wait_for 10 test -d "/proc/${pids[-1]}" || fail "client did not start"
sleep 2
[ "$(readlink "/proc/${pids[-1]}/cwd")" = "$work/own" ] || fail "client left its folder"
[ ! -e "$work/xdg2" ] || fail "client made \$XDG_DATA_HOME/tunvex although its folder has template.xml"
ok "client started in a folder with template.xml stays there"
kill "${pids[-1]}"; wait "${pids[-1]}" 2>/dev/null || true; unset 'pids[-1]'

echo "== purge"
dpkg --purge tunvex tunvexserver || fail "dpkg --purge"
[ ! -e /usr/bin/tunvexserver ] && [ ! -e /var/lib/tunvex ] || fail "files left after purge"
ok "purged"
echo "check-package: all checks passed"
