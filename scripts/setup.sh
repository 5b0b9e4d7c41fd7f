#!/usr/bin/env bash
# Installs what TARN needs to build and test, from Debian's packages. A machine
# that has everything skips straight through. Run as root on Debian 12.
#   scripts/setup.sh           native build and tests
#   scripts/setup.sh --windows also the Windows cross-builds, Wine (32-bit too where this
#                              machine runs 32-bit programs) and dlib's source
#   scripts/setup.sh --fuzz    also clang and its libFuzzer runtime (scripts/fuzz.sh)
set -euo pipefail
cd "$(dirname "$0")/.."

want_windows=no
want_fuzz=no
for option in "$@"; do
  [ "$option" = "--windows" ] && want_windows=yes
  [ "$option" = "--fuzz" ] && want_fuzz=yes
done

native=(cmake make g++ pkg-config libdlib-dev libgtest-dev libgmock-dev libbenchmark-dev curl
        dpkg-dev lintian python3 systemd adduser util-linux libssl-dev libcurl4-openssl-dev
        nlohmann-json3-dev prometheus chromium etcd-server etcd-client)
fuzz=(clang libclang-rt-dev)
windows=(g++-mingw-w64-i686-posix binutils-mingw-w64-i686 wine dpkg-dev bzip2 nsis
         g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine64)

# Whether this kernel runs 32-bit x86 programs: a 93-byte static ELF that only
# calls exit(0). Some virtual machines refuse every such program; there 32-bit
# Wine (and the hundred i386 packages it brings) would be of no use, and the
# Wine tests run on a 64-bit build instead (scripts/test.sh).
runs_32bit_code() {
  local probe
  mkdir -p .deps  # not /tmp, which may be mounted noexec
  probe=$(mktemp -p .deps)
  printf '\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00\x01\x00\x00\x00'\
'\x54\x80\x04\x08\x34\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x34\x00\x20\x00\x01\x00'\
'\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00\x00\x00\x80\x04\x08\x00\x80\x04\x08'\
'\x5d\x00\x00\x00\x5d\x00\x00\x00\x05\x00\x00\x00\x00\x10\x00\x00'\
'\xb8\x01\x00\x00\x00\x31\xdb\xcd\x80' >"$probe"
  chmod +x "$probe"
  local status=0
  "$probe" 2>/dev/null || status=1
  rm -f "$probe"
  return "$status"
}
want_i386=no
if [ "$want_windows" = yes ] && runs_32bit_code; then
  want_i386=yes
  windows+=(wine32:i386)
fi

missing=()
for p in "${native[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
if [ "$want_windows" = yes ]; then
  for p in "${windows[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
fi
if [ "$want_fuzz" = yes ]; then
  for p in "${fuzz[@]}"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
fi

as_root() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }

need_update=no
if [ "$want_i386" = yes ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  as_root dpkg --add-architecture i386
  need_update=yes
fi
src_list=/etc/apt/sources.list.d/tarn-deb-src.sources
if [ "$want_windows" = yes ] && ! grep -rqs '^Types:.*deb-src' /etc/apt/sources.list.d/ \
   && ! grep -qs '^deb-src' /etc/apt/sources.list; then
  as_root tee "$src_list" >/dev/null <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  need_update=yes
fi

if [ ${#missing[@]} -gt 0 ] || [ "$need_update" = yes ]; then
  echo "setup: installing ${missing[*]:-(package lists only)}"
  as_root apt-get update -qq
  [ ${#missing[@]} -gt 0 ] && as_root env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# dlib's source tree for the Windows build (nothing of it is committed).
if [ "$want_windows" = yes ] && [ ! -f .deps/dlib/dlib/all/source.cpp ]; then
  echo "setup: fetching dlib's source package"
  rm -rf .deps/dlib-src && mkdir -p .deps/dlib-src
  (cd .deps/dlib-src && apt-get source --download-only -qq dlib >/dev/null 2>&1)
  orig=$(ls .deps/dlib-src/dlib_*.orig.tar.* | grep -v models | head -n 1)
  mkdir -p .deps/dlib
  tar xf "$orig" -C .deps/dlib --strip-components=1 --wildcards '*/dlib/*'
  rm -rf .deps/dlib-src
fi
exit 0
