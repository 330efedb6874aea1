#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan + UBSan) into build/fuzz and runs
# each for SECONDS (default 60) from its checked-in seed corpus and its kept
# regression inputs. Non-zero when any target finds a crash, a leak, a hang
# or a broken check; the input is then in build/fuzz/artifacts/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

bash scripts/install-deps.sh
bash scripts/install-fuzz-deps.sh

dir=build/fuzz
CC=clang-15 CXX=clang++-15 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DTUNVEX_FUZZ=ON -DTUNVEX_BUILD_UI=OFF -DTUNVEX_BUILD_TESTS=OFF >/dev/null
cmake --build "$dir" -j "$(nproc)" --target fuzz_targets

mkdir -p "$dir/artifacts"
export PATH="/usr/lib/llvm-15/bin:$PATH"  # llvm-symbolizer, for readable stacks
export ASAN_OPTIONS="suppressions=$PWD/tests/fuzz/asan_suppressions.txt"
targets=$(cd tests/fuzz && ls fuzz_*.cpp | sed 's/\.cpp$//')
failed=()
for target in $targets; do
  work="$dir/corpus/$target"
  mkdir -p "$work"
  inputs=("$work" "tests/fuzz/corpus/$target")
  [ -d "tests/fuzz/regressions/$target" ] && inputs+=("tests/fuzz/regressions/$target")
  echo "fuzz: $target for ${seconds}s"
  if ! "$dir/bin/$target" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=2048 -max_len=4096 \
       -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-" "${inputs[@]}" \
       >"$dir/$target.log" 2>&1; then
    failed+=("$target")
    tail -n 40 "$dir/$target.log"
  else
    grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$dir/$target.log" | sed "s/^/fuzz: $target /"
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: FAILED: ${failed[*]} (inputs in $dir/artifacts/)"
  exit 1
fi
echo "fuzz: every target ran ${seconds}s without a finding"
