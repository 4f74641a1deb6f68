#!/usr/bin/env bash
# Runs a command, then flushes every file and folder below OUTDIR to the disk, each with its
# own fsync (coreutils' `sync FILE...`), as an extraction that flushes what it writes ends:
#   then_sync.sh OUTDIR COMMAND [ARGS...]
# For bench/run.sh, whose driver runs commands without a shell.
set -euo pipefail
out=$1
shift
"$@"
find "$out" -exec sync -- {} +
