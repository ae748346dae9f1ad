# Wine machines for the tests in this folder: sourced by e2e.sh and
# differential.sh (bash, set -euo pipefail).
#
# Before sourcing, set:
#   repo          the checkout (scripts/wine-run is used)
#   wine_arch     x64 (a 64-bit prefix) or x86 (a 32-bit prefix)
#   tmp           a scratch folder of the running case
# and export VEXLO_WINE_BUILD_DIR: the prefix is $VEXLO_WINE_BUILD_DIR/
# wineprefix-$wine_arch, made by scripts/wine-run on first use.
#
# Many endpoints (wine_many_endpoints): Wine's enumerator lists one active
# render endpoint per ALSA PCM named in the REG_MULTI_SZ value
# ALSAOutputDevices of HKCU\Software\Wine\Drivers\winealsa.drv, besides the
# default one; each name is defined in the prefix's .asoundrc as a null PCM.
# Wine picks their GUIDs once per prefix and keeps them in
# HKCU\Software\Wine\Drivers\winealsa.drv\devices. A Render\{GUID} key whose
# Properties hold the friendly name ({a45c254e-df1c-4efd-8020-67d146a850e0},14,
# REG_SZ) is loaded as a not-present endpoint (state 4; Wine writes that
# DeviceState back). One `reg import` whose [-KEY] lines delete the product,
# IDT and Render keys resets the machine between two layouts.

readonly wine_product_key='HKEY_LOCAL_MACHINE\Software\Vexlo Labs'
readonly wine_idt_key='HKEY_LOCAL_MACHINE\SOFTWARE\IDT'
readonly wine_render_key='HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\MMDevices\Audio\Render'
# The 32-bit view of a 64-bit prefix, where nothing of ours belongs.
readonly wine_wow64_product_key='HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\Vexlo Labs'
readonly wine_wow64_idt_key='HKEY_LOCAL_MACHINE\SOFTWARE\Wow6432Node\IDT'
# The ALSA devices behind the active endpoints, besides ALSA's default.
readonly wine_alsa_devices=(vexlo_front vexlo_rear vexlo_hdmi vexlo_usb)

wine_prefix() { echo "$VEXLO_WINE_BUILD_DIR/wineprefix-$wine_arch"; }
wine_home() { echo "$VEXLO_WINE_BUILD_DIR/winehome-$wine_arch"; }
wine_system32() { echo "$(wine_prefix)/drive_c/windows/system32"; }

# A Windows program under Wine in this prefix, with its architecture's loader.
# File descriptor 8 (the lock of a differential run) is not handed on, since
# Wine's server and services outlive the program.
wine_run() { "$repo/scripts/wine-run" "$wine_arch" "$@" 8>&-; }

# The prefix's view of a Unix path (Wine maps / to drive Z:).
winpath() { local path=$1; echo "Z:${path//\//\\}"; }

# Makes the prefix if needed and starts Wine's session (services and device
# drivers) with no output attached: those processes live until the server
# exits, and a pipe they inherited (a command substitution, ctest's capture)
# would stay open until then.
wine_start_session() {
  wine_run --prepare "$VEXLO_WINE_BUILD_DIR" </dev/null >/dev/null 2>&1 || true
  [[ -f $(wine_system32)/reg.exe ]] || { echo "no Wine prefix at $(wine_prefix)" >&2; exit 1; }
  wine_run "$(wine_system32)/reg.exe" query 'HKLM\Software' </dev/null >/dev/null 2>&1 || true
}

# The prefix's reg.exe (the 64-bit one in a 64-bit prefix); its chatter is
# shown only when it fails.
reg() {
  local out status=0
  out=$(wine_run "$(wine_system32)/reg.exe" "$@" 2>&1) || status=$?
  if [[ $status -ne 0 ]]; then
    echo "reg $*: status $status: $out" >&2
  fi
  return $status
}

# reg import reads UTF-16LE with a byte-order mark, as Windows writes it. Given
# UTF-8 without one, Wine takes the file for ANSI and widens the bytes of
# hex(1), hex(2) and hex(7) data once more.
to_utf16() {
  {
    printf '\xff\xfe'
    sed 's/\r$//; s/$/\r/' "$1" | iconv -f UTF-8 -t UTF-16LE
  }
}

# Imports one UTF-8 .reg file.
reg_import() {
  to_utf16 "$1" >"$tmp/import.utf16.reg"
  reg import "$(winpath "$tmp/import.utf16.reg")"
}

# Writes the given keys, as reg export shows them, to one UTF-8 file. A key
# that does not exist exports nothing.
# A key that is missing is left out. A key that is there but whose export
# failed is exported again, up to three times: now and then a start of Wine's
# loader fails in a way wine-run cannot tell from the program's own failure
# (seen once, on the Render key, in a differential run). When it still fails,
# the snapshot says so where the key would be, and so does standard error.
export_keys() {
  local out=$1 key i=0 try
  shift
  printf 'Windows Registry Editor Version 5.00\n\n' >"$out"
  for key in "$@"; do
    i=$((i + 1))
    for try in 1 2 3; do
      if wine_run "$(wine_system32)/reg.exe" export "$key" "$(winpath "$tmp/export$i.reg")" /y \
        >/dev/null 2>&1; then
        iconv -f UTF-16 -t UTF-8 "$tmp/export$i.reg" | tr -d '\r' | sed 1d >>"$out"
        break
      fi
      wine_run "$(wine_system32)/reg.exe" query "$key" >/dev/null 2>&1 || break
      if [[ $try -eq 3 ]]; then
        echo "export_keys: reg export $key failed three times; the key is there" >&2
        printf '; reg export failed: %s\n\n' "$key" >>"$out"
      fi
    done
  done
}

# Like export_keys, for keys that are usually missing: reg export of a
# missing key exits with 1 and says nothing, which wine-run takes for a
# failed start and runs twice more, so each key is asked for with reg query
# first (which says why it fails).
export_present_keys() {
  local out=$1 key present=()
  shift
  for key in "$@"; do
    if wine_run "$(wine_system32)/reg.exe" query "$key" >/dev/null 2>&1; then
      present+=("$key")
    fi
  done
  export_keys "$out" "${present[@]}"
}

# Gives the prefix its ALSA devices (once) and prints the GUIDs of the active
# render endpoints that Wine's enumerator then lists, one a line, in its
# collection order. list_endpoints is tests/wine/helpers/list_endpoints.cc.
wine_many_endpoints() {
  local list_endpoints=$1
  local home asoundrc
  home=$(wine_home)
  asoundrc=$home/.asoundrc
  if ! grep -q "^pcm\.${wine_alsa_devices[0]} " "$asoundrc" 2>/dev/null; then
    local name
    for name in "${wine_alsa_devices[@]}"; do
      echo "pcm.$name { type null }" >>"$asoundrc"
    done
  fi
  # reg add takes \0 between the strings of a REG_MULTI_SZ.
  local devices
  devices=$(printf '%s\\0' "${wine_alsa_devices[@]}")
  reg add 'HKCU\Software\Wine\Drivers\winealsa.drv' /v ALSAOutputDevices /t REG_MULTI_SZ \
    /d "${devices%\\0}" /f >/dev/null
  wine_run "$list_endpoints" --mask 1 | tr -d '\r' >"$tmp/active-endpoints.txt"
  if ! grep -qi '^server .*\\mmdevapi\.dll$' "$tmp/active-endpoints.txt"; then
    echo "Wine's enumerator does not serve CLSID_MMDeviceEnumerator:" >&2
    cat "$tmp/active-endpoints.txt" >&2
    return 1
  fi
  sed -n 's/^endpoint 1 \({[0-9A-Fa-f-]*}\) .*/\1/p' "$tmp/active-endpoints.txt"
}

# Deletes the product, IDT and Render keys (both views), then lays the given
# UTF-8 .reg files, in one reg import. Wine's enumerator writes the keys of
# its active endpoints again when it is next created.
wine_reset_and_import() {
  local combined=$tmp/combined.utf8.reg
  {
    printf 'Windows Registry Editor Version 5.00\n\n'
    local key
    for key in "$wine_product_key" "$wine_idt_key" "$wine_render_key" \
      "$wine_wow64_product_key" "$wine_wow64_idt_key"; do
      printf '[-%s]\n\n' "$key"
    done
    local file
    for file in "$@"; do
      sed '1{/^\xef\xbb\xbf\?Windows Registry Editor Version 5.00/d}' "$file"
      printf '\n'
    done
  } >"$combined"
  reg_import "$combined"
}
