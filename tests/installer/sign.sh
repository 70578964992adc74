#!/usr/bin/env bash
# Signing: the default build's DLL, MSI and CAB carry no signature (those of
# a ZIDAV_SIGN build carry one); sign.sh
# (what ZIDAV_SIGN runs) signs copies with a throw-away certificate, and
# osslsigncode verifies each against that certificate's CA but not against
# another CA. sign.sh refuses to run without its certificate.
# Usage: sign.sh SIGN_SCRIPT STAGED_DLL ZIDav.msi ZIDav.cab signed|unsigned WORK_DIR
#   (signed: the build was made with ZIDAV_SIGN; sign.sh then signs its files
#   a second time, replacing their signatures)
set -euo pipefail
signer=$(realpath "$1") dll=$(realpath "$2") msi=$(realpath "$3") cab=$(realpath "$4")
built_as=$5 work=$6
. "$(dirname "${BASH_SOURCE[0]}")/../lib/check.sh"

rm -rf "$work" && mkdir -p "$work" && cd "$work"

# A CA and a code-signing certificate it issued, made here and thrown away.
make_ca() {
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 2 \
    -subj "/CN=$2" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign" 2>/dev/null
}
make_ca ca "ZIDav test CA"
make_ca other "Another CA"
openssl req -newkey rsa:2048 -nodes -keyout signer.key -out signer.csr \
  -subj "/CN=ZIDav test signer" 2>/dev/null
printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' >ext.cnf
openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out signer.pem \
  -days 2 -extfile ext.cnf 2>/dev/null
openssl pkcs12 -export -out signer.pfx -inkey signer.key -in signer.pem -certfile ca.pem \
  -passout pass:'throw away'

files=(ZIDav.dll ZIDav.msi ZIDav.cab)
cp "$dll" "$msi" "$cab" .
# Whether a file carries a signature at all (verify would also fail for a
# signature from an unknown CA).
has_signature() {
  rm -f "$1.p7"
  osslsigncode extract-signature -in "$1" -out "$1.p7" >/dev/null 2>&1
}
for f in "${files[@]}"; do
  if [ "$built_as" = unsigned ]; then
    ! has_signature "$f" || fail "the default build's $f is signed"
  else
    has_signature "$f" || fail "the ZIDAV_SIGN build's $f has no signature"
  fi
done

rc=0
env -u ZIDAV_SIGN_PFX -u ZIDAV_SIGN_PASSWORD "$signer" ZIDav.dll 2>/dev/null || rc=$?
[ "$rc" -ne 0 ] || fail "sign.sh ran without a certificate"
rc=0
ZIDAV_SIGN_PFX=signer.pfx ZIDAV_SIGN_PASSWORD=wrong "$signer" ZIDav.dll 2>/dev/null || rc=$?
[ "$rc" -ne 0 ] || fail "sign.sh signed with a wrong password"
cmp ZIDav.dll "$dll" || fail "a failed signing changed the file"

ZIDAV_SIGN_PFX=signer.pfx ZIDAV_SIGN_PASSWORD='throw away' "$signer" "${files[@]}"
for f in "${files[@]}"; do
  osslsigncode verify -CAfile ca.pem -in "$f" >"$f.log" 2>&1 ||
    { cat "$f.log"; fail "$f does not verify"; }
  grep -q 'CN=ZIDav test signer' "$f.log" || fail "$f is not signed by the test signer"
  if osslsigncode verify -CAfile other.pem -in "$f" >"$f.other.log" 2>&1; then
    fail "$f verifies against a CA that did not issue its certificate"
  fi
  echo "$f: signed and verified"
done
# The signed cabinet still lists as before.
[ "$(gcab -t ZIDav.cab | sort | tr '\n' ' ')" = "ZIDav.dll ZIDav.inf " ] || fail "signed CAB lists wrong"
echo ok
