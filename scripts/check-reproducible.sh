#!/usr/bin/env bash
# Builds the Windows programs twice, each time in a fresh build folder, and compares the
# results byte for byte: the same tree must give the same executables.
#   check-reproducible.sh [TARGET...]     default: the installer as linked without payloads,
#                                         the installer the native builder makes of it, its
#                                         no-layout twin and the Windows builder
# Needs the native build (art, sample payloads, mkpayload) in build/native, or the folder
# named by INSTALACE_HOST_TOOLS_DIR. The two folders are build/repro-a and build/repro-b;
# they are removed first and kept afterwards for a look with cmp -l or objdump.
set -euo pipefail
cd "$(dirname "$0")/.."
host=${INSTALACE_HOST_TOOLS_DIR:-$PWD/build/native}
targets=("$@")
((${#targets[@]} > 0)) ||
  targets=(Instalace-1080-4K-nopayloads Instalace-1080-4K Instalace-1080-4K-noform builder)
if [[ ! -d $host/art || ! -f $host/payloads/1080.zip ]]; then
  echo "check-reproducible: build the native build first (no art or payloads in $host)" >&2
  exit 2
fi

for run in a b; do
  dir=build/repro-$run
  rm -rf "$dir"
  echo "== build $run in $dir"
  cmake --preset windows -B "$dir" -DINSTALACE_HOST_TOOLS_DIR="$host" >/dev/null
  cmake --build "$dir" -j2 --target "${targets[@]}" >/dev/null
done

status=0
for target in "${targets[@]}"; do
  file=$target
  [[ $target == builder ]] && file=Instalace-1080-4K-builder
  a=$(find build/repro-a -name "$file.exe" -not -path '*/CMakeFiles/*' | head -n1)
  b=${a/repro-a/repro-b}
  if [[ -z $a || ! -f $b ]]; then
    echo "MISSING $file.exe"
    status=1
  elif cmp -s "$a" "$b"; then
    echo "same    $file.exe ($(stat -c %s "$a") bytes, sha256 $(sha256sum "$a" | cut -c1-16))"
  else
    echo "DIFFER  $file.exe: $(cmp -l "$a" "$b" | wc -l) bytes differ, first at $(cmp "$a" "$b" | sed 's/.*byte //')"
    status=1
  fi
done
exit $status
