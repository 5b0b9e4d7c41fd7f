#!/usr/bin/env bash
# Cross-compiles the 32-bit Windows executable with mingw-w64 into
# build-win32/tarn.exe (dlib is compiled from its Debian source package),
# with the programs that tests/wine/run.sh runs beside it.
#   scripts/build-windows.sh          the 32-bit program (the product)
#   scripts/build-windows.sh --x64    the same sources for 64-bit Windows, into
#                                     build-win64 (for Wine tests on machines
#                                     that cannot run 32-bit code)
#   scripts/build-windows.sh --program-only [--x64]
#                                     tarn.exe alone, without the programs of
#                                     the Wine tests
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --windows
toolchain=cmake/mingw-i686.cmake
build_dir=build-win32
targets=()
for option in "$@"; do
  case "$option" in
    --x64) toolchain=cmake/mingw-x86_64.cmake; build_dir=build-win64 ;;
    --program-only) targets=(--target tarn) ;;
    *) echo "usage: scripts/build-windows.sh [--x64] [--program-only]" >&2; exit 2 ;;
  esac
done
# -O2 rather than the default -O3: at -O3 this GCC reports false
# "may be used uninitialized" warnings inside dlib's server headers.
cmake --no-warn-unused-cli -S . -B "$build_dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DDLIB_SOURCE_DIR="$PWD/.deps/dlib" >/dev/null
cmake --build "$build_dir" -j "$(nproc 2>/dev/null || echo 2)" "${targets[@]}"
echo "built $build_dir/tarn.exe"
