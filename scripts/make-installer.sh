#!/usr/bin/env bash
# Builds the installer with a mod author's own payloads and identity, optionally signed.
#   make-installer.sh --1080 DIR|ZIP --4k DIR|ZIP -o OUT.exe
#                     [--name NAME] [--version VERSION] [--publisher PUBLISHER]
#                     [--sign CERT.pfx [--sign-pass-file FILE]]
# Installs the Debian packages that are missing (scripts/packages.txt) and builds what is
# missing: the host tools of the native build (build/native, or INSTALACE_HOST_TOOLS_DIR),
# then the installer in a build folder of its own, build/author-<key>, where the key stands
# for the two payload paths (the same payloads later rebuild only what changed). The plain
# build (build/windows) and its sample payloads are not touched.
# The payloads are checked before anything is built: each must be a folder or a ZIP archive
# that holds fmisc.viv, "NHL 09.reg" and BHimport26.bat at its root.
# --name, --version and --publisher set the product's identity (the build's
# INSTALACE_PRODUCT_NAME, INSTALACE_PRODUCT_VERSION and INSTALACE_PUBLISHER): the version
# resource and the uninstall entry carry them. Left out, the project's own apply.
# OUT.exe is written only once everything succeeded; its file name, without ".exe", is the
# title of the installer's error box. An unsigned OUT.exe is the build's executable as it
# is: the same sources and payload bytes give the same bytes (a folder's files are stamped
# with their last-write times as local time, so for a folder the time zone counts too).
# Signing: Authenticode with SHA-256 by osslsigncode, with the certificate and private key
# of a PKCS#12 file; its password is read from FILE (never from the command line), else the
# file must have none.
set -euo pipefail

usage() {
  cat >&2 <<'EOF'
usage: make-installer.sh --1080 DIR|ZIP --4k DIR|ZIP -o OUT.exe
                         [--name NAME] [--version VERSION] [--publisher PUBLISHER]
                         [--sign CERT.pfx [--sign-pass-file FILE]]
  --1080, --4k      the payload for each resolution: a folder (packed at build time) or a
                    ZIP archive, holding fmisc.viv, "NHL 09.reg" and BHimport26.bat at its root
  -o                the installer to write; its name without .exe is the error box's title
  --name, --version, --publisher
                    the mod's identity, for the version resource and the uninstall entry
                    (default: the project's); the version starts with one to four numbers
                    (1.2, 1.2.0.7, 1.2-beta); no value holds a double quote or a backslash
  --sign            sign it (Authenticode, SHA-256) with this PKCS#12 certificate and key
  --sign-pass-file  a file that holds the certificate's password alone (a final line
                    break is ignored)
EOF
  exit 2
}

fail() {
  echo "make-installer: $*" >&2
  exit 1
}

payload_1080='' payload_4k='' out='' cert='' pass_file=''
declare -A identity=()  # CMake cache variable -> value
while (($# > 0)); do
  case $1 in
    --1080 | --4k | --4K | -o | --sign | --sign-pass-file | --name | --version | --publisher)
      (($# >= 2)) && [[ -n $2 ]] || { echo "make-installer: $1 needs a value" >&2; usage; }
      case $1 in
        --1080) payload_1080=$2 ;;
        --4k | --4K) payload_4k=$2 ;;
        -o) out=$2 ;;
        --sign) cert=$2 ;;
        --sign-pass-file) pass_file=$2 ;;
        --name) identity[INSTALACE_PRODUCT_NAME]=$2 ;;
        --version) identity[INSTALACE_PRODUCT_VERSION]=$2 ;;
        --publisher) identity[INSTALACE_PUBLISHER]=$2 ;;
      esac
      shift 2
      ;;
    -h | --help) usage ;;
    *) echo "make-installer: unknown argument: $1" >&2; usage ;;
  esac
done
[[ -n $payload_1080 && -n $payload_4k && -n $out ]] || {
  echo "make-installer: --1080, --4k and -o are required" >&2
  usage
}
[[ -z $pass_file || -n $cert ]] || { echo "make-installer: --sign-pass-file needs --sign" >&2; usage; }

# Paths count from the folder the script is started in; everything below runs in the
# repository's root.
absolute() { realpath -m -- "$1"; }
payload_1080=$(absolute "$payload_1080")
payload_4k=$(absolute "$payload_4k")
out=$(realpath -ms -- "$out")  # the name as given, also for a link: it is the title
[[ -n $cert ]] && cert=$(absolute "$cert")
[[ -n $pass_file ]] && pass_file=$(absolute "$pass_file")

# The identity goes into string literals of the build (the CMake configuration checks the
# same): told here, before anything is built.
for variable in "${!identity[@]}"; do
  value=${identity[$variable]}
  [[ $value != *[\"\\]* && $value != *$'\n'* && $value != *$'\r'* && $value != *$'\t'* ]] ||
    fail "the value \"$value\" may hold no double quote, backslash or line break"
done
if [[ -v identity[INSTALACE_PRODUCT_VERSION] ]]; then
  [[ ${identity[INSTALACE_PRODUCT_VERSION]} =~ ^[0-9]+(\.[0-9]+)?(\.[0-9]+)?(\.[0-9]+)?([^.0-9].*)?$ ]] ||
    fail "the version \"${identity[INSTALACE_PRODUCT_VERSION]}\" must start with one to four numbers separated by dots (1.2, 1.2.0.7, 1.2-beta)"
  for number in $(grep -oE '^[0-9.]*[0-9]' <<<"${identity[INSTALACE_PRODUCT_VERSION]}" | tr . ' '); do
    ((10#$number <= 65535)) || fail "the version's number $number is larger than 65535"
  done
fi

# What can be told without building: the paths exist, the output is an .exe in a folder.
for payload in "$payload_1080" "$payload_4k"; do
  [[ -e $payload ]] || fail "payload $payload: no such file or folder"
  [[ -d $payload || -f $payload ]] || fail "payload $payload is neither a folder nor a ZIP archive"
done
shopt -s nocasematch
[[ $out == *.exe ]] || fail "the output $out must end in .exe (Windows runs nothing else)"
shopt -u nocasematch
[[ $(basename "$out") != .exe ]] || fail "the output $out has no name before .exe"
[[ -d $(dirname "$out") ]] || fail "the output's folder $(dirname "$out") does not exist"
[[ ! -d $out ]] || fail "the output $out is a folder"
for payload in "$payload_1080" "$payload_4k"; do
  # The next run would pack the installer into the payload.
  [[ ! -d $payload || $out != "$payload"/* ]] || fail "the output $out lies inside the payload $payload"
done
if [[ -n $cert ]]; then
  [[ -f $cert && -r $cert ]] || fail "certificate $cert: no such readable file"
  [[ -z $pass_file || (-f $pass_file && -r $pass_file) ]] ||
    fail "password file $pass_file: no such readable file"
fi

cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh

# The host tools: mkpayload (checks and packs payloads) and the pictures. The default native
# build is configured and brought up to date as scripts/build.sh does, for these targets only.
host=${INSTALACE_HOST_TOOLS_DIR:-}
if [[ -z $host ]]; then
  host=$root/build/native
  [[ -f $host/build.ninja ]] || cmake --preset native >/dev/null
  cmake --build "$host" --target mkpayload art
fi
host=$(absolute "$host")
[[ -x $host/tools/mkpayload && -d $host/art ]] ||
  fail "no mkpayload or pictures in $host: build the native build first (scripts/build.sh)"

# The installer's own checks of the payloads, with its own ZIP reader.
"$host/tools/mkpayload" check "$payload_1080" "$payload_4k" >/dev/null ||
  fail "the payloads were not accepted; nothing was built"

key=$(printf '%s\n%s\n%s\n' "$payload_1080" "$payload_4k" "$host" | sha256sum | cut -c1-12)
build=$root/build/author-$key
mkdir -p "$build"
# Two runs for the same payloads share the build folder: the second waits for the first.
exec 9>"$build.lock"
flock -w 1800 9 || fail "another make-installer run has held $build for 30 minutes"
echo "make-installer: building in $build"
# The payloads are staged as archives inside the build folder on every run: a folder is
# packed by mkpayload, an archive copied. The author's paths never reach CMake or the
# resource compiler, so spaces, quotes, semicolons or glob characters in them upset neither,
# and a staged archive is replaced only when its bytes change, which rebuilds exactly then,
# also when a file of the mod carries an older time than the last build.
staged=$build/payloads
mkdir -p "$staged"
stage() {
  local source=$2 target=$staged/$1.zip
  if [[ -d $source ]]; then
    "$host/tools/mkpayload" pack "$target.new" "$source" || fail "cannot pack $source"
  else
    cp -- "$source" "$target.new"
  fi
  if cmp -s "$target.new" "$target"; then rm -f "$target.new"; else mv -f "$target.new" "$target"; fi
}
stage 1080 "$payload_1080"
stage 4K "$payload_4k"
# The identity is set on every run, or taken back to the project's: the build folder is shared
# by every run for the same payloads.
identity_options=()
for variable in INSTALACE_PRODUCT_NAME INSTALACE_PRODUCT_VERSION INSTALACE_PUBLISHER; do
  if [[ -v identity[$variable] ]]; then
    identity_options+=("-D$variable=${identity[$variable]}")
  else
    identity_options+=("-U$variable")
  fi
done
cmake --preset windows -B "$build" -DINSTALACE_HOST_TOOLS_DIR="$host" \
  -DINSTALACE_PAYLOAD_1080="$staged/1080.zip" -DINSTALACE_PAYLOAD_4K="$staged/4K.zip" \
  "${identity_options[@]}" >/dev/null
cmake --build "$build" --target Instalace-1080-4K
exe=$build/Instalace-1080-4K.exe

# The result goes to a temporary file beside OUT and takes OUT's name only when complete,
# so that a failed run leaves an existing OUT as it was.
partial=$(mktemp --suffix=.part "$out.XXXXXX")
trap 'rm -f -- "$partial"' EXIT
title=$(basename "$out")
title=${title%.*}
if [[ -n $cert ]]; then
  sign=(osslsigncode sign -pkcs12 "$cert" -h sha256 -n "$title" -in "$exe" -out "$partial")
  [[ -n $pass_file ]] && sign+=(-readpass "$pass_file")
  rm -f -- "$partial"  # osslsigncode writes a new file
  "${sign[@]}" >/dev/null || fail "signing with $cert failed (see above); $out was not written"
else
  cp -- "$exe" "$partial"
fi
chmod 0755 "$partial"
mv -f -- "$partial" "$out"
trap - EXIT
echo "make-installer: wrote $out ($(stat -c %s "$out") bytes, sha256 $(sha256sum "$out" | cut -c1-16), $(
  [[ -n $cert ]] && echo "signed with $(basename "$cert")" || echo unsigned)); its title is \"$title\""
