# leaf_clusters() and tree_segments() at 10^6 leaves, against one labels walk.
#
#   Rscript bench/membership.R          # 10^6 leaves, random, balanced and chain
#   Rscript bench/membership.R 1e5      # another size
#
# Each case alternates the two sides round by round in one process and reports
# the median of the per-round ratios, so that the machine's noise hits both
# (bench/timing.R).
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args)) as.integer(as.numeric(args[[1]])) else 1000000L
rounds <- 15L
# Quillfen from this checkout, in a temporary library.
source(file.path("tools", "install-deps.R"))
invisible(install_quillfen())
library(Quillfen)
source(file.path("bench", "timing.R"))
source(file.path("bench", "trees.R"))

# The two sides of a case, timed in alternating rounds (bench/timing.R): the
# median seconds of each, and the median of the per-round ratios with and
# without R's garbage collector, which a call returning 10^8 bytes sets off
# (a collection scans the whole tree).
interleaved <- function(a, b, rounds) {
  t <- time_rounds(a = substitute(a), b = substitute(b), rounds = rounds,
                   envir = parent.frame())
  outside <- t$times - t$gc_seconds
  c(a = t$seconds[["a"]], b = t$seconds[["b"]], ratio = t$ratio,
    ratio_without_gc = median(outside[, "a"] / outside[, "b"]))
}

labels_walk <- function(d) .Call("Quillfen_Rcpp_labels_dendrogram", d, PACKAGE = "Quillfen")

rows <- list()
for (shape in c("random", "balanced", "chain")) {
  hc <- shaped_hclust(shape, n)
  d <- as_dendrogram_fast(hc)
  h <- median(hc$height)
  cases <- list(
    `count_clusters(h)` = interleaved(count_clusters(d, h), labels_walk(d), rounds),
    `leaf_clusters(h)` = interleaved(leaf_clusters(d, h = h), labels_walk(d), rounds),
    `leaf_clusters(k = 10)` = interleaved(leaf_clusters(d, k = 10), labels_walk(d), rounds),
    `leaf_clusters(k = n/2)` = interleaved(leaf_clusters(d, k = n %/% 2L), labels_walk(d), rounds),
    `tree_segments()` = interleaved(tree_segments(d), labels_walk(d), rounds),
    `tree_segments(triangle)` = interleaved(tree_segments(d, "triangle"), labels_walk(d), rounds)
  )
  for (what in names(cases)) {
    x <- cases[[what]]
    rows[[length(rows) + 1L]] <- data.frame(shape = shape, call = what, seconds = x[["a"]],
                                            labels_walk = x[["b"]], ratio = x[["ratio"]],
                                            ratio_without_gc = x[["ratio_without_gc"]])
  }
  mem <- memory_use(quote(leaf_clusters(d, h = h)))
  cat(sprintf("%s: leaf_clusters(h) retains %s; peak native %s\n", shape,
              format_bytes(mem[["retained"]]), format_bytes(mem[["peak"]])))
  rm(d, hc)
  invisible(gc())
}
out <- do.call(rbind, rows)
out$seconds <- signif(out$seconds, 3)
out$labels_walk <- signif(out$labels_walk, 3)
out$ratio <- round(out$ratio, 2)
out$ratio_without_gc <- round(out$ratio_without_gc, 2)
cat(sprintf("\n%d leaves, median of %d interleaved rounds:\n", n, rounds))
print(out, row.names = FALSE)
cat("count_clusters(h) reads the same heights as leaf_clusters(h), for reference.\n")
cat("Besides its result, leaf_clusters() holds per leaf, in native memory: 8 bytes of\n",
    "label, 4 of observation number and 8 of row and renumbering indices; then for one\n",
    "height 4 bytes of cluster number, for k or several heights 16 of joins and 4 more.\n")
