# leaf_clusters() and tree_segments() at 10^6 leaves, against one labels walk.
#
#   Rscript bench/membership.R          # 10^6 leaves, random, balanced and chain
#   Rscript bench/membership.R 1e5      # another size
#
# Each case alternates the two sides round by round in one process and reports
# the median of the per-round ratios, so that the machine's noise hits both.
args <- commandArgs(trailingOnly = TRUE)
n <- if (length(args)) as.integer(as.numeric(args[[1]])) else 1000000L
rounds <- 15L
library(Quillfen)
source(file.path("bench", "trees.R"))

# Seconds for each side in each round, and the median of the ratios a / b.
interleaved <- function(a, b, rounds) {
  a <- substitute(a)
  b <- substitute(b)
  env <- parent.frame()
  # Also the time R's garbage collector took within each call: a call that
  # returns 10^8 bytes makes R collect, and a collection scans the whole tree.
  time_one <- function(e) {
    gc_before <- gc.time()[[1]]
    start <- Sys.time()
    eval(e, env)
    c(as.numeric(Sys.time() - start, units = "secs"), gc.time()[[1]] - gc_before)
  }
  time_one(a)
  time_one(b)
  t <- matrix(NA_real_, rounds, 4)
  for (r in seq_len(rounds)) {
    if (r %% 2L) {
      t[r, 1:2] <- time_one(a)
      t[r, 3:4] <- time_one(b)
    } else {
      t[r, 3:4] <- time_one(b)
      t[r, 1:2] <- time_one(a)
    }
  }
  c(a = median(t[, 1]), b = median(t[, 3]), ratio = median(t[, 1] / t[, 3]),
    ratio_without_gc = median((t[, 1] - t[, 2]) / (t[, 3] - t[, 4])))
}

# The peak resident memory while evaluating `code`, above the resident size
# before, in MB, from /proc/self/status (Linux only). Memory that the process
# freed but still holds is reused without raising the peak, so this is a lower
# bound; the call's own buffers are counted in the comment below the table.
peak_mb <- function(code) {
  status <- function(field) {
    line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
    as.numeric(gsub("[^0-9]", "", line)) / 1024
  }
  invisible(gc())
  writeLines("5", "/proc/self/clear_refs")
  before <- status("VmRSS")
  force(code)
  status("VmHWM") - before
}

# What a call retains on R's heap, in MB, with the result held; beside it the
# size of the result's own vectors (its strings are the tree's).
retained_mb <- function(make) {
  base <- sum(gc(full = TRUE)[, 2])
  result <- make()
  held <- sum(gc(full = TRUE)[, 2])
  own <- 4 * length(result) + 8 * length(names(result))
  c(retained = held - base, result = own / 2^20)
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
  mem <- retained_mb(function() leaf_clusters(d, h = h))
  peak <- peak_mb(leaf_clusters(d, h = h))
  cat(sprintf("%s: leaf_clusters(h) retains %.1f MB (its result %.1f MB); peak native %.1f MB\n",
              shape, mem[["retained"]], mem[["result"]], peak))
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
