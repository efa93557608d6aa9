# Knits README.Rmd into README.md with Quillfen built from this checkout (in a
# private library), so that every output in the README is what R prints. Run
# by `make readme`; the figure it shows is made by `make figures`.
source(file.path("tools", "install-deps.R"))
install_missing("knitr")
invisible(install_quillfen())
invisible(knitr::knit("README.Rmd", "README.md", quiet = TRUE))
cat("Wrote README.md\n")
