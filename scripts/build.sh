#!/usr/bin/env bash
# Configures and builds the native build, then the Windows build (which takes the sample
# payloads from the native one).
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in native windows; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
done
