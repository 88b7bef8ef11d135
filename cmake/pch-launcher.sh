#!/usr/bin/env bash
# Compiler launcher of the precompiled headers (DvPch.cmake): runs the compile
# given, then writes beside a compiled header "<header>.gch.sum" (clang's
# "<header>.pch.sum"), a checksum of
# what it was compiled from (the command and every file it read, with the
# checkout's and the build's folders left out). The compiler cache hashes
# that file instead of the compiled header (CCACHE_PCH_EXTSUM): GCC writes a
# different header on every run from the same sources, and the files built on
# it would otherwise be compiled again by every checkout that compiled its own.
set -euo pipefail

out="" dep=""
args=("$@")
for ((i = 0; i < ${#args[@]} - 1; i++)); do
  case "${args[i]}" in
    -o) out=${args[i + 1]} ;;
    -MF) dep=${args[i + 1]} ;;
  esac
done
case "$out" in
  *.gch | *.pch) ;;
  *) exec "$@" ;;
esac

# Never a checksum of an older header beside a new one. Nor the older header
# itself: the compile includes the header by name, and the cache, finding the
# compiled one beside it, would key this compile on that stale file (a
# checkout that compiles its header the first time, such as a fresh clone,
# would then never share the entry).
rm -f "$out.sum" "$out"
"$@"

build=$PWD
source=${CCACHE_BASEDIR:-$build}
relative() { sed -e "s|$build/|<build>/|g" -e "s|$source/|<source>/|g"; }
# One checksum process for the several hundred files read, and the lines
# sorted once the paths are relative: their order must not depend on where
# the checkout lies either.
{
  printf '%s\n' "${args[@]}" | relative
  sed -e 's/\\$//' -e '1s/^[^:]*://' "$dep" | tr ' ' '\n' | sed '/^$/d' | sort -u |
    tr '\n' '\0' | xargs -0 sha256sum | relative | LC_ALL=C sort
} | sha256sum | cut -d' ' -f1 >"$out.sum.tmp"
mv "$out.sum.tmp" "$out.sum"
