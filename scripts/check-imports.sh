#!/usr/bin/env bash
# Checks that Windows executables import nothing but what a bare Windows Vista SP2 has, so
# that the loader starts them on every system the manifest names (Wine brings its own
# zlib1.dll and every newer function, and would hide a missing one).
#   check-imports.sh [--dlls "NAME..."] EXE_OR_FOLDER...
# A folder is searched for *.exe (CMake's own scratch files and Wine prefixes left out).
# Prints every executable with its DLLs; fails when a DLL is outside the allowed set, when
# it imports a function that Vista SP2 lacks (one missing import and the loader refuses the
# whole program: "entry point not found"), when an import table cannot be read, or when
# there is nothing to check. A program that wants a newer function looks it up at run time
# (GetProcAddress) and does without it where it is missing.
# --dlls narrows the allowed DLLs to those named (without ".dll"), for a program that loads
# the others itself when it needs them.
set -euo pipefail
# Vista's own system DLLs (shcore.dll, for one, arrived with Windows 8.1).
allowed=" kernel32 user32 gdi32 advapi32 shell32 ole32 oleaut32 comdlg32 shlwapi msvcrt imm32 comctl32 "
if [[ ${1:-} == --dlls ]]; then
  (($# >= 2)) || { echo "check-imports: --dlls needs a list" >&2; exit 2; }
  narrowed=" "
  for dll in $2; do
    [[ $allowed == *" ${dll,,} "* ]] || { echo "check-imports: $dll is not a Vista system DLL" >&2; exit 2; }
    narrowed+="${dll,,} "
  done
  allowed=$narrowed
  shift 2
fi
# Functions of those DLLs that came after Vista SP2 (Windows 7 and later, or only with an
# optional update such as KB2533623), matched whole and without regard to case.
post_vista=(
  SetDefaultDllDirectories AddDllDirectory RemoveDllDirectory  # Windows 8 / KB2533623
  GetSystemTimePreciseAsFileTime CreateFile2 CopyFile2 GetCurrentThreadStackLimits
  WaitOnAddress WakeByAddressSingle WakeByAddressAll
  InitializeSynchronizationBarrier EnterSynchronizationBarrier DeleteSynchronizationBarrier
  'PathCch[a-z0-9]*'                                           # Windows 8 path functions
  TryAcquireSRWLockExclusive TryAcquireSRWLockShared           # Windows 7
  QueryUnbiasedInterruptTime GetLogicalProcessorInformationEx GetActiveProcessorCount
  GetActiveProcessorGroupCount GetCurrentProcessorNumberEx SetThreadGroupAffinity
  GetThreadGroupAffinity CreateRemoteThreadEx PowerCreateRequest PowerSetRequest
  PowerClearRequest 'K32[a-z0-9]+' ChangeWindowMessageFilterEx
  SetCurrentProcessExplicitAppUserModelID
  SetThreadDescription GetThreadDescription                    # Windows 10
  '[a-z0-9]*ForDpi' '[a-z0-9]*DpiAwareness[a-z0-9]*'           # per-monitor DPI (8.1, 10)
  GetDpiForWindow GetDpiForSystem GetDpiForMonitor GetSystemDpiForProcess
  EnableNonClientDpiScaling GetScaleFactorForMonitor
  LogicalToPhysicalPointForPerMonitorDPI PhysicalToLogicalPointForPerMonitorDPI
)
post_vista_pattern="^($(IFS='|'; echo "${post_vista[*]}"))\$"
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
  # "DLL Name: X" starts a DLL's list; its functions follow as "vma hint name" lines.
  mapfile -t newer < <(awk -v pattern="$post_vista_pattern" '
    /^[[:space:]]*DLL Name:/ { dll = $3; next }
    dll != "" && NF == 3 && $1 ~ /^[0-9a-fA-F]+$/ && $2 ~ /^[0-9]+$/ {
      if (tolower($3) ~ tolower(pattern)) print dll "!" $3
    }
    /^$/ { dll = "" }' <<<"${dump//$'\r'/}")
  if ((${#bad[@]} > 0)); then
    echo "FAIL $exe: not allowed: ${bad[*]} (imports: ${dlls[*]})"
    status=1
  fi
  if ((${#newer[@]} > 0)); then
    echo "FAIL $exe: imports functions Windows Vista SP2 lacks: ${newer[*]}"
    status=1
  fi
  if ((${#bad[@]} == 0 && ${#newer[@]} == 0)); then
    echo "ok   $exe: ${dlls[*]}"
  fi
done
exit $status
