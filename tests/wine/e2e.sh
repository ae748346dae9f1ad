#!/usr/bin/env bash
# End-to-end tests of VexloEndpoints.dll under Wine: the DLL is loaded by the
# prefix's own rundll32.exe, against Wine's registry, COM and device
# enumerator (or the test enumerator in tests/wine/devenum, registered for
# CLSID_MMDeviceEnumerator in its place).
#
#   e2e.sh OPTIONS exports
#   e2e.sh OPTIONS devenum
#   e2e.sh OPTIONS wine-enumerator
#   e2e.sh OPTIONS many-endpoints    (give it a --work DIR of its own)
#   e2e.sh OPTIONS scenario NAME      (data/NAME.reg; NAME starts with the pass)
#   e2e.sh OPTIONS wow64              (--arch x86 only)
#   e2e.sh OPTIONS diff-import MACHINE PASS   (needs --host-tool)
#   e2e.sh OPTIONS direct-call        (the exports called as a plain program should)
#   e2e.sh OPTIONS concurrent-calls   (both exports from many threads of one process)
#   e2e.sh OPTIONS planted NAME       (links and NUL names a user planted below the
#                                      root; needs --plant-key)
#   e2e.sh OPTIONS package-files      (the MSI's tables, stripped DLLs, debug files)
#   e2e.sh OPTIONS msi-lifecycle      (install, repair, uninstall, install again)
#   e2e.sh OPTIONS msi-failure        (initialise fails: 1603 and a rollback)
#   e2e.sh OPTIONS msi-upgrade        (an older version replaced, no downgrade; a
#                                      failed upgrade keeps it)
#   e2e.sh OPTIONS msi-rollback       (an install failing after initialise undoes it)
#   e2e.sh OPTIONS msi-file-version   (a higher file version replaces the DLL)
#   e2e.sh OPTIONS msi-remove-feature (REMOVE=Endpoints cleans up)
#   e2e.sh OPTIONS msi-registry-default (a default of the package's Registry
#                                      table is seeded)
#
#   --arch x64|x86  --work DIR  --dll FILE  --devenum FILE  --key-sddl FILE
#   --list-endpoints FILE  [--host-tool FILE]  [--objdump FILE]  [--dll-x64 FILE]
#   [--call-export FILE]  [--call-concurrently FILE]  [--plant-key FILE]
#   [--msi FILE --msi-code GUID --old-msi FILE --old-msi-code GUID
#    --next-msi FILE --packaged DIR --msiinfo FILE --msibuild FILE
#    --objcopy FILE]  [--wow64]
#
# The wow64 case runs the x86 DLL as a 32-bit program on a 64-bit machine:
# in DIR/wineprefix-x64, through C:\windows\syswow64\rundll32.exe. Given
# --dll-x64 (the x64 build's DLL, when there is one), it runs that one on the
# same machine too and compares. --wow64 (x86 only) likewise runs the msi-*
# cases in DIR/wineprefix-x64, as the x86 package installs on 64-bit Windows,
# and the planted cases there with the 32-bit rundll32.
#
# All cases of one architecture share one throw-away prefix, DIR/wineprefix-
# ARCH, made by scripts/wine-run on first use; each case resets the keys it
# looks at, so the cases must not run at the same time (ctest: RESOURCE_LOCK).
# Exit status 0 when every check passed, 1 otherwise.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)
data=$here/data

arch= work= dll= devenum= key_sddl= list_endpoints= host_tool= objdump= dll_x64=
msi= msi_code= old_msi= old_msi_code= packaged= msiinfo= call_export= objcopy= call_concurrently=
plant_key=
next_msi= msibuild=
in_wow64=0
while [[ $# -gt 0 && $1 == --* ]]; do
  if [[ $1 == --wow64 ]]; then
    in_wow64=1
    shift
    continue
  fi
  case $1 in
    --arch) arch=$2 ;;
    --work) work=$2 ;;
    --dll) dll=$2 ;;
    --devenum) devenum=$2 ;;
    --key-sddl) key_sddl=$2 ;;
    --list-endpoints) list_endpoints=$2 ;;
    --host-tool) host_tool=$2 ;;
    --objdump) objdump=$2 ;;
    --dll-x64) dll_x64=$2 ;;
    --msi) msi=$2 ;;
    --msi-code) msi_code=$2 ;;
    --old-msi) old_msi=$2 ;;
    --old-msi-code) old_msi_code=$2 ;;
    --packaged) packaged=$2 ;;
    --msiinfo) msiinfo=$2 ;;
    --msibuild) msibuild=$2 ;;
    --next-msi) next_msi=$2 ;;
    --objcopy) objcopy=$2 ;;
    --call-export) call_export=$2 ;;
    --call-concurrently) call_concurrently=$2 ;;
    --plant-key) plant_key=$2 ;;
    *) echo "e2e.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
[[ $# -ge 1 && -n $arch && -n $work && -n $dll ]] || { echo "e2e.sh: missing arguments" >&2; exit 2; }
test_case=$1
shift

mkdir -p "$work"
work=$(cd "$work" && pwd)
export VEXLO_WINE_BUILD_DIR=$work
prefix=$work/wineprefix-$arch
system32=$prefix/drive_c/windows/system32
tmp=$(mktemp -d "$work/case.XXXXXX")
cleanup_tmp() { [[ -n ${VEXLO_E2E_KEEP:-} ]] || rm -rf "$tmp"; }
trap cleanup_tmp EXIT

readonly product_sddl='D:AI(A;CI;CCDCLCSWRPRC;;;WD)(A;ID;KR;;;BU)(A;CIIOID;GR;;;BU)(A;ID;KA;;;BA)(A;CIIOID;GA;;;BA)(A;ID;KA;;;SY)(A;CIIOID;GA;;;SY)(A;CIIOID;GA;;;CO)'
readonly enumerator_class='HKEY_CLASSES_ROOT\CLSID\{BCDE0395-E52F-467C-8E3D-C4579291692E}\InprocServer32'
wine_arch=$arch
# shellcheck source=wine_machine.sh
source "$here/wine_machine.sh"
readonly product_key=$wine_product_key
readonly idt_key=$wine_idt_key
readonly render_key=$wine_render_key
readonly root_path='Software\Vexlo Labs\APO'

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# The helpers of this build run as programs of its architecture in its
# prefix; use_wow64_prefix changes that for a prefix of the other one.
helper_run() { wine_run "$@"; }

# Makes the prefix if needed and starts Wine's session (services and device
# drivers) with no output attached: those processes live until the server
# exits, and a pipe they inherited (a command substitution, ctest's capture)
# would stay open until then.
start_session() {
  wine_run "$key_sddl" Software </dev/null >/dev/null 2>&1 || true
  [[ -f $system32/reg.exe ]] || { echo "e2e.sh: no prefix at $prefix" >&2; exit 1; }
}

reset_and_import() { wine_reset_and_import "$@"; }
import() { reg_import "$1"; }

use_wine_enumerator() {
  if [[ $wow64 -eq 1 ]]; then
    # Each view has its class key; a 32-bit program reads the 32-bit one.
    local view
    for view in 64 32; do
      reg add "$enumerator_class" /ve /d 'C:\windows\system32\mmdevapi.dll' /f "/reg:$view"
    done
  else
    reg add "$enumerator_class" /ve /d 'C:\windows\system32\mmdevapi.dll' /f
  fi
}

# Registers the test enumerator through its own DllRegisterServer.
use_test_enumerator() {
  if ! wine_run "$system32/regsvr32.exe" /s "$(winpath "$devenum")"; then
    echo "FAIL: regsvr32 could not register $devenum" >&2
    exit 1
  fi
}

# Wine's rundll32 hands the rest of the command line to the entry point,
# which ignores it. It exits with 0 and says nothing (WINEDEBUG=-all) even
# when the DLL or the export cannot be loaded, so only the registry shows
# whether the export ran; every case checks an effect.
run_export() {  # Vexlo_InitializeEndpoints_Rundll32 or ..._Cleanup...
  wine_run "$system32/rundll32.exe" "$(winpath "$dll"),$1" some arbitrary args
}

normalize() {  # FILE ROOT... -> canonical text on stdout
  python3 "$here/reg_normalize.py" "$@"
}

# Compares two .reg files below the given roots, as sets (reg_normalize.py).
same_keys() {
  local label=$1 expected=$2 actual=$3
  shift 3
  normalize "$expected" "$@" >"$tmp/expected.txt"
  normalize "$actual" "$@" >"$tmp/actual.txt"
  if ! diff -u --label "expected ($expected)" --label "$label" \
    "$tmp/expected.txt" "$tmp/actual.txt" >"$tmp/diff.txt"; then
    fail "$label differs from what was expected:"
    cat "$tmp/diff.txt" >&2
  fi
}

root_sddl() {
  helper_run "$key_sddl" "$root_path" | tr -d '\r'
}

# The names in a DLL's export table, sorted.
export_names() {
  "$objdump" -p "$1" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort
}

# FILE NAME...: the export table holds exactly the given names, undecorated.
expect_exports() {
  local file=$1 names want
  shift
  names=$(export_names "$file")
  want=$(printf '%s\n' "$@" | sort)
  if [[ $names != "$want" ]]; then
    fail "the export table of $file is not exactly $*:"
    printf '%s\n' "$names" >&2
  fi
}

readonly library_exports=(Vexlo_CleanupEndpoints Vexlo_CleanupEndpoints_Rundll32
  Vexlo_InitializeEndpoints Vexlo_InitializeEndpoints_Rundll32)

case_exports() {
  expect_exports "$dll" "${library_exports[@]}"

  # The DLL's version resource and the host tool's --version tell the same
  # version (the project's).
  if [[ -n $host_tool ]]; then
    local told resource
    told=$(wine_run "$host_tool" --version </dev/null | tr -d '\r')
    resource=$("$objdump" -s -j .rsrc "$dll" | python3 -c '
import re, sys
data = bytearray()
for line in sys.stdin:
    if not re.match(r"^ [0-9a-f]+ [0-9a-f]", line):
        continue
    data += bytes.fromhex("".join(line[1:].split("  ")[0].split()[1:]))
text = data.decode("utf-16-le", errors="replace")
found = [re.search(key + "\x00+([0-9.]+)\x00", text) for key in ("FileVersion", "ProductVersion")]
print(" ".join(m.group(1) if m else "?" for m in found))')
    local version=${told#vexlo-endpoints }
    if [[ $told != "vexlo-endpoints $version" || $resource != "$version.0 $version.0" ]]; then
      fail "versions differ: the tool says '$told', the DLL's resource '$resource'"
    fi
  fi
}

# The test enumerator on its own: collection order, state masks, the GUID
# property, type mapping, GetCount/GetAt and errors.
case_devenum() {
  start_session
  use_test_enumerator
  reset_and_import "$data/devenum.reg"
  local keys=() pid
  for pid in 1 2 3 4 5 6 7; do keys+=("{FFFF0001-0000-4000-8000-000000000000},$pid"); done
  keys+=('{1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E},4')
  local mask status
  : >"$tmp/listed.txt"
  for mask in 15 1 10 0 16; do
    echo "mask $mask" >>"$tmp/listed.txt"
    status=0
    wine_run "$list_endpoints" --mask "$mask" --keys "${keys[@]}" >>"$tmp/listed.txt" \
      2>>"$tmp/listed.txt" || status=$?
    echo "status $status" >>"$tmp/listed.txt"
  done
  # The module serving the class is the test enumerator, by its path in the
  # prefix.
  local server
  server="server $(winpath "$devenum")"
  tr -d '\r' <"$tmp/listed.txt" | sed "s|^${server//\\/\\\\}\$|server TEST_DEVENUM|I" \
    >"$tmp/listed.norm.txt"
  if ! diff -u "$data/devenum.expected.txt" "$tmp/listed.norm.txt" >"$tmp/diff.txt"; then
    fail "the test enumerator served other endpoints than expected:"
    cat "$tmp/diff.txt" >&2
  fi
}

# Wine's own enumerator (ALSA null PCM, one active render endpoint): seeding,
# cleanup, and the test enumerator serving the same endpoint the same way.
case_wine_enumerator() {
  start_session
  use_wine_enumerator
  reset_and_import
  # Creating Wine's enumerator writes its endpoints to the Render key.
  wine_run "$list_endpoints" --mask 1 | tr -d '\r' >"$tmp/wine-list.txt"
  if ! grep -qi '^server .*\\mmdevapi\.dll$' "$tmp/wine-list.txt"; then
    fail "Wine's enumerator did not serve CLSID_MMDeviceEnumerator:"
    cat "$tmp/wine-list.txt" >&2
    return
  fi
  local endpoints id
  endpoints=$(grep -c '^endpoint ' "$tmp/wine-list.txt" || true)
  id=$(sed -n 's/^endpoint 1 \({[0-9A-Fa-f-]*}\) .*/\1/p' "$tmp/wine-list.txt")
  if [[ $endpoints -ne 1 || -z $id ]]; then
    fail "expected one active render endpoint from Wine, got:"
    cat "$tmp/wine-list.txt" >&2
    return
  fi
  if ! reg query "$render_key\\$id" >/dev/null; then
    fail "Wine's endpoint $id has no Render key"
    return
  fi
  # Settings keys are named by the GUID text in upper case.
  local upper=${id^^}
  instantiate() { sed "s/@ENDPOINT@/$id/g; s/@ENDPOINT_UPPER@/$upper/g" "$1" >"$2"; }

  instantiate "$data/wine-enumerator.reg" "$tmp/machine.reg"
  import "$tmp/machine.reg"

  # Without the product's effect the endpoint is not seeded.
  run_export Vexlo_InitializeEndpoints_Rundll32
  export_keys "$tmp/after-plain.reg" "$product_key"
  same_keys "without the product effect" "$tmp/machine.reg" "$tmp/after-plain.reg" "$product_key"

  reg add "$render_key\\$id\\FxProperties" /v '{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},2' \
    /d '{6A2F9D10-3B47-4C85-9E21-D0B7C4F3A958}' /f
  run_export Vexlo_InitializeEndpoints_Rundll32
  export_keys "$tmp/after-seed.reg" "$product_key"
  instantiate "$data/wine-enumerator.seeded.reg" "$tmp/seeded.reg"
  same_keys "Wine's endpoint after initialize" "$tmp/seeded.reg" "$tmp/after-seed.reg" \
    "$product_key"
  local sddl
  sddl=$(root_sddl)
  [[ $sddl == "$product_sddl" ]] || fail "root SDDL after initialize: '$sddl'"

  instantiate "$data/wine-enumerator.stale.reg" "$tmp/stale.reg"
  import "$tmp/stale.reg"
  run_export Vexlo_CleanupEndpoints_Rundll32
  export_keys "$tmp/after-cleanup.reg" "$product_key"
  same_keys "Wine's endpoint after cleanup" "$tmp/seeded.reg" "$tmp/after-cleanup.reg" \
    "$product_key"

  # The test enumerator serves the endpoint Wine wrote, as Wine serves it.
  local probe=() pid
  for pid in 1 2 3 4 5 6 7 8 9 10; do probe+=("{FFFF0002-0000-4000-8000-000000000000},$pid"); done
  probe+=('{1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E},4')
  wine_run "$list_endpoints" --mask 1 "${probe[@]}" | tr -d '\r' >"$tmp/wine-values.txt"
  use_test_enumerator
  wine_run "$list_endpoints" --mask 1 "${probe[@]}" | tr -d '\r' >"$tmp/test-values.txt"
  use_wine_enumerator
  if ! grep -qi "^server $(winpath "$devenum" | sed 's/\\/\\\\/g')\$" "$tmp/test-values.txt"; then
    fail "the test enumerator did not take CLSID_MMDeviceEnumerator over:"
    head -1 "$tmp/test-values.txt" >&2
  fi
  if ! diff -u --label "Wine's enumerator" --label "test enumerator" \
    <(sed 1d "$tmp/wine-values.txt") <(sed 1d "$tmp/test-values.txt") >"$tmp/diff.txt"; then
    fail "the test enumerator serves Wine's endpoint differently:"
    cat "$tmp/diff.txt" >&2
  fi
}

# The many-endpoint machine of wine_machine.sh that the differential lays its
# machines on: an active endpoint for ALSA's default and for each listed ALSA
# device, with GUIDs that survive a reset; a registry-only key with the
# friendly name is a not-present endpoint (Wine writes DeviceState 4 over
# what was there, or where there was none), one without it is no endpoint
# whatever its DeviceState; no endpoint is disabled or unplugged;
# FxProperties written into an active endpoint's key stay when Wine writes
# that key again. (The emulated machine lists by DeviceState instead: the
# contract tests' README says where the two differ.)
case_many_endpoints() {
  start_session
  local active=() listed
  mapfile -t active < <(wine_many_endpoints "$list_endpoints")
  if [[ ${#active[@]} -ne $((${#wine_alsa_devices[@]} + 1)) ||
    $(printf '%s\n' "${active[@]}" | sort -u | wc -l) -ne ${#active[@]} ]]; then
    fail "expected $((${#wine_alsa_devices[@]} + 1)) distinct active endpoints, got:"
    cat "$tmp/active-endpoints.txt" >&2
    return
  fi
  local present='{E0000001-0000-4000-8000-000000000001}' nameless='{e0000002-0000-4000-8000-000000000002}'
  local stateless='{E0000003-0000-4000-8000-000000000003}'
  local fx='{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},2'
  cat >"$tmp/layout.reg" <<LAYOUT
Windows Registry Editor Version 5.00

[$product_key\APO]
"Alpha"=dword:00000001

[$render_key\\$present]
"DeviceState"=dword:00000001

[$render_key\\$present\Properties]
"{a45c254e-df1c-4efd-8020-67d146a850e0},14"="Registry only"

[$render_key\\$nameless]
"DeviceState"=dword:00000001

[$render_key\\$nameless\Properties]
"{a45c254e-df1c-4efd-8020-67d146a850e0},2"="No friendly name"

[$render_key\\$stateless\Properties]
"{a45c254e-df1c-4efd-8020-67d146a850e0},14"="Registry only, no state"

[$render_key\\${active[0]}\FxProperties]
"$fx"="{6A2F9D10-3B47-4C85-9E21-D0B7C4F3A958}"
LAYOUT
  reset_and_import "$tmp/layout.reg"
  listed_endpoints() {  # MASK -> "STATE GUID" lines, sorted
    wine_run "$list_endpoints" --mask "$1" | tr -d '\r' |
      sed -n 's/^endpoint \([0-9]*\) \({[0-9A-Fa-f-]*}\) .*/\1 \2/p' | sort
  }
  listed=$(listed_endpoints 15)
  local want
  want=$({ printf '1 %s\n' "${active[@]}"; echo "4 $present"; echo "4 $stateless"; } | sort)
  [[ $listed == "$want" ]] || fail "endpoints after the layout:"$'\n'"$listed"$'\n'"expected:"$'\n'"$want"
  listed=$(listed_endpoints 10)
  [[ -z $listed ]] || fail "disabled or unplugged endpoints listed: $listed"
  local out
  out=$(wine_run "$system32/reg.exe" query "$render_key\\$present" /v DeviceState | tr -d '\r')
  [[ $out == *"REG_DWORD    0x4"* ]] || fail "registry-only DeviceState: $out"
  out=$(wine_run "$system32/reg.exe" query "$render_key\\$stateless" /v DeviceState | tr -d '\r')
  [[ $out == *"REG_DWORD    0x4"* ]] || fail "DeviceState of a registry-only key that had none: $out"
  out=$(wine_run "$system32/reg.exe" query "$render_key\\${active[0]}\\FxProperties" /v "$fx" |
    tr -d '\r')
  [[ $out == *6A2F9D10-3B47-4C85-9E21-D0B7C4F3A958* ]] ||
    fail "FxProperties of Wine's endpoint ${active[0]} lost: $out"

  # A reset lays nothing: Wine's active endpoints come back with their GUIDs.
  reset_and_import
  listed=$(listed_endpoints 15)
  want=$(printf '1 %s\n' "${active[@]}" | sort)
  [[ $listed == "$want" ]] || fail "endpoints after a reset:"$'\n'"$listed"$'\n'"expected:"$'\n'"$want"
  if wine_run "$system32/reg.exe" query "$product_key" >/dev/null 2>&1; then
    fail "the reset left $product_key"
  fi
  # The prefix is this case's own and takes a gigabyte or more.
  if [[ $failures -eq 0 && -z ${VEXLO_E2E_KEEP:-} ]]; then
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1 || true
    rm -rf "$prefix" "$(wine_home)"
  fi
}

# A machine described as .reg text, with the test enumerator: the registry
# after the pass under Wine must be the expected one, and the host tool's
# emulated machine must give the same from the same text.
case_scenario() {
  local name=$1
  local fixture=$data/$name.reg expected=$data/$name.expected.reg
  local pass=${name%%-*} export_name
  case $pass in
    initialize) export_name=Vexlo_InitializeEndpoints_Rundll32 ;;
    cleanup) export_name=Vexlo_CleanupEndpoints_Rundll32 ;;
    *) echo "e2e.sh: scenario $name names no pass" >&2; exit 2 ;;
  esac
  # A scenario whose result depends on the registry's value order expects
  # Wine's order under Wine (see its .reg file).
  local wine_expected=$expected
  [[ -f $data/$name.wine.expected.reg ]] && wine_expected=$data/$name.wine.expected.reg

  start_session
  use_test_enumerator
  reset_and_import "$fixture"
  local sddl_before
  sddl_before=$(root_sddl 2>/dev/null || true)
  run_export "$export_name"
  export_keys "$tmp/after.reg" "$product_key" "$idt_key" "$render_key"
  same_keys "Wine after $pass" "$wine_expected" "$tmp/after.reg" "$product_key" "$idt_key"
  same_keys "Render key after $pass" "$fixture" "$tmp/after.reg" "$render_key"
  local sddl
  sddl=$(root_sddl 2>/dev/null || true)
  if [[ $pass == initialize ]]; then
    [[ $sddl == "$product_sddl" ]] || fail "root SDDL after initialize: '$sddl'"
  else
    [[ $sddl == "$sddl_before" ]] || fail "cleanup changed the root's DACL to '$sddl'"
  fi

  if [[ -n $host_tool ]]; then
    local status=0
    wine_run "$host_tool" --machine "$(winpath "$fixture")" --save "$(winpath "$tmp/emulated.reg")" \
      "$pass" >"$tmp/tool.out" 2>&1 || status=$?
    if [[ $status -ne 0 ]]; then
      fail "host tool $pass: status $status"
      cat "$tmp/tool.out" >&2
      return
    fi
    same_keys "emulated machine after $pass" "$expected" "$tmp/emulated.reg" "$product_key" \
      "$idt_key"
    same_keys "emulated Render key after $pass" "$fixture" "$tmp/emulated.reg" "$render_key"
    if [[ $pass == initialize ]]; then
      # The emulated machine records the whole descriptor it holds as a
      # comment; its DACL part is what the pass applied.
      local emulated_sddl
      emulated_sddl=$(iconv -f UTF-16 -t UTF-8 "$tmp/emulated.reg" | tr -d '\r' |
        sed -n '/^\[HKEY_LOCAL_MACHINE\\Software\\Vexlo Labs\\APO\]$/I{n;s/^; security: //p}')
      if [[ $emulated_sddl == *D:* ]]; then
        emulated_sddl=D:${emulated_sddl#*D:}
        emulated_sddl=${emulated_sddl%%S:*}
      fi
      [[ $emulated_sddl == "$sddl" ]] ||
        fail "the emulated root's SDDL '$emulated_sddl' differs from Wine's '$sddl'"
    fi
  fi
}

# The plain exports called by a program as an installer that is not an MSI
# should call them (helpers/call_export.cc): the result, and the last error
# that explains a 0, against Wine's enumerator.
case_direct_call() {
  [[ -n $call_export ]] || { echo "e2e.sh: direct-call needs --call-export" >&2; exit 2; }
  start_session
  use_wine_enumerator
  reset_and_import
  local out status
  call() {  # EXPORT [ENV...]: sets out and status
    status=0
    out=$(env "${@:2}" "$repo/scripts/wine-run" "$arch" "$call_export" "$(winpath "$dll")" "$1" \
      2>&1 | tr -d '\r') || status=$?
  }
  call Vexlo_InitializeEndpoints VEXLO_WINEDLLOVERRIDES=mmdevapi=d
  [[ $status -eq 1 && $out == $'returned 0\nlast error 0x80040154' ]] ||
    fail "initialise without the enumerator: status $status, '$out'"
  call Vexlo_InitializeEndpoints
  [[ $status -eq 0 && $out == 'returned 1' ]] || fail "initialise: status $status, '$out'"
  local sddl
  sddl=$(root_sddl)
  [[ $sddl == "$product_sddl" ]] || fail "root SDDL after initialise: '$sddl'"
  call Vexlo_CleanupEndpoints
  [[ $status -eq 0 && $out == 'returned 1' ]] || fail "cleanup: status $status, '$out'"
}

# Both plain exports called at once from several threads of one process
# (helpers/call_concurrently.cc), against the test enumerator: every call
# succeeds and the machine ends as calling them one after another leaves it,
# in either order.
case_concurrent_calls() {
  [[ -n $call_export && -n $call_concurrently ]] ||
    { echo "e2e.sh: concurrent-calls needs --call-export and --call-concurrently" >&2; exit 2; }
  start_session
  use_test_enumerator
  local fixture=$data/concurrent-calls.reg out status order name
  for order in "Initialize Cleanup" "Cleanup Initialize"; do
    reset_and_import "$fixture"
    for name in $order; do
      out=$(wine_run "$call_export" "$(winpath "$dll")" "Vexlo_${name}Endpoints" 2>&1 |
        tr -d '\r') || fail "Vexlo_${name}Endpoints, called alone: '$out'"
    done
    export_keys "$tmp/${order// /-}.reg" "$product_key" "$idt_key"
  done
  same_keys "initialise then cleanup, against cleanup then initialise" \
    "$tmp/Initialize-Cleanup.reg" "$tmp/Cleanup-Initialize.reg" "$product_key" "$idt_key"
  # What one after another leaves is what the passes are for: the product's
  # endpoints seeded, the others not, the keys of gone ones deleted.
  has_key() { grep -qiFx "[HKEY_LOCAL_MACHINE\\$1]" "$tmp/Initialize-Cleanup.reg"; }
  local apo='Software\Vexlo Labs\APO'
  has_key 'SOFTWARE\IDT\APO\GFX\Mine\plugins\Vexlo\Kestin' ||
    fail "one after another: the included endpoint was not seeded"
  has_key 'SOFTWARE\IDT\APO\GFX\LineOut\plugins\Vexlo\Kestin' ||
    fail "one after another: the plug-in settings were not seeded"
  ! has_key 'SOFTWARE\IDT\APO\GFX\Other\plugins\Vexlo\Kestin' ||
    fail "one after another: the other device's plug-in key was seeded"
  ! has_key "$apo\{C0000005-0000-4000-8000-000000000005}" ||
    fail "one after another: an endpoint without the product was seeded"
  ! has_key "$apo\{DEAD0001-0000-4000-8000-000000000000}" ||
    fail "one after another: a gone endpoint's settings were kept"
  has_key "$apo\{C0000007-0000-4000-8000-000000000007}" ||
    fail "one after another: a present endpoint's settings were deleted"

  local round
  for round in 1 2 3; do
    reset_and_import "$fixture"
    status=0
    out=$(wine_run "$call_concurrently" "$(winpath "$dll")" 8 6 2>&1 | tr -d '\r') || status=$?
    [[ $status -eq 0 && $out == 'calls 48 returned-0 0' ]] ||
      fail "round $round: calls at once: status $status, '$out'"
    export_keys "$tmp/concurrent.reg" "$product_key" "$idt_key"
    same_keys "round $round: the calls at once" "$tmp/Initialize-Cleanup.reg" \
      "$tmp/concurrent.reg" "$product_key" "$idt_key"
    local sddl
    sddl=$(root_sddl)
    [[ $sddl == "$product_sddl" ]] || fail "round $round: root SDDL '$sddl'"
  done
}

# What a standard user may plant below the product root (Everyone may create
# keys there, and the creator of a key may make it a registry link or give it
# an access list of its own): links made by helpers/plant_key.exe, pointing
# out of the product, and names holding a NUL, which the Win32 calls cut
# short. Each case lays Wine's endpoint with the product class, plants, runs
# one pass with rundll32 and looks at the keys as themselves (plant_key
# dump: a link is shown, not followed; a NUL shows as \0). The decoys are
# keys outside the product that links point to; nothing of them may change.
readonly decoy_path='Software\VexloDecoy'
readonly decoy_nt='\Registry\Machine\Software\VexloDecoy'
readonly run_path='Software\Microsoft\Windows\CurrentVersion\Run'
readonly run_nt='\Registry\Machine\Software\Microsoft\Windows\CurrentVersion\Run'
readonly wow_run_path='Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Run'
# The values the Ambrel feature key of the root holds in the planted cases;
# the Run key must never get them.
readonly planted_run_values=(VexloPlantedLevel VexloPlantedCommand)
readonly marker_dword='"VexloEndpointIsInitialized" 4 01010401'

plant() {
  helper_run "$plant_key" "$@" >"$tmp/plant.out" 2>&1 ||
    { echo "e2e.sh: plant_key $* failed: $(tr -d '\r' <"$tmp/plant.out")" >&2; exit 1; }
}

dump_keys() {  # OUT PATH...: the trees as themselves
  local out=$1
  shift
  helper_run "$plant_key" dump "$@" >"$tmp/dump.out" 2>&1 ||
    { echo "e2e.sh: plant_key dump $* failed: $(tr -d '\r' <"$tmp/dump.out")" >&2; exit 1; }
  tr -d '\r' <"$tmp/dump.out" >"$out"
}

same_tree() {  # LABEL BEFORE AFTER
  if ! diff -u --label before --label after "$2" "$3" >"$tmp/tree.diff"; then
    fail "$1:"
    cat "$tmp/tree.diff" >&2
  fi
}

# The Run keys, in a 64-bit prefix both views.
run_keys() {
  echo "$run_path"
  [[ $wine_arch == x64 ]] && echo "$wow_run_path"
  return 0
}

# What a planted case leaves is deleted before it starts and after it ends:
# the vendor key by plant_key, links as the link keys and names holding a
# NUL too (the reset's reg import, whose [-KEY] is RegDeleteTree, would
# follow a link into its target and stops at such a name; Wine lets the
# owner delete a key it made read-only); the decoys, and the planted values
# an unsafe pass wrote into Run, by the reset's reg import.
write_unplant() {
  local key name keys
  mapfile -t keys < <(run_keys)
  {
    printf 'Windows Registry Editor Version 5.00\n\n[-HKEY_LOCAL_MACHINE\\%s]\n\n' "$decoy_path"
    for key in "${keys[@]}"; do
      printf '[HKEY_LOCAL_MACHINE\\%s]\n' "$key"
      for name in "${planted_run_values[@]}"; do printf '"%s"=-\n' "$name"; done
      printf '\n'
    done
  } >"$tmp/unplant.reg"
}

remove_planted_root() {
  helper_run "$plant_key" remove 'Software\Vexlo Labs' >"$tmp/remove.out" 2>&1 || {
    echo "e2e.sh: plant_key could not remove HKLM\Software\Vexlo Labs:" >&2
    tr -d '\r' <"$tmp/remove.out" >&2
    return 1
  }
}

# At the end (the trap): the same, whatever the case did.
remove_planted() {
  remove_planted_root || true
  [[ -f $tmp/unplant.reg ]] && import "$tmp/unplant.reg" >/dev/null 2>&1
  return 0
}

# Wine's endpoint with the product class over a reset, then the layout on
# standard input (UTF-8 .reg text; @ENDPOINT@ stands for the name of the
# endpoint's settings key, its GUID in upper case, which $endpoint then
# holds).
planted_machine() {
  start_session
  use_wine_enumerator
  write_unplant
  remove_planted_root || exit 1
  reset_and_import "$tmp/unplant.reg"
  # Creating Wine's enumerator writes its endpoint's Render key again.
  helper_run "$list_endpoints" --mask 1 | tr -d '\r' >"$tmp/wine-list.txt"
  local id
  id=$(sed -n 's/^endpoint 1 \({[0-9A-Fa-f-]*}\) .*/\1/p' "$tmp/wine-list.txt")
  if [[ -z $id ]] || ! grep -qi '^server .*\\mmdevapi\.dll$' "$tmp/wine-list.txt"; then
    echo "e2e.sh: Wine's enumerator listed no active endpoint:" >&2
    cat "$tmp/wine-list.txt" >&2
    exit 1
  fi
  endpoint=${id^^}
  {
    printf 'Windows Registry Editor Version 5.00\n\n[%s\\%s\\FxProperties]\n' "$render_key" "$id"
    printf '"{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},2"="{6A2F9D10-3B47-4C85-9E21-D0B7C4F3A958}"\n\n'
    sed "1{/^Windows Registry Editor/d}; s/@ENDPOINT@/$endpoint/g"
  } >"$tmp/layout.reg"
  import "$tmp/layout.reg"
}

# The export ran: initialise gives the root its access list.
expect_root_sddl() {
  local sddl
  sddl=$(root_sddl)
  [[ $sddl == "$product_sddl" ]] || fail "root SDDL after initialise: '$sddl' (did the export run?)"
}

# A link at APO\{E}\Ambrel, the feature key of an endpoint that is to be
# seeded, to the machine's Run key: the root's Ambrel defaults, which any
# user may set, must not reach Run.
planted_initialize_feature_link() {
  planted_machine <<'LAYOUT'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Vexlo Labs\APO]
"Name"="wine"

[HKEY_LOCAL_MACHINE\Software\Vexlo Labs\APO\Ambrel]
"VexloPlantedLevel"=dword:00000005
"VexloPlantedCommand"="vexlo-planted.exe"

[HKEY_LOCAL_MACHINE\Software\Vexlo Labs\APO\@ENDPOINT@]
LAYOUT
  plant link "$root_path\\$endpoint\\Ambrel" "$run_nt"
  local keys
  mapfile -t keys < <(run_keys)
  dump_keys "$tmp/run.before" "${keys[@]}"
  grep -qx missing "$tmp/run.before" && { echo "e2e.sh: the prefix has no Run key" >&2; exit 1; }
  run_export Vexlo_InitializeEndpoints_Rundll32
  expect_root_sddl
  dump_keys "$tmp/run.after" "${keys[@]}"
  same_tree "initialise wrote the root's Ambrel defaults into HKLM\\$run_path through the link at APO\\$endpoint\\Ambrel" \
    "$tmp/run.before" "$tmp/run.after"
}

# The settings key APO\{E} of an endpoint not yet seeded made a link to a
# decoy: the decoy gets no marker, no default and no feature key.
planted_initialize_settings_link() {
  planted_machine <<'LAYOUT'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Vexlo Labs\APO]
"VexloPlantedDefault"=dword:00000007

[HKEY_LOCAL_MACHINE\Software\Vexlo Labs\APO\Ambrel]
"VexloPlantedLevel"=dword:00000005

[HKEY_LOCAL_MACHINE\Software\VexloDecoy]
"Kept"="decoy"

[HKEY_LOCAL_MACHINE\Software\VexloDecoy\Deep]
"Kept"=dword:00000001
LAYOUT
  plant link "$root_path\\$endpoint" "$decoy_nt"
  dump_keys "$tmp/decoy.before" "$decoy_path"
  run_export Vexlo_InitializeEndpoints_Rundll32
  expect_root_sddl
  dump_keys "$tmp/decoy.after" "$decoy_path"
  same_tree "initialise seeded HKLM\\$decoy_path (marker, defaults or feature keys) through the link APO\\$endpoint" \
    "$tmp/decoy.before" "$tmp/decoy.after"
}

# Cleanup meets links in stale settings keys: one inside a stale key, a
# stale key that is a link itself, one below a stale key's feature key. The
# decoys keep every key and value; the stale keys and the links go; the live
# endpoint's settings stay.
planted_cleanup_links() {
  local stale_inside='{DEAD0001-0000-4000-8000-000000000001}'
  local stale_link='{DEAD0002-0000-4000-8000-000000000002}'
  local stale_feature='{DEAD0003-0000-4000-8000-000000000003}'
  local decoy decoys=
  for decoy in Inside Itself Feature; do
    decoys+=$(printf '[HKEY_LOCAL_MACHINE\\%s\\%s]\n"Kept"="%s"\n\n' "$decoy_path" "$decoy" "$decoy")
    decoys+=$'\n\n'
    decoys+=$(printf '[HKEY_LOCAL_MACHINE\\%s\\%s\\Deep]\n"Kept"=dword:00000001' "$decoy_path" "$decoy")
    decoys+=$'\n\n'
  done
  planted_machine <<LAYOUT
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\Vexlo Labs\\APO\\@ENDPOINT@]
"VexloEndpointIsInitialized"=dword:01040101
"Name"="live"

[HKEY_LOCAL_MACHINE\\Software\\Vexlo Labs\\APO\\$stale_inside]
"VexloEndpointIsInitialized"=dword:01040101

[HKEY_LOCAL_MACHINE\\Software\\Vexlo Labs\\APO\\$stale_inside\\Ambrel]
"Level"=dword:00000005

[HKEY_LOCAL_MACHINE\\Software\\Vexlo Labs\\APO\\$stale_feature\\Ambrel]
"Level"=dword:00000005

$decoys
LAYOUT
  plant link "$root_path\\$stale_inside\\Planted" "$decoy_nt\\Inside"
  plant link "$root_path\\$stale_link" "$decoy_nt\\Itself"
  plant link "$root_path\\$stale_feature\\Ambrel\\Planted" "$decoy_nt\\Feature"
  dump_keys "$tmp/before" "$decoy_path" "$root_path\\$endpoint"
  run_export Vexlo_CleanupEndpoints_Rundll32
  dump_keys "$tmp/after" "$decoy_path" "$root_path\\$endpoint"
  same_tree "cleanup deleted in the decoys (Inside through a link in $stale_inside, Itself through the stale key $stale_link that is a link, Feature through a link in $stale_feature\\Ambrel) or in the live endpoint's settings" \
    "$tmp/before" "$tmp/after"
  dump_keys "$tmp/root.after" "$root_path"
  if grep -i '^\[{DEAD' "$tmp/root.after" >"$tmp/left.txt"; then
    fail "cleanup left stale keys or links below the root:"
    cat "$tmp/left.txt" >&2
  fi
}

# A key named "{E}<NUL>PLANTED" beside the live endpoint's settings key
# {E}: cleanup must not take it for {E}. A plain stale key beside them goes,
# which shows that cleanup ran.
planted_cleanup_nul_key() {
  local stale='{DEAD0000-0000-4000-8000-000000000000}'
  planted_machine <<LAYOUT
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\\Software\\Vexlo Labs\\APO\\@ENDPOINT@]
"VexloEndpointIsInitialized"=dword:01040101
"Name"="live"

[HKEY_LOCAL_MACHINE\\Software\\Vexlo Labs\\APO\\@ENDPOINT@\\Ambrel]
"Level"=dword:00000005

[HKEY_LOCAL_MACHINE\\Software\\Vexlo Labs\\APO\\$stale]
"VexloEndpointIsInitialized"=dword:01040101
LAYOUT
  plant nul-key "$root_path" "$endpoint" PLANTED
  dump_keys "$tmp/live.before" "$root_path\\$endpoint"
  run_export Vexlo_CleanupEndpoints_Rundll32
  dump_keys "$tmp/live.after" "$root_path\\$endpoint"
  same_tree "cleanup deleted the live endpoint's settings APO\\$endpoint by the name of the planted key '$endpoint\\0PLANTED' cut short" \
    "$tmp/live.before" "$tmp/live.after"
  dump_keys "$tmp/stale.after" "$root_path\\$stale"
  grep -qx missing "$tmp/stale.after" || fail "cleanup kept the stale key APO\\$stale (did the export run?)"
}

# Root values named "VexloEndpointIsInitialized<NUL>x" and
# "VexloPlantedDefault<NUL>x": seeding copies neither by its name cut short.
# The endpoint's feature key Brisen, made read-only by the user who created
# it, keeps the first initialise from finishing, so its settings must get no
# marker at all; once Brisen may be written, the next initialise seeds the
# endpoint and writes its own marker.
planted_initialize_nul_value() {
  planted_machine <<'LAYOUT'
Windows Registry Editor Version 5.00

[HKEY_LOCAL_MACHINE\Software\Vexlo Labs\APO]
"Name"="wine"

[HKEY_LOCAL_MACHINE\Software\Vexlo Labs\APO\@ENDPOINT@\Brisen]
LAYOUT
  plant nul-value "$root_path" VexloEndpointIsInitialized x 0badf00d
  plant nul-value "$root_path" VexloPlantedDefault x 2a
  local locked_key="$root_path\\$endpoint\\Brisen"
  helper_run "$key_sddl" "$locked_key" 'D:P(A;;KR;;;WD)' >/dev/null ||
    { echo "e2e.sh: could not make $locked_key read-only" >&2; exit 1; }
  local settings="$root_path\\$endpoint"
  run_export Vexlo_InitializeEndpoints_Rundll32
  expect_root_sddl
  dump_keys "$tmp/unfinished" "$settings"
  if grep -E '^"(VexloEndpointIsInitialized|VexloPlantedDefault)" ' "$tmp/unfinished" >"$tmp/cut.txt"; then
    fail "with its seeding unfinished (Brisen read-only), APO\\$endpoint holds values named as the root's planted 'VexloEndpointIsInitialized\\0x' and 'VexloPlantedDefault\\0x' cut short:"
    cat "$tmp/cut.txt" >&2
  fi
  grep -q '^"Name" ' "$tmp/unfinished" ||
    fail "the first initialise did not copy the root's default Name into APO\\$endpoint (did it run?)"

  helper_run "$key_sddl" "$locked_key" 'D:P(A;;KA;;;WD)' >/dev/null ||
    { echo "e2e.sh: could not make $locked_key writable again" >&2; exit 1; }
  run_export Vexlo_InitializeEndpoints_Rundll32
  dump_keys "$tmp/seeded" "$settings"
  grep -qxF "$marker_dword" "$tmp/seeded" ||
    fail "after an initialise that could finish, APO\\$endpoint lacks seeding's marker 0x01040101 (REG_DWORD): $(grep '^"VexloEndpointIsInitialized' "$tmp/seeded" || echo none)"
  if grep '^"VexloPlantedDefault" ' "$tmp/seeded" >"$tmp/cut.txt"; then
    fail "APO\\$endpoint holds a value named as the root's planted 'VexloPlantedDefault\\0x' cut short: $(cat "$tmp/cut.txt")"
  fi
}

# Render keys that Wine's enumerator does not list, as an enumerator of
# another logon session may not: one with a DeviceState and Properties but
# no friendly name, one with neither (its name in lower case). Their
# settings keys stay through cleanup, since the Render key still has them;
# a stale key that no Render key names goes, which shows the export ran.
planted_cleanup_render_only() {
  local nameless='{E0000021-0000-4000-8000-000000000021}'
  local bare='{e0000022-0000-4000-8000-000000000022}'
  local stale='{DEAD0004-0000-4000-8000-000000000004}'
  planted_machine <<LAYOUT
Windows Registry Editor Version 5.00

[$render_key\\$nameless]
"DeviceState"=dword:00000001

[$render_key\\$nameless\\Properties]
"{a45c254e-df1c-4efd-8020-67d146a850e0},2"="No friendly name"
"{1DA5D803-D492-4EDD-8C23-E0C0FFEE7F0E},4"="$nameless"

[$render_key\\$bare]

[HKEY_LOCAL_MACHINE\\Software\\Vexlo Labs\\APO\\@ENDPOINT@]
"VexloEndpointIsInitialized"=dword:01040101

[HKEY_LOCAL_MACHINE\\Software\\Vexlo Labs\\APO\\$nameless]
"VexloEndpointIsInitialized"=dword:01040101
"Preset"="Mine"

[HKEY_LOCAL_MACHINE\\Software\\Vexlo Labs\\APO\\$nameless\\Ambrel]
"Level"=dword:00000005

[HKEY_LOCAL_MACHINE\\Software\\Vexlo Labs\\APO\\${bare^^}]
"VexloEndpointIsInitialized"=dword:01040101

[HKEY_LOCAL_MACHINE\\Software\\Vexlo Labs\\APO\\$stale]
"VexloEndpointIsInitialized"=dword:01040101
LAYOUT
  # The reset at the end takes the Render keys too.
  printf '[-%s\\%s]\n\n[-%s\\%s]\n\n' "$render_key" "$nameless" "$render_key" "$bare" \
    >>"$tmp/unplant.reg"
  # Wine's enumerator lists neither, in any state.
  helper_run "$list_endpoints" --mask 15 | tr -d '\r' >"$tmp/listed.txt"
  if grep -qi -e "$nameless" -e "$bare" "$tmp/listed.txt"; then
    echo "e2e.sh: Wine's enumerator lists a Render key the case means to be unlisted:" >&2
    cat "$tmp/listed.txt" >&2
    exit 1
  fi
  local kept=("$root_path\\$nameless" "$root_path\\${bare^^}" "$root_path\\$endpoint")
  dump_keys "$tmp/kept.before" "${kept[@]}"
  run_export Vexlo_CleanupEndpoints_Rundll32
  dump_keys "$tmp/kept.after" "${kept[@]}"
  same_tree "cleanup deleted the settings of endpoints the Render key still has ($nameless, $bare), which Wine's enumerator does not list, or of Wine's endpoint" \
    "$tmp/kept.before" "$tmp/kept.after"
  dump_keys "$tmp/stale.after" "$root_path\\$stale"
  grep -qx missing "$tmp/stale.after" || fail "cleanup kept the stale key APO\\$stale (did the export run?)"
}

case_planted() {
  local name=$1
  [[ -n $plant_key ]] || { echo "e2e.sh: planted needs --plant-key" >&2; exit 2; }
  local run=planted_${name//-/_}
  declare -F "$run" >/dev/null || { echo "e2e.sh: no planted case $name" >&2; exit 2; }
  trap 'remove_planted; cleanup_tmp' EXIT
  "$run"
}

# The package: what Windows Installer will read from its tables, and the
# stripped DLLs with their separate debug files.
case_package_files() {
  [[ -n $msi && -n $packaged && -n $msiinfo && -n $objcopy ]] ||
    { echo "e2e.sh: package-files needs --msi, --packaged, --msiinfo, --objcopy" >&2; exit 2; }
  local name file debug
  for name in VexloEndpoints.dll VexloSetupActions.dll vexlo-endpoints.exe; do
    file=$packaged/files/$name
    debug=$packaged/$name.debug
    # Listings go to files first: with pipefail, grep -q ending a pipeline
    # early can fail its writer (SIGPIPE) and so the pipeline.
    "$objdump" -h "$file" >"$tmp/sections.txt"
    "$objdump" -h "$debug" >"$tmp/debug-sections.txt"
    if grep -q ' \.debug_' "$tmp/sections.txt"; then
      fail "$file still holds debug sections"
    fi
    grep -q ' \.debug_info' "$tmp/debug-sections.txt" || fail "$debug holds no .debug_info"
    # .gnu_debuglink: the file name, NUL padding to four bytes, then the
    # CRC-32 of the debug file, little-endian.
    rm -f "$tmp/debuglink.bin"
    "$objcopy" --dump-section ".gnu_debuglink=$tmp/debuglink.bin" "$file" \
      "$tmp/scratch.dll" 2>/dev/null || true
    python3 - "$tmp/debuglink.bin" "$debug" "$name.debug" <<'PY' || fail "$file does not link $debug"
import os, struct, sys, zlib
link, debug, want = sys.argv[1:]
if not os.path.exists(link):
    sys.exit("no .gnu_debuglink section")
with open(link, "rb") as f:
    raw = f.read()
nul = raw.index(b"\0")
crc_at = (nul + 4) & ~3
(crc,) = struct.unpack("<I", raw[crc_at:crc_at + 4])
with open(debug, "rb") as f:
    actual = zlib.crc32(f.read()) & 0xFFFFFFFF
if raw[:nul].decode() != want or crc != actual:
    sys.exit(f"link names {raw[:nul]!r} crc {crc:08x}; want {want!r} crc {actual:08x}")
PY
  done
  expect_exports "$packaged/files/VexloEndpoints.dll" "${library_exports[@]}"
  expect_exports "$packaged/files/VexloSetupActions.dll" CleanupEndpointsAction \
    CommitEndpointsAction InitializeEndpointsAction RollbackEndpointsAction

  # The actions: DLL actions from the Binary table (1) in the script (1024)
  # without impersonation (2048), the rollback one with 256, the commit one
  # with 512; three type 51 actions hand them the product code, and one the
  # install folder to Add/Remove Programs.
  "$msiinfo" export "$msi" CustomAction | tr -d '\r' | sed 1,3d | sort >"$tmp/actions.txt"
  printf '%s\t%s\t%s\t%s\t\n' \
    VexloCleanupEndpoints 3073 VexloSetupActions CleanupEndpointsAction \
    VexloCommitEndpoints 3585 VexloSetupActions CommitEndpointsAction \
    VexloInitializeEndpoints 3073 VexloSetupActions InitializeEndpointsAction \
    VexloRollbackEndpoints 3329 VexloSetupActions RollbackEndpointsAction \
    VexloSetArpInstallLocation 51 ARPINSTALLLOCATION '[INSTALLDIR]' \
    VexloSetCommitData 51 VexloCommitEndpoints '[ProductCode]' \
    VexloSetInitializeData 51 VexloInitializeEndpoints '[ProductCode]' \
    VexloSetRollbackData 51 VexloRollbackEndpoints '[ProductCode]' >"$tmp/want-actions.txt"
  diff -u "$tmp/want-actions.txt" "$tmp/actions.txt" >"$tmp/diff.txt" ||
    { fail "the CustomAction table differs:"; cat "$tmp/diff.txt" >&2; }
  # Cleanup before RemoveFiles when the feature goes away for good; the
  # rollback action, initialise and the commit action after
  # WriteRegistryValues when the feature is installed; the older version
  # removed after InstallExecute, inside the transaction.
  "$msiinfo" export "$msi" InstallExecuteSequence | tr -d '\r' | sed 1,3d |
    sort -t$'\t' -k3,3n >"$tmp/sequence.txt"
  local order
  order=$(grep -E '^(InstallInitialize|Vexlo(Cleanup|SetInitializeData|SetRollbackData|SetCommitData|Rollback|Initialize|Commit)Endpoints?|VexloSet[A-Za-z]*Data|RemoveFiles|InstallFiles|WriteRegistryValues|InstallExecute|RemoveExistingProducts|InstallFinalize)\b' \
    "$tmp/sequence.txt" | cut -f1,2 | tr '\t' '|' | paste -sd' ')
  local installed='&Endpoints=3'
  local want_order='InstallInitialize|'
  want_order+=' VexloCleanupEndpoints|&Endpoints=2 AND !Endpoints=3 AND NOT UPGRADINGPRODUCTCODE'
  want_order+=' RemoveFiles| InstallFiles| WriteRegistryValues|'
  want_order+=" VexloSetInitializeData|$installed AND NOT RollbackDisabled"
  want_order+=" VexloSetRollbackData|$installed"
  want_order+=" VexloSetCommitData|$installed VexloRollbackEndpoints|$installed"
  want_order+=" VexloInitializeEndpoints|$installed VexloCommitEndpoints|$installed"
  want_order+=' InstallExecute| RemoveExistingProducts| InstallFinalize|'
  [[ $order == "$want_order" ]] || fail "the install sequence is '$order'"

  # The versioned DLL: short and long name, the version and language of its
  # version resource, no hash; its component's GUID fixed in the source.
  local version_language version language
  version_language=$(python3 "$repo/packaging/pe_tool.py" version "$packaged/files/VexloEndpoints.dll")
  read -r version language <<<"$version_language"
  local file_row
  file_row=$("$msiinfo" export "$msi" File | tr -d '\r' | sed 1,3d | cut -f1,3,5,6 |
    grep $'^VexloEndpoints.dll\t' || true)
  [[ $file_row == $'VexloEndpoints.dll\tVEXLOEND.DLL|VexloEndpoints.dll\t'"$version"$'\t'"$language" ]] ||
    fail "the File row is '$file_row', not of version $version, language $language"
  # The host tool beside it, versioned likewise, in a component of its own.
  local tool_version_language tool_row
  tool_version_language=$(python3 "$repo/packaging/pe_tool.py" version "$packaged/files/vexlo-endpoints.exe")
  tool_row=$("$msiinfo" export "$msi" File | tr -d '\r' | sed 1,3d | cut -f1,2,3,5,6 |
    grep $'^vexlo_endpoints.exe\t' || true)
  [[ $tool_row == $'vexlo_endpoints.exe\tEndpointsTool\tVEXLOEND.EXE|vexlo-endpoints.exe\t'"${tool_version_language/ /$'\t'}" ]] ||
    fail "the host tool's File row is '$tool_row', not of version and language $tool_version_language"
  [[ -z $("$msiinfo" export "$msi" MsiFileHash | tr -d '\r' | sed 1,3d) ]] ||
    fail "a versioned file has an MsiFileHash row"
  local dirs
  dirs=$("$msiinfo" export "$msi" Directory | tr -d '\r' | sed 1,3d | cut -f1,3 | sort | paste -sd' ')
  [[ $dirs == *$'INSTALLDIR\tAPOENDPT|APO Endpoints'* && $dirs == *$'ManufacturerFolder\tVEXLOLAB|Vexlo Labs'* ]] ||
    fail "the folders have no short names: $dirs"
  local want_guid='{DD22CF5B-72F6-537C-BAB9-052F9C2137AA}'
  [[ $arch == x86 ]] && want_guid='{F3FCFD82-E836-5AC1-9BDD-921112021C42}'
  "$msiinfo" export "$msi" Component | tr -d '\r' | grep -q $'^EndpointsDll\t'"$want_guid"$'\t' ||
    fail "the DLL's component GUID is not $want_guid"

  # Small artefacts: the shipped DLLs hold no iostream or locale code (their
  # type names would be there, stripped or not), and their checksums are
  # right.
  for name in VexloEndpoints VexloSetupActions; do
    file=$packaged/files/$name.dll
    strings -a "$file" >"$tmp/strings.txt"
    if grep -E '(^|[^_A-Za-z])(NSt6locale5facetE|St8ios_base|St15basic_streambufI|St13basic_ostreamI|St9basic_iosI)' \
      "$tmp/strings.txt" >"$tmp/iostream.txt"; then
      fail "$file holds iostream/locale code: $(head -3 "$tmp/iostream.txt" | paste -sd' ')"
    fi
    python3 "$repo/packaging/pe_tool.py" check-checksum "$file" || fail "$file: wrong PE checksum"
  done
  # The host tool is a program with streams of its own; its checksum too.
  python3 "$repo/packaging/pe_tool.py" check-checksum "$packaged/files/vexlo-endpoints.exe" ||
    fail "$packaged/files/vexlo-endpoints.exe: wrong PE checksum"

  local props
  props=$("$msiinfo" export "$msi" Property | tr -d '\r')
  grep -qx $'Manufacturer\tVexlo Labs' <<<"$props" || fail "no manufacturer Vexlo Labs"
  grep -qx $'ProductCode\t'"$msi_code" <<<"$props" || fail "the product code is not $msi_code"
  grep -qx $'ALLUSERS\t1' <<<"$props" || fail "not a per-machine package"
  grep -qx $'ARPNOMODIFY\t1' <<<"$props" || fail "Add/Remove Programs offers to modify"
  grep -qx $'ARPCONTACT\tVexlo Labs' <<<"$props" || fail "no ARPCONTACT"
  local template
  template=$("$msiinfo" suminfo "$msi" | sed -n 's/^Template: //p')
  local want_template='Intel;1033'
  [[ $arch == x64 ]] && want_template='x64;1033'
  [[ $template == "$want_template" ]] || fail "the package's platform is '$template'"
}

# Program Files as this prefix names it, and the product's folder below it.
program_files_name='Program Files'
program_files() { echo "$prefix/drive_c/$program_files_name"; }
install_dir() { echo "$(program_files)/Vexlo Labs/APO Endpoints"; }
uninstall_key='HKEY_LOCAL_MACHINE\Software\Microsoft\Windows\CurrentVersion\Uninstall'
wow64=0

# The x86 package on a 64-bit machine: the x64 build's prefix kind, its
# 64-bit msiexec and reg, this build's 32-bit helpers as 32-bit programs
# there. The package's files go to Program Files (x86) and its registration
# below Wow6432Node; the library's keys belong in the 64-bit view.
use_wow64_prefix() {
  [[ $arch == x86 ]] || { echo "e2e.sh: --wow64 is for the x86 package" >&2; exit 2; }
  prefix=$work/wineprefix-x64
  system32=$prefix/drive_c/windows/system32
  # The fixture's wine_run, reg and exports follow wine_arch.
  wine_arch=x64
  helper_run() { "$repo/scripts/wine-run" wow64 "$@" 8>&-; }
  run_export() {
    "$repo/scripts/wine-run" wow64 "$prefix/drive_c/windows/syswow64/rundll32.exe" \
      "$(winpath "$dll"),$1" some arbitrary args 8>&-
  }
  program_files_name='Program Files (x86)'
  uninstall_key='HKEY_LOCAL_MACHINE\Software\Wow6432Node\Microsoft\Windows\CurrentVersion\Uninstall'
  wow64=1
}

# msiexec ARGS... with a verbose log to LOG (the first argument); prints the
# exit status. msiexec's own status 1603 reaches the shell as 67.
msiexec_status() {
  local log=$1 status=0
  shift
  wine_run "$system32/msiexec.exe" "$@" /qn /l*v "$(winpath "$log")" </dev/null \
    >>"$tmp/msiexec.out" 2>&1 || status=$?
  echo "$status"
}

# LOG TEXT: the installer log holds the line. The log is made plain text in
# a file first: grep -q at the end of a pipeline may end it early, and under
# pipefail the writer's SIGPIPE would fail the test.
log_text() { tr -d '\0\r' <"$1" >"$tmp/log.txt"; }
log_has() {
  log_text "$1"
  if ! grep -qxF "$2" "$tmp/log.txt"; then
    fail "$(basename "$1") lacks the line '$2'; its lines from the actions:"
    grep -a 'VexloSetupActions' "$tmp/log.txt" >&2 || true
  fi
}
log_lacks() {
  log_text "$1"
  if grep -aqF "$2" "$tmp/log.txt"; then fail "$(basename "$1") has '$2'"; fi
}

registered() { reg query "$uninstall_key\\$1" >/dev/null 2>&1; }

# Wine's own endpoint, given the product's class, with the defaults of
# data/wine-enumerator.reg below the product root. Sets $endpoint_id and the
# instantiate function, as the wine-enumerator case does.
prepare_wine_endpoint() {
  start_session
  # A run that stopped half-way may have left either version installed.
  local code
  for code in "$msi_code" "$old_msi_code"; do
    if [[ -n $code ]] && registered "$code"; then
      msiexec_status "$tmp/leftover.log" /x "$code" >/dev/null
    fi
  done
  reset_and_import
  helper_run "$list_endpoints" --mask 1 | tr -d '\r' >"$tmp/wine-list.txt"
  endpoint_id=$(sed -n 's/^endpoint 1 \({[0-9A-Fa-f-]*}\) .*/\1/p' "$tmp/wine-list.txt")
  if [[ -z $endpoint_id ]] || ! grep -qi '^server .*\\mmdevapi\.dll$' "$tmp/wine-list.txt"; then
    echo "e2e.sh: Wine's enumerator listed no active endpoint:" >&2
    cat "$tmp/wine-list.txt" >&2
    exit 1
  fi
  local upper=${endpoint_id^^}
  instantiate() { sed "s/@ENDPOINT@/$endpoint_id/g; s/@ENDPOINT_UPPER@/$upper/g" "$1" >"$2"; }
  instantiate "$data/wine-enumerator.reg" "$tmp/machine.reg"
  import "$tmp/machine.reg"
  reg add "$render_key\\$endpoint_id\\FxProperties" /v '{D04E05A6-594B-4FB6-A80D-01AF5EED7D1D},2' \
    /d '{6A2F9D10-3B47-4C85-9E21-D0B7C4F3A958}' /f
  instantiate "$data/wine-enumerator.seeded.reg" "$tmp/seeded.reg"
  instantiate "$data/msi-user-change.reg" "$tmp/user-change.reg"
  # What the root holds once the user's change is made: the seeded keys with
  # the changed value (a later value of a key wins in the comparison).
  { cat "$tmp/seeded.reg"; sed 1d "$tmp/user-change.reg"; } >"$tmp/changed.reg"
  instantiate "$data/wine-enumerator.stale.reg" "$tmp/stale.reg"
  { cat "$tmp/changed.reg"; sed 1d "$tmp/stale.reg"; } >"$tmp/changed-stale.reg"
}

# LABEL EXPECTED: the product's keys as expected (and, on a 64-bit machine,
# none in the 32-bit view).
product_keys_are() {
  export_keys "$tmp/now.reg" "$product_key"
  same_keys "$1" "$2" "$tmp/now.reg" "$product_key"
  if [[ $wow64 -eq 1 ]]; then
    export_present_keys "$tmp/now-wow.reg" "$wine_wow64_product_key"
    if grep -q '^\[' "$tmp/now-wow.reg"; then
      fail "$1: keys below Wow6432Node:"
      grep '^\[' "$tmp/now-wow.reg" >&2
    fi
  fi
}

expect_installed() {  # LABEL CODE
  local label=$1 code=$2
  cmp -s "$(install_dir)/VexloEndpoints.dll" "$packaged/files/VexloEndpoints.dll" ||
    fail "$label: $(install_dir)/VexloEndpoints.dll is not the packaged DLL"
  cmp -s "$(install_dir)/vexlo-endpoints.exe" "$packaged/files/vexlo-endpoints.exe" ||
    fail "$label: $(install_dir)/vexlo-endpoints.exe is not the packaged host tool"
  registered "$code" || fail "$label: product $code is not registered"
}

expect_removed() {  # LABEL CODE
  local label=$1 code=$2
  [[ ! -e "$(program_files)/Vexlo Labs" ]] ||
    fail "$label: files left: $(find "$(program_files)/Vexlo Labs" | tr '\n' ' ')"
  ! registered "$code" || fail "$label: product $code is still registered"
}

# The host tool as installed, from its install folder, as a program of the
# package's width: it answers --version with the version of its resource, and
# reads the machine the package just initialised (--live).
expect_installed_tool_runs() {
  local tool out status=0 version_language
  tool=$(install_dir)/vexlo-endpoints.exe
  version_language=$(python3 "$repo/packaging/pe_tool.py" version "$tool")
  out=$(helper_run "$tool" --version </dev/null 2>"$tmp/tool.err" | tr -d '\r') || status=$?
  [[ $status -eq 0 && $out == "vexlo-endpoints ${version_language%.0 *}" ]] ||
    fail "the installed host tool's --version: status $status, '$out' (its resource: $version_language) $(cat "$tmp/tool.err")"
  status=0
  helper_run "$tool" --live --json endpoints </dev/null >"$tmp/tool-live.json" 2>"$tmp/tool.err" ||
    status=$?
  tr -d '\r' <"$tmp/tool-live.json" >"$tmp/tool-live.txt"
  [[ $status -eq 0 ]] && grep -qF '"seeding": "initialised"' "$tmp/tool-live.txt" ||
    fail "the installed host tool's --live endpoints: status $status, no initialised endpoint: $(head -c 600 "$tmp/tool-live.txt") $(cat "$tmp/tool.err")"
}

readonly init_ok='VexloSetupActions: InitializeEndpointsAction: endpoints initialised'
readonly cleanup_ok='VexloSetupActions: CleanupEndpointsAction: settings of removed endpoints deleted'
readonly rollback_prefix='VexloSetupActions: RollbackEndpointsAction: '
# An access list of the root's own, not the product's, that a rollback must
# give back.
readonly custom_root_sddl='D:P(A;CI;KA;;;BA)(A;CI;KA;;;SY)(A;CI;KR;;;BU)'

# LOG: the rollback action ran and undid all it was asked to.
log_rolled_back() {
  log_text "$1"
  local line
  line=$(grep -aF "$rollback_prefix" "$tmp/log.txt" | head -n1 || true)
  if [[ ! $line =~ ^"$rollback_prefix"[0-9]+' change(s) of initialise undone'$ ]]; then
    fail "$(basename "$1"): the rollback action says '${line:-nothing}'"
  fi
}

# LABEL: HKLM\Software\Vexlo Labs is not there.
expect_no_vendor_key() {
  if reg query "$product_key" >/dev/null 2>&1; then
    fail "$1: $product_key is there:"
    export_keys "$tmp/left.reg" "$product_key"
    grep '^\[' "$tmp/left.reg" >&2 || true
  fi
}

# OUT QUERY...: a copy of the package with rows changed by msibuild, as an
# author's package would have them.
derived_package() {
  local out=$1 query args=()
  shift
  [[ -n $msibuild ]] || { echo "e2e.sh: $test_case needs --msibuild" >&2; exit 2; }
  cp "$msi" "$out"
  for query in "$@"; do args+=(-q "$query"); done
  "$msibuild" "$out" "${args[@]}" || { echo "e2e.sh: msibuild could not derive $out" >&2; exit 1; }
}

need_msi() {
  [[ -n $msi && -n $msi_code && -n $packaged ]] || { echo "e2e.sh: $test_case needs --msi, --msi-code, --packaged" >&2; exit 2; }
}

# Install, a repair and an uninstall and an install again, each /qn: the root
# with its access list, Wine's endpoint seeded, a user's change kept, stale
# settings deleted on removal and the files gone.
case_msi_lifecycle() {
  need_msi
  prepare_wine_endpoint
  local status
  status=$(msiexec_status "$tmp/install.log" /i "$(winpath "$msi")")
  [[ $status -eq 0 ]] || fail "install: status $status"
  expect_installed install "$msi_code"
  product_keys_are "after install" "$tmp/seeded.reg"
  local sddl
  sddl=$(root_sddl)
  [[ $sddl == "$product_sddl" ]] || fail "root SDDL after install: '$sddl'"
  log_has "$tmp/install.log" "$init_ok"
  expect_installed_tool_runs

  # The user changes a setting; a repair runs initialise again and keeps it.
  import "$tmp/user-change.reg"
  status=$(msiexec_status "$tmp/repair.log" /i "$(winpath "$msi")" REINSTALL=ALL REINSTALLMODE=vomus)
  [[ $status -eq 0 ]] || fail "repair: status $status"
  log_has "$tmp/repair.log" "$init_ok"
  log_lacks "$tmp/repair.log" CleanupEndpointsAction
  expect_installed repair "$msi_code"
  product_keys_are "after repair" "$tmp/changed.reg"
  # A reinstall that replaces every file, whatever its version, likewise.
  status=$(msiexec_status "$tmp/reinstall-all.log" /i "$(winpath "$msi")" REINSTALL=ALL \
    REINSTALLMODE=amus)
  [[ $status -eq 0 ]] || fail "forced reinstall: status $status"
  log_has "$tmp/reinstall-all.log" "$init_ok"
  expect_installed "forced reinstall" "$msi_code"
  product_keys_are "after a forced reinstall" "$tmp/changed.reg"

  # Settings of an endpoint Wine does not know go at removal; the settings of
  # its own endpoint, with the user's change, stay.
  import "$tmp/stale.reg"
  status=$(msiexec_status "$tmp/uninstall.log" /x "$(winpath "$msi")")
  [[ $status -eq 0 ]] || fail "uninstall: status $status"
  log_has "$tmp/uninstall.log" "$cleanup_ok"
  log_lacks "$tmp/uninstall.log" InitializeEndpointsAction
  expect_removed uninstall "$msi_code"
  product_keys_are "after uninstall" "$tmp/changed.reg"

  # Installed again, the user's change is still there.
  status=$(msiexec_status "$tmp/reinstall.log" /i "$(winpath "$msi")")
  [[ $status -eq 0 ]] || fail "install again: status $status"
  log_has "$tmp/reinstall.log" "$init_ok"
  expect_installed "install again" "$msi_code"
  product_keys_are "after installing again" "$tmp/changed.reg"
  status=$(msiexec_status "$tmp/uninstall2.log" /x "$(winpath "$msi")")
  [[ $status -eq 0 ]] || fail "second uninstall: status $status"
  expect_removed "second uninstall" "$msi_code"
}

# Without the device enumerator initialise fails: the install ends with 1603,
# is rolled back and its log names the error. What initialise did before it
# failed is undone: a root that was there keeps its access list and its
# values; on a machine without the vendor key, none is left.
case_msi_failure() {
  need_msi
  prepare_wine_endpoint
  helper_run "$key_sddl" "$root_path" "$custom_root_sddl" >/dev/null ||
    fail "could not give the root an access list of its own"
  local status before_sddl
  before_sddl=$(root_sddl)
  export_keys "$tmp/before.reg" "$product_key"
  status=$(VEXLO_WINEDLLOVERRIDES=mmdevapi=d msiexec_status "$tmp/install.log" /i "$(winpath "$msi")")
  [[ $status -eq $((1603 & 255)) ]] || fail "install without mmdevapi: status $status, not 1603"
  log_has "$tmp/install.log" 'VexloSetupActions: InitializeEndpointsAction: Vexlo_InitializeEndpoints failed: last error 0x80040154 (2147746132) REGDB_E_CLASSNOTREG'
  log_rolled_back "$tmp/install.log"
  expect_removed "failed install" "$msi_code"
  reg query "$product_key\\APO\\${endpoint_id^^}" >/dev/null 2>&1 &&
    fail "failed install: Wine's endpoint was seeded"
  product_keys_are "after the failed install" "$tmp/before.reg"
  local sddl
  sddl=$(root_sddl)
  [[ $sddl == "$before_sddl" ]] || fail "failed install: root SDDL '$sddl', was '$before_sddl'"
  # The same package installs once the enumerator is back.
  status=$(msiexec_status "$tmp/retry.log" /i "$(winpath "$msi")")
  [[ $status -eq 0 ]] || fail "install after the failed one: status $status"
  product_keys_are "after a failed install and a good one" "$tmp/seeded.reg"
  status=$(msiexec_status "$tmp/uninstall.log" /x "$(winpath "$msi")")
  [[ $status -eq 0 ]] || fail "uninstall: status $status"
  expect_removed uninstall "$msi_code"

  # A first install: initialise made the vendor key and the root before it
  # failed.
  reg delete "$product_key" /f >/dev/null
  status=$(VEXLO_WINEDLLOVERRIDES=mmdevapi=d msiexec_status "$tmp/first.log" /i "$(winpath "$msi")")
  [[ $status -eq $((1603 & 255)) ]] || fail "first install without mmdevapi: status $status, not 1603"
  log_rolled_back "$tmp/first.log"
  expect_removed "failed first install" "$msi_code"
  expect_no_vendor_key "failed first install"
}

# An install that fails after initialise succeeded (a package with one more
# deferred action, which fails) rolls initialise back: every key and value it
# made goes, a value that was there stays, the root keeps its access list;
# on a machine without the vendor key, none is left.
case_msi_rollback() {
  need_msi
  prepare_wine_endpoint
  # The failing action is initialise once more, handed data that names no
  # journal, so it fails before it changes anything (Wine's msiexec takes a
  # DLL action whose entry point is missing for a success).
  derived_package "$tmp/fails-later.msi" \
    "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('VexloTestFailureData', 51, 'VexloTestFailure', 'no journal')" \
    "INSERT INTO CustomAction (Action, Type, Source, Target) VALUES ('VexloTestFailure', 3073, 'VexloSetupActions', 'InitializeEndpointsAction')" \
    "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('VexloTestFailureData', '&Endpoints=3', 5007)" \
    "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('VexloTestFailure', '&Endpoints=3', 5010)"
  helper_run "$key_sddl" "$root_path" "$custom_root_sddl" >/dev/null ||
    fail "could not give the root an access list of its own"
  # The user's setting in the endpoint's settings, there before the install.
  import "$tmp/user-change.reg"
  local status before_sddl
  before_sddl=$(root_sddl)
  export_keys "$tmp/before.reg" "$product_key"
  status=$(msiexec_status "$tmp/install.log" /i "$(winpath "$tmp/fails-later.msi")")
  [[ $status -eq $((1603 & 255)) ]] || fail "install failing after initialise: status $status, not 1603"
  log_has "$tmp/install.log" "$init_ok"
  log_has "$tmp/install.log" "VexloSetupActions: InitializeEndpointsAction: CustomActionData 'no journal' is not a braced GUID naming the rollback journal; nothing changed"
  log_rolled_back "$tmp/install.log"
  expect_removed "install failing after initialise" "$msi_code"
  product_keys_are "after the rolled-back install" "$tmp/before.reg"
  local sddl
  sddl=$(root_sddl)
  [[ $sddl == "$before_sddl" ]] || fail "rolled-back install: root SDDL '$sddl', was '$before_sddl'"

  reg delete "$product_key" /f >/dev/null
  status=$(msiexec_status "$tmp/first.log" /i "$(winpath "$tmp/fails-later.msi")")
  [[ $status -eq $((1603 & 255)) ]] || fail "first install failing after initialise: status $status"
  log_has "$tmp/first.log" "$init_ok"
  log_rolled_back "$tmp/first.log"
  expect_removed "first install failing after initialise" "$msi_code"
  expect_no_vendor_key "first install failing after initialise"

  # The journal while it exists (a package without the commit action leaves
  # it): for SYSTEM and the administrators only. The next install's commit
  # drops it.
  derived_package "$tmp/no-commit.msi" \
    "DELETE FROM InstallExecuteSequence WHERE Action='VexloCommitEndpoints'"
  status=$(msiexec_status "$tmp/no-commit.log" /i "$(winpath "$tmp/no-commit.msi")")
  [[ $status -eq 0 ]] || fail "install without the commit action: status $status"
  sddl=$(helper_run "$key_sddl" 'Software\Vexlo Labs\Setup Journal' | tr -d '\r' || true)
  [[ $sddl == 'D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)' ]] || fail "the journal's SDDL is '$sddl'"
  status=$(msiexec_status "$tmp/repair.log" /i "$(winpath "$msi")" REINSTALL=ALL REINSTALLMODE=vomus)
  [[ $status -eq 0 ]] || fail "repair: status $status"
  if reg query "$product_key\\Setup Journal" >/dev/null 2>&1; then
    fail "the journal is still there after a committed repair"
  fi
  status=$(msiexec_status "$tmp/uninstall.log" /x "$msi_code")
  [[ $status -eq 0 ]] || fail "uninstall: status $status"
  expect_removed uninstall "$msi_code"
}

# An older version is replaced by a major upgrade: removed, the new version
# initialises and the user's change stays; the older package then refuses to
# install over the newer one. An upgrade that fails leaves the older version
# as it was: the newer one removes it only after its own script ran
# (RemoveExistingProducts after InstallExecute). Cleanup runs only when the
# product goes away: Windows removes the older version with
# UPGRADINGPRODUCTCODE set, which keeps it from running. Wine's
# RemoveExistingProducts starts a plain "msiexec /qn /i {code} REMOVE=ALL"
# instead, so there the older version's cleanup runs (it deletes only the
# settings of endpoints the machine does not know); the condition is checked
# by a removal made as Windows makes it.
case_msi_upgrade() {
  need_msi
  [[ -n $old_msi && -n $old_msi_code ]] || { echo "e2e.sh: msi-upgrade needs --old-msi, --old-msi-code" >&2; exit 2; }
  prepare_wine_endpoint
  local status
  status=$(msiexec_status "$tmp/old.log" /i "$(winpath "$old_msi")")
  [[ $status -eq 0 ]] || fail "install of the older version: status $status"
  registered "$old_msi_code" || fail "the older version $old_msi_code is not registered"
  log_has "$tmp/old.log" "$init_ok"
  import "$tmp/user-change.reg"
  import "$tmp/stale.reg"

  # Removed as an upgrade removes it: no cleanup.
  status=$(msiexec_status "$tmp/upgrade-removal.log" /x "$(winpath "$old_msi")" \
    "UPGRADINGPRODUCTCODE=$msi_code")
  [[ $status -eq 0 ]] || fail "removal for an upgrade: status $status"
  log_lacks "$tmp/upgrade-removal.log" CleanupEndpointsAction
  expect_removed "removal for an upgrade" "$old_msi_code"
  product_keys_are "after a removal for an upgrade" "$tmp/changed-stale.reg"

  status=$(msiexec_status "$tmp/old2.log" /i "$(winpath "$old_msi")")
  [[ $status -eq 0 ]] || fail "second install of the older version: status $status"
  status=$(msiexec_status "$tmp/upgrade.log" /i "$(winpath "$msi")")
  [[ $status -eq 0 ]] || fail "upgrade: status $status"
  ! registered "$old_msi_code" || fail "upgrade: the older version is still registered"
  expect_installed upgrade "$msi_code"
  log_has "$tmp/upgrade.log" "$init_ok"
  # Under Wine the older version's plain removal deleted the stale settings.
  product_keys_are "after upgrade" "$tmp/changed.reg"

  # Wine's removal of the older version deletes the upgrade code's whole
  # registration, the newer version's with it (Windows removes only the
  # older product's), so the refused downgrade is tried over a newer version
  # installed afresh.
  status=$(msiexec_status "$tmp/uninstall-upgraded.log" /x "$(winpath "$msi")")
  [[ $status -eq 0 ]] || fail "uninstall of the upgraded version: status $status"
  status=$(msiexec_status "$tmp/fresh.log" /i "$(winpath "$msi")")
  [[ $status -eq 0 ]] || fail "install of the newer version: status $status"
  status=$(msiexec_status "$tmp/downgrade.log" /i "$(winpath "$old_msi")")
  [[ $status -eq $((1603 & 255)) ]] || fail "downgrade: status $status, not 1603"
  ! registered "$old_msi_code" || fail "downgrade: the older version got registered"
  expect_installed "refused downgrade" "$msi_code"

  import "$tmp/stale.reg"
  status=$(msiexec_status "$tmp/uninstall.log" /x "$(winpath "$msi")")
  [[ $status -eq 0 ]] || fail "uninstall: status $status"
  log_has "$tmp/uninstall.log" "$cleanup_ok"
  expect_removed uninstall "$msi_code"
  product_keys_are "after uninstall" "$tmp/changed.reg"

  # An upgrade whose initialise fails never reaches the older version's
  # removal: the older version stays registered, with its settings as they
  # were. (Wine's rollback of the failed install removes the files it
  # installed, the DLL the older version shares with it too, where Windows
  # puts the older file back; and it deletes the upgrade code's
  # registration. So the older version's file is not compared here, and the
  # older version is removed by its product code.)
  status=$(msiexec_status "$tmp/old3.log" /i "$(winpath "$old_msi")")
  [[ $status -eq 0 ]] || fail "third install of the older version: status $status"
  export_keys "$tmp/before-failed-upgrade.reg" "$product_key"
  status=$(VEXLO_WINEDLLOVERRIDES=mmdevapi=d msiexec_status "$tmp/failed-upgrade.log" \
    /i "$(winpath "$msi")")
  [[ $status -eq $((1603 & 255)) ]] || fail "upgrade without mmdevapi: status $status, not 1603"
  log_text "$tmp/failed-upgrade.log"
  grep -aq 'RemoveExistingProducts\.' "$tmp/log.txt" &&
    fail "failed upgrade: the older version's removal ran"
  registered "$old_msi_code" || fail "failed upgrade: the older version is no longer registered"
  ! registered "$msi_code" || fail "failed upgrade: the newer version got registered"
  product_keys_are "after a failed upgrade" "$tmp/before-failed-upgrade.reg"
  status=$(msiexec_status "$tmp/uninstall-old.log" /x "$old_msi_code")
  [[ $status -eq 0 ]] || fail "uninstall of the older version: status $status"
}

# A rebuilt package of the same product whose DLL has a higher file version
# replaces the installed DLL on a reinstall that replaces older files only
# (REINSTALLMODE o).
case_msi_file_version() {
  need_msi
  [[ -n $next_msi ]] || { echo "e2e.sh: msi-file-version needs --next-msi" >&2; exit 2; }
  local next_dll
  next_dll=$packaged/files/$(basename "$next_msi" .msi)/VexloEndpoints.dll
  prepare_wine_endpoint
  local status
  status=$(msiexec_status "$tmp/install.log" /i "$(winpath "$msi")")
  [[ $status -eq 0 ]] || fail "install: status $status"
  expect_installed install "$msi_code"
  status=$(msiexec_status "$tmp/reinstall.log" /i "$(winpath "$next_msi")" REINSTALL=ALL \
    REINSTALLMODE=vomus)
  [[ $status -eq 0 ]] || fail "reinstall from the rebuilt package: status $status"
  cmp -s "$(install_dir)/VexloEndpoints.dll" "$next_dll" ||
    fail "reinstall: the DLL of the higher file version did not replace the installed one"
  log_has "$tmp/reinstall.log" "$init_ok"
  status=$(msiexec_status "$tmp/uninstall.log" /x "$msi_code")
  [[ $status -eq 0 ]] || fail "uninstall: status $status"
  expect_removed uninstall "$msi_code"
}

# Removing the package's only feature removes the product: cleanup runs,
# initialise does not.
# A stale settings key that cleanup cannot delete (a subkey whose name holds
# a NUL, which it never acts on, made by plant_key): the uninstall log names
# it with the error, in a line of its own, after the summary; a stale key
# beside it goes.
case_msi_cleanup_undeletable() {
  need_msi
  [[ -n $plant_key ]] || { echo "e2e.sh: $test_case needs --plant-key" >&2; exit 2; }
  prepare_wine_endpoint
  local stuck='{DEAD0005-0000-4000-8000-000000000005}'
  trap 'remove_planted_root || true; cleanup_tmp' EXIT
  local status
  status=$(msiexec_status "$tmp/install.log" /i "$(winpath "$msi")")
  [[ $status -eq 0 ]] || fail "install: status $status"
  import "$tmp/stale.reg"
  printf 'Windows Registry Editor Version 5.00\n\n[%s\\APO\\%s]\n"Preset"="stuck"\n' \
    "$product_key" "$stuck" >"$tmp/stuck.reg"
  import "$tmp/stuck.reg"
  plant nul-key "$root_path\\$stuck" Held BACK
  status=$(msiexec_status "$tmp/uninstall.log" /x "$(winpath "$msi")")
  [[ $status -eq 0 ]] || fail "uninstall: status $status"
  log_has "$tmp/uninstall.log" \
    'VexloSetupActions: CleanupEndpointsAction: settings of removed endpoints deleted; 1 key(s) could not be deleted'
  log_has "$tmp/uninstall.log" \
    "VexloSetupActions: CleanupEndpointsAction: could not delete $root_path\\$stuck: error 0x00000057 (87) ERROR_INVALID_PARAMETER"
  log_text "$tmp/uninstall.log"
  if grep -qxF "$cleanup_ok" "$tmp/log.txt"; then fail "the uninstall log says every key went"; fi
  expect_removed uninstall "$msi_code"
  dump_keys "$tmp/stuck.after" "$root_path\\$stuck"
  if grep -qx missing "$tmp/stuck.after"; then fail "the key cleanup could not delete is gone"; fi
  plant remove "$root_path\\$stuck"
  product_keys_are "after uninstall, the undeletable key aside" "$tmp/seeded.reg"
}

case_msi_remove_feature() {
  need_msi
  prepare_wine_endpoint
  local status
  status=$(msiexec_status "$tmp/install.log" /i "$(winpath "$msi")")
  [[ $status -eq 0 ]] || fail "install: status $status"
  import "$tmp/stale.reg"
  status=$(msiexec_status "$tmp/remove.log" /i "$(winpath "$msi")" REMOVE=Endpoints)
  [[ $status -eq 0 ]] || fail "REMOVE=Endpoints: status $status"
  log_has "$tmp/remove.log" "$cleanup_ok"
  log_lacks "$tmp/remove.log" InitializeEndpointsAction
  expect_removed "REMOVE=Endpoints" "$msi_code"
  product_keys_are "after REMOVE=Endpoints" "$tmp/seeded.reg"
}

# A package that writes a default below the product root through its
# Registry table (at WriteRegistryValues) has it seeded: initialise runs
# after it.
case_msi_registry_default() {
  need_msi
  prepare_wine_endpoint
  derived_package "$tmp/with-default.msi" \
    "INSERT INTO \`Registry\` (\`Registry\`, \`Root\`, \`Key\`, \`Name\`, \`Value\`, \`Component_\`) VALUES ('VexloTestDefault', 2, 'Software\\Vexlo Labs\\APO', 'PackageDefault', '#5', 'EndpointsDll')" \
    "INSERT INTO InstallExecuteSequence (Action, Condition, Sequence) VALUES ('RemoveRegistryValues', '', 2600)"
  local status
  status=$(msiexec_status "$tmp/install.log" /i "$(winpath "$tmp/with-default.msi")")
  [[ $status -eq 0 ]] || fail "install: status $status"
  log_has "$tmp/install.log" "$init_ok"
  export_keys "$tmp/endpoint.reg" "$product_key\\APO\\${endpoint_id^^}"
  grep -qx '"PackageDefault"=dword:00000005' "$tmp/endpoint.reg" ||
    fail "the package's default was not seeded into Wine's endpoint: $(cat "$tmp/endpoint.reg")"
  status=$(msiexec_status "$tmp/uninstall.log" /x "$msi_code")
  [[ $status -eq 0 ]] || fail "uninstall: status $status"
  expect_removed uninstall "$msi_code"
}

# The x86 DLL run by the 32-bit rundll32 in a 64-bit prefix, against Wine's
# own enumerator: it must write the 64-bit view, as the x64 DLL does, and
# nothing below Wow6432Node. The registry tools are the 64-bit ones, so
# every import and export names keys where they are.
case_wow64() {
  [[ $arch == x86 ]] || { echo "e2e.sh: the wow64 case is for the x86 DLL" >&2; exit 2; }
  prefix=$work/wineprefix-x64
  system32=$prefix/drive_c/windows/system32
  local syswow64=$prefix/drive_c/windows/syswow64
  # The fixture's wine_run, reg and exports follow wine_arch.
  wine_arch=x64
  start_session
  [[ -f $syswow64/rundll32.exe ]] || { echo "e2e.sh: no 32-bit rundll32 in $prefix" >&2; exit 1; }
  # Wine's enumerator for both kinds of program (each view has its class key).
  local view
  for view in 64 32; do
    reg add "$enumerator_class" /ve /d 'C:\windows\system32\mmdevapi.dll' /f "/reg:$view"
  done
  reset_and_import
  # The 32-bit enumerator writes Wine's endpoint to the 64-bit Render key.
  "$repo/scripts/wine-run" wow64 "$list_endpoints" --mask 1 | tr -d '\r' >"$tmp/wine-list.txt"
  local id
  id=$(sed -n 's/^endpoint 1 \({[0-9A-Fa-f-]*}\) .*/\1/p' "$tmp/wine-list.txt")
  if [[ -z $id ]] || ! reg query "$render_key\\$id" >/dev/null; then
    fail "Wine's enumerator gave no endpoint in the 64-bit Render key:"
    cat "$tmp/wine-list.txt" >&2
    return
  fi
  local upper=${id^^}
  instantiate() { sed "s/@ENDPOINT@/$id/g; s/@ENDPOINT_UPPER@/$upper/g" "$1" >"$2"; }
  instantiate "$data/wow64.reg" "$tmp/machine.reg"
  instantiate "$data/wow64.initialized.reg" "$tmp/initialized.reg"
  instantiate "$data/wow64.cleaned.reg" "$tmp/cleaned.reg"
  local wow_product='HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Vexlo Labs'
  local wow_idt='HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\IDT'

  # The starting machine, over what an earlier run left; Wine's endpoint key
  # stays as Wine wrote it.
  {
    printf 'Windows Registry Editor Version 5.00\n\n'
    local key
    for key in "$product_key" "$idt_key" "$wow_product" "$wow_idt" \
      "$render_key\\$id\\FxProperties"; do
      printf '[-%s]\n\n' "$key"
    done
    sed 1d "$tmp/machine.reg"
  } >"$tmp/start.reg"

  # Both passes, one after the other, from the same machine; LABEL names the
  # run's exports.
  run_passes() {  # LABEL WINE-RUN-ARCH RUNDLL32 DLL
    local label=$1 how=$2 rundll32=$3 library=$4 export_name pass
    import "$tmp/start.reg"
    for pass in initialize cleanup; do
      export_name=Vexlo_InitializeEndpoints_Rundll32
      [[ $pass == cleanup ]] && export_name=Vexlo_CleanupEndpoints_Rundll32
      "$repo/scripts/wine-run" "$how" "$rundll32" "$(winpath "$library"),$export_name"
      export_keys "$tmp/$label.$pass.reg" "$product_key" "$idt_key"
      export_keys "$tmp/$label.$pass.wow.reg" "$wow_product" "$wow_idt"
      if grep -q '^\[' "$tmp/$label.$pass.wow.reg"; then
        fail "$label $pass wrote below Wow6432Node:"
        cat "$tmp/$label.$pass.wow.reg" >&2
      fi
    done
  }
  run_passes x86 wow64 "$syswow64/rundll32.exe" "$dll"
  same_keys "x86 DLL in a 64-bit prefix after initialize" "$tmp/initialized.reg" \
    "$tmp/x86.initialize.reg" "$product_key" "$idt_key"
  same_keys "x86 DLL in a 64-bit prefix after cleanup" "$tmp/cleaned.reg" "$tmp/x86.cleanup.reg" \
    "$product_key" "$idt_key"

  if [[ -n $dll_x64 && -f $dll_x64 ]]; then
    run_passes x64 x64 "$system32/rundll32.exe" "$dll_x64"
    local pass
    for pass in initialize cleanup; do
      same_keys "x86 DLL against the x64 DLL after $pass" "$tmp/x64.$pass.reg" \
        "$tmp/x86.$pass.reg" "$product_key" "$idt_key"
    done
  else
    echo "no x64 DLL at '$dll_x64': compared with the expected registry only" >&2
  fi
}

# What support engineers do with the host tool: its diff of a pass, written
# to a file as it writes one (no conversion here), imported with Wine's
# reg import into the starting machine, must give exactly the machine the
# tool saved after the pass, every value type and byte included (reg export
# carries no access lists, so those are not compared).
case_diff_import() {
  local machine=$1 pass=$2
  [[ -n $host_tool ]] || { echo "e2e.sh: diff-import needs --host-tool" >&2; exit 2; }
  start_session
  local status=0
  wine_run "$host_tool" --machine "$(winpath "$machine")" --diff "$(winpath "$tmp/diff.reg")" \
    --save "$(winpath "$tmp/saved.reg")" "$pass" >"$tmp/tool.out" 2>&1 || status=$?
  if [[ $status -ne 0 ]]; then
    fail "host tool $pass on $machine: status $status"
    cat "$tmp/tool.out" >&2
    return
  fi
  # Through a file: with pipefail, grep -q ending the pipeline early would
  # fail it by iconv's SIGPIPE.
  iconv -f UTF-16 -t UTF-8 "$tmp/diff.reg" >"$tmp/diff.utf8.reg"
  # A diff with no key is a pass that changed nothing the snapshot states
  # (what it gave a key whose access list a reg export does not carry is a
  # comment): the machine it saved must then be the start as Wine imports it.
  if ! grep -q '^\[-\?HKEY_LOCAL_MACHINE' "$tmp/diff.utf8.reg" &&
    ! grep -q 'the snapshot gives this key no access list' "$tmp/diff.utf8.reg"; then
    fail "the $pass diff of $machine changes no key: nothing would be tested"
    return
  fi
  reset_and_import "$machine"
  reg import "$(winpath "$tmp/diff.reg")" || { fail "reg import refused the $pass diff"; return; }
  export_keys "$tmp/after.reg" "$product_key" "$idt_key" "$render_key"
  same_keys "reg import of the $pass diff of $(basename "$machine")" "$tmp/saved.reg" \
    "$tmp/after.reg" "$product_key" "$idt_key" "$render_key"
}

if [[ $in_wow64 -eq 1 ]]; then
  case $test_case in
    msi-* | planted) use_wow64_prefix ;;
    *) echo "e2e.sh: --wow64 is for the msi-* and planted cases" >&2; exit 2 ;;
  esac
fi

case $test_case in
  exports) case_exports ;;
  wow64) case_wow64 ;;
  diff-import) case_diff_import "$1" "$2" ;;
  devenum) case_devenum ;;
  wine-enumerator) case_wine_enumerator ;;
  many-endpoints) case_many_endpoints ;;
  scenario) case_scenario "$1" ;;
  direct-call) case_direct_call ;;
  concurrent-calls) case_concurrent_calls ;;
  planted) case_planted "$1" ;;
  package-files) case_package_files ;;
  msi-lifecycle) case_msi_lifecycle ;;
  msi-failure) case_msi_failure ;;
  msi-upgrade) case_msi_upgrade ;;
  msi-rollback) case_msi_rollback ;;
  msi-file-version) case_msi_file_version ;;
  msi-remove-feature) case_msi_remove_feature ;;
  msi-cleanup-undeletable) case_msi_cleanup_undeletable ;;
  msi-registry-default) case_msi_registry_default ;;
  *) echo "e2e.sh: unknown case $test_case" >&2; exit 2 ;;
esac

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "ok"
