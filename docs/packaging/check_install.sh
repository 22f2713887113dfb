#!/usr/bin/env bash
# check_install.sh BUILD_DIR PACKAGING_DIR SANITIZERS: installs the build
# into a scratch prefix, then builds and runs a small C program against the
# installed tree, once through pkg-config and once through the CMake
# package. SANITIZERS (comma-separated, may be empty) are those the library
# was built with; the program must carry the same runtimes.
set -euo pipefail
build=$1
packaging=$2
sanitizers=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

lib=$(find "$prefix" -name 'libMivoFolio.so.*.*.*' | head -n1)
[ -n "$lib" ] || { echo "library not installed"; exit 1; }
libdir=$(dirname "$lib")
[ -L "$libdir/libMivoFolio.so" ] || { echo "no development symlink"; exit 1; }
soname=$(readelf -d "$lib" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ -n "$soname" ] && [ -L "$libdir/$soname" ] || { echo "SONAME link missing"; exit 1; }
readelf -d "$lib" | grep -q 'R\(UN\)\?PATH.*\[\$ORIGIN\]' \
  || { echo "the library does not look beside itself for pdfium"; exit 1; }
[ -f "$prefix/include/mivo_folio.h" ] || { echo "header not installed"; exit 1; }

flags=()
if [ -n "$sanitizers" ]; then
  flags+=("-fsanitize=$sanitizers")
fi
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}

# pkg-config
pcdir=$(dirname "$(find "$prefix" -name mivofolio.pc | head -n1)")
export PKG_CONFIG_PATH=$pcdir
cc -std=c11 -Wall -Werror "${flags[@]}" "$packaging/folio_install_probe.c" \
  $(pkg-config --cflags --libs mivofolio) -pthread -o "$work/probe_pc"
LD_LIBRARY_PATH=$libdir "$work/probe_pc"

# CMake package
mkdir -p "$work/consumer"
cp "$packaging/folio_install_probe.c" "$work/consumer/"
cp "$packaging/CMakeLists.txt.probe" "$work/consumer/CMakeLists.txt"
cmake -S "$work/consumer" -B "$work/consumer/build" -G Ninja \
  "-DCMAKE_PREFIX_PATH=$prefix" "-DCMAKE_C_FLAGS=${flags[*]:-}" \
  "-DCMAKE_EXE_LINKER_FLAGS=${flags[*]:-}" >/dev/null
cmake --build "$work/consumer/build" >/dev/null
"$work/consumer/build/folio_probe"
echo "installed tree works through pkg-config and the CMake package"
