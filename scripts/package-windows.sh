#!/usr/bin/env bash
# Builds the Windows installer dist/tarn-setup-<version>.exe with NSIS
# (makensis) from the 32-bit build (scripts/build-windows.sh, run first).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build-windows.sh
version=$(sed -n 's/^project(tarn VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
mkdir -p dist
rm -f dist/tarn-setup-*.exe  # one installer in dist: the one just built
out=dist/tarn-setup-$version.exe
makensis -V2 -DVERSION="$version" -DBUILD_DIR="$PWD/build-win32" -DSOURCE_DIR="$PWD" \
  -DOUTFILE="$PWD/$out" packaging/windows/tarn.nsi
echo "built $out"
