#!/usr/bin/env bash
# Builds the packages as a release build does, signed and time-stamped, and
# checks what was signed and what a release build refuses:
#
#   signed_packages.sh --source DIR --work DIR --toolchain FILE --arch x64|x86
#                      --generator NAME --call-export FILE
#
# Throw-away keys are made with openssl (nothing of them is in the source): a
# root certificate, the code-signing certificate it issues (in a PKCS#12 file
# whose random password is kept in a file beside it), and a time-stamping
# authority of its own, which osslsigncode runs itself (-TSA-certs, -TSA-key):
# no time-stamping server, no network.
#
#   1. Configures a release build (VEXLO_RELEASE=ON) must refuse, each with
#      its message: no certificate, no timestamp, half a time-stamping
#      authority, both a server and an authority, a timestamp and no
#      certificate; and any build with a certificate and no password file, or
#      a password file that is not there.
#   2. A release build (WORK/build) that does not trust the time-stamping
#      authority fails when it checks the first signed file, and leaves no
#      signed file and no package.
#   3. The same build trusting it makes the msi target; osslsigncode verifies
#      both DLLs, the host tool and the MSI against the throw-away root and authority,
#      signature and timestamp, each DLL's PE checksum is checked, and the
#      signed VexloEndpoints.dll is loaded and called under Wine
#      (tests/wine/helpers/call_export.cc).
#   4. The release check (packaging/verify_signature.cmake) on copies: an
#      unsigned, a modified and an untimestamped DLL or MSI are refused with
#      the reason and left as they were; the built ones pass.
#      sign.cmake removes a file it could not sign and time-stamp or whose
#      check failed.
#   5. The same build time-stamping through VEXLO_SIGNING_TIMESTAMP_URL, a
#      loopback port where nothing listens: osslsigncode is seen connecting
#      to it, and the signing fails.
#   6. The password is in no file of the build trees and no log.
#
# The builds run with VEXLO_JOBS jobs (default 2). Exit status 0 when every
# check passed.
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

# Nothing leaves the machine: no proxy osslsigncode might be sent through.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY

mkdir -p "$work"
work=$(cd "$work" && pwd)
# Every run starts afresh: the keys are new every run.
rm -rf "$work/keys" "$work/refused" "$work/build" "$work/verify" "$work"/*.log
keys=$work/keys
mkdir -m 700 "$keys"

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# A log as one line: CMake wraps its messages.
flat() { tr '\n' ' ' <"$1" | tr -s ' '; }

cat >"$keys/extensions.cnf" <<'EOF'
[signing]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = codeSigning
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid
EOF
{
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vexlo Labs test root" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign" \
    -keyout "$keys/root.key" -out "$keys/root.pem"
  openssl req -newkey rsa:2048 -nodes -subj "/CN=Vexlo Labs test signing" \
    -keyout "$keys/signing.key" -out "$keys/signing.csr"
  openssl x509 -req -in "$keys/signing.csr" -CA "$keys/root.pem" -CAkey "$keys/root.key" \
    -CAcreateserial -days 2 -extfile "$keys/extensions.cnf" -extensions signing \
    -out "$keys/signing.pem"
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vexlo Labs test time-stamping" \
    -addext "basicConstraints=critical,CA:FALSE" -addext "keyUsage=critical,digitalSignature" \
    -addext "extendedKeyUsage=critical,timeStamping" \
    -keyout "$keys/tsa.key" -out "$keys/tsa.pem"
} >"$keys/openssl.log" 2>&1 || { cat "$keys/openssl.log" >&2; exit 1; }
openssl rand -hex 24 | tr -d '\n' >"$keys/password"
password=$(cat "$keys/password")
openssl pkcs12 -export -inkey "$keys/signing.key" -in "$keys/signing.pem" \
  -certfile "$keys/root.pem" -out "$keys/signing.p12" -passout "file:$keys/password"
rm -f "$keys/root.key" "$keys/signing.key"
# The roots a release build trusts: the throw-away root and authority.
cat "$keys/root.pem" "$keys/tsa.pem" >"$keys/trusted.pem"

signing=(-DVEXLO_SIGNING_PKCS12="$keys/signing.p12"
  -DVEXLO_SIGNING_PASSWORD_FILE="$keys/password")
authority=(-DVEXLO_SIGNING_TSA_CERTS="$keys/tsa.pem" -DVEXLO_SIGNING_TSA_KEY="$keys/tsa.key")
configure() {
  local dir=$1
  shift
  cmake -S "$source_dir" -B "$dir" -G "$generator" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVEXLO_BUILD_TESTS=OFF "$@"
}
build_target() { cmake --build "$build" --target "$1" -j "${VEXLO_JOBS:-2}"; }

# 1. Configures that are refused, with what they must say.
refused() {
  local name=$1 message=$2
  shift 2
  local log=$work/refused-$name.log
  if configure "$work/refused/$name" "$@" >"$log" 2>&1; then
    fail "configure ($name) was not refused"
  elif ! flat "$log" | grep -qF -- "$message"; then
    fail "configure ($name) was refused without saying '$message':"
    cat "$log" >&2
  fi
}
refused no-certificate "VEXLO_RELEASE=ON needs a signing certificate" -DVEXLO_RELEASE=ON
refused no-timestamp "VEXLO_RELEASE=ON needs a timestamp: set VEXLO_SIGNING_TIMESTAMP_URL" \
  -DVEXLO_RELEASE=ON "${signing[@]}"
refused authority-without-key \
  "Signing needs both VEXLO_SIGNING_TSA_CERTS and VEXLO_SIGNING_TSA_KEY, or neither" \
  -DVEXLO_RELEASE=ON "${signing[@]}" -DVEXLO_SIGNING_TSA_CERTS="$keys/tsa.pem"
refused server-and-authority "give either VEXLO_SIGNING_TIMESTAMP_URL or" \
  -DVEXLO_RELEASE=ON "${signing[@]}" "${authority[@]}" \
  -DVEXLO_SIGNING_TIMESTAMP_URL=http://127.0.0.1:9/
refused timestamp-without-certificate "A timestamp is given but no signing certificate" \
  "${authority[@]}"
refused certificate-without-password \
  "Signing needs both VEXLO_SIGNING_PKCS12 and VEXLO_SIGNING_PASSWORD_FILE, or neither" \
  -DVEXLO_SIGNING_PKCS12="$keys/signing.p12"
refused missing-password-file "VEXLO_SIGNING_PASSWORD_FILE: no file $keys/absent" \
  -DVEXLO_SIGNING_PKCS12="$keys/signing.p12" -DVEXLO_SIGNING_PASSWORD_FILE="$keys/absent"

build=$work/build
packaged=$build/packaging
signed_files=("$packaged/files/VexloEndpoints.dll" "$packaged/files/VexloSetupActions.dll"
  "$packaged/files/vexlo-endpoints.exe" "$packaged/VexloEndpoints-$arch.msi")
release=(-DVEXLO_RELEASE=ON "${signing[@]}" "${authority[@]}")

# 2. A release build whose check cannot verify the timestamps (it trusts the
# root only) makes nothing.
configure "$build" "${release[@]}" -DVEXLO_SIGNING_CAFILE="$keys/root.pem" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log" >&2; exit 1; }
if build_target msi >"$work/build-untrusted.log" 2>&1; then
  fail "a release build whose timestamps do not verify made the packages"
elif ! flat "$work/build-untrusted.log" | grep -qF "Release build: the timestamp of"; then
  fail "the release build failed, not on the timestamp's check:"
  tail -40 "$work/build-untrusted.log" >&2
fi
for file in "${signed_files[@]}"; do
  [[ ! -e $file ]] || fail "the refused release build left $file"
done

# 3. The same build trusting the authority.
configure "$build" -DVEXLO_SIGNING_CAFILE="$keys/trusted.pem" >>"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; exit 1; }
build_target msi >"$work/build.log" 2>&1 || { tail -40 "$work/build.log" >&2; exit 1; }
for file in "${signed_files[@]}"; do
  grep -qF -- "-- $file: signed, Timestamp time: " "$work/build.log" ||
    fail "the release build did not check $file"
  # Against the throw-away root for the signature and the authority alone for
  # the timestamp.
  osslsigncode verify -CAfile "$keys/root.pem" -TSA-CAfile "$keys/tsa.pem" -in "$file" \
    >"$work/verify.log" 2>&1 || true
  for line in 'Signature verification: ok' 'Timestamp Server Signature verification: ok'; do
    grep -qx -- "$line" "$work/verify.log" || {
      fail "$file: no '$line':"
      cat "$work/verify.log" >&2
    }
  done
  if [[ $file == *.dll || $file == *.exe ]]; then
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

# 4. The release check on its own, on copies of the built files: what it
# refuses, with the reason, and that it changes nothing.
verify=$work/verify
mkdir "$verify"
for kind in dll msi; do
  if [[ $kind == dll ]]; then built=${signed_files[0]}; else built=${signed_files[3]}; fi
  cp "$built" "$verify/timestamped.$kind"
  osslsigncode remove-signature -in "$built" -out "$verify/unsigned.$kind" >/dev/null
  osslsigncode sign -pkcs12 "$keys/signing.p12" -readpass "$keys/password" -h sha256 \
    -in "$verify/unsigned.$kind" -out "$verify/untimestamped.$kind" >/dev/null
  cp "$built" "$verify/modified.$kind"
  # A byte of the data the signature covers: of a DLL's DOS stub, of the
  # first "Vexlo Labs" of the MSI (its strings).
  python3 - "$verify/modified.$kind" <<'EOF'
import sys
path = sys.argv[1]
data = bytearray(open(path, "rb").read())
at = 0x4E if path.endswith(".dll") else data.index(b"Vexlo Labs")
data[at] ^= 0x20
open(path, "wb").write(data)
EOF
done
# file | what the check must say ("" when it passes)
cases=(
  "timestamped.dll|"
  "timestamped.msi|"
  "unsigned.dll|is not signed"
  "unsigned.msi|is not signed"
  "untimestamped.dll|carries no timestamp"
  "untimestamped.msi|carries no timestamp"
  "modified.dll|does not verify"
  "modified.msi|does not verify"
)
for entry in "${cases[@]}"; do
  name=${entry%%|*} expected=${entry#*|}
  file=$verify/$name
  before=$(sha256sum <"$file")
  status=0
  cmake -DOSSLSIGNCODE=osslsigncode -DFILE="$file" -DCAFILE="$keys/trusted.pem" \
    -P "$repo/packaging/verify_signature.cmake" >"$verify/$name.log" 2>&1 || status=$?
  if [[ -z $expected ]]; then
    [[ $status -eq 0 ]] || { fail "the release check refused $name:"; cat "$verify/$name.log" >&2; }
  elif [[ $status -eq 0 ]]; then
    fail "the release check passed $name"
  elif ! flat "$verify/$name.log" | grep -qF -- "$expected"; then
    fail "the release check refused $name without saying '$expected':"
    cat "$verify/$name.log" >&2
  fi
  [[ $(sha256sum <"$file") == "$before" ]] || fail "the release check changed $name"
done

# A loopback port where nothing listens, as a time-stamping server.
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
url=http://127.0.0.1:$port/

# sign.cmake on its own: a file it could not sign and time-stamp, or whose
# release check failed, is removed, so that no build takes it for made.
# (make deletes a failed rule's output itself; Ninja does not.)
sign_removes() {
  local name=$1 expected=$2
  shift 2
  local file=$verify/$name.dll log=$verify/$name.log status=0
  cp "$verify/unsigned.dll" "$file"
  cmake -DOSSLSIGNCODE=osslsigncode -DPKCS12="$keys/signing.p12" \
    -DPASSWORD_FILE="$keys/password" "$@" -DFILE="$file" \
    -P "$repo/packaging/sign.cmake" >"$log" 2>&1 || status=$?
  if [[ $status -eq 0 ]]; then
    fail "sign.cmake ($name) succeeded"
  elif ! flat "$log" | grep -qF -- "$expected"; then
    fail "sign.cmake ($name) failed without saying '$expected':"
    cat "$log" >&2
  fi
  local left
  for left in "$file" "$file.signed"; do
    [[ ! -e $left ]] || fail "sign.cmake ($name) left $left"
  done
}
sign_removes unreachable-server "RFC 3161 timestamping failed" -DTIMESTAMP_URL="$url"
sign_removes untrusted-timestamp "Release build: the timestamp of" \
  -DTSA_CERTS="$keys/tsa.pem" -DTSA_KEY="$keys/tsa.key" -DVERIFY=ON -DCAFILE="$keys/root.pem"

# 5. Time-stamping by a server, the same port.
configure "$build" -DVEXLO_SIGNING_TSA_CERTS= -DVEXLO_SIGNING_TSA_KEY= \
  -DVEXLO_SIGNING_TIMESTAMP_URL="$url" >>"$work/configure.log" 2>&1 ||
  fail "a release configure with VEXLO_SIGNING_TIMESTAMP_URL was refused"
rm -f "${signed_files[0]}"
if build_target vexlo_packaged_files >"$work/build-server.log" 2>&1; then
  fail "signing succeeded with the time-stamping server $url unreachable"
fi
for line in "Connecting to $url" "RFC 3161 timestamping failed"; do
  grep -qF -- "$line" "$work/build-server.log" || fail "signing through $url: no '$line'"
done
[[ ! -e ${signed_files[0]} ]] || fail "the failed signing left ${signed_files[0]}"

# 6. The password, in no file the builds made and no log.
if leaks=$(grep -rlF -D skip --exclude-dir=keys -- "$password" "$work"); then
  fail "the password is in: $leaks"
fi

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "ok"
