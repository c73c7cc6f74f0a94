#!/bin/sh
# What vantorlib.dll (and the other Windows files of the build) show a host:
#   dll_check.sh OBJDUMP DLL HEADER MAP DEF [EXE...]
# The DLL exports exactly the functions the header declares (and the Linux
# version script and the .def list), under their plain names, and nothing
# else; the DLL and every EXE import only Windows system DLLs (the C++
# runtime, winpthreads, OpenSSL, libcurl and zlib are linked in: no
# libstdc++-6.dll, libwinpthread-1.dll, libgcc_s_seh-1.dll, zlib1.dll,
# libcrypto-3-x64.dll or libcurl.dll). Each is built for ASLR and DEP.
set -eu
objdump=$1 dll=$2 header=$3 map=$4 def=$5
shift 5
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

"$objdump" -p "$dll" >"$work/dll.txt"
# The export name table: the lines after "[Ordinal/Name Pointer] Table" up to
# the next empty line, "[ N] name".
awk '/\[Ordinal\/Name Pointer\] Table/{on=1; next} on && /^[[:space:]]*$/{on=0} on { print $NF }' \
  "$work/dll.txt" | sort >"$work/exported"
sh "$(dirname "$0")/export_lists.sh" "$header" "$map" "$def" >"$work/declared" || fail=1
if ! cmp -s "$work/declared" "$work/exported"; then
  echo "the DLL's exports and the header differ (< header, > DLL):"; diff "$work/declared" "$work/exported" || true; fail=1
fi

# Windows' own DLLs (and the API sets that stand for them).
allowed='^(kernel32|advapi32|ws2_32|iphlpapi|crypt32|bcrypt|user32|gdi32|msvcrt|ntdll|secur32|winmm|shell32|ole32|dnsapi|shlwapi|userenv|rpcrt4|wtsapi32|version|ucrtbase|api-ms-win-[a-z0-9-]+)\.dll$'
for f in "$dll" "$@"; do
  "$objdump" -p "$f" >"$work/headers"
  # Loaded at a random address (64-bit), data never executable.
  for flag in HIGH_ENTROPY_VA DYNAMIC_BASE NX_COMPAT; do
    grep -q "^[[:space:]]*$flag\$" "$work/headers" || { echo "$(basename "$f") lacks $flag"; fail=1; }
  done
  sed -n 's/^[[:space:]]*DLL Name: //p' "$work/headers" >"$work/imports"
  [ -s "$work/imports" ] || { echo "$f: no imports read"; fail=1; }
  while read -r name; do
    lower=$(printf '%s' "$name" | tr 'A-Z' 'a-z')
    if ! printf '%s\n' "$lower" | grep -Eq "$allowed"; then
      echo "$(basename "$f") imports $name, not a Windows system DLL"; fail=1
    fi
  done <"$work/imports"
  echo "$(basename "$f") imports: $(tr '\n' ' ' <"$work/imports")"
done
[ "$fail" -eq 0 ] && echo "exports: $(tr '\n' ' ' <"$work/exported")"
exit "$fail"
