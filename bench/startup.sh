#!/usr/bin/env bash
# Start-up benchmark, run by hand (not part of the tests):
#   bench/startup.sh [ROUNDS] [A.exe [B.exe]]
# Times, under Wine in the Windows build's prefix, from CreateProcess to the window visible
# and to the window painted (the program waiting for input), alternating A (default: the
# installer) and B (default: bench/startup_bare.exe, a bare window program with the same
# manifest) round by round after three warm-up rounds, and prints both medians and the
# median of the paired ratios A/B (bench/startup_bench.cpp). At least 15 rounds (default).
# Uses $DISPLAY when set, else a virtual display of its own. Builds what it times first.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-15}
((rounds >= 15)) || { echo "startup: use at least 15 rounds" >&2; exit 2; }
build=build/windows
[[ -f $build/build.ninja ]] || cmake --preset windows >/dev/null
cmake --build "$build" --target Instalace-1080-4K startup_bench startup_bare >/dev/null
a=${2:-$build/Instalace-1080-4K.exe}
b=${3:-$build/bench/startup_bare.exe}
prefix=$build/wineprefix

if [[ -z ${DISPLAY:-} ]]; then
  scripts/wine-run --prefix "$prefix" --stop  # its desktop must get the new display
  display_file=$(mktemp)
  Xvfb -displayfd 9 -screen 0 1280x1024x24 -nolisten tcp 9>"$display_file" </dev/null \
    >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null; rm -f "$display_file"' EXIT
  for _ in $(seq 100); do [[ -s $display_file ]] && break; sleep 0.1; done
  [[ -s $display_file ]] || { echo "startup: Xvfb did not start" >&2; exit 1; }
  export DISPLAY=:$(tr -d '\n' <"$display_file")
fi

windows_path() { echo "Z:$(realpath "$1" | tr / '\\')"; }
echo "== machine"
echo "$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "$(wine --version), display $DISPLAY"
for exe in "$a" "$b"; do echo "$(basename "$exe"): $(stat -c %s "$exe") bytes"; done
echo
# The first program after the server starts pays for the server and its services: a warm
# Wine is what is measured, so one plain run warms it before the timer's own warm-up rounds.
scripts/wine-run --prefix "$prefix" "$build/bench/startup_bench.exe" --desktop startup \
  --warmup 0 1 "$(windows_path "$b")" "$(windows_path "$b")" >/dev/null
scripts/wine-run --prefix "$prefix" "$build/bench/startup_bench.exe" --desktop startup \
  --warmup 3 "$rounds" "$(windows_path "$a")" "$(windows_path "$b")" | tr -d '\r'
