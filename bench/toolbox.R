# The toolbox (reverse_tree(), reorder_tree(), prune_leaves(),
# cophenetic_dist(), as_hclust_fast(), cut_upper(), subtree_of()) against
# stats where stats answers, and against as_dendrogram_fast() building a
# tree of the same size. Each comparison is timed in alternating rounds in one
# process (bench/timing.R); the ratio is the median of per-round ratios.
#
#   Rscript bench/toolbox.R            # 10^6 leaves against the build, about 5 minutes
#   Rscript bench/toolbox.R --quick    # 10^4 leaves, 3 rounds: checks that it runs
#
# The stats sides are quadratic or recursive, so they run at the sizes of the
# issue's targets (10^4 leaves; 10^5 for as.hclust()), few rounds.
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
big <- if (quick) 1e4 else 1e6
rounds <- if (quick) 3 else 7
source(file.path("bench", "timing.R"))
source(file.path("bench", "trees.R"))

# Quillfen from a copy of this checkout, in a temporary library.
source(file.path("tools", "install-deps.R"))
lib <- install_quillfen()
library(Quillfen, lib.loc = lib)

rows <- list()
report <- function(what, t, a, b) {
  row <- data.frame(what = what, a = a, b = b,
                    a_seconds = t$seconds[[a]], b_seconds = t$seconds[[b]],
                    ratio = round_ratio(t, a, b))
  rows[[length(rows) + 1L]] <<- row
  cat(sprintf("%-44s %-12s %9.4f s  %-12s %9.4f s  ratio %.3g\n", what, a, row$a_seconds,
              b, row$b_seconds, row$ratio))
}

# Against the build of a tree of the same size, at `big` leaves.
for (shape in c("random", "chain")) {
  hc <- shaped_hclust(shape, big)
  d <- as_dendrogram_fast(hc)
  w <- runif(big)
  half <- hc$labels[seq(1, big, 2)]
  t <- time_rounds(build = quote(as_dendrogram_fast(hc)), reverse = quote(reverse_tree(d)),
                   reorder = quote(reorder_tree(d, w)), prune = quote(prune_leaves(d, half)),
                   rounds = rounds, before = quote(gc()))
  for (side in c("reverse", "reorder", "prune")) {
    report(sprintf("%s, %g %s leaves", side, big, shape), t, side, "build")
  }
  t <- time_rounds(build = quote(as_dendrogram_fast(hc)), hclust = quote(as_hclust_fast(d)),
                   upper = quote(cut_upper(d, 0.5)),
                   subtree = quote(subtree_of(d, hc$labels[c(5, 6)])),
                   rounds = rounds, before = quote(gc()))
  for (side in c("hclust", "upper", "subtree")) {
    report(sprintf("%s, %g %s leaves", side, big, shape), t, side, "build")
  }
  rm(d, hc)
  gc()
}

# Against stats.
small <- if (quick) 1e3 else 1e4
few <- if (quick) 2 else 3
hc <- shaped_hclust("random", small)
d <- as_dendrogram_fast(hc)
w <- runif(small)
m <- small * (small - 1) / 2
t <- time_rounds(quillfen = quote(cophenetic_dist(d)), fill = quote(numeric(m)),
                 rounds = rounds, before = quote(gc()))
report(sprintf("cophenetic_dist, %g random leaves", small), t, "quillfen", "fill")
t <- time_rounds(quillfen = quote(cophenetic_dist(d)), stats = quote(cophenetic(d)),
                 rounds = 1, before = quote(gc()))
report(sprintf("cophenetic_dist, %g random leaves", small), t, "stats", "quillfen")
t <- time_rounds(quillfen = quote(cut_upper(d, 0.5)), stats = quote(cut(d, h = 0.5)$upper),
                 rounds = few)
report(sprintf("cut_upper, %g random leaves", small), t, "stats", "quillfen")
t <- time_rounds(quillfen = quote(reorder_tree(d, w)), stats = quote(reorder(d, w)),
                 rounds = few)
report(sprintf("reorder_tree, %g random leaves", small), t, "stats", "quillfen")
rev_n <- small / 5
hr <- shaped_hclust("random", rev_n)
dr <- as_dendrogram_fast(hr)
t <- time_rounds(quillfen = quote(reverse_tree(dr)), stats = quote(rev(dr)), rounds = few)
report(sprintf("reverse_tree, %g random leaves", rev_n), t, "stats", "quillfen")
hclust_n <- small * 10
hh <- shaped_hclust("random", hclust_n)
dh <- as_dendrogram_fast(hh)
t <- time_rounds(quillfen = quote(as_hclust_fast(dh)), stats = quote(as.hclust(dh)),
                 rounds = few, before = quote(gc()))
report(sprintf("as_hclust_fast, %g random leaves", hclust_n), t, "stats", "quillfen")

results <- do.call(rbind, rows)
cat("\nRatios are a's time over b's, the median of per-round ratios.\n")
invisible(results)
