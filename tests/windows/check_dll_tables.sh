#!/usr/bin/env bash
# Checks Tovin.dll's export and import tables with objdump -p: exactly the eight
# undecorated names, the four data items outside the code section and marked as
# data in the import library (no call thunk), and imports from system DLLs only
# (nothing of the mingw runtime).
#   check_dll_tables.sh OBJDUMP DLL IMPORT_LIBRARY
set -uo pipefail
objdump=$1
dll=$2
import_library=$3
nm=${objdump%objdump}nm
passed=0
failed=0

report() {  # name, then the failure message (empty: passed)
  if [ -z "$2" ]; then
    echo "[ ok ] dll.$1"; passed=$((passed + 1))
  else
    echo "    $2"; echo "[FAIL] dll.$1"; failed=$((failed + 1))
  fi
}

headers=$("$objdump" -p "$dll") || { echo "objdump failed on $dll"; exit 1; }
sections=$("$objdump" -h "$dll") || { echo "objdump -h failed on $dll"; exit 1; }

# Export names with their RVA, as "name rva" lines.
exports=$(awk '
  /^Export Address Table -- Ordinal Base/ { table = "address"; next }
  /^\[Ordinal\/Name Pointer\] Table/ { table = "names"; next }
  /^$/ { table = "" }
  table == "address" && /Export RVA/ { gsub(/[][]/, " "); rva[$1] = $4 }
  table == "names" && /^\t\[/ { gsub(/[][]/, " "); print $2, rva[$1] }
' <<<"$headers")
names=$(cut -d' ' -f1 <<<"$exports" | sort | tr '\n' ' ')
expected="FreeImageAPI Loaded ModuleID OnConvert OnConvertCore OnConvertCoreNext OnConvertNext Unloaded "
message=""
[ "$names" = "$expected" ] || message="exports are '$names', expected '$expected'"
report exports_exactly_the_eight_names "$message"

# Each export's section, from its RVA: functions in code, data items elsewhere.
image_base=$(awk '/^ImageBase/ { print $2 }' <<<"$headers")
section_of() {  # rva (hex) -> "name code|data"
  awk -v base="$image_base" -v rva="$1" '
    function hex(s,   i, c, v) { v = 0; s = tolower(s)
      for (i = 1; i <= length(s); i++) { c = index("0123456789abcdef", substr(s, i, 1)) - 1; v = v * 16 + c }
      return v }
    /^ *[0-9]+ / { name = $2; size = hex($3); start = hex($4) - hex(base); next }
    name != "" { if (hex(rva) >= start && hex(rva) < start + size) { print name, ($0 ~ /CODE/ ? "code" : "data"); exit }
                 name = "" }
  ' <<<"$sections"
}
message=""
while read -r name rva; do
  [ -n "$name" ] || continue
  kind=$(section_of "$rva" | cut -d' ' -f2)
  case "$name" in
    ModuleID|FreeImageAPI|OnConvertNext|OnConvertCoreNext) want=data ;;
    *) want=code ;;
  esac
  [ "$kind" = "$want" ] || message+="$name at RVA $rva is in ${kind:-no} section, expected $want; "
done <<<"$exports"
report data_items_exported_as_data "$message"

# The import library gives each function a call thunk and each data item none.
thunks=$("$nm" "$import_library" | awk '$2 == "T" { print $3 }' | sort | tr '\n' ' ')
message=""
[ "$thunks" = "Loaded OnConvert OnConvertCore Unloaded " ] || message="call thunks for '$thunks'"
report import_library_marks_data "$message"

# Imported DLLs: only the system's.
imports=$(awk '/DLL Name:/ { print tolower($3) }' <<<"$headers" | sort -u)
message=""
while read -r name; do
  case "$name" in
    kernel32.dll|msvcrt.dll|shlwapi.dll|ole32.dll|oleaut32.dll|api-ms-win-*.dll) ;;
    *) message+="imports $name; " ;;
  esac
done <<<"$imports"
for needed in kernel32.dll shlwapi.dll ole32.dll oleaut32.dll; do
  grep -qx "$needed" <<<"$imports" || message+="does not import $needed; "
done
report imports_only_system_dlls "$message"

echo "exports: $(tr '\n' ' ' <<<"$names")"
echo "imports: $(tr '\n' ' ' <<<"$imports")"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
