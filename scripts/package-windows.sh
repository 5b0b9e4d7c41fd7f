#!/usr/bin/env bash
# Builds the Windows installer with NSIS (makensis).
#   scripts/package-windows.sh         dist/tarn-setup-<version>.exe from the
#                                      32-bit build (the product)
#   scripts/package-windows.sh --x64   build-win64/tarn-setup-<version>.exe
#                                      from the 64-bit build, for the Wine
#                                      tests on machines that cannot run
#                                      32-bit code
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(tarn VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
if [ "${1:-}" = "--x64" ]; then
  scripts/build-windows.sh --x64
  out=build-win64/tarn-setup-$version.exe
  makensis -V2 -DX64 -DVERSION="$version" -DBUILD_DIR="$PWD/build-win64" -DSOURCE_DIR="$PWD" \
    -DOUTFILE="$PWD/$out" packaging/windows/tarn.nsi
else
  # The installer holds tarn.exe alone.
  scripts/build-windows.sh --program-only
  mkdir -p dist
  rm -f dist/tarn-setup-*.exe  # one installer in dist: the one just built
  out=dist/tarn-setup-$version.exe
  makensis -V2 -DVERSION="$version" -DBUILD_DIR="$PWD/build-win32" -DSOURCE_DIR="$PWD" \
    -DOUTFILE="$PWD/$out" packaging/windows/tarn.nsi
fi
echo "built $out"
