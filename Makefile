# Developer tasks. CI runs `.ci/run`: `make test`, `make gctorture`,
# `make sanitize`, `make api-check` and `make docs-check`.
R ?= R
RSCRIPT ?= Rscript
# Add --track-origins=yes to see where an uninitialised value came from.
VALGRIND ?= valgrind --error-exitcode=1 --leak-check=no

.PHONY: test demo bench bench-full bench-api gctorture valgrind sanitize gates seed-faults install check api-check rcpp-versions testthat-versions docs docs-check readme figures format format-check clean

test:
	$(RSCRIPT) tools/run-tests.R

demo:
	$(RSCRIPT) tools/demo.R

bench:
	$(RSCRIPT) bench/run.R

bench-full:
	$(RSCRIPT) bench/run.R --full

# The API engine against the ATTRIB() build and both floors.
bench-api:
	$(RSCRIPT) bench/api.R

# The memory gates (tools/gates.sh) build into private libraries of their own.
gctorture:
	R="$(R)" RSCRIPT="$(RSCRIPT)" bash tools/gates.sh gctorture

valgrind:
	R="$(R)" RSCRIPT="$(RSCRIPT)" VALGRIND="$(VALGRIND)" bash tools/gates.sh valgrind

sanitize:
	R="$(R)" RSCRIPT="$(RSCRIPT)" bash tools/gates.sh sanitize

gates:
	R="$(R)" RSCRIPT="$(RSCRIPT)" VALGRIND="$(VALGRIND)" bash tools/gates.sh tests gctorture valgrind sanitize

# Which gate catches which seeded fault; takes a quarter of an hour on 3 cores.
seed-faults:
	R="$(R)" RSCRIPT="$(RSCRIPT)" VALGRIND="$(VALGRIND)" bash tools/seed-faults.sh

install:
	$(RSCRIPT) tools/install-deps.R
	$(R) CMD INSTALL --preclean .

check:
	bash tools/check.sh

# Every source compiles against R-devel's headers, and the built library
# imports nothing outside R's API.
api-check:
	bash tools/check-api.sh

rcpp-versions:
	bash tools/versions.sh Rcpp

testthat-versions:
	bash tools/versions.sh testthat

# man/ and NAMESPACE from the roxygen comments in R/; the R code is sourced,
# so nothing is compiled.
docs:
	$(RSCRIPT) -e 'roxygen2::roxygenise(load_code = "source")'

# Fails when man/ or NAMESPACE differ from what `make docs` would write.
docs-check:
	$(RSCRIPT) tools/check-docs.R

# README.md from README.Rmd, every output as R prints it.
readme:
	$(RSCRIPT) tools/readme.R

# The README's figure, man/figures/cut.png.
figures:
	$(RSCRIPT) tools/figures.R

# Formats the C++ sources with clang-format 14; format-check changes nothing
# and fails on a file that is not formatted (CI runs it).
format:
	bash tools/format.sh

format-check:
	bash tools/format.sh --check

clean:
	rm -rf src/*.o src/*.so Quillfen_*.tar.gz Quillfen.Rcheck
