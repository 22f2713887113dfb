#!/usr/bin/env bash
# check_install.sh BUILD_DIR PACKAGING_DIR LOGCAT ROOM_LIBRARY: installs
# the build into a scratch prefix, checks the whiteboard library's files
# there (the window layer's names and version among them, and its headers
# beside X11's), then builds small C programs against the installed tree once
# through pkg-config and once through the CMake package and runs them. The
# first one's log (restored with LOGCAT) must name the room libraries as
# missing and not the document library installed beside it. Then the room
# library ROOM_LIBRARY (a libMivoStage.so built without sanitizers) is put
# beside the whiteboard library, as an application ships its room library,
# and the window probe, a C99 program, shows a whiteboard in its own window
# and draws on it. The programs are plain ones, with no sanitizer flags, as
# an application is built.
set -euo pipefail
build=$1
packaging=$2
logcat=$3
room=$4
source "$(dirname "$0")/../../../testing/install_check.sh"
mivo_install_scratch "$build"
# The test's own sanitizer settings must not reach the plain program.
unset ASAN_OPTIONS UBSAN_OPTIONS TSAN_OPTIONS LD_PRELOAD

lib=$(find "$prefix" -name 'libMivoSlate.so.*.*.*' | head -n1)
[ -n "$lib" ] || { echo "library not installed"; exit 1; }
libdir=$(dirname "$lib")
[ -L "$libdir/libMivoSlate.so" ] || { echo "no development symlink"; exit 1; }
soname=$(readelf -d "$lib" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[ -n "$soname" ] && [ -L "$libdir/$soname" ] || { echo "SONAME link missing"; exit 1; }
if readelf -d "$lib" | grep -q 'NEEDED.*lib[at]san'; then
  echo "the installed library needs a sanitizer runtime"; exit 1
fi
readelf -d "$lib" | grep -q 'RUNPATH.*\[\$ORIGIN\]' \
  || { echo "the library does not look beside itself only"; exit 1; }
[ -f "$libdir/libmivowin.so" ] || { echo "libmivowin.so not installed"; exit 1; }
[ -f "$prefix/include/mivo_slate.h" ] || { echo "header not installed"; exit 1; }
[ -f "$prefix/include/mivo_window_handle.h" ] \
  || { echo "window handle header not installed"; exit 1; }
[ -f "$prefix/include/mivo_window.h" ] \
  || { echo "window layer header not installed"; exit 1; }

# The window layer as an application links it: versioned as the two
# libraries are, and its names exactly the functions its header declares
# (none of the layer's C++ interface or test hooks). The public headers
# declare only prefixed names, so an X11 application's headers, whose BOOL
# is another type, go beside them.
winlib=$(find "$libdir" -name 'libmivowin.so.*.*.*' | head -n1)
[ -n "$winlib" ] || { echo "no versioned window layer installed"; exit 1; }
win_soname=$(readelf -d "$winlib" | sed -n 's/.*SONAME.*\[\(.*\)\]/\1/p')
[[ $win_soname =~ ^libmivowin\.so\.[0-9]+$ ]] && [ -L "$libdir/$win_soname" ] \
  || { echo "window layer SONAME '$win_soname' is not versioned"; exit 1; }
declared=$(awk '/^MIVO_WINDOW_API/ { d = 1 }
                d { text = text " " $0; if (index($0, "(")) {
                      sub(/\(.*/, "", text); n = split(text, w, /[ *]+/);
                      print w[n]; text = ""; d = 0 } }' \
             "$prefix/include/mivo_window.h" | sort -u)
exported=$(nm -D --defined-only "$winlib" | awk '{print $3}' | sed 's/@.*//' \
  | grep -v -E '^(_init|_fini|__bss_start|_edata|_end)$' | sort -u)
[ -n "$declared" ] || { echo "no declarations found in mivo_window.h"; exit 1; }
if [ "$declared" != "$exported" ]; then
  echo "the window layer's exports differ from mivo_window.h:"
  diff <(printf '%s\n' "$declared") <(printf '%s\n' "$exported") || true
  exit 1
fi
for order in "" -DMIVO_HEADERS_FIRST; do
  cc -std=c99 -Wall -Wextra -pedantic -Werror $order -I"$prefix/include" \
    -c "$packaging/slate_x11_probe.c" -o "$work/x11_probe.o" \
    || { echo "public headers clash with X11's ($order)"; exit 1; }
done

[ -f "$room" ] || { echo "no room library at $room (scripts/build-release roomsim_stage)"; exit 1; }

# Neither the program nor the library may find anything through the search
# path or the current folder: only the installed tree counts.
unset LD_LIBRARY_PATH

check_log() {  # FOLDER: the restored log of one run
  local text
  text=$("$logcat" --ring "$1/mivoslatelog.txt")
  grep -q 'libMivoStage.so error' <<<"$text" \
    || { echo "log does not name the missing room library"; exit 1; }
  grep -q 'libMivoLobby.so error' <<<"$text" \
    || { echo "log does not name the missing fallback room library"; exit 1; }
  if grep -q 'libMivoFolio.so error' <<<"$text"; then
    echo "the document library beside it was not found"; exit 1
  fi
  grep -q '\[API\] mivo_whiteboard_get_whiteboard_list' <<<"$text" \
    || { echo "log lacks the export lines"; exit 1; }
}

# pkg-config
pcdir=$(dirname "$(find "$prefix" -name mivoslate.pc | head -n1)")
export PKG_CONFIG_PATH=$pcdir
cc -std=c11 -Wall -Werror "$packaging/slate_install_probe.c" \
  $(pkg-config --cflags --libs mivoslate) -pthread -Wl,-rpath,"$libdir" \
  -o "$work/probe_pc"
(cd "$work" && "$work/probe_pc" "$work/log_pc")
check_log "$work/log_pc"

# CMake package
mkdir -p "$work/consumer"
cp "$packaging/slate_install_probe.c" "$packaging/slate_window_probe.c" \
  "$work/consumer/"
cp "$packaging/CMakeLists.txt.probe" "$work/consumer/CMakeLists.txt"
cmake -S "$work/consumer" -B "$work/consumer/build" -G Ninja \
  "-DCMAKE_PREFIX_PATH=$prefix" >/dev/null
cmake --build "$work/consumer/build" >/dev/null
(cd "$work" && "$work/consumer/build/slate_probe" "$work/log_cmake")
check_log "$work/log_cmake"

# A whiteboard on screen: the window probe from the installed headers alone
# (every warning an error, strict C99), with the room library beside the
# whiteboard library.
cp "$room" "$libdir/libMivoStage.so"
cc -std=c99 -Wall -Wextra -pedantic -Werror "$packaging/slate_window_probe.c" \
  $(pkg-config --cflags --libs mivoslate) -pthread -Wl,-rpath,"$libdir" \
  -o "$work/window_pc"
mkdir -p "$work/window_cache_pc" "$work/window_cache_cmake"
(cd "$work" && "$work/window_pc" "$work/window_log_pc" "$work/window_cache_pc")
(cd "$work" && "$work/consumer/build/slate_window_probe" \
  "$work/window_log_cmake" "$work/window_cache_cmake")
echo "installed tree works through pkg-config and the CMake package"
