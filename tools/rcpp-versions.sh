#!/usr/bin/env bash
# Builds and tests the package against Debian's Rcpp and against CRAN's current
# Rcpp, each in a library of its own.
set -euo pipefail
cd "$(dirname "$0")/.."
libs="${TMPDIR:-/tmp}/quillfen-rcpp"
mkdir -p "$libs/debian" "$libs/cran"
if [ ! -d /usr/lib/R/site-library/Rcpp ]; then
  apt-get update -qq && apt-get install -y -qq r-cran-rcpp
fi
if [ ! -d "$libs/cran/Rcpp" ]; then
  # From the repositories R is configured with; install-deps.R says how to set
  # one when there is none.
  Rscript -e "source('tools/install-deps.R'); install.packages('Rcpp', lib = '$libs/cran', repos = configured_repos())"
  if [ ! -d "$libs/cran/Rcpp" ]; then
    echo "Error: could not install Rcpp into $libs/cran" >&2
    exit 1
  fi
fi
for which in debian cran; do
  if [ "$which" = debian ]; then export R_LIBS=/usr/lib/R/site-library; else export R_LIBS="$libs/cran"; fi
  echo "== Rcpp $(Rscript -e 'cat(as.character(packageVersion("Rcpp")))') ($which)"
  Rscript tools/run-tests.R | tail -n 1
done
