# Developer tasks. `make test` is what CI runs.
R ?= R
RSCRIPT ?= Rscript
VALGRIND ?= valgrind --error-exitcode=1 --leak-check=no --track-origins=yes

.PHONY: test demo bench bench-full gctorture valgrind install check rcpp-versions docs docs-check readme figures format clean

test:
	$(RSCRIPT) tools/run-tests.R

demo:
	$(RSCRIPT) tools/demo.R

bench:
	$(RSCRIPT) bench/run.R

bench-full:
	$(RSCRIPT) bench/run.R --full

gctorture: install
	$(RSCRIPT) tools/gctorture.R

valgrind: install
	$(R) -d "$(VALGRIND)" --vanilla -f tools/memcheck.R

install:
	$(RSCRIPT) tools/install-deps.R
	$(R) CMD INSTALL --preclean .

check:
	bash tools/check.sh

rcpp-versions:
	bash tools/rcpp-versions.sh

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

format:
	clang-format -i src/*.cpp src/*.h bench/floor.c

clean:
	rm -rf src/*.o src/*.so Quillfen_*.tar.gz Quillfen.Rcheck
