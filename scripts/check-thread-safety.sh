#!/usr/bin/env bash
# Clang's thread-safety analysis over the engine's sources: a field marked
# TUNVEX_GUARDED_BY is touched only with its mutex held, a function marked
# TUNVEX_REQUIRES only called so. Syntax only: it needs no build tree.
# Non-zero when any file has a finding.
set -euo pipefail
cd "$(dirname "$0")/.."
cxx="${CLANGXX:-clang++-15}"
status=0
for file in "${@:-engine/*.cpp}"; do
  for f in $file; do
    "$cxx" -std=c++20 -fsyntax-only -I. -DBOOST_ASIO_NO_DEPRECATED -Wthread-safety -Werror=thread-safety "$f" ||
      status=1
  done
done
exit $status
