#!/usr/bin/env bash
# The host tool's Windows build on a running machine: Wine's registry, read
# with --live and written out by collect, against what the tool makes of
# Wine's own reg export of the same keys.
#
#   live.sh --config x64|x86|wow64 --work DIR --host-tool FILE --dll FILE
#           --list-endpoints FILE --plant-key FILE --key-sddl FILE
#           [--native-host-tool FILE] [--default-seed SEED] [--default-count N]
#
#   x64    the x64 tool in a 64-bit prefix
#   x86    the x86 tool in a 32-bit prefix
#   wow64  the x86 tool in a 64-bit prefix, as a 32-bit program there (it must
#          read the 64-bit view)
#
# For each random machine (random_machine.py; seed VEXLO_LIVE_SEED, else
# --default-seed; VEXLO_LIVE_COUNT machines, else --default-count), laid onto
# the prefix with Wine's endpoints, and on every other one initialised by the
# DLL (so that the product root has the access list initialise gives it):
#   - `--live --json endpoints` equals the other tool's answer on reg export
#     of the product, IDT and Render keys, but for the warning that the root's
#     access list is not initialise's, which a reg export cannot carry: --live
#     gives it exactly on the machines initialise did not run on;
#   - `collect FILE` writes a UTF-16LE file in regedit's format, and the other
#     tool on it answers `--json endpoints`, `initialize`, `cleanup` and
#     `--user initialize` as `--live` does (output and status);
#   - reg export of those keys before and after all of that is the same.
# Then check --live before and after initialise, and when an endpoint comes
# back (below). Then, on that machine: keys a standard user planted (a link,
# a name holding a NUL) and keys whose access lists keep the reader out of their
# values or their access list are told, and none of it is fatal.
# The other tool is the native build (--native-host-tool) when it is there,
# else the same Windows build run on the files. A machine that fails keeps
# its folder (DIR/machine-SEED-k); exit status 0 when every one passed.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

config= work= host_tool= native_host_tool= dll= list_endpoints= plant_key= key_sddl=
default_seed=20261226 default_count=4
while [[ $# -gt 0 ]]; do
  case $1 in
    --config) config=$2 ;;
    --work) work=$2 ;;
    --host-tool) host_tool=$2 ;;
    --native-host-tool) native_host_tool=$2 ;;
    --dll) dll=$2 ;;
    --list-endpoints) list_endpoints=$2 ;;
    --plant-key) plant_key=$2 ;;
    --key-sddl) key_sddl=$2 ;;
    --default-seed) default_seed=$2 ;;
    --default-count) default_count=$2 ;;
    *) echo "live.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
[[ -n $config && -n $work && -n $host_tool && -n $dll && -n $list_endpoints &&
  -n $plant_key && -n $key_sddl ]] || { echo "live.sh: missing arguments" >&2; exit 2; }
seed=${VEXLO_LIVE_SEED:-$default_seed}
count=${VEXLO_LIVE_COUNT:-$default_count}

case $config in
  x64) wine_arch=x64 tool_arch=x64 ;;
  x86) wine_arch=x86 tool_arch=x86 ;;
  wow64) wine_arch=x64 tool_arch=wow64 ;;
  *) echo "live.sh: unknown configuration $config" >&2; exit 2 ;;
esac

mkdir -p "$work"
work=$(cd "$work" && pwd)
exec 8>"$work/live.lock"
flock -w 900 8 || { echo "live.sh: $work stayed busy" >&2; exit 1; }
export VEXLO_WINE_BUILD_DIR=$work
tmp=$(mktemp -d "$work/run.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# shellcheck source=wine_machine.sh
source "$here/wine_machine.sh"

roots=("$wine_product_key" "$wine_idt_key" "$wine_render_key")
wow64_roots=()
if [[ $wine_arch == x64 ]]; then
  wow64_roots=("$wine_wow64_product_key" "$wine_wow64_idt_key")
fi
rundll32=$(wine_system32)/rundll32.exe rundll32_arch=$wine_arch
if [[ $config == wow64 ]]; then
  rundll32=$(wine_prefix)/drive_c/windows/syswow64/rundll32.exe rundll32_arch=wow64
fi

# The Windows tool as a program of its configuration; its streams as given.
live_tool() { "$repo/scripts/wine-run" "$tool_arch" "$host_tool" "$@" 8>&-; }
# The tool that reads the files.
if [[ -n $native_host_tool && -x $native_host_tool ]]; then
  file_tool_name="native $native_host_tool"
  file_tool() { "$native_host_tool" "$@"; }
  file_path() { echo "$1"; }
else
  file_tool_name="Windows $host_tool under Wine"
  file_tool() { live_tool "$@"; }
  file_path() { winpath "$1"; }
fi
# A helper of this build as a program of the tool's width.
helper() { "$repo/scripts/wine-run" "$tool_arch" "$@" 8>&-; }

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
  machine_ok=0
}

# RUN NAME ARGS...: the command's standard output, error and status in
# $case_dir/NAME.{out,err,status}, each with CR removed.
run_into() {
  local name=$1 runner=$2 status=0
  shift 2
  "$runner" "$@" </dev/null >"$case_dir/$name.raw" 2>"$case_dir/$name.err.raw" || status=$?
  tr -d '\r' <"$case_dir/$name.raw" >"$case_dir/$name.out"
  tr -d '\r' <"$case_dir/$name.err.raw" >"$case_dir/$name.err"
  echo "$status" >"$case_dir/$name.status"
}

# The product, IDT and Render keys (and the 32-bit view's) as reg export
# shows them, in one UTF-8 file.
snapshot() {  # OUT
  export_keys "$1" "${roots[@]}"
  if [[ ${#wow64_roots[@]} -gt 0 ]]; then
    export_present_keys "$tmp/wow64.reg" "${wow64_roots[@]}"
    sed 1d "$tmp/wow64.reg" >>"$1"
  fi
}

# A and B (files) must be the same; WHAT says what they are.
same() {  # WHAT A B
  if ! diff -u --label "${2##*/}" --label "${3##*/}" "$2" "$3" >"$case_dir/diff.txt"; then
    fail "machine $k: $1 differ:"
    sed -n '1,30p' "$case_dir/diff.txt" >&2
  fi
}

# The comment a diff begins with, which says what made it: --live says it
# would change this computer, a file's that it changed the snapshot.
without_origin() { grep -v '^; What vexlo-endpoints ' "$1" || true; }
# Standard error without the lines about the live read itself.
without_live_lines() { grep -v '^vexlo-endpoints: --live: ' "$1" || true; }

# The live read and collect against the files, on the machine as it is now.
# Sets has_root_warning (1 when --live warns of the root's access list).
compare_live() {
  run_into live-endpoints live_tool --live --json endpoints
  [[ $(cat "$case_dir/live-endpoints.status") -eq 0 ]] ||
    fail "machine $k: --live --json endpoints: status $(cat "$case_dir/live-endpoints.status"): $(cat "$case_dir/live-endpoints.err")"
  has_root_warning=0
  grep -q '"root-access-list-changed"' "$case_dir/live-endpoints.out" && has_root_warning=1

  # Wine's own export, read by the other tool: the same answer, but for what
  # an export without access lists cannot give: the root's warning, and the
  # note on settings keys standard users may not write (under Wine the keys
  # a pass creates lack what the root's inheritable entries give, so it
  # shows wherever a pass ran).
  run_into export-endpoints file_tool --machine "$(file_path "$case_dir/export.reg")" \
    --json endpoints
  sed -E 's/, "root-access-list-changed"//; s/"root-access-list-changed"(, )?//;
          s/, "settings-access-denied"//g; s/"settings-access-denied"(, )?//g' \
    "$case_dir/live-endpoints.out" >"$case_dir/live-endpoints.no-root.json"
  same "--live --json endpoints and the export's" "$case_dir/live-endpoints.no-root.json" \
    "$case_dir/export-endpoints.out"

  # collect, and the other tool on what it wrote.
  run_into collect live_tool collect "$(winpath "$case_dir/collected.reg")"
  [[ $(cat "$case_dir/collect.status") -eq 0 ]] ||
    fail "machine $k: collect: status $(cat "$case_dir/collect.status"): $(cat "$case_dir/collect.err")"
  grep -q '^collect: wrote .*: [0-9]* keys, [0-9]* render endpoints' "$case_dir/collect.err" ||
    fail "machine $k: collect does not say what the file holds: $(cat "$case_dir/collect.err")"
  grep -qF 'vexlo-endpoints --machine "' "$case_dir/collect.err" ||
    fail "machine $k: collect does not name the command to run on the file"
  head -c 2 "$case_dir/collected.reg" | od -An -tx1 | grep -q 'ff fe' ||
    fail "machine $k: the collected file has no UTF-16LE byte-order mark"
  iconv -f UTF-16 -t UTF-8 "$case_dir/collected.reg" | tr -d '\r' >"$case_dir/collected.utf8.reg"
  head -n1 "$case_dir/collected.utf8.reg" | grep -qx 'Windows Registry Editor Version 5.00' ||
    fail "machine $k: the collected file is not in regedit's format"

  local case_args
  for case_args in "endpoints|--json endpoints" "initialize|initialize" "cleanup|cleanup" \
    "user-initialize|--user initialize"; do
    local name=${case_args%%|*} args
    read -r -a args <<<"${case_args#*|}"
    run_into "live-$name" live_tool --live "${args[@]}"
    run_into "collected-$name" file_tool --machine "$(file_path "$case_dir/collected.reg")" \
      "${args[@]}"
    same "--live $name and the collected file's (status)" "$case_dir/live-$name.status" \
      "$case_dir/collected-$name.status"
    without_origin "$case_dir/live-$name.out" >"$case_dir/live-$name.cmp"
    without_origin "$case_dir/collected-$name.out" >"$case_dir/collected-$name.cmp"
    same "--live $name and the collected file's (output)" "$case_dir/live-$name.cmp" \
      "$case_dir/collected-$name.cmp"
    without_live_lines "$case_dir/live-$name.err" >"$case_dir/live-$name.err.cmp"
    same "--live $name and the collected file's (standard error)" \
      "$case_dir/live-$name.err.cmp" "$case_dir/collected-$name.err"
  done
  grep -q '^; What vexlo-endpoints initialize would change on this computer' \
    "$case_dir/live-initialize.out" ||
    fail "machine $k: the --live diff does not say it changed nothing"
}

# Keys planted by an earlier run that failed (a link, a name holding a NUL,
# locked keys) would outlive the reset between machines: a fresh prefix.
WINEPREFIX=$(wine_prefix) wineserver -k >/dev/null 2>&1 || true
rm -rf "$(wine_prefix)" "$(wine_home)"
wine_start_session
mapfile -t active < <(wine_many_endpoints "$list_endpoints")
active_list=$(IFS=,; echo "${active[*]}")
echo "live $config: seed $seed, $count machines, files read by the $file_tool_name"
started=$(date +%s)

for ((k = 0; k < count; k++)); do
  case_dir=$work/machine-$seed-$k
  rm -rf "$case_dir"
  mkdir -p "$case_dir"
  machine_ok=1
  python3 "$here/random_machine.py" --seed "$seed" --machine "$k" --active "$active_list" \
    --out "$case_dir"
  wine_reset_and_import "$case_dir/machine.reg"
  wine_run "$list_endpoints" >"$case_dir/endpoints.txt"
  initialised=0
  if ((k % 2 == 1)); then
    "$repo/scripts/wine-run" "$rundll32_arch" "$rundll32" \
      "$(winpath "$dll"),Vexlo_InitializeEndpoints_Rundll32" 8>&-
    initialised=1
  fi
  snapshot "$case_dir/export.reg"
  root_there=0
  grep -qix '\[HKEY_LOCAL_MACHINE\\Software\\Vexlo Labs\\APO\]' "$case_dir/export.reg" &&
    root_there=1

  compare_live
  # The root keeps Wine's access list where initialise did not run.
  want_root_warning=$((root_there == 1 && initialised == 0 ? 1 : 0))
  [[ $has_root_warning -eq $want_root_warning ]] ||
    fail "machine $k: --live warns of the root's access list: $has_root_warning, expected" \
      "$want_root_warning (root there: $root_there, initialised: $initialised)"

  # Nothing of that changed the machine.
  snapshot "$case_dir/export-after.reg"
  same "reg export before and after --live and collect" "$case_dir/export.reg" \
    "$case_dir/export-after.reg"

  if [[ $machine_ok -eq 1 && -z ${VEXLO_LIVE_KEEP:-} && $k -lt $((count - 1)) ]]; then
    rm -rf "$case_dir"
  fi
done

# check, as a deployment system's detection rule runs it: on the first
# random machine with two endpoints initialise would seed, one of them held
# back (its Render key exported and deleted), check --live exits 1; after
# the DLL's initialise, 0; when the held endpoint comes back (its key
# imported again), 1 with a line naming it; after initialise again, 0.
check_status() {  # NAME: runs check --live into NAME, echoes its status
  run_into "$1" live_tool --live check
  cat "$case_dir/$1.status"
}
initialise() {
  "$repo/scripts/wine-run" "$rundll32_arch" "$rundll32" \
    "$(winpath "$dll"),Vexlo_InitializeEndpoints_Rundll32" 8>&-
}
k=check
case_dir=$work/machine-$seed-$k
rm -rf "$case_dir"
mkdir -p "$case_dir"
machine_ok=1
held=
for ((m = 0; m < 16; m++)); do
  python3 "$here/random_machine.py" --seed "$seed" --machine "$m" --active "$active_list" \
    --out "$case_dir"
  wine_reset_and_import "$case_dir/machine.reg"
  run_into check-endpoints live_tool --live --json endpoints
  held=$(python3 -c '
import json, sys
rows = [e["key"] for e in json.load(open(sys.argv[1]))["endpoints"]
        if e.get("seeding") == "would-seed" and e.get("state") == 4]
print(rows[0] if len(rows) >= 2 else "")' "$case_dir/check-endpoints.out")
  [[ -n $held ]] && break
done
if [[ -z $held ]]; then
  fail "check: no random machine of seed $seed has two endpoints initialise would seed"
else
  render_key="$wine_render_key\\$held"
  wine_run "$(wine_system32)/reg.exe" export "$render_key" "$(winpath "$case_dir/held.reg")" /y \
    >/dev/null 2>&1 || fail "check: could not export $render_key"
  wine_run "$(wine_system32)/reg.exe" delete "$render_key" /f >/dev/null 2>&1 ||
    fail "check: could not delete $render_key"
  [[ $(check_status check-before) -eq 1 ]] ||
    fail "check: before initialise: status $(cat "$case_dir/check-before.status"), expected 1"
  initialise
  [[ $(check_status check-after) -eq 0 ]] ||
    fail "check: after initialise: status $(cat "$case_dir/check-after.status"), expected 0:" \
      "$(cat "$case_dir/check-after.out")"
  wine_run "$(wine_system32)/reg.exe" import "$(winpath "$case_dir/held.reg")" >/dev/null 2>&1 ||
    fail "check: could not import the held endpoint back"
  [[ $(check_status check-new) -eq 1 ]] ||
    fail "check: a new endpoint: status $(cat "$case_dir/check-new.status"), expected 1"
  grep -qiF "$held" "$case_dir/check-new.out" ||
    fail "check: no reason names the new endpoint $held: $(cat "$case_dir/check-new.out")"
  initialise
  [[ $(check_status check-again) -eq 0 ]] ||
    fail "check: after initialise again: status $(cat "$case_dir/check-again.status"):" \
      "$(cat "$case_dir/check-again.out")"
fi

# The machine of the check again, with what a standard user may plant below the
# product root (anyone may create keys there): a link and a key named with a
# NUL, read as they are and left as they were.
k=planted
case_dir=$work/machine-$seed-$k
rm -rf "$case_dir"
mkdir -p "$case_dir"
machine_ok=1
root_path='Software\Vexlo Labs\APO'
link_key='{7D9A2C41-5B3E-4F60-8A1D-2E4C6B8F0A13}'
link_line="$link_key is a link to \\Registry\\Machine\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"
wine_run "$(wine_system32)/reg.exe" add "HKLM\\$root_path" /f >/dev/null 2>&1
helper "$plant_key" link "$root_path\\$link_key" \
  '\Registry\Machine\SOFTWARE\Microsoft\Windows\CurrentVersion\Run' >/dev/null ||
  fail "could not plant a link"
helper "$plant_key" nul-key "$root_path" '{0F3A6C21-8B4D-4E57-9A1C-2D6E8F0A4B13}' PLANTED \
  >/dev/null || fail "could not plant a key named with a NUL"
snapshot "$case_dir/export.reg"

run_into planted-cleanup live_tool --live cleanup
[[ $(cat "$case_dir/planted-cleanup.status") -eq 0 ]] ||
  fail "planted: --live cleanup: status $(cat "$case_dir/planted-cleanup.status")"
grep -qiF "$link_line" "$case_dir/planted-cleanup.err" ||
  fail "planted: --live cleanup does not read the link as a link: $(cat "$case_dir/planted-cleanup.err")"
grep -qF '\u0000PLANTED: its name holds a NUL' "$case_dir/planted-cleanup.err" ||
  fail "planted: --live cleanup does not see the name holding a NUL whole: $(cat "$case_dir/planted-cleanup.err")"
run_into planted-collect live_tool collect "$(winpath "$case_dir/collected.reg")"
[[ $(cat "$case_dir/planted-collect.status") -eq 0 ]] ||
  fail "planted: collect: status $(cat "$case_dir/planted-collect.status")"
grep -qiF 'collect: left out HKEY_LOCAL_MACHINE\Software\Vexlo Labs\APO\{0F3A6C21-8B4D-4E57-9A1C-2D6E8F0A4B13}\u0000PLANTED' \
  "$case_dir/planted-collect.err" ||
  fail "planted: collect does not say what it left out: $(cat "$case_dir/planted-collect.err")"
run_into planted-file-cleanup file_tool --machine "$(file_path "$case_dir/collected.reg")" cleanup
grep -qiF "$link_line" "$case_dir/planted-file-cleanup.err" ||
  fail "planted: the collected file lost the link: $(cat "$case_dir/planted-file-cleanup.err")"
run_into planted-endpoints live_tool --live --json endpoints
run_into planted-file-endpoints file_tool --machine "$(file_path "$case_dir/collected.reg")" \
  --json endpoints
same "--live --json endpoints and the collected file's (planted)" \
  "$case_dir/planted-endpoints.out" "$case_dir/planted-file-endpoints.out"
snapshot "$case_dir/export-after.reg"
same "reg export before and after --live and collect (planted)" "$case_dir/export.reg" \
  "$case_dir/export-after.reg"

# A FILE that cannot be written: status 2, and nothing written.
run_into unwritable-collect live_tool collect "$(winpath "$case_dir/no such folder/case.reg")"
[[ $(cat "$case_dir/unwritable-collect.status") -eq 2 && ! -e "$case_dir/no such folder" ]] ||
  fail "collect to a folder that is not there: status $(cat "$case_dir/unwritable-collect.status")"
grep -qF 'case.reg: cannot be written: ' "$case_dir/unwritable-collect.err" ||
  fail "collect to a folder that is not there says: $(cat "$case_dir/unwritable-collect.err")"

# Keys whose access lists keep the reader out of their values and subkeys,
# or of the access list itself: told, and not fatal.
for name in 'Locked values' 'Locked list'; do
  wine_run "$(wine_system32)/reg.exe" add "HKLM\\$root_path\\$name" /v Kept /t REG_DWORD \
    /d 1 /f >/dev/null 2>&1
done
# (key_sddl reads the list back, which the second one refuses.)
helper "$key_sddl" "$root_path\\Locked values" 'D:P(D;;CCSW;;;WD)(A;;KA;;;WD)' >/dev/null || true
helper "$key_sddl" "$root_path\\Locked list" 'D:P(D;;RC;;;WD)(A;;KA;;;WD)' >/dev/null 2>&1 || true
run_into locked-endpoints live_tool --live --json endpoints
[[ $(cat "$case_dir/locked-endpoints.status") -eq 0 ]] ||
  fail "locked: --live endpoints: status $(cat "$case_dir/locked-endpoints.status")"
for line in \
  'vexlo-endpoints: --live: could not read HKEY_LOCAL_MACHINE\Software\Vexlo Labs\APO\Locked values: its values and subkeys could not be read (its access list was): error 0x00000005 (5) ERROR_ACCESS_DENIED' \
  'vexlo-endpoints: --live: could not read HKEY_LOCAL_MACHINE\Software\Vexlo Labs\APO\Locked list: its access list could not be read (its values and subkeys were): error 0x00000005 (5) ERROR_ACCESS_DENIED'; do
  grep -qixF -- "$line" "$case_dir/locked-endpoints.err" ||
    fail "locked: --live does not say '$line'; it says: $(cat "$case_dir/locked-endpoints.err")"
done
run_into locked-collect live_tool collect "$(winpath "$case_dir/locked.reg")"
[[ $(cat "$case_dir/locked-collect.status") -eq 0 ]] ||
  fail "locked: collect: status $(cat "$case_dir/locked-collect.status")"
grep -qF '2 keys not (wholly) readable (above)' "$case_dir/locked-collect.err" ||
  fail "locked: collect does not count the unreadable keys: $(cat "$case_dir/locked-collect.err")"
iconv -f UTF-16 -t UTF-8 "$case_dir/locked.reg" | tr -d '\r' >"$case_dir/locked.utf8.reg"
grep -qiF '; not read: HKEY_LOCAL_MACHINE\Software\Vexlo Labs\APO\Locked values' \
  "$case_dir/locked.utf8.reg" || fail "locked: the collected file does not list the unread keys"
run_into locked-file-endpoints file_tool --machine "$(file_path "$case_dir/locked.reg")" \
  --json endpoints
same "--live --json endpoints and the collected file's (locked)" \
  "$case_dir/locked-endpoints.out" "$case_dir/locked-file-endpoints.out"

echo "live $config: $count machines and the planted one in $(($(date +%s) - started)) s," \
  "$failures failures"
[[ $failures -eq 0 ]] || exit 1
if [[ -z ${VEXLO_LIVE_KEEP:-} ]]; then
  rm -rf "$work"/machine-*
  WINEPREFIX=$(wine_prefix) wineserver -k >/dev/null 2>&1 || true
  rm -rf "$(wine_prefix)" "$(wine_home)"
fi
