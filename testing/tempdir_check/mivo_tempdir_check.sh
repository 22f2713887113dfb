#!/usr/bin/env bash
# mivo_tempdir_check.sh record|compare STATE_FILE FOLDER
#
# Every test removes what it created in the temporary folder. The tests of
# a tree run with TMPDIR=FOLDER, a folder of that tree, so that what other
# test runs on the machine make in /tmp at the same time does not count.
# `record` (before the first test) makes FOLDER and writes the names of its
# entries to STATE_FILE; `compare` (after the last test) fails, naming them
# and their contents, when entries that were not there before are still
# there, whatever their names. A process that a test started may still be
# ending: an entry counts as left behind only when it is still there after a
# grace period (MIVO_TEMPDIR_GRACE seconds, 20 unless set). New mivo
# entries of /tmp itself (code that does not ask TMPDIR) are listed too,
# without failing: they may belong to another run.
set -euo pipefail

mode=${1:?record or compare}
state=${2:?state file}
folder=${3:?temporary folder of the tests}

listing() {  # FOLDER [FIND TESTS...]: names only; a missing folder lists nothing
  local folder=$1
  shift
  find "$folder" -mindepth 1 -maxdepth 1 "$@" -print 2>/dev/null \
    | LC_ALL=C sort || true
}

# Of /tmp itself, where other programs keep files too, only what looks like
# ours is listed.
ours=(\( -name 'mivo-*' -o -name 'mivo_*' \))

new_entries() {  # STATE FOLDER [FIND TESTS...]
  local state=$1
  shift
  LC_ALL=C comm -13 "$state" <(listing "$@")
}

describe() {
  while IFS= read -r entry; do
    echo "  $entry"
    find "$entry" -mindepth 1 -maxdepth 2 2>/dev/null | head -5 | sed 's/^/    /'
  done
}

case "$mode" in
  record)
    mkdir -p "$folder" "$(dirname "$state")"
    listing "$folder" >"$state"
    listing /tmp "${ours[@]}" >"$state.tmp"
    ;;
  compare)
    if [[ ! -f "$state" ]]; then
      echo "no listing recorded before the tests ($state)" >&2
      exit 1
    fi
    deadline=$((SECONDS + ${MIVO_TEMPDIR_GRACE:-20}))
    left=$(new_entries "$state" "$folder")
    while [[ -n "$left" ]] && ((SECONDS < deadline)); do
      sleep 1
      left=$(new_entries "$state" "$folder")
    done
    if [[ -f "$state.tmp" ]]; then
      elsewhere=$(new_entries "$state.tmp" /tmp "${ours[@]}")
      if [[ -n "$elsewhere" ]]; then
        echo "new mivo entries in /tmp (of these tests or of another run):"
        describe <<<"$elsewhere"
      fi
    fi
    if [[ -n "$left" ]]; then
      echo "entries left in $folder by the tests:" >&2
      describe <<<"$left" >&2
      exit 1
    fi
    echo "no new entries in $folder"
    ;;
  *)
    echo "usage: $0 record|compare STATE_FILE FOLDER" >&2
    exit 2
    ;;
esac
