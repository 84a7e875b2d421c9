#!/usr/bin/env bash
# Builds the benchmarks in Release (build/bench) and prints every figure, one line each as
# "name: value unit". Figures are printed, never judged. Set KESTRIX_BENCH_CPUS (a taskset CPU list,
# for example 0,1) to run on those CPUs only, as on a smaller machine. Arguments pick groups of
# figures: flood contacts idle outgoing paced signin console service tls history external (default: all).
set -euo pipefail
cd "$(dirname "$0")"
./scripts/install-deps.sh

build=build/bench
jobs=${KESTRIX_BENCH_JOBS:-$(nproc)}
log=$build/build.log
mkdir -p "$build"
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRIX_BUILD_TESTS=OFF \
         -DKESTRIX_BUILD_BENCH=ON -DKESTRIX_BUILD_APP=ON -DKESTRIX_BUILD_TOOLS=ON &&
       cmake --build "$build" -j "$jobs" --target kestrix-bench kestrix-bench-codec; } >"$log" 2>&1; then
  cat "$log"
  echo "bench: build failed" >&2
  exit 1
fi
# The programs the external figures drive; a figure whose program did not build prints n/a.
if ! cmake --build "$build" -j "$jobs" >>"$log" 2>&1; then
  echo "bench: some programs did not build (see $log); their figures print n/a" >&2
fi

pin=()
if [ -n "${KESTRIX_BENCH_CPUS:-}" ]; then
  pin=(taskset -c "$KESTRIX_BENCH_CPUS")
  echo "cpus: $KESTRIX_BENCH_CPUS"
fi
export QT_QPA_PLATFORM=offscreen
if [ $# -eq 0 ]; then "${pin[@]}" "$build/bench/kestrix-bench-codec"; fi
"${pin[@]}" "$build/bench/kestrix-bench" "$@"
