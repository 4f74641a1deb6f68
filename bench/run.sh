#!/usr/bin/env bash
# Extraction benchmark, run by hand (not part of the tests):
#   bench/run.sh [ROUNDS]          (default 21 rounds; at least 15 make a stable median)
# Installs the unzippers it compares against, builds the native build, then times, in one
# run and interleaved round by round, `extract` on the sample payload 1080.zip against
# bsdtar, bsdtar followed by an fsync of every file and folder it wrote (bench/then_sync.sh:
# what an extraction that flushes its files, as the installer's does, must be measured
# against), 7-Zip, Info-ZIP unzip and the zlib floor (bench/zlib_floor.cpp), each run into
# an emptied folder. Then compares extract's peak memory on the 35 MB member with an archive
# of one 1 MB member. BENCH_BUILD_DIR picks another configured native build folder.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-21}
((rounds >= 15)) || { echo "bench: use at least 15 rounds" >&2; exit 2; }

scripts/setup.sh bench/packages.txt
build=${BENCH_BUILD_DIR:-build/native}
if [[ -z ${BENCH_BUILD_DIR:-} ]]; then cmake --preset native >/dev/null; fi
cmake --build "$build" --target extract zlib_floor bench_driver mkpayload sample_payloads >/dev/null

archive=$build/payloads/1080.zip
work=$build/bench-work
rm -rf "$work" && mkdir -p "$work/small"
driver=$build/bench/bench_driver

echo "== machine"
echo "$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "bsdtar: $(bsdtar --version | head -1)"
echo "7zz: $(7zz | sed -n 2p | cut -c1-60)"
echo "unzip: $(unzip -v | head -1 | cut -c1-40)"
echo "archive: $archive, $(stat -c %s "$archive") bytes"
echo

echo "== extraction time, $rounds rounds"
"$driver" --same-output "$rounds" "$work/out" \
  "extract=$build/tools/extract $archive {out}/" \
  "bsdtar=bsdtar -xf $archive -C {out}" \
  "bsdtar+sync=bench/then_sync.sh {out} bsdtar -xf $archive -C {out}" \
  "7zz=7zz x -y -o{out} $archive" \
  "unzip=unzip -o -q $archive -d {out}" \
  "zlib-floor=$build/bench/zlib_floor $archive {out}" \
  "zlib-floor+crc=$build/bench/zlib_floor --crc $archive {out}"
echo

# The same program on a 1 MB member: streaming keeps the peak memory flat.
"$build/tools/extract" "$archive" "$work/full/"
head -c 1048576 "$work/full/nhl2009.exe" >"$work/small/nhl2009.exe"
"$build/tools/mkpayload" pack "$work/small.zip" "$work/small"
echo "== extract's peak memory: 35 MB member against a 1 MB member"
"$driver" 15 "$work/out" \
  "extract-35MB=$build/tools/extract $archive {out}/" \
  "extract-1MB=$build/tools/extract $work/small.zip {out}/"
rm -rf "$work"
