#!/usr/bin/env bash
# Runs the tests with Debian's testthat and with the current one from the
# repositories R is configured with, each in a library of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
libs="${TMPDIR:-/tmp}/quillfen-testthat"
mkdir -p "$libs/current"
if [ ! -d /usr/lib/R/site-library/testthat ]; then
  apt-get update -qq && apt-get install -y -qq r-cran-testthat
fi
if [ ! -d "$libs/current/testthat" ]; then
  # install-deps.R says how to set a repository when there is none.
  Rscript -e "source('tools/install-deps.R'); install.packages('testthat', lib = '$libs/current', repos = configured_repos())"
  if [ ! -d "$libs/current/testthat" ]; then
    echo "Error: could not install testthat into $libs/current" >&2
    exit 1
  fi
fi
status=0
for which in debian current; do
  if [ "$which" = debian ]; then export R_LIBS=/usr/lib/R/site-library; else export R_LIBS="$libs/current"; fi
  echo "== testthat $(Rscript -e 'cat(as.character(packageVersion("testthat")))') ($which)"
  Rscript tools/run-tests.R | tail -n 1 || status=1
done
exit $status
