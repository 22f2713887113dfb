#!/usr/bin/env bash
# mivo_tempdir_check.sh record|compare STATE_FILE
#
# Every test removes what it created in the temporary folder. `record` (run
# before the first test) writes the names of the temporary folder's mivo
# entries to STATE_FILE; `compare` (run after the last test) fails, naming
# them and their contents, when entries that were not there before are
# still there.
#
# The machine may run another test run at the same time, whose entries come
# and go while it works: a new entry counts as left behind only when it is
# still there after a grace period (MIVO_TEMPDIR_GRACE seconds, 60 unless
# set).
set -euo pipefail

mode=${1:?record or compare}
state=${2:?state file}
folders=(/tmp)
if [[ -n "${TMPDIR:-}" && "${TMPDIR%/}" != /tmp ]]; then folders+=("${TMPDIR%/}"); fi

listing() {
  local folder
  for folder in "${folders[@]}"; do
    # Names only; a missing folder lists nothing.
    find "$folder" -mindepth 1 -maxdepth 1 \( -name 'mivo-*' -o -name 'mivo_*' \) \
      -print 2>/dev/null || true
  done | LC_ALL=C sort
}

new_entries() {
  LC_ALL=C comm -13 "$state" <(listing)
}

case "$mode" in
  record)
    mkdir -p "$(dirname "$state")"
    listing >"$state"
    ;;
  compare)
    if [[ ! -f "$state" ]]; then
      echo "no listing recorded before the tests ($state)" >&2
      exit 1
    fi
    grace=${MIVO_TEMPDIR_GRACE:-60}
    deadline=$((SECONDS + grace))
    left=$(new_entries)
    while [[ -n "$left" ]] && ((SECONDS < deadline)); do
      sleep 1
      left=$(new_entries)
    done
    if [[ -n "$left" ]]; then
      echo "entries left in the temporary folder by the tests:" >&2
      while IFS= read -r entry; do
        echo "  $entry" >&2
        find "$entry" -mindepth 1 -maxdepth 2 2>/dev/null | head -5 | sed 's/^/    /' >&2
      done <<<"$left"
      exit 1
    fi
    echo "no new mivo entries in ${folders[*]}"
    ;;
  *)
    echo "usage: $0 record|compare STATE_FILE" >&2
    exit 2
    ;;
esac
