#!/usr/bin/env bash
# Tunvex's folder share against Apache (mod_dav) and nginx (dav, dav-ext).
#   bash bench/webdav_run.sh            full run: 1 GiB files, 10 000-file folder (a few minutes)
#   bash bench/webdav_run.sh --quick    256 MiB, 2 000 files, one run each
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/bench/install-webdav-deps.sh" >&2
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$root/build/release" -j "$(nproc)" --target tunvex_bench_webdav_share >&2
ulimit -n 65536 2>/dev/null || ulimit -n "$(ulimit -Hn)"
exec python3 "$root/bench/webdav_bench.py" --share-bin "$root/build/release/bin/tunvex_bench_webdav_share" "$@"
