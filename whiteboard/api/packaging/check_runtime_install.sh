#!/usr/bin/env bash
# check_runtime_install.sh BUILD_DIR PACKAGING_DIR: installs the build into a
# scratch prefix and builds the runtime probe (slate_runtime_probe.c), a
# whiteboard application, against it. Then it splits the installed files as
# packagers do: every file or link named lib*.so.* goes to the runtime
# package, everything else (lib*.so development links, headers, pkg-config
# and CMake files) to the development one. Only the runtime package stays at
# the prefix: each of its libraries must find everything it needs there, and
# with the document library beside the whiteboard library, and with it only
# on the library search path, a document upload through the whiteboard is
# answered as with the full tree (the document library was found), and an
# application that started the document library first gets 2030003 from
# the whiteboard's initialize. The probe is a plain program, built with no
# sanitizer, as an application is.
set -euo pipefail
build=$1
packaging=$2
source "$(dirname "$0")/../../../testing/install_check.sh"
mivo_install_scratch "$build"
unset ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS LD_PRELOAD LD_LIBRARY_PATH

folio=$(find "$prefix" -name 'libMivoFolio.so.*.*.*' | head -n1)
[ -n "$folio" ] || { echo "document library not installed"; exit 1; }
libdir=$(dirname "$folio")
folio_soname=$(readelf -d "$folio" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ -n "$folio_soname" ] || { echo "the document library has no SONAME"; exit 1; }

mivo_closed_deployment "$work/deployment.conf"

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

# The packages: lib*.so.* runtime, the rest development. The full tree moves
# away, and the runtime package alone takes its place at the prefix, where
# the probe's RUNPATH points.
mv "$prefix" "$work/installed"
mkdir -p "$prefix" "$work/development"
(cd "$work/installed" && find . \( -type f -o -type l \) -print) >"$work/files"
while IFS= read -r file; do
  case ${file##*/} in
    lib*.so.*) package=$prefix ;;
    *) package=$work/development ;;
  esac
  (cd "$work/installed" && cp -a --parents "$file" "$package/")
done <"$work/files"
rm -rf "$work/installed"
[ ! -e "$libdir/libMivoFolio.so" ] && [ -L "$libdir/$folio_soname" ] \
  || { echo "the tree is not a runtime one"; exit 1; }

# Every library of the runtime package finds what it needs in it (or on the
# system), by the names it records as needed.
lacking=0
for library in "$libdir"/lib*.so.*; do
  [ -L "$library" ] && continue
  missing=$(ldd "$library" | grep 'not found' || true)
  if [ -n "$missing" ]; then
    echo "runtime package: ${library##*/} lacks:"; echo "$missing"
    lacking=1
  fi
done
((lacking == 0)) || exit 1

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

# The document library, with what it needs from its own folder (what it
# links, and pdfium, which it loads from there), only on the search path.
mkdir "$work/elsewhere"
beside=()
for needed in $(readelf -d "$libdir/$folio_soname" \
                  | sed -n 's/.*NEEDED.*\[\(.*\)\]/\1/p') libmivopdfium.so.0; do
  [ -e "$libdir/$needed" ] && beside+=("$libdir/$needed")
done
((${#beside[@]})) || { echo "the document library needs nothing beside it"; exit 1; }
mv "$libdir"/libMivoFolio.so.* "${beside[@]}" "$work/elsewhere/"
export LD_LIBRARY_PATH=$work/elsewhere
check "on the search path"
echo "the runtime package alone runs a whiteboard application, and its whiteboard library finds its document library by SONAME"
