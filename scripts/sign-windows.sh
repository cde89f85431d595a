#!/usr/bin/env bash
# Signs Windows files in place with Authenticode (SHA-256): the programs of the Windows build's
# stage, the installer and the uninstaller it writes, the MSI package. The certificate comes
# from the environment, in one of two ways:
#
#   BREVIX_SIGN_PKCS12=FILE      a PKCS#12 file with the key and its certificate chain, and
#   BREVIX_SIGN_PASSWORD=TEXT    its password (handed to osslsigncode through a pipe, so it is
#                                on no command line)
#   BREVIX_SIGN_COMMAND=COMMAND  a command of one's own (a hardware token, a signing service)
#                                that signs in place the file given as its last argument
#   BREVIX_SIGN_TIMESTAMP_URL    an RFC 3161 time-stamp server (with BREVIX_SIGN_PKCS12)
#
#     sign-windows.sh [--quiet] [--name NAME] FILE...
#     sign-windows.sh --stage STAGE_DIR    # brevix.exe and the programs and libraries of backend\
#
# Without a certificate nothing is signed and one line says so (--quiet: nothing is said; NAME
# is what the messages call a file whose own name says nothing, such as a temporary one). Any
# failure ends the script with status 1, so the build that called it fails.
set -euo pipefail

quiet=false
name=
files=()
while [[ "${1:-}" == --* ]]; do
  case "$1" in
    --quiet) quiet=true; shift ;;
    # The name that the messages give the file: NSIS signs its uninstaller as a temporary file.
    --name) name=${2:?--name needs a name}; shift 2 ;;
    --stage)
      stage=${2:?--stage needs the stage folder}
      shift 2
      # WebView2Loader.dll keeps the signature its maker gave it.
      files=("$stage/brevix.exe")
      if [[ -d "$stage/backend" ]]; then
        mapfile -t -O 1 files < <(find "$stage/backend" -type f \( -iname '*.exe' -o -iname '*.dll' \) | sort)
      fi
      ;;
    *) echo "sign-windows: unknown option $1" >&2; exit 1 ;;
  esac
done
files+=("$@")
((${#files[@]})) || { echo "sign-windows: no file to sign" >&2; exit 1; }

if [[ -n "${BREVIX_SIGN_PKCS12:-}" && -n "${BREVIX_SIGN_COMMAND:-}" ]]; then
  echo "sign-windows: give BREVIX_SIGN_PKCS12 or BREVIX_SIGN_COMMAND, not both" >&2
  exit 1
fi
if [[ -z "${BREVIX_SIGN_PKCS12:-}${BREVIX_SIGN_COMMAND:-}" ]]; then
  $quiet || echo "sign-windows: no certificate given (BREVIX_SIGN_PKCS12 or BREVIX_SIGN_COMMAND): not signed: ${name:-${files[*]##*/}}"
  exit 0
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for file in "${files[@]}"; do
  [[ -f "$file" ]] || { echo "sign-windows: no such file: $file" >&2; exit 1; }
  if [[ -n "${BREVIX_SIGN_COMMAND:-}" ]]; then
    # The file is an argument of its own, never part of the command's text.
    sh -c "$BREVIX_SIGN_COMMAND \"\$1\"" sign-windows "$file" ||
      { echo "sign-windows: BREVIX_SIGN_COMMAND failed for $file" >&2; exit 1; }
  else
    timestamp=()
    [[ -z "${BREVIX_SIGN_TIMESTAMP_URL:-}" ]] || timestamp=(-ts "$BREVIX_SIGN_TIMESTAMP_URL")
    signed=$file.signed
    rm -f "$signed"
    if ! osslsigncode sign -pkcs12 "$BREVIX_SIGN_PKCS12" -readpass <(printf '%s' "${BREVIX_SIGN_PASSWORD:-}") \
      -h sha256 -n Brevix "${timestamp[@]}" -in "$file" -out "$signed" >"$scratch/log" 2>&1; then
      rm -f "$signed"
      cat "$scratch/log" >&2
      echo "sign-windows: signing $file failed" >&2
      exit 1
    fi
    chmod --reference="$file" "$signed"
    mv -f "$signed" "$file"
  fi
  # A signing command that reports success without signing would otherwise ship unsigned files.
  rm -f "$scratch/signature"
  osslsigncode extract-signature -in "$file" -out "$scratch/signature" >/dev/null 2>&1 ||
    { echo "sign-windows: $file has no signature after signing" >&2; exit 1; }
  echo "sign-windows: signed ${name:-${file##*/}}"
done
