#!/usr/bin/env bash
# Cross-compiles the 32-bit Windows executable with mingw-w64 into
# build-win32/tarn.exe (dlib is compiled from its Debian source package),
# with the programs that tests/wine/run.sh runs beside it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --windows
# -O2 rather than the default -O3: at -O3 this GCC reports false
# "may be used uninitialized" warnings inside dlib's server headers.
cmake --no-warn-unused-cli -S . -B build-win32 -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DDLIB_SOURCE_DIR="$PWD/.deps/dlib" >/dev/null
cmake --build build-win32 -j "$(nproc 2>/dev/null || echo 2)"
echo "built build-win32/tarn.exe"
