#!/usr/bin/env bash
# Installs what is missing, builds TARN and runs the whole test suite: the
# native build (the Debian package's own build, so that the tests run on the
# program the package holds), a second build under AddressSanitizer and
# UndefinedBehaviorSanitizer (both replay the fuzz harnesses' corpus), the
# Debian package installed, served from and purged on this computer, the
# 32-bit Windows cross-build and its tests under Wine, and the Windows
# installer under Wine.
# TARN_SKIP_WINDOWS=1 leaves the Windows part out.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc 2>/dev/null || echo 2)

if [ "${TARN_SKIP_WINDOWS:-0}" = 1 ]; then scripts/setup.sh; else scripts/setup.sh --windows; fi

step() { printf '\n=== %s (at %d s)\n' "$*" "$SECONDS"; }

step "native build (the Debian package's) and tests"
scripts/package.sh --with-tests build
(cd build && ctest --output-on-failure -j "$jobs")

step "AddressSanitizer + UndefinedBehaviorSanitizer build and tests"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DTARN_SANITIZE=ON -DTARN_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest --output-on-failure -j "$jobs")

step "Debian package"
tests/package/run.sh dist/tarn_*.deb

if [ "${TARN_SKIP_WINDOWS:-0}" != 1 ]; then
  windows_started=$SECONDS
  # Some virtual machines cannot run 32-bit code at all (the kernel refuses
  # every 32-bit program, Wine's loader included). There the 32-bit program
  # (the product) and its installer are still built, and the same sources are
  # built for 64-bit Windows, with an installer of that build, for the Wine
  # tests.
  if /usr/lib/wine/wine --version >/dev/null 2>&1; then
    step "32-bit Windows cross-build"
    scripts/build-windows.sh
    step "Windows installer"
    scripts/package-windows.sh
    wine_build=build-win32
  else
    step "32-bit Windows cross-build and installer (this machine cannot run 32-bit programs)"
    scripts/package-windows.sh
    step "64-bit Windows build and installer for the Wine tests"
    scripts/package-windows.sh --x64
    wine_build=build-win64
  fi
  built_at=$SECONDS
  step "Windows executable under Wine ($wine_build)"
  tests/wine/run.sh "$wine_build"
  echo "Windows part: cross-build $((built_at - windows_started)) s, Wine tests $((SECONDS - built_at)) s"
fi
echo
echo "all tests passed in $SECONDS s"
