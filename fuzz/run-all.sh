#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (AddressSanitizer + UndefinedBehaviorSanitizer) in build/fuzz
# and runs each one for a bounded time on a copy of its seed corpus; any crash, leak, hang or
# undefined behaviour makes this script fail.
#
#   fuzz/run-all.sh          30 seconds per target (what ./test runs)
#   fuzz/run-all.sh 600      the longer run: 10 minutes per target
#   fuzz/run-all.sh 60 fuzz_dispatch   one target only
#
# A finding is written to build/fuzz/artifacts/<target>/; after mending it, copy that file into
# fuzz/corpus/<target>/ so it stays a regression case.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-30}
shift || true
only=("$@")

build=build/fuzz
# The application's targets (avatar address, JPEG decoding, start-up line) need the app libraries.
app=OFF
if [ -f app/CMakeLists.txt ] && grep -q 'KESTRIX_FUZZ_NEEDS_APP' fuzz/CMakeLists.txt; then app=ON; fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DKESTRIX_BUILD_FUZZ=ON -DKESTRIX_BUILD_APP="$app" -DKESTRIX_BUILD_TOOLS=OFF -DKESTRIX_BUILD_TESTS=OFF \
  -DKESTRIX_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target kestrix_fuzz_all

export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

failed=()
for corpus in fuzz/corpus/*/; do
  target=$(basename "$corpus")
  if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " =~ " $target " ]]; then continue; fi
  binary=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
  if [ -z "$binary" ]; then
    echo "=== $target: not built (its code is not in this checkout), skipped"
    continue
  fi
  work="$build/corpus-run/$target"
  artifacts="$build/artifacts/$target"
  rm -rf "$work" && mkdir -p "$work" "$artifacts"
  cp "$corpus"* "$work"/
  echo "=== fuzzing $target for ${seconds}s"
  if ! "$binary" "$work" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
      -print_final_stats=1 -artifact_prefix="$artifacts/" >"$build/$target.log" 2>&1; then
    tail -n 60 "$build/$target.log"
    echo "=== $target: FINDING (see $artifacts/ and $build/$target.log)"
    failed+=("$target")
  else
    grep -E '^(stat::number_of_executed_units|Done)' "$build/$target.log" || true
  fi
done

if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzzing found problems in: ${failed[*]}"
  exit 1
fi
echo "fuzzing: no findings"
