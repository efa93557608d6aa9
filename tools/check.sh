#!/usr/bin/env bash
# R CMD check --as-cran of the built package, with what the check needs.
set -euo pipefail
cd "$(dirname "$0")/.."
# LaTeX for the PDF manual, qpdf for PDF size checks, tidy for the HTML manual.
if ! command -v pdflatex > /dev/null || ! command -v qpdf > /dev/null; then
  if [ "$(id -u)" = 0 ] && command -v apt-get > /dev/null; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq texlive-latex-base \
      texlive-latex-recommended texlive-fonts-recommended qpdf tidy
  fi
fi
Rscript tools/install-deps.R Rcpp knitr markdown testthat withr callr ggplot2
rm -f Quillfen_*.tar.gz
R CMD build .
# The manual is set in Times: the Inconsolata font needs TeX Live's large
# font collection. The clock check asks a time server that may be out of reach.
R_RD4PDF="times,hyper" _R_CHECK_SYSTEM_CLOCK_=FALSE R CMD check --as-cran Quillfen_*.tar.gz
