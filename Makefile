# Developer tasks. `make test` is what CI runs.
R ?= R
RSCRIPT ?= Rscript
VALGRIND ?= valgrind --error-exitcode=1 --leak-check=no --track-origins=yes

.PHONY: test demo bench bench-full gctorture valgrind install check rcpp-versions docs format clean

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

docs:
	$(RSCRIPT) -e 'roxygen2::roxygenise()'
	rm -f src/*.o src/*.so

format:
	clang-format -i src/*.cpp src/*.h bench/floor.c

clean:
	rm -rf src/*.o src/*.so Quillfen_*.tar.gz Quillfen.Rcheck
