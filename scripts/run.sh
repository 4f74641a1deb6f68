#!/usr/bin/env bash
# Installs what is missing, builds, and starts the installer under Wine.
#   With a display (DISPLAY set): shows the installer's window; returns when it is closed.
#   Without one: starts a virtual display, installs the sample "1080" payload into a demo
#   game folder (build/demo/NHL 09) through the real window, driven by the UI driver, saves
#   a screenshot and tells where everything is.
# Safe to re-run: the demo folder is recreated each time.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh
scripts/build.sh

app=$root/build/windows/Instalace-1080-4K.exe
prefix=$root/build/windows/wineprefix
echo
echo "Installer: $app"

if [[ -n ${DISPLAY:-} ]]; then
  echo "Starting it under Wine on display $DISPLAY (close the window to return)."
  status=0
  scripts/wine-run --prefix "$prefix" "$app" || status=$?
  echo "The installer ended with exit code $status."
  exit "$status"
fi

echo "No display: installing the sample payload \"1080\" through the window in a virtual display."
export E2E_WINE_RUN=$root/scripts/wine-run E2E_PREFIX=$prefix
export E2E_DRIVER=$root/build/windows/tests/e2e/uidriver.exe E2E_APP=$app
export E2E_NOFORM=$root/build/windows/Instalace-1080-4K-noform.exe
export E2E_PAYLOADS=$root/build/native/payloads E2E_STATE=$root/build/demo/state
export E2E_SCREENSHOTS=$root/build/screenshots PYTHONDONTWRITEBYTECODE=1
status=0
python3 tests/e2e/demo.py "$root/build/demo/NHL 09" "$root/build/screenshots/demo.png" || status=$?
# The Wine server was started for this display, which is gone now.
scripts/wine-run --prefix "$prefix" --stop
exit "$status"
