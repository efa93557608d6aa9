#!/usr/bin/env bash
# Keeps the compiled code on R's API: every source must compile against the
# headers of R's next release (which no longer declare ATTRIB(), OBJECT() and
# others), and the built library must import no entry point that R's check
# lists as non-API (tools/non-api.txt).
#
#   tools/check-api.sh [-I R_DEVEL_INCLUDE]
#
# R_DEVEL_INCLUDE (or -I) names the folder of R-devel's installed headers;
# by default ../shared/r-devel/include, where the project keeps a copy. Prints "api passed" or "api failed",
# with each offending source or symbol, and exits non-zero on a failure.
set -uo pipefail
cd "$(dirname "$0")/.."
include=${R_DEVEL_INCLUDE:-../shared/r-devel/include}
while getopts "I:" opt; do
  case $opt in
    I) include=$OPTARG ;;
    *) exit 2 ;;
  esac
done
failed=0
fail() {
  echo "$*"
  failed=1
}

# 1. Every source against the next release's headers, syntax only.
if [ ! -f "$include/Rinternals.h" ]; then
  fail "no R-devel headers in $include (set R_DEVEL_INCLUDE or pass -I)"
else
  rcpp_include=$(Rscript -e 'cat(system.file("include", package = "Rcpp"))')
  [ -n "$rcpp_include" ] || fail "Rcpp is not installed: run Rscript tools/install-deps.R Rcpp"
  for source in src/*.cpp; do
    if ! out=$(g++ -std=gnu++17 -fsyntax-only -I"$include" -I"$rcpp_include" "$source" 2>&1); then
      fail "$source does not compile against $include:"
      printf '%s\n' "$out" | grep -E 'error' | head -n 10
    fi
  done
fi

# 2. The built library's imports against the list of non-API entry points.
work=$(mktemp -d "${TMPDIR:-/tmp}/quillfen-api.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/lib" "$work/src"
cp -R DESCRIPTION NAMESPACE LICENSE R src "$work/src/"
rm -f "$work"/src/src/*.o "$work"/src/src/*.so
if ! R CMD INSTALL --no-test-load --library="$work/lib" "$work/src" > "$work/install.log" 2>&1; then
  tail -n 30 "$work/install.log"
  fail "the package does not build"
else
  so=$(find "$work/lib/Quillfen/libs" -name 'Quillfen.so' | head -n 1)
  grep -v '^#' tools/non-api.txt | sort -u > "$work/non-api"
  nm -D --undefined-only "$so" | awk '{print $NF}' | sed 's/@.*//' | sort -u > "$work/imports"
  offending=$(comm -12 "$work/imports" "$work/non-api")
  if [ -n "$offending" ]; then
    fail "Quillfen.so imports entry points outside R's API:"
    printf '  %s\n' $offending
  fi
fi

if [ $failed = 0 ]; then echo "api passed"; else echo "api failed"; fi
exit $failed
