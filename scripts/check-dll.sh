#!/usr/bin/env bash
# Checks the built plug-in: `check-dll.sh objdump korvalin.dll pe-format`.
# It must be of the given PE format, export no function, and import nothing
# but system DLLs (its runtime is linked in).
set -euo pipefail
objdump=$1 dll=$2 format=$3
info=$("$objdump" -p "$dll")
fail=0
grep -q "file format $format" <<<"$info" || { echo "not $format"; fail=1; }
exports=$(sed -n 's/^[[:space:]]*Export Address Table[[:space:]]*\([0-9a-fA-F]*\)$/\1/p' <<<"$info" | head -1)
if [ -n "$exports" ] && [ $((16#$exports)) -ne 0 ]; then echo "exports $((16#$exports)) functions"; fail=1; fi
imports=$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$info" | tr 'A-Z' 'a-z' | sort -u)
for dll_name in $imports; do
  case "$dll_name" in
    kernel32.dll|user32.dll|msvcrt.dll|shlwapi.dll|dbghelp.dll|advapi32.dll|ntdll.dll) ;;
    *) echo "imports a non-system DLL: $dll_name"; fail=1 ;;
  esac
done
echo "imports: $(echo $imports)"
[ $fail -eq 0 ] && echo "korvalin.dll: $format, no exports, system imports only"
exit $fail
