#!/usr/bin/env bash
# Builds the Windows programs and tells where they are.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh
echo
echo "Windows programs:"
find "$PWD/build/windows" -maxdepth 3 -name '*.exe' -not -path '*/CMakeFiles/*' | sort
echo "Sample payloads:"
ls -l "$PWD"/build/native/payloads/*.zip 2>/dev/null || true
