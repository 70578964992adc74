#!/usr/bin/env bash
# Authenticode-signs files in place with osslsigncode. The certificate comes
# from the environment only, never from the tree: ZIDAV_SIGN_PFX (a PKCS#12
# file) and ZIDAV_SIGN_PASSWORD (its password, handed over through a pipe, so
# that it does not show in the process list).
# Optional: ZIDAV_SIGN_TIMESTAMP, a time-stamping server's URL.
# Usage: sign.sh FILE...
set -euo pipefail
: "${ZIDAV_SIGN_PFX:?ZIDAV_SIGN_PFX must name the PKCS#12 file to sign with}"
: "${ZIDAV_SIGN_PASSWORD?ZIDAV_SIGN_PASSWORD must hold the password of ZIDAV_SIGN_PFX}"
[ -r "$ZIDAV_SIGN_PFX" ] || { echo "sign.sh: cannot read $ZIDAV_SIGN_PFX" >&2; exit 1; }
ts=()
[ -z "${ZIDAV_SIGN_TIMESTAMP:-}" ] || ts=(-ts "$ZIDAV_SIGN_TIMESTAMP")
for f in "$@"; do
  rm -f "$f.signed"
  osslsigncode sign -pkcs12 "$ZIDAV_SIGN_PFX" -readpass <(printf '%s' "$ZIDAV_SIGN_PASSWORD") \
    -h sha256 -n "ZIDav" "${ts[@]}" -in "$f" -out "$f.signed" >/dev/null
  mv "$f.signed" "$f"
done
