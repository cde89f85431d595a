# Sourced by the Windows package tests: make_test_certificate DIR makes a throwaway
# certificate authority (DIR/ca.pem) and a code-signing certificate it issued, with its key in
# DIR/signer.p12 under a fresh random password, and exports what scripts/sign-windows.sh reads
# as the variables test_sign_pkcs12 and test_sign_password (not BREVIX_SIGN_*, so that a test
# chooses where to sign).
make_test_certificate() {
  local dir=$1
  rm -rf "$dir"
  mkdir -p "$dir"
  test_sign_password=$(openssl rand -hex 16)
  test_sign_pkcs12=$dir/signer.p12
  export test_sign_password
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Brevix test CA" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/O=halvern/CN=halvern" \
    -keyout "$dir/signer.key" -out "$dir/signer.csr" 2>/dev/null
  printf '%s\n' basicConstraints=CA:FALSE keyUsage=critical,digitalSignature extendedKeyUsage=codeSigning \
    >"$dir/signer.ext"
  openssl x509 -req -days 2 -in "$dir/signer.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
    -CAcreateserial -extfile "$dir/signer.ext" -out "$dir/signer.pem" 2>/dev/null
  openssl pkcs12 -export -inkey "$dir/signer.key" -in "$dir/signer.pem" -certfile "$dir/ca.pem" \
    -passout env:test_sign_password -out "$test_sign_pkcs12"
}

# Whether FILE carries a SHA-256 signature that verifies against the test authority in DIR.
verifies_against() {
  local report
  report=$(osslsigncode verify -CAfile "$1/ca.pem" -in "$2" 2>&1) &&
    grep -Eq 'Message digest algorithm *: SHA256' <<<"$report"
}
