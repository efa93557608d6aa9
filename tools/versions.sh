#!/usr/bin/env bash
# Runs the tests with Debian's build of a dependency and with the current one
# from the repositories R is configured with, each in a library of its own.
#
#   tools/versions.sh Rcpp       # make rcpp-versions
#   tools/versions.sh testthat   # make testthat-versions
set -euo pipefail
cd "$(dirname "$0")/.."
package=${1:?usage: tools/versions.sh Rcpp|testthat}
debian_package=r-cran-$(echo "$package" | tr '[:upper:]' '[:lower:]')
libs="${TMPDIR:-/tmp}/quillfen-versions/$package"
mkdir -p "$libs/current"
if [ ! -d "/usr/lib/R/site-library/$package" ]; then
  apt-get update -qq && apt-get install -y -qq "$debian_package"
fi
if [ ! -d "$libs/current/$package" ]; then
  # install-deps.R says how to set a repository when there is none.
  Rscript -e "source('tools/install-deps.R'); install.packages('$package', lib = '$libs/current', repos = configured_repos())"
  if [ ! -d "$libs/current/$package" ]; then
    echo "Error: could not install $package into $libs/current" >&2
    exit 1
  fi
fi
status=0
for which in debian current; do
  if [ "$which" = debian ]; then export R_LIBS=/usr/lib/R/site-library; else export R_LIBS="$libs/current"; fi
  echo "== $package $(Rscript -e "cat(as.character(packageVersion('$package')))") ($which)"
  Rscript tools/run-tests.R | tail -n 1 || status=1
done
exit $status
