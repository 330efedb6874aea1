#!/usr/bin/env bash
# Builds the Debian packages of the client and the relay:
#   build/package/tunvex_<version>_amd64.deb
#   build/package/tunvexserver_<version>_amd64.deb
# (Release, hardened, stripped; CPack DEB). On a fresh Debian 12 it installs
# what the build needs first. scripts/check-package.sh tries them out.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

dir=build/package
# Debian's usual hardening: fortified libc calls, stack protector, full RELRO.
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTUNVEX_BUILD_TESTS=OFF \
  -DCMAKE_CXX_FLAGS="-D_FORTIFY_SOURCE=2 -fstack-protector-strong -fstack-clash-protection -fcf-protection" \
  -DCMAKE_EXE_LINKER_FLAGS="-Wl,-z,relro -Wl,-z,now" >/dev/null
cmake --build "$dir" -j "$(nproc)" --target tunvex tunvexserver tunvex_set_relay
rm -f "$dir"/*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/*.deb
