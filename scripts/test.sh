#!/usr/bin/env bash
# Installs what is missing, builds both builds and runs every test: native first, then the
# Windows build under Wine (unit tests and end-to-end tests in one prefix).
set -uo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh || exit 1
scripts/build.sh || exit 1

status=0
ctest --preset native || status=1

# The Windows tests that open windows need a display. A virtual one of the run's own is
# started before the first Wine program, so every Wine desktop of the prefix is tied to it
# (and nothing appears on a developer's screen).
prefix=build/windows/wineprefix
scripts/wine-run --prefix "$prefix" --stop
rm -f build/xvfb.display
Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp -noreset 9>build/xvfb.display \
  </dev/null >build/xvfb.log 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; scripts/wine-run --prefix "$prefix" --stop' EXIT
for _ in $(seq 100); do [[ -s build/xvfb.display ]] && break; sleep 0.1; done
[[ -s build/xvfb.display ]] || { echo "test: Xvfb did not start (build/xvfb.log)" >&2; exit 1; }
export DISPLAY=:$(tr -d '\n' <build/xvfb.display)

ctest --preset windows || status=1
exit $status
