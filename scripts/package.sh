#!/usr/bin/env bash
# Builds the Debian package dist/tarn_<version>_<arch>.deb with CPack: a
# release build installed below /usr (the unit in /lib/systemd/system, as
# Debian keeps units). TARN_MAINTAINER sets the package's Maintainer field.
#   scripts/package.sh                       the package alone, built in
#                                            build-package
#   scripts/package.sh --with-tests [DIR]    the same build with the tests and
#                                            benchmarks beside it, in DIR
#                                            (default build), so that the tests
#                                            run on the very program the
#                                            package holds (scripts/test.sh)
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=build-package
extras=(-DTARN_BUILD_TESTS=OFF -DTARN_BUILD_BENCHMARKS=OFF)
case "${1:-}" in
  "") ;;
  --with-tests)
    build_dir=${2:-build}
    extras=(-DTARN_BUILD_TESTS=ON -DTARN_BUILD_BENCHMARKS=ON) ;;
  *) echo "usage: scripts/package.sh [--with-tests [BUILD_DIR]]" >&2; exit 2 ;;
esac
scripts/setup.sh
# Debian's compiler and linker flags with all its hardening (PIE, bind now),
# and its -O2 in place of the release -O3 (which brings false
# "may be used uninitialized" warnings in dlib's headers).
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
# Without TARN_MAINTAINER, the project's own Maintainer, also in a build
# directory that kept another one from an earlier run.
maintainer=(-UTARN_PACKAGE_MAINTAINER)
[ -n "${TARN_MAINTAINER:-}" ] && maintainer=(-DTARN_PACKAGE_MAINTAINER="$TARN_MAINTAINER")
cmake -S . -B "$build_dir" -DCMAKE_BUILD_TYPE=Release "${extras[@]}" \
  -DCMAKE_CXX_FLAGS="$CPPFLAGS $CXXFLAGS" -DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG \
  -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" -DCMAKE_INSTALL_PREFIX=/usr \
  -DTARN_SYSTEMD_UNIT_DIR=/lib/systemd/system -DTARN_DEBIAN_PACKAGE=ON \
  "${maintainer[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc 2>/dev/null || echo 2)"
rm -rf "$build_dir/cpack"
(cd "$build_dir" && cpack -G DEB -B "$PWD/cpack" >/dev/null)
mkdir -p dist
rm -f dist/tarn_*.deb  # one package in dist: the one just built
deb=$(ls "$build_dir"/cpack/tarn_*.deb)
cp "$deb" dist/
echo "built dist/${deb##*/}"
