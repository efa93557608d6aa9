# Installs Quillfen (and Rcpp, when missing) and asks it the questions it
# answers, on a dendrogram of R's USArrests data.
source(file.path("tools", "install-deps.R"))
status <- system2(file.path(R.home("bin"), "R"), c("CMD", "INSTALL", "--preclean", "--no-multiarch", "."))
if (status != 0) stop("installing Quillfen failed")

library(Quillfen)
hc <- hclust(dist(USArrests), "average")
d <- as.dendrogram(hc)

cat("Leaves:           ", count_leaves(d), "\n")
cat("First labels:     ", head(leaf_labels(d), 6), "\n")
cat("Root height:      ", node_heights(d, leaves = FALSE)[1], "\n")
cat("Inner heights:    ", format(head(node_heights(d, leaves = FALSE), 6), digits = 4), "...\n")
h <- c(25, 50, 100, 150)
cat("Clusters at h =", h, ":", count_clusters(d, h), "\n")
parts <- cut_lower(d, 50)
cat("Cut at 50:        ", length(parts), "sub-trees of",
    vapply(parts, count_leaves, 1L), "leaves\n")
cat("First sub-tree:   ", leaf_labels(parts[[1]]), "\n")

# The cut as a picture.
dir.create(file.path("man", "figures"), recursive = TRUE, showWarnings = FALSE)
figure <- file.path("man", "figures", "cut.png")
png(figure, width = 1000, height = 560, res = 110)
par(mar = c(7, 4, 3, 1), cex = 0.85)
plot_cut(d, 50, main = "USArrests, average linkage, cut at height 50", ylab = "height")
invisible(dev.off())
cat("Figure:           ", figure, "\n")
