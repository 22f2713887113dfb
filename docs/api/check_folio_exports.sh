#!/usr/bin/env bash
# check_folio_exports.sh LIBRARY VERSION_SCRIPT [PREFIX COUNT]: the
# library's defined dynamic symbols are exactly the global names of the
# version script, COUNT names starting with PREFIX (default: the document
# library's 39 mivo_docs_ functions), symbols the sanitizer runtimes add to
# instrumented libraries aside. The whiteboard library is checked with it too.
set -euo pipefail
lib=$1
map=$2
prefix=${3:-mivo_docs_}
want=${4:-39}
expected=$(sed -n '/global:/,/local:/p' "$map" | grep -o "${prefix}[a-z_]*" | sort -u)
actual=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' \
  | grep -v -E '^(_init|_fini|__bss_start|_edata|_end|__(a|ub|t)san_.*|__odr_asan.*|__sancov.*|[A-Z]+_1)$' \
  | sort -u)
if [ "$expected" != "$actual" ]; then
  echo "exports of $lib differ from $map:"
  diff <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") || true
  exit 1
fi
count=$(printf '%s\n' "$actual" | wc -l)
[ "$count" -eq "$want" ] || { echo "expected $want exports, found $count"; exit 1; }
echo "exactly the $want interface functions are exported"
