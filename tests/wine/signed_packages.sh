#!/usr/bin/env bash
# Builds the packages signed, as a release build with a certificate would,
# and checks what was signed:
#
#   signed_packages.sh --source DIR --work DIR --toolchain FILE --arch x64|x86
#                      --generator NAME --call-export FILE
#
# A throw-away code-signing certificate and key are made with openssl into a
# PKCS#12 file whose random password is kept in a file beside it (nothing of
# it is in the source). A build of the source in WORK/build, configured with
# VEXLO_SIGNING_PKCS12 and VEXLO_SIGNING_PASSWORD_FILE, makes the msi target;
# then osslsigncode verifies both DLLs and the MSI against the certificate,
# each DLL's PE checksum is checked, and the signed VexloEndpoints.dll is
# loaded and called under Wine (tests/wine/helpers/call_export.cc). The
# build runs with VEXLO_JOBS jobs (default 2). Exit status 0 when every check
# passed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
source_dir= work= toolchain= arch= generator= call_export=
while [[ $# -gt 0 ]]; do
  case $1 in
    --source) source_dir=$2 ;;
    --work) work=$2 ;;
    --toolchain) toolchain=$2 ;;
    --arch) arch=$2 ;;
    --generator) generator=$2 ;;
    --call-export) call_export=$2 ;;
    *) echo "signed_packages.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
[[ -n $source_dir && -n $work && -n $toolchain && -n $arch && -n $generator && -n $call_export ]] ||
  { echo "signed_packages.sh: missing arguments" >&2; exit 2; }

mkdir -p "$work"
work=$(cd "$work" && pwd)
keys=$work/keys
rm -rf "$keys"
mkdir -m 700 "$keys"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vexlo Labs test signing" \
  -addext "extendedKeyUsage=codeSigning" -keyout "$keys/key.pem" -out "$keys/cert.pem" \
  2>"$keys/openssl.log"
openssl rand -hex 24 | tr -d '\n' >"$keys/password"
openssl pkcs12 -export -inkey "$keys/key.pem" -in "$keys/cert.pem" -out "$keys/signing.p12" \
  -passout "file:$keys/password"
rm -f "$keys/key.pem"

build=$work/build
# A fresh build: the certificate is new every run.
rm -rf "$build"
cmake -S "$source_dir" -B "$build" -G "$generator" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXLO_BUILD_TESTS=OFF \
  -DVEXLO_SIGNING_PKCS12="$keys/signing.p12" -DVEXLO_SIGNING_PASSWORD_FILE="$keys/password" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$build" --target msi -j "${VEXLO_JOBS:-2}" >"$work/build.log" 2>&1 ||
  { tail -40 "$work/build.log" >&2; exit 1; }
if grep -q "$(cat "$keys/password")" "$build/CMakeCache.txt" "$work/build.log"; then
  fail "the password is in the build's cache or log"
fi

packaged=$build/packaging
for file in "$packaged/files/VexloEndpoints.dll" "$packaged/files/VexloSetupActions.dll" \
  "$packaged/VexloEndpoints-$arch.msi"; do
  if ! osslsigncode verify -CAfile "$keys/cert.pem" -in "$file" >"$work/verify.log" 2>&1 ||
    ! grep -qx 'Signature verification: ok' "$work/verify.log"; then
    fail "$file: the signature does not verify:"
    cat "$work/verify.log" >&2
  fi
  if [[ $file == *.dll ]]; then
    python3 "$repo/packaging/pe_tool.py" check-checksum "$file" || fail "$file: wrong PE checksum"
  fi
done

# The signed DLL as a program loads and calls it. The prefix is the work
# folder's own.
export VEXLO_WINE_BUILD_DIR=$work
winpath() { local path=$1; echo "Z:${path//\//\\}"; }
status=0
out=$("$repo/scripts/wine-run" "$arch" "$call_export" \
  "$(winpath "$packaged/files/VexloEndpoints.dll")" Vexlo_CleanupEndpoints 2>"$work/wine.err" \
  </dev/null | tr -d '\r') || status=$?
[[ $status -eq 0 && $out == 'returned 1' ]] ||
  fail "the signed DLL under Wine: status $status, '$out' $(cat "$work/wine.err")"

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "ok"
