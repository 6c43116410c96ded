#!/bin/sh
# Fails when the ELF file $1 needs a C library newer than $2 (e.g. 2.34): the
# oldest glibc the packaged binaries run on, as the README states it.
set -eu
file=$1 limit=$2
versions=$(readelf --dyn-syms -W "$file" | sed -n 's/.*@GLIBC_\([0-9.]*\).*/\1/p' | sort -u -V)
newest=$(printf '%s\n' $versions | tail -n 1)
echo "GLIBC versions needed by $file:" $versions
[ -n "$newest" ] || { echo "no GLIBC symbol versions found"; exit 1; }
[ "$(printf '%s\n%s\n' "$newest" "$limit" | sort -V | tail -n 1)" = "$limit" ] ||
  { echo "needs GLIBC_$newest, newer than $limit"; exit 1; }
