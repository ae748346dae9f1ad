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
#
#   --arch x64|x86  --work DIR  --dll FILE  --devenum FILE  --key-sddl FILE
#   --list-endpoints FILE  [--host-tool FILE]  [--objdump FILE]  [--dll-x64 FILE]
#
# The wow64 case runs the x86 DLL as a 32-bit program on a 64-bit machine:
# in DIR/wineprefix-x64, through C:\windows\syswow64\rundll32.exe. Given
# --dll-x64 (the x64 build's DLL, when there is one), it runs that one on the
# same machine too and compares.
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
while [[ $# -gt 0 && $1 == --* ]]; do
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
  reg add "$enumerator_class" /ve /d 'C:\windows\system32\mmdevapi.dll' /f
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
  wine_run "$key_sddl" "$root_path" | tr -d '\r'
}

case_exports() {
  local names
  names=$("$objdump" -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
    sed -n 's/^[[:space:]]*\[ *[0-9]*\] //p' | sort)
  local want
  want=$(printf '%s\n' Vexlo_CleanupEndpoints Vexlo_CleanupEndpoints_Rundll32 \
    Vexlo_InitializeEndpoints Vexlo_InitializeEndpoints_Rundll32)
  if [[ $names != "$want" ]]; then
    fail "the export table of $dll is not exactly the four names:"
    printf '%s\n' "$names" >&2
  fi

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
# what was there), one without it is no endpoint; no endpoint is disabled or
# unplugged; FxProperties written into an active endpoint's key stay when
# Wine writes that key again.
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
  want=$({ printf '1 %s\n' "${active[@]}"; echo "4 $present"; } | sort)
  [[ $listed == "$want" ]] || fail "endpoints after the layout:"$'\n'"$listed"$'\n'"expected:"$'\n'"$want"
  listed=$(listed_endpoints 10)
  [[ -z $listed ]] || fail "disabled or unplugged endpoints listed: $listed"
  local out
  out=$(wine_run "$system32/reg.exe" query "$render_key\\$present" /v DeviceState | tr -d '\r')
  [[ $out == *"REG_DWORD    0x4"* ]] || fail "registry-only DeviceState: $out"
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
# tool saved after the pass, every value type and byte included.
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
  if ! iconv -f UTF-16 -t UTF-8 "$tmp/diff.reg" | grep -q '^\[-\?HKEY_LOCAL_MACHINE'; then
    fail "the $pass diff of $machine changes no key: nothing would be tested"
    return
  fi
  reset_and_import "$machine"
  reg import "$(winpath "$tmp/diff.reg")" || { fail "reg import refused the $pass diff"; return; }
  export_keys "$tmp/after.reg" "$product_key" "$idt_key" "$render_key"
  same_keys "reg import of the $pass diff of $(basename "$machine")" "$tmp/saved.reg" \
    "$tmp/after.reg" "$product_key" "$idt_key" "$render_key"
}

case $test_case in
  exports) case_exports ;;
  wow64) case_wow64 ;;
  diff-import) case_diff_import "$1" "$2" ;;
  devenum) case_devenum ;;
  wine-enumerator) case_wine_enumerator ;;
  many-endpoints) case_many_endpoints ;;
  scenario) case_scenario "$1" ;;
  *) echo "e2e.sh: unknown case $test_case" >&2; exit 2 ;;
esac

if [[ $failures -ne 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "ok"
