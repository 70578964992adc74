#!/usr/bin/env bash
# End to end with real hosts in a fresh prefix: regsvr32, then cscript running
# the JScript and VBScript samples; results checked against known output and
# decoded by Linux's own base64 and gunzip (and by Python's gzip).
# Usage: e2e.sh <examples dir> <ZIDav.dll> <prefix>
. "$(dirname "$0")/common.sh"
examples=$1 dll=$2
fresh_prefix "$3"
dllw=$(winepath -w "$dll")
js=$(winepath -w "$examples/gzip64.js")
vbs=$(winepath -w "$examples/gzip64.vbs")
abc64='H4sIAAAAAAAAC0tMSgYAwkEkNQMAAAA='

# Runs a sample: sample FILE TEXT; prints its output without CRs and fails
# the test when the sample exits with anything but 0.
sample() {
  local rc=0 out
  out=$(wine cscript //nologo "$1" "$2") || rc=$?
  printf '%s\n' "$out" | tr -d '\r'
  [ "$rc" -eq 0 ] || fail "cscript $1 exited $rc: $(printf '%s' "$out" | tr -d '\r')"
}

# Before registration the samples must fail loudly, not exit 0, and say that
# the object could not be created.
step "samples before registration"
for s in "$js" "$vbs"; do
  rc=0; out=$(wine cscript //nologo "$s" abc | tr -d '\r') || rc=$?
  echo "$out"
  [ "$rc" -eq 1 ] || fail "$s exited $rc without the class registered"
  grep -q 'CreateObject\|ActiveXObject' <<<"$out" || fail "$s did not name the creation"
done
# The example pages go through the page library, which needs a browser's
# script engine (ES5 and typed arrays; cscript's JScript has neither), so
# what they show is tested in headless Chromium (web/test/examples.test.mjs).
# Here their shape: <!DOCTYPE> first, one inline script, every handler
# defined before the element that names it.
step "the example pages' shape"
for p in "$examples"/*.html; do
  python3 "$(dirname "$0")/page_script.py" "$p" /dev/null true || fail "$p's shape"
done

step "regsvr32 $dllw"
expect_rc 0 regsvr32 /s "$dllw"

# The version-independent ProgID leads to the class through CurVer.
cur=$(wine reg query 'HKLM\Software\Classes\YRDerUvi\CurVer' /ve | tr -d '\r')
echo "$cur"
grep -q 'YRDerUvi\.1' <<<"$cur" || fail "YRDerUvi\\CurVer does not name YRDerUvi.1"

for s in "$js" "$vbs"; do
  step "$s with an empty text"
  rc=0; out=$(wine cscript //nologo "$s" "" | tr -d '\r') || rc=$?
  echo "$out"
  [ "$rc" -eq 1 ] || fail "$s exited $rc for an empty text"
  grep -q 'GZipBase64: The text is empty' <<<"$out" || fail "$s did not report the call's failure"
done

long=$(for i in $(seq 1 80); do printf 'Line %d: the quick brown fox jumps over the lazy dog; ' "$i"; done)
for s in "$js" "$vbs"; do
  step "$s abc"
  out=$(sample "$s" abc)
  echo "$out"
  [ "$out" = "$abc64" ] || fail "$s gave '$out', expected '$abc64'"

  step "$s on a ${#long}-character text"
  out=$(sample "$s" "$long")
  echo "${out:0:60}..."
  back=$(printf '%s' "$out" | base64 -d | gzip -dc)
  [ "$back" = "$long" ] || fail "gzip -d of $s's output differs from the text"
  back=$(printf '%s' "$out" | python3 -c 'import base64,gzip,sys; sys.stdout.write(gzip.decompress(base64.b64decode(sys.stdin.read())).decode())')
  [ "$back" = "$long" ] || fail "python's gzip of $s's output differs from the text"
done
echo "ok"
