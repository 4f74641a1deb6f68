#!/usr/bin/env bash
# The import check refuses a program, naming every function given.
#   expect_refused.sh CHECK_IMPORTS PROGRAM FUNCTION...
set -uo pipefail
check=$1 program=$2
shift 2
output=$("$check" "$program" 2>&1)
status=$?
echo "$output"
if ((status == 0)); then
  echo "expect_refused: the check passed $program" >&2
  exit 1
fi
for function in "$@"; do
  if ! grep -q "!$function\\b" <<<"$output"; then
    echo "expect_refused: $function not named" >&2
    exit 1
  fi
done
echo "refused as expected"
