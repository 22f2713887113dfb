#!/usr/bin/env bash
# check_slate_exports.sh LIBRARY VERSION_SCRIPT: the library's defined
# dynamic symbols are exactly the 66 global names of the version script
# (symbols the sanitizer runtimes add to instrumented libraries aside).
set -euo pipefail
lib=$1
map=$2
expected=$(sed -n '/global:/,/local:/p' "$map" | grep -o 'mivo_whiteboard_[a-z_]*' | sort -u)
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' \
  | grep -v -E '^(_init|_fini|__bss_start|_edata|_end|__(a|ub|t)san_.*|__odr_asan.*|__sancov.*|MIVOSLATE_1)$' \
  | sort -u)
if [ "$expected" != "$actual" ]; then
  echo "exports of $lib differ from $map:"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
  exit 1
fi
count=$(printf '%s\n' "$actual" | wc -l)
[ "$count" -eq 66 ] || { echo "expected 66 exports, found $count"; exit 1; }
echo "exactly the 66 interface functions are exported"
