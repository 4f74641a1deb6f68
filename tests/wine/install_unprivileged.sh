#!/usr/bin/env bash
# Runs tests of a Windows test program under Wine as the unprivileged user 65534, in a
# prefix owned by that user (created on first use and kept for later runs): the cases that
# root would pass by overriding read-only files and refused access.
#   install_unprivileged.sh TEST_PROGRAM.exe PREFIX_DIR GTEST_FILTER
# Passes only when every test the filter selects ran and passed: a skip counts as a failure.
set -euo pipefail
program=$1 prefix=$2 filter=$3
uid=65534
home=$prefix.home

as_user() {
  setpriv --reuid=$uid --regid=$uid --clear-groups \
    env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" USER=nobody LANG=C.UTF-8 \
    TZ="${TZ:-}" ${DISPLAY:+DISPLAY=$DISPLAY} WINEPREFIX="$prefix" WINEDEBUG=-all \
    WINEDLLOVERRIDES="mscoree,mshtml=" "$@"
}

# Without root there is nothing to switch from: the ordinary run of the test program is
# unprivileged already and runs this test itself. 77 tells CTest the test was skipped.
if [[ $(id -u) != 0 ]]; then
  echo "not root: the ordinary test run covers this case" >&2
  exit 77
fi

# The program must be readable by that user.
if ! as_user test -r "$program"; then
  echo "$program is not readable by uid $uid" >&2
  exit 1
fi

(
  flock 9
  if [[ ! -f $prefix/.ready ]]; then
    rm -rf "$prefix" "$home"
    mkdir -p "$prefix" "$home"
    chown $uid:$uid "$prefix" "$home"
    as_user timeout 180 wineboot -i >/dev/null 2>&1 || true
    as_user timeout 60 wineserver -w || true
    as_user touch "$prefix/.ready"
  fi
) 9>"$prefix.lock"

status=0
output=$(as_user timeout 180 wine "$program" --gtest_filter="$filter" 2>&1) || status=$?
as_user timeout 30 wineserver -k >/dev/null 2>&1 || true
printf '%s\n' "$output" | tr -d '\r'
if [[ $status != 0 ]]; then exit 1; fi
if grep -q 'SKIPPED' <<<"$output"; then
  echo "the test skipped: it did not run as an unprivileged user" >&2
  exit 1
fi
grep -q 'PASSED' <<<"$output" && ! grep -q 'FAILED' <<<"$output" &&
  ! grep -q 'Running 0 tests' <<<"$output"
