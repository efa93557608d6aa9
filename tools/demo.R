# Installs Quillfen (and Rcpp, when missing) and asks it the questions it
# answers, on a dendrogram of R's USArrests data. Quillfen goes into a private
# library in the session's temporary directory, so the demo needs no right to
# write to R's libraries and changes no file of the checkout.
source(file.path("tools", "install-deps.R"))
tryCatch({
  install_missing("Rcpp")
  lib <- install_quillfen()
}, error = function(e) {
  message("Error: ", conditionMessage(e))
  quit(status = 1)
})
cat("Quillfen installed into the private library", lib, "\n\n")

library(Quillfen)
hc <- hclust(dist(USArrests), "average")
d <- as.dendrogram(hc)

cat("Leaves:           ", count_leaves(d), "\n")
cat("First labels:     ", paste(head(leaf_labels(d), 6), collapse = ", "), "\n")
cat("Root height:      ", node_heights(d, leaves = FALSE)[1], "\n")
cat("Inner heights:    ", format(head(node_heights(d, leaves = FALSE), 6), digits = 4),
    "... (in tree order)\n")
h <- c(25, 50, 100, 150)
cat("Clusters at h =", h, ":", count_clusters(d, h), "\n")
parts <- cut_lower(d, h = 50)
cat("Cut at 50:        ", length(parts), "sub-trees of",
    vapply(parts, count_leaves, 1L), "leaves\n")
cat("First sub-tree:   ", paste(leaf_labels(parts[[1]]), collapse = ", "), "\n")
members <- leaf_clusters(d, k = 4)
cat("Cluster sizes, k = 4:", tabulate(members),
    if (identical(members, cutree(hc, k = 4))) "(as cutree() gives them)" else "(cutree() differs)", "\n")
ends <- format(unlist(cut_heights_for(d, 4)[c("lower", "upper")]), digits = 4)
cat(sprintf("Heights giving 4: from %s (included) up to %s\n", ends[[1]], ends[[2]]))
segments <- tree_segments(d)$segments
cat("Drawing:          ", nrow(segments), "segments (plot_tree(d) draws them)\n")
