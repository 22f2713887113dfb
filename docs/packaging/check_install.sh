#!/usr/bin/env bash
# check_install.sh BUILD_DIR PACKAGING_DIR: installs the build into a
# scratch prefix, then builds and runs a small plain C program (no sanitizer
# flags, as an application is built) against the installed tree, once
# through pkg-config and once through the CMake package.
set -euo pipefail
build=$1
packaging=$2
source "$(dirname "$0")/../../testing/install_check.sh"
mivo_install_scratch "$build"
# The test's own sanitizer settings must not reach the plain program.
unset ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS LD_PRELOAD

lib=$(find "$prefix" -name 'libMivoFolio.so.*.*.*' | head -n1)
[ -n "$lib" ] || { echo "library not installed"; exit 1; }
libdir=$(dirname "$lib")
[ -L "$libdir/libMivoFolio.so" ] || { echo "no development symlink"; exit 1; }
soname=$(readelf -d "$lib" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ -n "$soname" ] && [ -L "$libdir/$soname" ] || { echo "SONAME link missing"; exit 1; }
if readelf -d "$lib" | grep -q 'NEEDED.*lib[at]san'; then
  echo "the installed library needs a sanitizer runtime"; exit 1
fi
readelf -d "$lib" | grep -q 'R\(UN\)\?PATH.*\[\$ORIGIN\]' \
  || { echo "the library does not look beside itself for pdfium"; exit 1; }
# pdfium beside the library, loaded by it privately: never needed by name
# (which would put its names in the process's global scope, where an
# application's own pdfium meets them), and bound to itself.
pdfium=$libdir/libmivopdfium.so.0
[ -f "$pdfium" ] || { echo "pdfium not installed beside the library"; exit 1; }
if readelf -d "$lib" | grep -q 'NEEDED.*pdfium'; then
  echo "the library links pdfium by name"; exit 1
fi
readelf -d "$pdfium" | grep -q 'FLAGS) .*SYMBOLIC' \
  || { echo "the installed pdfium does not bind to itself"; exit 1; }
[ -f "$prefix/include/mivo_folio.h" ] || { echo "header not installed"; exit 1; }


# pkg-config
pcdir=$(dirname "$(find "$prefix" -name mivofolio.pc | head -n1)")
export PKG_CONFIG_PATH=$pcdir
cc -std=c11 -Wall -Werror "$packaging/folio_install_probe.c" \
  $(pkg-config --cflags --libs mivofolio) -pthread -o "$work/probe_pc"
LD_LIBRARY_PATH=$libdir "$work/probe_pc"

# CMake package
mkdir -p "$work/consumer"
cp "$packaging/folio_install_probe.c" "$work/consumer/"
cp "$packaging/CMakeLists.txt.probe" "$work/consumer/CMakeLists.txt"
cmake -S "$work/consumer" -B "$work/consumer/build" -G Ninja \
  "-DCMAKE_PREFIX_PATH=$prefix" >/dev/null
cmake --build "$work/consumer/build" >/dev/null
"$work/consumer/build/folio_probe"
echo "installed tree works through pkg-config and the CMake package"
