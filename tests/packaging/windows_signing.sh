#!/usr/bin/env bash
# Signs copies of the Windows build's stage with scripts/sign-windows.sh, as the Windows build
# does, with a throwaway certificate authority and code-signing certificate made here: every
# program verifies against that authority, a one-byte change fails the verification, a time
# stamp from a time-stamp server on the loopback interface (openssl's, with a time-stamp
# certificate of that authority) verifies, the password is on no command line, a failure (a wrong password, an unreachable time-stamp
# server, a signing command that does not sign) fails, and without a certificate nothing is
# signed and one line says so.
#
#     windows_signing.sh BUILD_DIR [STAGE_DIR]
#
# Without STAGE_DIR the test signs a stand-in stage (tests/packaging/stand_in_stage.sh).
set -euo pipefail
source_dir=$(realpath "$(dirname "${BASH_SOURCE[0]}")/../..")
build=$(realpath -m "$1")
rm -rf "$build"
mkdir -p "$build"
source "$source_dir/tests/packaging/windows_common.sh"
use_stage windows-signing "$build" "${2:-}"
source "$source_dir/tests/packaging/test_certificate.sh"
make_test_certificate "$build/certificate"
sign=$source_dir/scripts/sign-windows.sh
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# A fresh copy of the stage, in a folder whose name has a space, as user folders do.
copy_stage() {
  rm -rf "$build/$1 stage"
  cp -a "$stage" "$build/$1 stage"
  echo "$build/$1 stage"
}
programs=(brevix.exe)
mapfile -t -O 1 programs < <(cd "$stage" && find backend -type f \( -iname '*.exe' -o -iname '*.dll' \) | sort)
((${#programs[@]} > 1)) || fail "the stage has no backend program"

# Without a certificate: nothing changes, and one line says so.
unsigned=$(copy_stage unsigned)
said=$("$sign" --stage "$unsigned") || fail "the unsigned build failed: $said"
[[ $(wc -l <<<"$said") == 1 && "$said" == *"no certificate given"* ]] ||
  fail "without a certificate the build does not say so in one line: $said"
diff -r "$stage" "$unsigned" >/dev/null || fail "without a certificate the stage was changed"

# With the certificate, through a wrapper that records osslsigncode's command lines.
mkdir -p "$build/wrapper"
real_osslsigncode=$(command -v osslsigncode)
printf '#!/bin/sh\nprintf "%%s\\n" "$*" >>"%s"\nexec "%s" "$@"\n' "$build/command-lines" "$real_osslsigncode" \
  >"$build/wrapper/osslsigncode"
chmod +x "$build/wrapper/osslsigncode"
signed=$(copy_stage signed)
PATH=$build/wrapper:$PATH BREVIX_SIGN_PKCS12=$test_sign_pkcs12 BREVIX_SIGN_PASSWORD=$test_sign_password \
  "$sign" --stage "$signed" >/dev/null || fail "signing the stage failed"
for program in "${programs[@]}"; do
  verifies_against "$build/certificate" "$signed/$program" || fail "$program does not verify against the test authority"
done
cmp -s "$stage/WebView2Loader.dll" "$signed/WebView2Loader.dll" || fail "WebView2Loader.dll was signed anew"
grep -q sign "$build/command-lines" || fail "osslsigncode was not run"
! grep -qF "$test_sign_password" "$build/command-lines" || fail "the password was on osslsigncode's command line"

# One byte changed in the middle of a signed program breaks its signature.
cp "$signed/brevix.exe" "$build/changed.exe"
python3 -c '
import os, sys
with open(sys.argv[1], "r+b") as f:
    f.seek(os.path.getsize(sys.argv[1]) // 3)
    byte = f.read(1)[0]
    f.seek(-1, 1)
    f.write(bytes([byte ^ 0xFF]))
' "$build/changed.exe"
! verifies_against "$build/certificate" "$build/changed.exe" || fail "a changed program still verifies"

# With a time stamp from the test's own time-stamp server.
certificate=$build/certificate
openssl req -newkey rsa:2048 -nodes -subj "/CN=Brevix test time stamps" \
  -keyout "$certificate/tsa.key" -out "$certificate/tsa.csr" 2>/dev/null
printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature extendedKeyUsage=critical,timeStamping \
  >"$certificate/tsa.ext"
openssl x509 -req -days 2 -in "$certificate/tsa.csr" -CA "$certificate/ca.pem" -CAkey "$certificate/ca.key" \
  -CAcreateserial -extfile "$certificate/tsa.ext" -out "$certificate/tsa.pem" 2>/dev/null
echo 01 >"$certificate/tsa.serial"
cat >"$certificate/tsa.cnf" <<CONFIG
[ tsa ]
default_tsa = test_tsa
[ test_tsa ]
serial = $certificate/tsa.serial
signer_cert = $certificate/tsa.pem
signer_key = $certificate/tsa.key
certs = $certificate/ca.pem
signer_digest = sha256
default_policy = 1.2.3.4.1
digests = sha256, sha384, sha512
ess_cert_id_alg = sha256
CONFIG
"$source_dir/tests/packaging/timestamp_server.py" "$certificate/tsa.cnf" >"$build/tsa.port" &
tsa_pid=$!
trap 'kill "$tsa_pid" 2>/dev/null || true' EXIT
for _ in $(seq 100); do [[ -s "$build/tsa.port" ]] && break; sleep 0.1; done
stamped=$(copy_stage time-stamped)
BREVIX_SIGN_PKCS12=$test_sign_pkcs12 BREVIX_SIGN_PASSWORD=$test_sign_password \
  BREVIX_SIGN_TIMESTAMP_URL=http://127.0.0.1:$(cat "$build/tsa.port")/ "$sign" "$stamped/brevix.exe" >/dev/null ||
  fail "signing with a time stamp failed"
stamp_report=$(osslsigncode verify -CAfile "$certificate/ca.pem" -TSA-CAfile "$certificate/ca.pem" -in "$stamped/brevix.exe" 2>&1) &&
  grep -q 'Timestamp Server Signature verification: ok' <<<"$stamp_report" || fail "brevix.exe carries no valid time stamp"

# A command of one's own signs too: it gets the file as its last argument.
cat >"$build/own-signer" <<'SIGNER'
#!/bin/bash
set -e
file=${!#}
osslsigncode sign -pkcs12 "$test_sign_pkcs12" -readpass <(printf %s "$test_sign_password") \
  -h sha256 -in "$file" -out "$file.new" >/dev/null
mv "$file.new" "$file"
SIGNER
chmod +x "$build/own-signer"
export test_sign_pkcs12
own=$(copy_stage own-command)
BREVIX_SIGN_COMMAND="'$build/own-signer' --profile release" "$sign" --stage "$own" >/dev/null ||
  fail "signing with BREVIX_SIGN_COMMAND failed"
for program in "${programs[@]}"; do
  verifies_against "$build/certificate" "$own/$program" || fail "$program is not signed by BREVIX_SIGN_COMMAND"
done

# Each of these fails the build and leaves the program as it was. The closed port stands for a
# time-stamp server that does not answer: without the time stamp the same signing passes.
closed_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
failing=(
  "a wrong password|BREVIX_SIGN_PKCS12=$test_sign_pkcs12 BREVIX_SIGN_PASSWORD=wrong"
  "an unreachable time-stamp server|BREVIX_SIGN_PKCS12=$test_sign_pkcs12 BREVIX_SIGN_PASSWORD=$test_sign_password BREVIX_SIGN_TIMESTAMP_URL=http://127.0.0.1:$closed_port/"
  "a missing PKCS#12 file|BREVIX_SIGN_PKCS12=$build/none.p12 BREVIX_SIGN_PASSWORD=$test_sign_password"
  "a signing command that does not sign|BREVIX_SIGN_COMMAND=true"
  "a signing command that fails|BREVIX_SIGN_COMMAND=false"
  "two ways to sign at once|BREVIX_SIGN_PKCS12=$test_sign_pkcs12 BREVIX_SIGN_COMMAND=$build/own-signer"
)
for case in "${failing[@]}"; do
  read -ra settings <<<"${case#*|}"
  cp "$stage/brevix.exe" "$build/failing.exe"
  if env "${settings[@]}" "$sign" "$build/failing.exe" >/dev/null 2>&1; then
    fail "signing with ${case%%|*} did not fail"
  fi
  cmp -s "$stage/brevix.exe" "$build/failing.exe" || fail "signing with ${case%%|*} changed the program"
done

if ((failures)); then
  echo "windows-signing: $failures problems" >&2
  exit 1
fi
echo "windows-signing: ${#programs[@]} programs of $stage signed and verified"
