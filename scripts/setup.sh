#!/usr/bin/env bash
# Installs the Debian packages listed in packages.txt that are not installed yet.
# Safe to re-run: with everything present it does nothing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
list=${1:-$here/packages.txt}
missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == installed ]] || missing+=("$pkg")
done <"$list"
((${#missing[@]} == 0)) && exit 0
[[ $(id -u) == 0 ]] || { echo "setup: missing packages ${missing[*]}; run as root" >&2; exit 1; }
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}" >/dev/null
