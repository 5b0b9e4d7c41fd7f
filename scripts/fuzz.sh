#!/usr/bin/env bash
# Builds the libFuzzer harnesses of tests/fuzz with clang (build-fuzz) and runs
# each for SECONDS (default 300) on a copy of its seed corpus, then builds the
# tests under ThreadSanitizer (build-tsan) and runs them.
#   scripts/fuzz.sh [SECONDS]
#   scripts/fuzz.sh --brief
# --brief runs each harness over a fixed number of inputs from a fixed seed, so
# that every run tries the same inputs (scripts/test.sh runs it so, together
# with TARN_FUZZ_ONLY=1). TARN_FUZZ_ONLY=1 leaves the ThreadSanitizer part
# out. A harness that breaks an invariant or crashes stops the script;
# libFuzzer leaves the input as crash-* in build-fuzz/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-300}
brief=0
if [ "$seconds" = --brief ]; then brief=1; fi
jobs=$(nproc 2>/dev/null || echo 2)
scripts/setup.sh --fuzz

step() { printf '\n=== %s\n' "$*"; }

step "libFuzzer harnesses (clang, AddressSanitizer + UndefinedBehaviorSanitizer)"
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTARN_FUZZ=ON \
  -DTARN_BUILD_TESTS=OFF -DTARN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs"
for harness in tests/fuzz/*_fuzz.cc; do
  name=$(basename "$harness" .cc)
  seeds=tests/fuzz/corpus/${name%_fuzz}
  # The corpus grows in the build tree; the committed seeds stay as they are.
  work=build-fuzz/corpus/${name%_fuzz}
  mkdir -p "$work"
  if [ "$brief" = 1 ]; then
    # A fresh corpus each time, so that the same inputs are tried every run.
    rm -rf "$work"; mkdir -p "$work"
    # The dispatch harness runs a whole server per input: about 1 500 a second.
    runs=300000; [ "$name" = dispatch_fuzz ] && runs=20000
    limit=(-seed=1 -runs="$runs")
  else
    limit=(-max_total_time="$seconds")
  fi
  started=$SECONDS
  (cd build-fuzz && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     "./$name" "${limit[@]}" -max_len=16384 -print_final_stats=1 \
     "../$work" "../$seeds" 2>"$name.log") || { tail -n 40 "build-fuzz/$name.log"; exit 1; }
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/$name.log" | grep -o '[0-9]*$')
  coverage=$(grep -o 'cov: [0-9]*' "build-fuzz/$name.log" | tail -n 1)
  echo "$name: $runs runs in $((SECONDS - started)) s, $coverage, corpus $(ls "$work" | wc -l) inputs"
done

if [ "${TARN_FUZZ_ONLY:-0}" != 1 ]; then
  step "ThreadSanitizer build and tests"
  cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DTARN_BUILD_BENCHMARKS=OFF \
    -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
  cmake --build build-tsan -j "$jobs"
  (cd build-tsan && TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
     ctest --output-on-failure -j "$jobs")
fi
echo
echo "fuzzing passed"
