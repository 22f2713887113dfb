#!/usr/bin/env bash
# check_app_pdfium.sh BUILD_DIR SOURCE_DIR WRITER PDFIUM: installs the build
# into a scratch prefix and builds app_pdfium_viewer.c against it, as an
# application with a PDF viewer of its own is built (AddressSanitizer and
# UndefinedBehaviorSanitizer in the program; the installed libraries as they
# are). The viewer's pdfium is PDFIUM, a second copy of the prebuilt pdfium
# under pdfium's own name (libpdfium.so) in the application's folder:
# linked, or loaded with dlopen(RTLD_LOCAL) (the control, which no global
# name reaches). Each of the two, in each scenario of the program: every
# page drawn (by the viewer and by the library) has its colours, the
# program ends by itself with no sanitizer report, and the dynamic loader
# bound nothing of the library (libMivoFolio, its libmivopdfium.so.0) to
# the viewer's pdfium nor the other way round, while the library's calls
# went to its own copy. WRITER (from the test tree) writes the document.
set -euo pipefail
build=$1
source=$2
writer=$3
upstream=$4
source "$(dirname "$0")/../install_check.sh"
mivo_install_scratch "$build"
folio=$(find "$prefix" -name 'libMivoFolio.so.*.*.*' | head -n1)
[ -n "$folio" ] || { echo "document library not installed"; exit 1; }
libdir=$(dirname "$folio")

# The application's own pdfium, under the upstream SONAME.
mkdir "$work/viewer"
cp "$upstream" "$work/viewer/libpdfium.so"
readelf -d "$work/viewer/libpdfium.so" | grep -q 'SONAME.*\[libpdfium\.so\]' \
  || { echo "the viewer's pdfium is not named libpdfium.so"; exit 1; }

mivo_closed_deployment "$work/deployment.conf"
mkdir -p "$work/documents/cache"
"$writer" "$work/documents"

unset LD_PRELOAD LD_LIBRARY_PATH
export PKG_CONFIG_PATH=$libdir/pkgconfig
sanitize=(-fsanitize=address,undefined -fno-sanitize-recover=undefined
          -fno-omit-frame-pointer -g)
# The viewer's pdfium comes first on the command line, as an application
# that links its pdfium names it; the library's own comes with it anyway.
cc -std=c11 -Wall -Werror "${sanitize[@]}" -DVIEWER_LINKS_PDFIUM \
  "$source/app_pdfium_viewer.c" -L"$work/viewer" -lpdfium \
  $(pkg-config --cflags --libs mivofolio) -ldl -pthread \
  -Wl,-rpath,"$work/viewer" -Wl,-rpath,"$libdir" -o "$work/linked"
cc -std=c11 -Wall -Werror "${sanitize[@]}" "$source/app_pdfium_viewer.c" \
  $(pkg-config --cflags --libs mivofolio) -ldl -pthread \
  -Wl,-rpath,"$libdir" -o "$work/loaded"
readelf -d "$work/linked" | grep -q 'NEEDED.*\[libpdfium\.so\]' \
  || { echo "the viewer does not link its pdfium"; exit 1; }

library='[^ ]*/(libMivoFolio\.so[^ ]*|libmivopdfium\.so\.0)'
viewer="$work/viewer/libpdfium\\.so"
failed=0
for mode in linked loaded; do
  for scenario in session-ends viewer-stops; do
    row="$mode $scenario"
    run=$work/run-$mode-$scenario
    cp -a "$work/documents" "$run"
    status=0
    (cd "$run" &&
     ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     LD_DEBUG=bindings LD_DEBUG_OUTPUT="$run/bindings" \
     timeout 120 "$work/$mode" "$scenario" "$run" "$work/viewer/libpdfium.so" \
       >"$run/out" 2>"$run/err") || status=$?
    bindings=$(cat "$run"/bindings.* 2>/dev/null || true)
    why=()
    ((status == 0)) || why+=("ended with status $status")
    grep -qx 'all pages drawn' "$run/out" || why+=("not every page was drawn")
    if grep -q 'Sanitizer\|runtime error' "$run/err"; then
      why+=("sanitizer report")
    fi
    if grep -qE "binding file $library \[[0-9]+\] to $viewer " <<<"$bindings"; then
      why+=("the library bound to the viewer's pdfium")
    fi
    if grep -qE "binding file $viewer \[[0-9]+\] to $library " <<<"$bindings"; then
      why+=("the viewer's pdfium bound to the library's")
    fi
    # (A name the library looks up in its copy shows as bound from the copy.)
    grep -qE "binding file $library \[[0-9]+\] to [^ ]*/libmivopdfium\.so\.0 \[[0-9]+\]: normal symbol .FPDF_RenderPageBitmap'" \
      <<<"$bindings" || why+=("the library's draws did not go to its own pdfium")
    if ((${#why[@]})); then
      failed=1
      echo "$row: FAILED: $(IFS=';'; echo "${why[*]}")"
      sed 's/^/  out: /' "$run/out"
      grep -v '^$' "$run/err" | head -n 40 | sed 's/^/  err: /'
      grep -E "binding file ($library|$viewer) \[[0-9]+\] to ($library|$viewer) " \
        <<<"$bindings" | grep -E "$viewer" | head -n 5 | sed 's/^/  bound: /' || true
    else
      echo "$row: every page drawn ($(grep -c 'page drawn' "$run/out") pages)"
    fi
  done
done
((failed == 0)) || exit 1
echo "the application's pdfium and the library's stay apart"
