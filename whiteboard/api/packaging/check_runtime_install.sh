#!/usr/bin/env bash
# check_runtime_install.sh BUILD_DIR PACKAGING_DIR: installs the build into a
# scratch prefix, builds the runtime probe (slate_runtime_probe.c) against
# it, then keeps of the tree only what a runtime package installs: the
# libraries under their SONAMEs, without the unversioned development links.
# With the document library beside the whiteboard library, and with it only
# on the library search path, a document upload through the whiteboard is
# answered as with the full tree (the document library was found), and an
# application that started the document library first gets 2030003 from
# the whiteboard's initialize. The probe is a plain program, built with no
# sanitizer, as an application is.
set -euo pipefail
build=$1
packaging=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

[ -f "$build/build.ninja" ] || [ -f "$build/Makefile" ] \
  || { echo "no built tree in $build (scripts/build-release builds it)"; exit 1; }
cmake --install "$build" --prefix "$prefix" >/dev/null
unset ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS LD_PRELOAD LD_LIBRARY_PATH

folio=$(find "$prefix" -name 'libMivoFolio.so.*.*.*' | head -n1)
[ -n "$folio" ] || { echo "document library not installed"; exit 1; }
libdir=$(dirname "$folio")
folio_soname=$(readelf -d "$folio" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ -n "$folio_soname" ] || { echo "the document library has no SONAME"; exit 1; }

# The services the document library would reach are closed local ports.
cat >"$work/deployment.conf" <<CONF
service_url = https://localhost:1
service_test_url = https://localhost:1
service_alpha_url = https://localhost:1
dev_service_url = https://localhost:1
alpha_backend_url = https://localhost:1
storage_test_url = https://localhost:1
config_host = localhost:1
backup_host = localhost
backup_ip = 127.0.0.1
CONF
export MIVO_DEPLOYMENT_FILE=$work/deployment.conf

export PKG_CONFIG_PATH=$libdir/pkgconfig
cc -std=c11 -Wall -Werror -DFOLIO_SONAME="\"$folio_soname\"" \
  "$packaging/slate_runtime_probe.c" $(pkg-config --cflags mivofolio) \
  $(pkg-config --cflags --libs mivoslate) -ldl -pthread \
  -Wl,-rpath,"$libdir" -o "$work/probe"

probe() {  # MODE: the probe's line, in a folder of its own
  local folder
  folder=$(mktemp -d "$work/run.XXXXXX")
  (cd "$folder" && "$work/probe" "$1" "$folder")
}

full_upload=$(probe upload)
full_guard=$(probe guard)
[ "$full_upload" != "initialize=0 upload=10" ] && [[ "$full_upload" == initialize=0\ * ]] \
  || { echo "full tree: $full_upload"; exit 1; }
[ "$full_guard" = "initialize=2030003" ] || { echo "full tree: $full_guard"; exit 1; }

# The runtime package: no development links.
find "$libdir" -maxdepth 1 -name 'lib*.so' -type l -delete
[ ! -e "$libdir/libMivoFolio.so" ] && [ -L "$libdir/$folio_soname" ] \
  || { echo "the tree is not a runtime one"; exit 1; }

check() {  # WHERE
  local upload guard
  upload=$(probe upload)
  guard=$(probe guard)
  [ "$upload" = "$full_upload" ] \
    || { echo "$1: upload '$upload', with the full tree '$full_upload'"; exit 1; }
  [ "$guard" = "$full_guard" ] \
    || { echo "$1: guard '$guard', with the full tree '$full_guard'"; exit 1; }
}
check "beside the whiteboard library"

# The document library (with pdfium, found beside it) only on the search path.
mkdir "$work/elsewhere"
mv "$libdir"/libMivoFolio.so.* "$libdir/libpdfium.so" "$work/elsewhere/"
export LD_LIBRARY_PATH=$work/elsewhere
check "on the search path"
echo "a runtime tree's whiteboard library finds its document library by SONAME"
