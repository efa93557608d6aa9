# This checkout against an earlier revision of it: every query of the table of
# bench/run.R, the cluster membership, the cut heights and the drawn tree's
# segments, on the same trees, both builds side by side in alternating rounds
# in one process (bench/timing.R), with the peak memory of each on the chain.
#
#   Rscript bench/builds.R                # against c4cfc35, about 10 minutes
#   Rscript bench/builds.R --base REV     # against git revision REV
#   Rscript bench/builds.R --quick        # small trees, 3 rounds: checks the script
#   Rscript bench/builds.R --only segments   # one query of the table, printed only
#
# Prints the figures and, unless --quick, writes bench/builds-results.md.
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
base_rev <- if ("--base" %in% args) args[[match("--base", args) + 1L]] else "c4cfc35"
only <- if ("--only" %in% args) args[[match("--only", args) + 1L]] else NULL
rounds <- if (quick) 3 else 9
n <- if (quick) 1e4 else 1e6
source(file.path("bench", "timing.R"))
source(file.path("bench", "trees.R"))
if (!requireNamespace("Rcpp", quietly = TRUE)) {
  stop("bench/builds.R needs Rcpp: run Rscript tools/install-deps.R first.", call. = FALSE)
}

work <- file.path(tempdir(), "builds-bench")
source(file.path("bench", "variants.R"))
now <- install_variant("QuillfenNow")
then <- install_variant("QuillfenThen", from = base_rev)

# bench/floor.c makes the random merges and the merge-order trees.
floor_so <- file.path(work, paste0("floor", .Platform$dynlib.ext))
file.copy(file.path("bench", "floor.c"), file.path(work, "floor.c"), overwrite = TRUE)
if (system2(file.path(R.home("bin"), "R"),
            c("CMD", "SHLIB", "-o", shQuote(floor_so), shQuote(file.path(work, "floor.c"))),
            stdout = FALSE) != 0) {
  stop("building bench/floor.c failed", call. = FALSE)
}
floor_dll <- dyn.load(floor_so)
bare <- function(name, ...) .Call(getNativeSymbolInfo(name, floor_dll), ...)

shaped_hclust <- function(shape, n) {
  merge <- if (shape == "chain") chain_merge(n) else bare("random_merge", as.integer(n))
  structure(list(merge = merge, height = sort(runif(n - 1L)), order = seq_len(n),
                 labels = paste0("x", seq_len(n)), method = shape), class = "hclust")
}

# Each query as a build `ns` asks it, on a tree `d`; `h` is a cut height,
# `many` 1,000 heights.
queries <- list(
  "leaf count" = function(ns, d, h, many) ns$count_leaves(d),
  "labels" = function(ns, d, h, many) ns$leaf_labels(d),
  "heights" = function(ns, d, h, many) ns$node_heights(d),
  "cluster count" = function(ns, d, h, many) ns$count_clusters(d, -1),
  "1000 heights" = function(ns, d, h, many) ns$count_clusters(d, many),
  "cut, marked" = function(ns, d, h, many) ns$cut_lower(d, h = h),
  "leaf clusters" = function(ns, d, h, many) ns$leaf_clusters(d, h = h),
  "cut heights for k" = function(ns, d, h, many) ns$cut_heights_for(d, c(2L, 10L, 100L)),
  "segments" = function(ns, d, h, many) ns$tree_segments(d)
)

if (!is.null(only)) queries <- queries[only]
# The segments allocate data frames of 2 x 10^6 rows: a full collection
# before each call keeps one side's garbage out of the other's time. Without
# it, one 10^6 chain gave 1.58 s a call against 0.31 s, for either build.
collect_first <- c("segments")

set.seed(42)
rows <- list()
for (shape in c("random", "chain")) {
  hc <- shaped_hclust(shape, n)
  trees <- list(pre_order = now$as_dendrogram_fast(hc),
                merge_order = bare("floor_merge_order_tree", hc$merge, hc$height, hc$labels))
  h <- unname(quantile(hc$height, 0.9))
  many <- sort(runif(1000, 0, max(hc$height)))
  for (layout in names(trees)) {
    d <- trees[[layout]]
    for (q in names(queries)) {
      ask <- queries[[q]]
      t <- time_rounds(now = quote(ask(now, d, h, many)), then = quote(ask(then, d, h, many)),
                       rounds = rounds, before = if (q %in% collect_first) quote(gc()))
      peak <- c(now = NA, then = NA)
      if (shape == "chain" && layout == "pre_order") {
        release <- function() bare("floor_release_free_memory")
        peak <- c(now = memory_use(quote(ask(now, d, h, many)), release = release)[["peak"]],
                  then = memory_use(quote(ask(then, d, h, many)), release = release)[["peak"]])
      }
      rows[[length(rows) + 1L]] <- data.frame(
        tree = paste(shape, layout), query = q, now = t$seconds[["now"]],
        then = t$seconds[["then"]], ratio = round_ratio(t, "now", "then"),
        peak_now = peak[["now"]], peak_then = peak[["then"]]
      )
      cat(sprintf("%-20s %-18s now %9s then %9s x%.2f\n", paste(shape, layout), q,
                  format_seconds(t$seconds[["now"]]), format_seconds(t$seconds[["then"]]),
                  round_ratio(t, "now", "then")))
    }
  }
  rm(trees, d)
  invisible(gc())
}

# An hclust answered from its merge matrix, at a tenth of the size.
for (shape in if (is.null(only)) c("random", "chain")) {
  hc <- shaped_hclust(shape, n / 10)
  h <- unname(quantile(hc$height, 0.5))
  many <- sort(runif(1000, 0, max(hc$height)))
  for (q in c("leaf count", "labels", "heights", "cluster count", "1000 heights")) {
    ask <- queries[[q]]
    t <- time_rounds(now = quote(ask(now, hc, h, many)), then = quote(ask(then, hc, h, many)),
                     rounds = rounds)
    rows[[length(rows) + 1L]] <- data.frame(
      tree = paste("hclust", shape), query = q, now = t$seconds[["now"]],
      then = t$seconds[["then"]], ratio = round_ratio(t, "now", "then"),
      peak_now = NA, peak_then = NA
    )
    cat(sprintf("%-20s %-18s now %9s then %9s x%.2f\n", paste("hclust", shape), q,
                format_seconds(t$seconds[["now"]]), format_seconds(t$seconds[["then"]]),
                round_ratio(t, "now", "then")))
  }
}
results <- do.call(rbind, rows)

peak_text <- function(x) ifelse(is.na(x), "", format_bytes(x))
table <- c(
  "| tree | query | now | then | now / then | peak now | peak then |",
  "|---|---|---:|---:|---:|---:|---:|",
  sprintf("| %s | %s | %s | %s | %.2f | %s | %s |", results$tree, results$query,
          format_seconds(results$now), format_seconds(results$then), results$ratio,
          peak_text(results$peak_now), peak_text(results$peak_then))
)
if (!quick && is.null(only)) {
  writeLines(c(
    "# This build against an earlier one",
    "",
    sprintf("`Rscript bench/builds.R --base %s` on %s, %s leaves, %s rounds, R %s.",
            base_rev, format(Sys.Date()), format(n, big.mark = ","), rounds, getRversion()),
    "Ratios are medians of per-round ratios; times are medians per call; peaks are",
    "the peak native memory of one call on the chain (pre-order).",
    "",
    table
  ), file.path("bench", "builds-results.md"))
}
writeLines(table)
