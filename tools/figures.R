# Draws the figure of the README, man/figures/cut.png, with Quillfen built
# from this checkout (in a private library). Run by `make figures`.
source(file.path("tools", "install-deps.R"))
invisible(install_quillfen())
library(Quillfen)

d <- as.dendrogram(hclust(dist(USArrests), "average"))
dir.create(file.path("man", "figures"), recursive = TRUE, showWarnings = FALSE)
figure <- file.path("man", "figures", "cut.png")
png(figure, width = 1000, height = 560, res = 110)
par(cex = 0.85)
plot_cut(d, h = 50, legend = TRUE, main = "USArrests, average linkage, cut at height 50",
         ylab = "height")
invisible(dev.off())
cat("Wrote", figure, "\n")
