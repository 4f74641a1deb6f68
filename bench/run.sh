#!/usr/bin/env bash
# Extraction benchmark, run by hand (not part of the tests):
#   bench/run.sh [ROUNDS]          (default 21 rounds; at least 15 make a stable median)
# Installs the unzippers it compares against, builds the native build, then times, in one
# run and interleaved round by round, `extract` (every member flushed to the disk before it
# is put in place) against bsdtar, bsdtar followed by an fsync of every file and folder it
# wrote (bench/then_sync.sh: what an extraction that flushes its files, as the installer's
# does, must be measured against), 7-Zip and Info-ZIP unzip, each run into an emptied
# folder, at three sizes:
#   - the sample payload 1080.zip (eight members, 37 MB unpacked), with the zlib floor too
#     (bench/zlib_floor.cpp);
#   - a payload-shaped archive of about 300 MB unpacked that the benchmark makes itself
#     (bench/make_archives.py, the same bytes every time, kept under the build folder): the
#     sample's members, its 35.8 MB game executable among them, and a 264 MB texture archive
#     that deflate can barely shrink, as a real 4K mod's payload;
#   - 20,000 members of one byte each.
# Each table gives extract's median ratio against every peer (first/this) and the targets
# (medians of paired ratios, never a pass or fail of the tests): the sample at most 1.0x
# plain bsdtar; 20,000 one-byte members at most 1.0x bsdtar + sync; the large archive at
# most 0.8x bsdtar + sync and ahead of 7zz. Then compares extract's peak memory on the 35 MB
# member with an archive of one 1 MB member. BENCH_BUILD_DIR picks another configured
# native build folder; BENCH_BIG_ROUNDS the rounds of the two larger sets (default 15).
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-21}
((rounds >= 15)) || { echo "bench: use at least 15 rounds" >&2; exit 2; }
big_rounds=${BENCH_BIG_ROUNDS:-15}
((big_rounds >= 15)) || { echo "bench: use at least 15 rounds" >&2; exit 2; }

scripts/setup.sh bench/packages.txt
build=${BENCH_BUILD_DIR:-build/native}
if [[ -z ${BENCH_BUILD_DIR:-} ]]; then cmake --preset native >/dev/null; fi
cmake --build "$build" --target extract zlib_floor bench_driver mkpayload sample_payloads >/dev/null

archive=$build/payloads/1080.zip
data=$build/bench-data
work=$build/bench-work
rm -rf "$work" && mkdir -p "$work/small"
driver=$build/bench/bench_driver
python3 bench/make_archives.py "$build/tools/mkpayload" "$archive" "$data"

echo "== machine"
echo "$(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) (other work on the machine shares it)"
echo "bsdtar: $(bsdtar --version | head -1)"
echo "7zz: $(7zz | sed -n 2p | cut -c1-60)"
echo "unzip: $(unzip -v | head -1 | cut -c1-40)"
for zip in "$archive" "$data/large.zip" "$data/small.zip"; do
  echo "archive: $zip, $(stat -c %s "$zip") bytes"
done
echo

# The peers of `extract` on one archive: NAME=COMMAND lines for the driver.
peers() {
  local zip=$1
  printf '%s\n' \
    "extract=$build/tools/extract $zip {out}/" \
    "bsdtar=bsdtar -xf $zip -C {out}" \
    "bsdtar+sync=bench/then_sync.sh {out} bsdtar -xf $zip -C {out}" \
    "7zz=7zz x -y -o{out} $zip" \
    "unzip=unzip -o -q $zip -d {out}"
}

echo "== the sample payload, $rounds rounds"
mapfile -t commands < <(peers "$archive")
"$driver" --same-output --target "bsdtar<=1.0" "$rounds" "$work/out" "${commands[@]}" \
  "zlib-floor=$build/bench/zlib_floor $archive {out}" \
  "zlib-floor+crc=$build/bench/zlib_floor --crc $archive {out}"
echo

echo "== a payload-shaped archive of 300 MB, $big_rounds rounds"
mapfile -t commands < <(peers "$data/large.zip")
"$driver" --same-output --target "bsdtar+sync<=0.8" --target "7zz<=1.0" "$big_rounds" \
  "$work/out" "${commands[@]}"
echo

echo "== 20,000 members of one byte, $big_rounds rounds"
mapfile -t commands < <(peers "$data/small.zip")
"$driver" --same-output --target "bsdtar+sync<=1.0" "$big_rounds" "$work/out" "${commands[@]}"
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
