#!/usr/bin/env bash
# Formats the C++ sources and bench/floor.c with clang-format 14, the version
# that .clang-format is written for (another version lays some lines out
# differently, so its output would not be reproducible).
#
#   tools/format.sh          formats the files in place
#   tools/format.sh --check  changes nothing; prints the diff and fails when a
#                            file is not formatted ("format passed|failed")
set -uo pipefail
cd "$(dirname "$0")/.."
files=$(ls src/*.cpp src/*.h bench/floor.c)
format=""
for candidate in clang-format-14 clang-format; do
  if command -v "$candidate" > /dev/null &&
     "$candidate" --version | grep -q 'version 14\.'; then
    format=$candidate
    break
  fi
done
if [ -z "$format" ] && [ "$(id -u)" = 0 ] && command -v apt-get > /dev/null; then
  apt-get update -qq > /dev/null && apt-get install -y -qq clang-format-14 > /dev/null &&
    format=clang-format-14
fi
if [ -z "$format" ]; then
  echo "clang-format 14 is needed (Debian's clang-format-14)"
  [ "${1:-}" = --check ] && echo "format failed"
  exit 1
fi
if [ "${1:-}" != --check ]; then
  $format -i $files
  exit 0
fi
status=0
for file in $files; do
  if ! $format "$file" | diff -u "$file" - > /dev/null; then
    $format "$file" | diff -u "$file" - | head -n 20
    echo "$file is not formatted: run make format"
    status=1
  fi
done
if [ $status = 0 ]; then echo "format passed"; else echo "format failed"; fi
exit $status
