#!/usr/bin/env bash
# Measures a mapped TCP stream through Tunvex against a direct connection, a
# chain of three socat forwarders and ssh -L, all on loopback.
#   bash bench/run.sh           full run (a few minutes)
#   bash bench/run.sh --quick   shorter runs, under a minute after the build
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh" >&2
bash "$root/scripts/build.sh" Release >&2
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
exec python3 "$root/bench/bench.py" --bin "$root/build/release/bin" "$@"
