# plot_tree() against stats' plot() of the same dendrogram, both drawn to a null
# device; plot_tree() alone on a 10^6-leaf chain; and at 10^6 leaves,
# tree_segments() with a cut against the same call without one.
#
#   Rscript bench/plot.R           # 10^4 random and chain, 10^5 random
#   Rscript bench/plot.R --full    # also the 10^5 chain, which plot() takes many minutes on
#   Rscript bench/plot.R --segments   # only the cut against no cut
#   Rscript bench/plot.R --chain      # only the 10^6 chain, default labels against none
#
# The two sides alternate round by round in one process; the figure is the
# median of the per-round ratios.
full <- "--full" %in% commandArgs(trailingOnly = TRUE)
segments_only <- "--segments" %in% commandArgs(trailingOnly = TRUE)
library(Quillfen)
source(file.path("bench", "trees.R"))
source(file.path("bench", "timing.R"))

# tree_segments(d, k = 10) and tree_segments(d, h = ) over tree_segments(d),
# in alternating rounds: the clusters come from the layout's own walk.
segments_with_cut <- function() {
  for (shape in c("random", "chain")) {
    d <- as_dendrogram_fast(shaped_hclust(shape, 1e6L))
    h <- cut_heights_for(d, 10)$lower
    t <- time_rounds(k = quote(tree_segments(d, k = 10)), h = quote(tree_segments(d, h = h)),
                     none = quote(tree_segments(d)), rounds = 9, before = quote(gc()))
    cat(sprintf(paste0("tree_segments(), 10^6-leaf %s: no cut %.3f s; k = 10 %.3f s ",
                       "(ratio %.2f); h %.3f s (ratio %.2f)\n"),
                shape, t$seconds[["none"]], t$seconds[["k"]], round_ratio(t, "k", "none"),
                t$seconds[["h"]], round_ratio(t, "h", "none")))
  }
}
chain_only <- "--chain" %in% commandArgs(trailingOnly = TRUE)
if (!chain_only) segments_with_cut()
if (segments_only) quit(save = "no")

# plot() takes tens of seconds at 10^5 leaves: few rounds, and no warm-up
# call of plot(). plot_tree() is timed several times within each round when
# one call is short, for a steadier figure.
compare <- function(d, rounds) {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  t <- time_rounds(plot_tree = quote(plot_tree(d, labels = TRUE)), plot = quote(plot(d)),
                   rounds = rounds, warm_up = "plot_tree")
  c(plot_tree = t$seconds[["plot_tree"]], plot = t$seconds[["plot"]],
    speedup = round_ratio(t, "plot", "plot_tree"))
}

cases <- if (chain_only) list() else list(c("random", 1e4, 5), c("chain", 1e4, 5),
                                          c("random", 1e5, 3))
if (full) cases <- c(cases, list(c("chain", 1e5, 1)))
rows <- list()
for (case in cases) {
  d <- as_dendrogram_fast(shaped_hclust(case[[1]], as.integer(case[[2]])))
  x <- compare(d, as.integer(case[[3]]))
  rows[[length(rows) + 1L]] <- data.frame(shape = case[[1]], leaves = as.integer(case[[2]]),
                                          rounds = as.integer(case[[3]]),
                                          plot_tree = signif(x[["plot_tree"]], 3),
                                          plot = signif(x[["plot"]], 3),
                                          speedup = round(x[["speedup"]], 1))
  print(rows[[length(rows)]], row.names = FALSE)
}

# The default labels on a 10^6-leaf chain (left out, since they could not be
# read) against labels = FALSE, in alternating rounds.
chain <- as_dendrogram_fast(shaped_hclust("chain", 1e6L))
grDevices::pdf(NULL)
chain_t <- time_rounds(default = quote(suppressMessages(plot_tree(chain))),
                       none = quote(plot_tree(chain, labels = FALSE)), rounds = 3)
grDevices::dev.off()
chain_seconds <- chain_t$seconds[["default"]]

cat("\nMedian seconds; speedup is the median of the per-round ratios plot / plot_tree:\n")
print(do.call(rbind, rows), row.names = FALSE)
cat(sprintf(paste0("plot_tree() of a 10^6-leaf chain: %.2f s with the default labels, ",
                   "%.2f s with labels = FALSE (ratio %.2f)\n"),
            chain_seconds, chain_t$seconds[["none"]], chain_t$ratio))
