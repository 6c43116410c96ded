#!/bin/sh
# Fails unless the ELF file $1 names exactly one shared library: the C library.
# The tools ship to devices that may have no C++ runtime; see cmake/ToolFlags.cmake.
set -eu
file=$1
needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\].*/\1/p')
echo "NEEDED of $file:" $needed
[ "$needed" = "libc.so.6" ] || { echo "expected only libc.so.6"; exit 1; }
