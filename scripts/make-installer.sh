#!/usr/bin/env bash
# Builds the installer with a mod author's own payloads and identity, optionally signed.
#   make-installer.sh --1080 DIR|ZIP --4k DIR|ZIP -o OUT.exe
#                     [--name NAME] [--version VERSION] [--publisher PUBLISHER]
#                     [--sign CERT.pfx [--sign-pass-file FILE]]
# The native builder (build/native/tools/Instalace-1080-4K-builder, the same code as the
# Windows program Instalace-1080-4K-builder.exe) does the work: it checks the payloads (each
# a folder or a ZIP archive that holds fmisc.viv, "NHL 09.reg" and BHimport26.bat at its
# root) and the identity, packs folders, and stamps them into the installer without
# payloads, the Windows build's Instalace-1080-4K-nopayloads.exe (or the file named by
# INSTALACE_BASE_INSTALLER). Nothing is compiled for a payload: what is missing of the two
# builds is built once (the Debian packages that are missing are installed first).
# --name, --version and --publisher set the product's identity: the version resource, and
# through it the uninstall entry and the log. Left out, the installer's own apply.
# OUT.exe is written only once everything succeeded; its file name, without ".exe", is the
# title of the installer's error box. An unsigned OUT.exe is the builder's output as it is:
# the same payload bytes and identity give the same bytes, on Linux and on Windows (a
# folder's files are stamped with their last-write times as local time, so for a folder the
# time zone counts too).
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
declare -A identity=()  # builder option -> value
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
        --name) identity[name]=$2 ;;
        --version) identity[version]=$2 ;;
        --publisher) identity[publisher]=$2 ;;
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

# What the builder does not check: the output's own name when it writes a file to be signed,
# the certificate and its password file.
shopt -s nocasematch
[[ $out == *.exe ]] || fail "the output $out must end in .exe (Windows runs nothing else)"
shopt -u nocasematch
[[ $(basename "$out") != .exe ]] || fail "the output $out has no name before .exe"
[[ -d $(dirname "$out") ]] || fail "the output's folder $(dirname "$out") does not exist"
[[ ! -d $out ]] || fail "the output $out is a folder"
if [[ -n $cert ]]; then
  [[ -f $cert && -r $cert ]] || fail "certificate $cert: no such readable file"
  [[ -z $pass_file || (-f $pass_file && -r $pass_file) ]] ||
    fail "password file $pass_file: no such readable file"
fi

cd "$(dirname "$0")/.."
root=$PWD
scripts/setup.sh

# The native builder, and the installer without payloads that it stamps. The default
# builds are configured and brought up to date as scripts/build.sh does, for these targets
# only.
host=${INSTALACE_HOST_TOOLS_DIR:-}
if [[ -z $host ]]; then
  host=$root/build/native
  [[ -f $host/build.ninja ]] || cmake --preset native >/dev/null
  cmake --build "$host" --target builder sample_payloads art >/dev/null
fi
host=$(absolute "$host")
builder=$host/tools/Instalace-1080-4K-builder
[[ -x $builder ]] || fail "no builder in $host: build the native build first (scripts/build.sh)"
base=${INSTALACE_BASE_INSTALLER:-}
if [[ -z $base ]]; then
  windows=$root/build/windows
  [[ -f $windows/build.ninja ]] ||
    cmake --preset windows -DINSTALACE_HOST_TOOLS_DIR="$host" >/dev/null
  cmake --build "$windows" --target Instalace-1080-4K-nopayloads >/dev/null
  base=$windows/Instalace-1080-4K-nopayloads.exe
fi
base=$(absolute "$base")
[[ -f $base ]] || fail "no installer without payloads at $base"

title=$(basename "$out")
title=${title%.*}
builder_args=(--installer "$base" --1080 "$payload_1080" --4k "$payload_4k")
for option in name version publisher; do
  [[ -v identity[$option] ]] && builder_args+=("--$option" "${identity[$option]}")
done
if [[ -z $cert ]]; then
  # The builder writes OUT whole or not at all, and says why it refuses.
  "$builder" "${builder_args[@]}" -o "$out" >/dev/null || exit 1
else
  # Built beside OUT, signed into a second file there, which then takes OUT's name: a
  # failed run leaves an existing OUT as it was.
  unsigned=$(mktemp --suffix=.exe "$out.XXXXXX")
  partial=$(mktemp --suffix=.part "$out.XXXXXX")
  trap 'rm -f -- "$unsigned" "$partial"' EXIT
  "$builder" "${builder_args[@]}" -o "$unsigned" >/dev/null || exit 1
  sign=(osslsigncode sign -pkcs12 "$cert" -h sha256 -n "$title" -in "$unsigned" -out "$partial")
  [[ -n $pass_file ]] && sign+=(-readpass "$pass_file")
  rm -f -- "$partial"  # osslsigncode writes a new file
  "${sign[@]}" >/dev/null || fail "signing with $cert failed (see above); $out was not written"
  chmod 0755 "$partial"
  mv -f -- "$partial" "$out"
  rm -f -- "$unsigned"
  trap - EXIT
fi
echo "make-installer: wrote $out ($(stat -c %s "$out") bytes, sha256 $(sha256sum "$out" | cut -c1-16), $(
  [[ -n $cert ]] && echo "signed with $(basename "$cert")" || echo unsigned)); its title is \"$title\""
