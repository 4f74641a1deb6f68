#!/usr/bin/env bash
# Checks that Windows executables import nothing but Windows system DLLs, so that they run
# on a bare Windows machine (Wine brings its own zlib1.dll and would hide a missing one).
#   check-imports.sh EXE_OR_FOLDER...
# A folder is searched for *.exe (CMake's own scratch files and Wine prefixes left out).
# Prints every executable with its DLLs; fails when a DLL is outside the allowed set, when
# an import table cannot be read, or when there is nothing to check.
set -euo pipefail
allowed=" kernel32 user32 gdi32 advapi32 shell32 ole32 oleaut32 comdlg32 shlwapi shcore msvcrt imm32 comctl32 "
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}

(($# > 0)) || { echo "usage: check-imports.sh EXE_OR_FOLDER..." >&2; exit 2; }
exes=()
for arg in "$@"; do
  if [[ -d $arg ]]; then
    while IFS= read -r -d '' exe; do exes+=("$exe"); done < <(
      find "$arg" \( -name CMakeFiles -o -name wineprefix -o -name 'wineprefix*' \) -prune -o \
        -type f -iname '*.exe' -print0 | sort -z)
  elif [[ -f $arg ]]; then
    exes+=("$arg")
  else
    echo "check-imports: $arg: no such file or folder" >&2
    exit 1
  fi
done
((${#exes[@]} > 0)) || { echo "check-imports: no executables found in $*" >&2; exit 1; }

status=0
for exe in "${exes[@]}"; do
  if ! dump=$("$objdump" -p "$exe" 2>&1); then
    echo "FAIL $exe: cannot read the import table: $dump"
    status=1
    continue
  fi
  mapfile -t dlls < <(sed -n 's/^[[:space:]]*DLL Name:[[:space:]]*//p' <<<"$dump" | tr -d '\r')
  if ((${#dlls[@]} == 0)); then
    echo "FAIL $exe: no imported DLLs found"
    status=1
    continue
  fi
  bad=()
  for dll in "${dlls[@]}"; do
    base=${dll,,}
    base=${base%.dll}
    [[ $allowed == *" $base "* ]] || bad+=("$dll")
  done
  if ((${#bad[@]} > 0)); then
    echo "FAIL $exe: not allowed: ${bad[*]} (imports: ${dlls[*]})"
    status=1
  else
    echo "ok   $exe: ${dlls[*]}"
  fi
done
exit $status
