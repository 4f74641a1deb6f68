#!/usr/bin/env bash
# Installs what is missing, builds both builds and runs every test: native first, then the
# Windows build under Wine (unit tests and end-to-end tests in one prefix and one display).
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1
scripts/build.sh || exit 1
status=0
ctest --preset native || status=1
ctest --preset windows || status=1
scripts/wine-run --prefix build/windows/wineprefix --stop
exit $status
