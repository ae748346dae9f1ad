#!/usr/bin/env bash
# Whole-pass comparison under Wine: random machines (random_machine.py) are
# laid onto a Wine prefix with many endpoints (wine_machine.sh), each pass is
# run by the prefix's own rundll32.exe against Wine's registry, COM and device
# enumerator, and what reg export then shows is compared, key by key and value
# by value, with what the host tool makes of the same snapshot on the
# emulated machine.
#
#   differential.sh --config x64|x86|wow64 --work DIR --dll FILE
#                   --list-endpoints FILE --host-tool FILE [--native-host-tool FILE]
#                   [--default-seed SEED] [--default-count N] [--shard I/S]
#
#   x64    the x64 DLL in a 64-bit prefix, by the 64-bit rundll32
#   x86    the x86 DLL in a 32-bit prefix
#   wow64  the x86 DLL in a 64-bit prefix, by the 32-bit rundll32
#          (C:\windows\syswow64\rundll32.exe), as a 32-bit installer runs it
#
# The host tool is the native build when --native-host-tool names a program
# that exists, else the Windows build given by --host-tool, run under Wine;
# either one only reads the snapshot. The seed is VEXLO_DIFF_SEED, else
# --default-seed, else a fresh one; the number of machines VEXLO_DIFF_COUNT,
# else --default-count, else 40. --shard I/S runs the I-th of S equal parts of
# them (machines are numbered from 0); VEXLO_DIFF_FIRST with VEXLO_DIFF_COUNT
# picks machines by number instead (all in the first shard). Machine k of a seed is always the same
# machine. A machine whose comparison fails keeps its folder
# (DIR/machine-SEED-k: the generated files, Wine's exports before and after
# each pass, the host tool's results and the differences); VEXLO_DIFF_KEEP=1
# keeps every folder. The prefix (DIR/wineprefix-*) is used by this run
# alone and deleted after it when every machine agreed (kept with
# VEXLO_DIFF_KEEP or VEXLO_DIFF_KEEP_PREFIX). Exit status 0 when every machine
# agreed, 1 otherwise.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/../.." && pwd)

config= work= dll= list_endpoints= host_tool= native_host_tool=
default_seed= default_count=40 shard=0/1
while [[ $# -gt 0 ]]; do
  case $1 in
    --config) config=$2 ;;
    --work) work=$2 ;;
    --dll) dll=$2 ;;
    --list-endpoints) list_endpoints=$2 ;;
    --host-tool) host_tool=$2 ;;
    --native-host-tool) native_host_tool=$2 ;;
    --default-seed) default_seed=$2 ;;
    --default-count) default_count=$2 ;;
    --shard) shard=$2 ;;
    *) echo "differential.sh: unknown argument $1" >&2; exit 2 ;;
  esac
  shift 2
done
[[ -n $config && -n $work && -n $dll && -n $list_endpoints && -n $host_tool ]] ||
  { echo "differential.sh: missing arguments" >&2; exit 2; }
seed=${VEXLO_DIFF_SEED:-$default_seed}
[[ -n $seed ]] || seed=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
total=${VEXLO_DIFF_COUNT:-$default_count}
shard_index=${shard%/*} shards=${shard#*/}
[[ $shard_index =~ ^[0-9]+$ && $shards =~ ^[1-9][0-9]*$ && $shard_index -lt $shards ]] ||
  { echo "differential.sh: bad --shard $shard" >&2; exit 2; }
if [[ -n ${VEXLO_DIFF_FIRST:-} ]]; then
  # The first shard runs them all.
  first=$VEXLO_DIFF_FIRST count=$total
  [[ $shard_index -eq 0 ]] || count=0
else
  first=$((total * shard_index / shards))
  count=$((total * (shard_index + 1) / shards - first))
fi

case $config in
  x64 | wow64) wine_arch=x64 ;;
  x86) wine_arch=x86 ;;
  *) echo "differential.sh: unknown configuration $config" >&2; exit 2 ;;
esac

mkdir -p "$work"
work=$(cd "$work" && pwd)
# One run at a time in a work folder: its prefix and its machine folders are
# its own.
exec 8>"$work/differential.lock"
if ! flock -n 8; then
  echo "differential.sh: another run uses $work; waiting for it" >&2
  flock -w 900 8 || { echo "differential.sh: $work stayed busy" >&2; exit 1; }
fi
export VEXLO_WINE_BUILD_DIR=$work
tmp=$(mktemp -d "$work/run.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
# shellcheck source=wine_machine.sh
source "$here/wine_machine.sh"

# The rundll32 that runs the DLL, with the wine-run architecture that starts
# it: for wow64 the 32-bit one of the 64-bit prefix, started as a 32-bit
# program there.
rundll32=$(wine_system32)/rundll32.exe rundll32_arch=$wine_arch
roots=("$wine_product_key" "$wine_idt_key" "$wine_render_key")
wow64_roots=()
if [[ $wine_arch == x64 ]]; then
  if [[ $config == wow64 ]]; then
    rundll32=$(wine_prefix)/drive_c/windows/syswow64/rundll32.exe rundll32_arch=wow64
  fi
  # The 32-bit view of SOFTWARE: nothing may land there.
  wow64_roots=("$wine_wow64_product_key" "$wine_wow64_idt_key")
fi

if [[ -n $native_host_tool && -x $native_host_tool ]]; then
  tool_name="native $native_host_tool"
  run_tool() { "$native_host_tool" "$@"; }
  tool_path() { echo "$1"; }
else
  tool_name="Windows $host_tool under Wine"
  run_tool() { wine_run "$host_tool" "$@"; }
  tool_path() { winpath "$1"; }
fi

wine_start_session
mapfile -t active < <(wine_many_endpoints "$list_endpoints")
if [[ ${#active[@]} -ne $((${#wine_alsa_devices[@]} + 1)) ]]; then
  echo "differential.sh: Wine listed ${#active[@]} active endpoints, expected" \
    "$((${#wine_alsa_devices[@]} + 1)):" >&2
  cat "$tmp/active-endpoints.txt" >&2
  exit 1
fi

echo "differential $config: seed $seed, machines $first..$((first + count - 1))," \
  "host tool: $tool_name"
echo "  again: VEXLO_DIFF_SEED=$seed ctest -R wine_differential.$config;" \
  "machine K alone: VEXLO_DIFF_SEED=$seed VEXLO_DIFF_FIRST=K VEXLO_DIFF_COUNT=1"

normalize() { python3 "$here/reg_normalize.py" --fold-case "$@"; }

# Compares Wine's registry after a pass with the host tool's machine after the
# same pass from the same snapshot. Prints the differences into the case.
compare() {  # PASS WINE_AFTER TOOL_AFTER
  local pass=$1 wine=$2 tool=$3
  normalize "$wine" "${roots[@]}" "${wow64_roots[@]}" >"$case_dir/$pass.wine.txt"
  normalize "$tool" "${roots[@]}" "${wow64_roots[@]}" >"$case_dir/$pass.emulated.txt"
  diff -u --label "emulated machine after $pass" --label "Wine after $pass" \
    "$case_dir/$pass.emulated.txt" "$case_dir/$pass.wine.txt" >"$case_dir/$pass.diff"
}

# The roots as reg export shows them, in one UTF-8 file.
snapshot() {  # OUT
  export_keys "$1" "${roots[@]}"
  if [[ ${#wow64_roots[@]} -gt 0 ]]; then
    export_present_keys "$tmp/wow64.reg" "${wow64_roots[@]}"
    sed 1d "$tmp/wow64.reg" >>"$1"
  fi
}

# One pass on Wine and on the emulated machine from the snapshot Wine shows
# before it. Returns 1 when they differ.
run_pass() {  # initialize|cleanup EXPORT
  local pass=$1 export_name=$2
  snapshot "$case_dir/$pass.before.reg"
  "$repo/scripts/wine-run" "$rundll32_arch" "$rundll32" "$(winpath "$dll"),$export_name" 8>&-
  snapshot "$case_dir/$pass.wine.reg"
  local status=0
  run_tool --machine "$(tool_path "$case_dir/$pass.before.reg")" \
    --save "$(tool_path "$case_dir/$pass.emulated.reg")" "$pass" \
    >"$case_dir/$pass.tool.out" 2>&1 || status=$?
  if [[ $status -ne 0 ]]; then
    echo "host tool $pass: status $status" >"$case_dir/$pass.diff"
    cat "$case_dir/$pass.tool.out" >>"$case_dir/$pass.diff"
    return 1
  fi
  compare "$pass" "$case_dir/$pass.wine.reg" "$case_dir/$pass.emulated.reg"
}

active_list=$(IFS=,; echo "${active[*]}")
failed_machines=0 initialize_differ=0 cleanup_differ=0
started=$(date +%s)
for ((k = first; k < first + count; k++)); do
  case_dir=$work/machine-$seed-$k
  rm -rf "$case_dir"
  mkdir -p "$case_dir"
  python3 "$here/random_machine.py" --seed "$seed" --machine "$k" --active "$active_list" \
    --out "$case_dir"
  wine_reset_and_import "$case_dir/machine.reg"
  # Creating Wine's enumerator writes its endpoints' keys: the active ones
  # again, and DeviceState 4 into the registry-only ones.
  wine_run "$list_endpoints" >"$case_dir/endpoints.txt"

  machine_ok=1
  if ! run_pass initialize Vexlo_InitializeEndpoints_Rundll32; then
    initialize_differ=$((initialize_differ + 1))
    machine_ok=0
  fi
  reg_import "$case_dir/cleanup.reg"
  if ! run_pass cleanup Vexlo_CleanupEndpoints_Rundll32; then
    cleanup_differ=$((cleanup_differ + 1))
    machine_ok=0
  fi
  if [[ $machine_ok -eq 0 ]]; then
    failed_machines=$((failed_machines + 1))
    echo "FAIL: machine $k (seed $seed) differs; kept in $case_dir" >&2
    for pass in initialize cleanup; do
      [[ -s $case_dir/$pass.diff ]] && sed -n '1,40p' "$case_dir/$pass.diff" >&2
    done
  elif [[ -z ${VEXLO_DIFF_KEEP:-} ]]; then
    rm -rf "$case_dir"
  fi
done

echo "differential $config: $count machines in $(($(date +%s) - started)) s;" \
  "initialize differs on $initialize_differ, cleanup on $cleanup_differ"
[[ $failed_machines -eq 0 ]] || exit 1
# A prefix takes more than a gigabyte (Wine copies its DLLs into it): once
# every machine agreed it goes, unless it is to be kept for the next run.
if [[ -z ${VEXLO_DIFF_KEEP:-}${VEXLO_DIFF_KEEP_PREFIX:-} ]]; then
  WINEPREFIX=$(wine_prefix) wineserver -k >/dev/null 2>&1 || true
  rm -rf "$(wine_prefix)" "$(wine_home)"
fi
