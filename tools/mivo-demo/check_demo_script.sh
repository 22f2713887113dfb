#!/usr/bin/env bash
# check_demo_script.sh REPO TREE: runs scripts/demo as a user does, from a
# folder outside the repository with a relative file, output folder and
# temporary folder, on the demo already built in TREE. The output must land
# in the user's folder, the document given by a relative path must be the
# one uploaded, and none of the relative paths may land in the repository.
set -euo pipefail
repo=$1
tree=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir tmp

run() {  # ARGS...: the demo with a temporary folder relative to here
  if ! TMPDIR=tmp MIVO_DEMO_TREE=$tree "$repo/scripts/demo" "$@" \
      >"$work/run.log" 2>&1; then
    cat "$work/run.log"
    echo "scripts/demo $* failed from $work"
    exit 1
  fi
}

run --out ./first --documents-only
[ -f first/page-001.png ] && [ -f first/generated.pdf ] \
  || { cat "$work/run.log"; echo "no pages in ./first"; exit 1; }

# The document the first run generated, given by a path relative to here.
run first/generated.pdf --out second --documents-only
[ -f second/page-001.png ] || { cat "$work/run.log"; echo "no pages in ./second"; exit 1; }
[ ! -e second/generated.pdf ] || { echo "a document was generated instead"; exit 1; }
cmp -s first/page-001.png second/page-001.png \
  || { echo "the uploaded document is not the one named"; exit 1; }

for name in first second tmp; do
  [ ! -e "$repo/$name" ] || { echo "the demo wrote $repo/$name"; exit 1; }
done
echo "scripts/demo takes its paths from the folder it is called from"
