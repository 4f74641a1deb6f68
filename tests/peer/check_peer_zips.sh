#!/usr/bin/env bash
# Runs the extract tool over archives from other projects' test suites (a corpus that lives
# beside the checkout, never in it) and fails on any outcome that differs from theirs.
#   check_peer_zips.sh CORPUS_FOLDER EXTRACT
# Exits 77 (skipped) when the corpus is not there.
set -uo pipefail
corpus=$1 extract=$2
if [[ ! -f $corpus/check_peer.py ]]; then
  echo "skipped: no peer corpus at $corpus"
  exit 77
fi
python3 "$corpus/check_peer.py" "$extract"
