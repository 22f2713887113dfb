#!/usr/bin/env bash
# check_pdfium_missing.sh BUILD_DIR SOURCE_DIR WRITER: installs the build
# into a scratch prefix, builds pdfium_missing_probe.c against it
# (AddressSanitizer and UndefinedBehaviorSanitizer in the program; the
# installed libraries as they are) and runs it once per row, each on a copy
# of the installed tree and of the cached document (WRITER writes it):
#   pdfium beside (control)      as installed
#   pdfium missing               libmivopdfium.so.0 removed
#   pdfium not a library         libmivopdfium.so.0 holds text
#   through a link elsewhere     the program finds libMivoFolio.so.0 as a link
#                                in a folder of its own (no pdfium there)
#   file not openable now        the first ask while no descriptor is left
#   head no PDF                  the cached page file holds no PDF
# Every row keeps the cached page file but the last, which removes it. The
# pdfium rows answer -116 (no page can be drawn; not -111) and tell the
# application once, naming the file looked for; no other row tells it
# anything. The control, link and descriptor rows draw the page.
set -euo pipefail
build=$1
source=$2
writer=$3
source "$(dirname "$0")/../install_check.sh"
mivo_install_scratch "$build"
folio=$(find "$prefix" -name 'libMivoFolio.so.*.*.*' | head -n1)
[ -n "$folio" ] || { echo "document library not installed"; exit 1; }
libdir=$(dirname "$folio")
[ -f "$libdir/libmivopdfium.so.0" ] || { echo "pdfium not installed"; exit 1; }
lib_rel=${libdir#"$prefix"/}

mivo_closed_deployment "$work/deployment.conf"
mkdir -p "$work/documents/cache"
"$writer" "$work/documents"

unset LD_PRELOAD LD_LIBRARY_PATH
export PKG_CONFIG_PATH=$libdir/pkgconfig
# No run path: each row names the folder its program finds the library in.
cc -std=c11 -Wall -Werror -fsanitize=address,undefined \
  -fno-sanitize-recover=undefined -fno-omit-frame-pointer -g \
  "$source/pdfium_missing_probe.c" $(pkg-config --cflags --libs mivofolio) \
  -pthread -o "$work/probe"

page_file=$(find "$work/documents/cache" -type f -name viewer.pdf | head -n1)
[ -n "$page_file" ] || { echo "no cached page file written"; exit 1; }
page_rel=${page_file#"$work/documents/"}

# check_row NAME SCENARIO KEPT TOLD DRAWS PDFIUM_ROW: runs the probe in
# $run (a copy of the prefix and the documents), the library found in
# $found, and judges what it printed.
failed=0
check_row() {
  local name=$1 scenario=$2 kept=$3 told=$4 draws=$5 pdfium_rows=$6
  local status=0 why=()
  (cd "$run" &&
   ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
   UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
   LD_LIBRARY_PATH=$found timeout 240 "$work/probe" "$scenario" "$run/documents" \
     >"$run/out" 2>"$run/err") || status=$?
  ((status == 0)) || why+=("ended with status $status")
  if grep -q 'Sanitizer\|runtime error' "$run/err"; then
    why+=("sanitizer report")
  fi
  grep -qx "cached file: $kept" "$run/out" || why+=("the cached file was not $kept")
  grep -qx "told: $told" "$run/out" || why+=("not told $told time(s)")
  if ((told)); then
    grep -qx 'told error: -116' "$run/out" || why+=("told with another error")
    grep -q '^told file: .*/libmivopdfium\.so\.0$' "$run/out" \
      || why+=("the file looked for is not named")
  fi
  local answers
  answers=$(grep '^page ' "$run/out" || true)
  if ((pdfium_rows)); then
    if grep -v ': error -116 drawn 0$' <<<"$answers" | grep -q .; then
      why+=("a page was not answered -116")
    fi
  fi
  if ((draws)); then
    tail -n1 <<<"$answers" | grep -q ': error 0 drawn 1$' \
      || why+=("the page was not drawn")
  fi
  if [[ $name == "file not openable now" ]]; then
    head -n1 <<<"$answers" | grep -q ': error -111 drawn 0$' \
      || why+=("the ask without descriptors was not answered -111")
  fi
  if [[ $name == "head no PDF" ]] &&
     head -n1 <<<"$answers" | grep -q ': error 0 '; then
    why+=("a page that is no PDF was drawn")
  fi
  if ((${#why[@]})); then
    failed=1
    echo "$name: FAILED: $(IFS=';'; echo "${why[*]}")"
    sed 's/^/  out: /' "$run/out"
    { grep -v '^$' "$run/err" || true; } | head -n 20 | sed 's/^/  err: /'
  else
    echo "$name: as it should ($(tr '\n' ' ' <"$run/out"))"
  fi
}

n=0
for row in "pdfium beside (control)" "pdfium missing" "pdfium not a library" \
           "through a link elsewhere" "file not openable now" "head no PDF"; do
  run=$work/run$((n++))
  mkdir "$run"
  cp -a "$prefix" "$run/prefix"
  cp -a "$work/documents" "$run/documents"
  found=$run/prefix/$lib_rel
  scenario=ask-twice
  kept=kept told=0 draws=1 pdfium_rows=0
  case $row in
    "pdfium missing")
      rm "$found/libmivopdfium.so.0"
      told=1 draws=0 pdfium_rows=1 ;;
    "pdfium not a library")
      echo "not a shared library" >"$found/libmivopdfium.so.0"
      told=1 draws=0 pdfium_rows=1 ;;
    "through a link elsewhere")
      mkdir "$run/elsewhere"
      ln -s "$(readlink -f "$found/libMivoFolio.so.0")" \
        "$run/elsewhere/libMivoFolio.so.0"
      found=$run/elsewhere ;;
    "file not openable now")
      scenario=no-descriptors ;;
    "head no PDF")
      head -c 4096 /dev/zero | tr '\0' 'x' >"$run/documents/$page_rel"
      kept=removed draws=0 ;;
  esac
  check_row "$row" "$scenario" "$kept" "$told" "$draws" "$pdfium_rows"
done
((failed == 0)) || exit 1
echo "a library without its pdfium keeps its cache"
