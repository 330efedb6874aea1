#!/usr/bin/env bash
# Installs, builds and starts Tunvex on this machine:
#  - a local relay, tunvexserver, unless something already listens on its port;
#  - a demo device (the headless engine) that shares a small web server;
#  - the client window, connected to the local relay from its first run.
# Without a display it says so and runs the relay and the headless engine only.
# Working folders: build/release/run/{relay,device,client}. Ctrl+C or closing
# the window ends everything this script started.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
port="${TUNVEX_RELAY_PORT:-8109}"
demo_port="${TUNVEX_DEMO_PORT:-8180}"

bash scripts/install-deps.sh
bash scripts/build.sh Release >/dev/null
bin="$root/build/release/bin"
run="$root/build/release/run"
mkdir -p "$run/relay" "$run/device/share" "$run/client"

started=()
# Ends what this script started: TERM first, KILL for anything still there after 3 s.
cleanup() {
  [ ${#started[@]} -eq 0 ] && return
  kill "${started[@]}" 2>/dev/null || true
  for _ in $(seq 30); do
    [ -z "$(jobs -pr)" ] && return
    sleep 0.1
  done
  kill -KILL "${started[@]}" 2>/dev/null || true
}
trap cleanup EXIT
trap 'exit 130' INT TERM

listening() {
  (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

wait_listening() {
  for _ in $(seq 50); do
    listening "$1" && return 0
    sleep 0.1
  done
  return 1
}

# The relay.
if listening "$port"; then
  echo "run.sh: a relay already listens on port $port; using it"
else
  (cd "$run/relay" && exec "$bin/tunvexserver" --port "$port") >"$run/relay/relay.log" 2>&1 &
  started+=($!)
  if ! wait_listening "$port"; then
    echo "run.sh: the relay did not start; see $run/relay/relay.log" >&2
    exit 1
  fi
  # Devices without an organization see each other on this local relay, so
  # the demo device appears in the client at once.
  "$bin/tunvex_bench_query" "$port" "qry:setcfg $port -1 1 0 0 5 0 0" >/dev/null
  echo "run.sh: relay started on port $port (log: $run/relay/relay.log)"
fi

# The demo device: a web server on 127.0.0.1:$demo_port, shared by a headless engine.
if ! listening "$demo_port"; then
  echo "Tunvex demo page, served through a mapped port." >"$run/device/share/index.html"
  python3 -m http.server "$demo_port" --bind 127.0.0.1 --directory "$run/device/share" >"$run/device/http.log" 2>&1 &
  started+=($!)
fi
if [ ! -f "$run/device/config.ini" ]; then
  cat >"$run/device/config.ini" <<INI
[TunvexClient]
host=127.0.0.1:$port
id=tunvexdemodevice
devicename=demo
serviceport=$demo_port
accesstype=0
INI
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display (DISPLAY is not set), so no client window; running the relay and the"
  echo "run.sh: headless engine of the demo device (settings: $run/device/config.ini). Ctrl+C ends both."
  cd "$run/device"
  "$bin/tunvex" runcmd
  exit 0
fi

(cd "$run/device" && exec "$bin/tunvex" runcmd) >"$run/device/engine.log" 2>&1 &
started+=($!)

# The client opens its files by relative path: give its folder the shipped
# ones, and on the first run point its new archive.xml at the local relay.
ln -sfn "$bin/images" "$run/client/images"
ln -sfn "$bin/template.xml" "$run/client/template.xml"
if [ ! -f "$run/client/archive.xml" ]; then
  (cd "$run/client" && "$bin/tunvex_set_relay" 127.0.0.1 "$port")
fi
echo "run.sh: starting the client window (data files: $run/client)"
cd "$run/client"
"$bin/tunvex"
