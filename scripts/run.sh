#!/usr/bin/env bash
# Installs what is missing, builds TARN and starts it in this console. When no
# pool is stored yet, the demonstration pool (examples/demo.pool) is installed
# first, so that the new server grants tokens at once.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
# A build directory that scripts/test.sh made (the Debian package's release
# build) is used as it is; a new one is RelWithDebInfo, the project's default.
cmake -S . -B build >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 2)" --target tarn
case " $* " in
  *" --help "* | *" -h "* | *" --version "* | *" --install-pool "*) ;;
  *) build/tarn --install-pool examples/demo.pool --if-no-pool ;;
esac
exec build/tarn "$@"
