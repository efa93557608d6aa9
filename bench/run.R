# Quillfen against the bare C walks of bench/floor.c, against its own
# alternatives and against base R, every comparison timed side by side in
# alternating rounds in one process (bench/timing.R); and how many memory
# misses the machine overlaps (bench/parallelism.c), the ceiling under the
# walkers' gain.
#
#   Rscript bench/run.R          # about 8 minutes
#   Rscript bench/run.R --full   # adds 10^4 and 10^5 leaves of three shapes
#                                # against the floor and base R (long)
#   Rscript bench/run.R --quick  # 100 times smaller trees, 3 rounds: checks
#                                # that the script runs, measures nothing
#
# Installs this checkout into a temporary library, so the figures are those of
# the code beside this script, prints them and writes bench/results.md.
args <- commandArgs(trailingOnly = TRUE)
full <- "--full" %in% args
quick <- "--quick" %in% args
rounds <- if (quick) 3 else 15
big <- if (quick) 1e4 else 1e6    # the layout comparisons
middle <- big / 10                # the hclust answers
source(file.path("bench", "timing.R"))
source(file.path("bench", "trees.R"))

need <- c("Rcpp")
missing <- need[!vapply(need, requireNamespace, logical(1), quietly = TRUE)]
if (length(missing) > 0) {
  repos <- getOption("repos")
  if (length(repos) == 0 || all(repos %in% c("", "@CRAN@"))) {
    stop("bench/run.R needs the package(s) ", paste(missing, collapse = ", "),
         " and R has no package repository set. Set one, e.g. with\n",
         "  options(repos = c(CRAN = \"<a CRAN mirror>\"))\n",
         "in ~/.Rprofile, or install them yourself, then run again.", call. = FALSE)
  }
  install.packages(missing)
}

# Quillfen from a copy of this checkout, in a temporary library.
source(file.path("tools", "install-deps.R"))
lib <- install_quillfen()
library(Quillfen, lib.loc = lib)
quillfen <- asNamespace("Quillfen")

# Builds bench/<name>.c in the session's temporary folder, with the C
# preprocessor flags `flags`, and loads it.
load_bench_c <- function(name, flags = "") {
  so <- file.path(tempdir(), paste0(name, .Platform$dynlib.ext))
  c_file <- file.path(tempdir(), paste0(name, ".c"))
  file.copy(file.path("bench", paste0(name, ".c")), c_file, overwrite = TRUE)
  old <- Sys.getenv("PKG_CPPFLAGS")
  Sys.setenv(PKG_CPPFLAGS = flags)
  on.exit(Sys.setenv(PKG_CPPFLAGS = old))
  if (system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", so, c_file),
              stdout = FALSE) != 0) stop("building bench/", name, ".c failed", call. = FALSE)
  dyn.load(so)
}
# The floor reads attributes through R's API, as the package does;
# bench/api.R sets it beside the floor that read the attribute list itself.
floor_dll <- load_bench_c("floor", "-DFLOOR_API")
bare <- function(name, ...) .Call(getNativeSymbolInfo(name, floor_dll), ...)
release_free_memory <- function() bare("floor_release_free_memory")

# hclust objects of three shapes, with character labels and sorted heights;
# in place of bench/trees.R's, random merges come from bench/floor.c, which
# makes them faster at 10^6 leaves.
shaped_hclust <- function(shape, n) {
  if (shape == "chain") {
    merge <- chain_merge(n)
  } else if (shape == "balanced") {
    merge <- balanced_merge(n)
  } else {
    merge <- bare("random_merge", as.integer(n))
  }
  structure(list(merge = merge, height = sort(runif(n - 1L)), order = seq_len(n),
                 labels = paste0("x", seq_len(n)), method = shape), class = "hclust")
}

# The same tree allocated in merge order, as stats::as.dendrogram() does.
merge_order_tree <- function(hc) bare("floor_merge_order_tree", hc$merge, hc$height, hc$labels)

# Each query as Quillfen asks it and as the floor does, on a tree `d`; `h` is
# a cut height, `many` 1,000 heights.
queries <- list(
  "leaf count" = list(function(d, h, many) count_leaves(d),
                      function(d, h, many) bare("floor_count_leaves", d)),
  "labels" = list(function(d, h, many) leaf_labels(d),
                  function(d, h, many) bare("floor_labels", d)),
  "heights" = list(function(d, h, many) node_heights(d),
                   function(d, h, many) bare("floor_heights", d)),
  "cluster count" = list(function(d, h, many) count_clusters(d, -1),
                         function(d, h, many) bare("floor_k_per_height", d, -1)),
  "1000 heights" = list(function(d, h, many) count_clusters(d, many),
                        function(d, h, many) bare("floor_k_per_heights", d, many)),
  "cut, marked" = list(function(d, h, many) cut_lower(d, h = h),
                       function(d, h, many) bare("floor_cut_lower", d, h))
)

# Every query on the pre-order tree of as_dendrogram_fast() and on the same
# tree in merge order, Quillfen and the floor, four sides a round.
compare_layouts <- function(shape, n) {
  hc <- shaped_hclust(shape, n)
  # Building is mostly R's garbage collector, whose full collections land in
  # one round or another: the time outside it is reported too.
  build <- time_rounds(preorder = quote(as_dendrogram_fast(hc)),
                       merge_order = quote(merge_order_tree(hc)), rounds = 9,
                       before = quote(gc()))
  outside <- build$times - build$gc_seconds
  build$outside_gc <- apply(outside, 2, stats::median)
  build$outside_ratio <- stats::median(outside[, 1] / outside[, 2])
  cat(sprintf(paste("%s, %s leaves: building in pre-order %s, in merge order %s: x%.2f;",
                    "outside the GC %s and %s: x%.2f\n"),
              shape, format(n, big.mark = ","), format_seconds(build$seconds[[1]]),
              format_seconds(build$seconds[[2]]), build$ratio,
              format_seconds(build$outside_gc[[1]]), format_seconds(build$outside_gc[[2]]),
              build$outside_ratio))
  pre <- as_dendrogram_fast(hc)
  merged <- merge_order_tree(hc)
  # identical() recurses on the C stack, which a deep chain overflows.
  if (shape != "chain") stopifnot(identical(pre, merged))
  stopifnot(identical(leaf_labels(pre), leaf_labels(merged)),
            identical(node_heights(pre), node_heights(merged)))
  h <- quantile(hc$height, 0.9)
  many <- sort(runif(1000, 0, max(hc$height)))
  rows <- list()
  for (q in names(queries)) {
    ask <- queries[[q]][[1]]
    floor_walk <- queries[[q]][[2]]
    t <- time_rounds(quillfen_pre = quote(ask(pre, h, many)),
                     floor_pre = quote(floor_walk(pre, h, many)),
                     quillfen_merge = quote(ask(merged, h, many)),
                     floor_merge = quote(floor_walk(merged, h, many)), rounds = rounds)
    mem <- memory_use(quote(ask(merged, h, many)), release = release_free_memory)
    row <- data.frame(
      shape = shape, leaves = n, query = q,
      quillfen_merge = t$seconds[["quillfen_merge"]], floor_merge = t$seconds[["floor_merge"]],
      ratio_merge = round_ratio(t, "quillfen_merge", "floor_merge"),
      quillfen_pre = t$seconds[["quillfen_pre"]], floor_pre = t$seconds[["floor_pre"]],
      ratio_pre = round_ratio(t, "quillfen_pre", "floor_pre"),
      pre_over_merge = round_ratio(t, "quillfen_pre", "quillfen_merge"),
      floor_pre_over_merge = round_ratio(t, "floor_pre", "floor_merge"),
      retained = mem[["retained"]], peak = mem[["peak"]]
    )
    cat(sprintf(paste("%-6s %-13s merge order %9s floor %9s x%.2f | pre-order %9s",
                      "floor %9s x%.2f | pre/merge x%.2f | retained %s, peak %s\n"),
                shape, q, format_seconds(row$quillfen_merge), format_seconds(row$floor_merge),
                row$ratio_merge, format_seconds(row$quillfen_pre), format_seconds(row$floor_pre),
                row$ratio_pre, row$pre_over_merge, format_bytes(row$retained),
                format_bytes(row$peak)))
    rows[[q]] <- row
  }
  list(table = do.call(rbind, rows), build = build)
}

invisible(memory_use(quote(NULL)))  # the first call also measures R's own start-up costs
set.seed(42)
random <- compare_layouts("random", big)
invisible(gc())
chain <- compare_layouts("chain", big)
invisible(gc())

# Against Quillfen's marked cut on the merge-order tree, the yardstick of the
# pre-order cut: the marking alone (a copy of each sub-tree below the cut, of
# class "dendrogram", from the sub-trees found beforehand and untimed), and
# the pre-order cut without marking.
local({
  hc <- shaped_hclust("random", big)
  pre <- as_dendrogram_fast(hc)
  merged <- merge_order_tree(hc)
  h <- quantile(hc$height, 0.9)
  found <- cut_lower(pre, h = h, set_class = FALSE)
  stopifnot(identical(bare("floor_mark_subtrees", found), cut_lower(merged, h = h)))
  t <- time_rounds(marking = quote(bare("floor_mark_subtrees", found)),
                   unmarked = quote(cut_lower(pre, h = h, set_class = FALSE)),
                   merge_order = quote(cut_lower(merged, h = h)), rounds = rounds)
  marking <<- list(subtrees = length(found), seconds = t$seconds,
                   marking = round_ratio(t, "marking", "merge_order"),
                   unmarked = round_ratio(t, "unmarked", "merge_order"))
  cat(sprintf(paste("cut's marking alone (%s sub-trees) x%.2f of the merge-order cut;",
                    "the pre-order cut unmarked x%.2f\n"),
              format(length(found), big.mark = ","), marking$marking, marking$unmarked))
})
invisible(gc())

# The floor's count looking at R's interrupt flag as often as Quillfen's walks
# do, against the unchecked floor.
local({
  d <- as_dendrogram_fast(shaped_hclust("random", big))
  t <- time_rounds(checked = quote(bare("floor_count_leaves_checked", d)),
                   unchecked = quote(bare("floor_count_leaves", d)), rounds = rounds)
  check_ratio <<- t$ratio
  cat(sprintf("interrupt checks every 16384 nodes: x%.3f of the unchecked floor\n", t$ratio))
})
invisible(gc())

# How many memory misses the machine overlaps, with loads alone and with
# prefetches alone: the ceiling under the walkers' gain on the merge-order tree.
chain_counts <- c(1L, 4L, 16L)
parallelism <- .Call(getNativeSymbolInfo("memory_parallelism", load_bench_c("parallelism")),
                     chain_counts)
for (i in seq_along(chain_counts)) {
  cat(sprintf("%2d pointer chases: %.0f ns per hop with loads, %.0f with prefetches only\n",
              chain_counts[i], parallelism[i, "loads"], parallelism[i, "prefetches"]))
}

# An hclust answered from its merge matrix against converting it first, as a
# user asks (the checks of the hclust included). With a full collection before
# each side, the garbage of the conversion is collected untimed; without, each
# side pays the collections that its own allocations bring on.
direct_queries <- list(
  "leaf count" = list(quote(count_leaves(hc)), quote(count_leaves(as_dendrogram_fast(hc)))),
  "labels" = list(quote(leaf_labels(hc)), quote(leaf_labels(as_dendrogram_fast(hc)))),
  "heights" = list(quote(node_heights(hc)), quote(node_heights(as_dendrogram_fast(hc)))),
  "cluster count" = list(quote(count_clusters(hc, h)),
                         quote(count_clusters(as_dendrogram_fast(hc), h))),
  "1000 heights" = list(quote(count_clusters(hc, many)),
                        quote(count_clusters(as_dendrogram_fast(hc), many))),
  # Not an answer but a bound: R copying the labels in their own order, which
  # allocates the result and stores every string as the label query must.
  "labels, R's in-order copy" = list(quote(hc$labels[seq_len(middle)]),
                                     quote(leaf_labels(as_dendrogram_fast(hc)))),
  # The same answer as the label query, from the leaf order found beforehand:
  # what storing the strings in tree order costs R itself.
  "labels, R's copy in tree order" = list(quote(hc$labels[tree_order]),
                                          quote(leaf_labels(as_dendrogram_fast(hc))))
)
direct <- list()
for (shape in c("random", "chain")) {
  hc <- shaped_hclust(shape, middle)
  h <- unname(quantile(hc$height, 0.5))
  many <- sort(runif(1000, 0, max(hc$height)))
  # The labels are distinct, so they give the tree's leaf order (which
  # order.dendrogram() would find by recursing, too deep on the chain).
  tree_order <- match(leaf_labels(hc), hc$labels)
  for (q in names(direct_queries)) {
    e <- direct_queries[[q]]
    if (q != "labels, R's in-order copy") stopifnot(identical(eval(e[[1]]), eval(e[[2]])))
    t <- time_rounds(direct = e[[1]], converting = e[[2]], rounds = rounds,
                     before = quote(gc()))
    t_own <- time_rounds(direct = e[[1]], converting = e[[2]], rounds = rounds)
    direct[[length(direct) + 1]] <- data.frame(
      shape = shape, leaves = middle, query = q, direct = t$seconds[["direct"]],
      converting = t$seconds[["converting"]],
      speedup = round_ratio(t, "converting", "direct"),
      direct_own = t_own$seconds[["direct"]], converting_own = t_own$seconds[["converting"]],
      speedup_own = round_ratio(t_own, "converting", "direct")
    )
    cat(sprintf(paste("hclust %-6s %-30s direct %9s, converting first %9s: x%.0f faster;",
                      "without collections between: %9s, %9s, x%.0f\n"), shape, q,
                format_seconds(t$seconds[["direct"]]), format_seconds(t$seconds[["converting"]]),
                round_ratio(t, "converting", "direct"), format_seconds(t_own$seconds[["direct"]]),
                format_seconds(t_own$seconds[["converting"]]),
                round_ratio(t_own, "converting", "direct")))
  }
}
direct <- do.call(rbind, direct)

# hclust to dendrogram against stats, which is quadratic in the depth.
conv <- list()
for (shape in c("random", "chain")) {
  for (n in c(1e3, 1e4, if (full) 1e5)) {
    if ((shape == "chain" && n > 1e3 && !full) || (quick && n > 1e3)) next
    hc <- shaped_hclust(shape, n)
    t <- time_rounds(quillfen = quote(as_dendrogram_fast(hc)),
                     stats = quote(stats::as.dendrogram(hc)), rounds = 3, min_time = 0)
    conv[[length(conv) + 1]] <- data.frame(shape = shape, leaves = n,
                                           quillfen = t$seconds[["quillfen"]],
                                           stats = t$seconds[["stats"]],
                                           speedup = round_ratio(t, "stats", "quillfen"))
    cat(sprintf("as_dendrogram_fast %-6s %6.0f: %s, stats %s, x%.0f\n", shape, n,
                format_seconds(t$seconds[["quillfen"]]), format_seconds(t$seconds[["stats"]]),
                round_ratio(t, "stats", "quillfen")))
  }
}
conv <- do.call(rbind, conv)

# --full: smaller trees of three shapes against the floor and base R.
base_heights <- function(d) {
  out <- numeric(2L * attr(d, "members"))
  i <- 0L
  dendrapply(d, function(n) {
    out[i <<- i + 1L] <<- attr(n, "height")
    n
  })
  out[seq_len(i)]
}
base_queries <- list(
  "leaf count" = quote(length(order.dendrogram(d))), "labels" = quote(labels(d)),
  "heights" = quote(base_heights(d)), "cluster count" = quote(max(cutree(hc, h = h))),
  "cut, marked" = quote(cut(d, h = h)$lower)
)
shapes <- list()
if (full) {
  for (shape in c("random", "balanced", "chain")) {
    for (n in c(1e4, 1e5)) {
      hc <- shaped_hclust(shape, n)
      d <- as_dendrogram_fast(hc)
      h <- quantile(hc$height, 0.9)
      for (q in names(base_queries)) {
        ask <- queries[[q]][[1]]
        floor_walk <- queries[[q]][[2]]
        t <- time_rounds(quillfen = quote(ask(d, h, many)), floor = quote(floor_walk(d, h, many)),
                         rounds = rounds)
        base <- time_once(base_queries[[q]])
        shapes[[length(shapes) + 1]] <- data.frame(
          shape = shape, leaves = n, query = q, quillfen = t$seconds[["quillfen"]],
          floor = t$seconds[["floor"]], ratio = t$ratio, base_r = base,
          base_ratio = base / t$seconds[["quillfen"]]
        )
        cat(sprintf("%-8s %6.0f %-13s %9s floor %9s x%.2f base R %s\n", shape, n, q,
                    format_seconds(t$seconds[["quillfen"]]), format_seconds(t$seconds[["floor"]]),
                    t$ratio, format_seconds(base)))
      }
    }
  }
  shapes <- do.call(rbind, shapes)
}

# bench/results.md
big_txt <- sprintf("10^%d", round(log10(big)))
middle_txt <- sprintf("10^%d", round(log10(middle)))
fmt_n <- function(x) format(x, big.mark = ",", scientific = FALSE, trim = TRUE)
layout_table <- function(tab) {
  c("| query | merge order | floor | ratio | pre-order | floor | ratio | pre / merge | floor pre / merge | retained | peak |",
    "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    sprintf("| %s | %s | %s | %.2f | %s | %s | %.2f | %.2f | %.2f | %s | %s |", tab$query,
            format_seconds(tab$quillfen_merge), format_seconds(tab$floor_merge), tab$ratio_merge,
            format_seconds(tab$quillfen_pre), format_seconds(tab$floor_pre), tab$ratio_pre,
            tab$pre_over_merge, tab$floor_pre_over_merge, format_bytes(tab$retained),
            format_bytes(tab$peak)))
}
build_line <- function(x, what) {
  sprintf(paste("Building the %s (9 rounds, a full collection untimed before each side):",
                "`as_dendrogram_fast()` (pre-order) %s, merge order %s, ratio %.2f; outside",
                "R's garbage collector, whose full collections fall in some rounds and not",
                "others, %s and %s, ratio %.2f."),
          what, format_seconds(x$build$seconds[[1]]), format_seconds(x$build$seconds[[2]]),
          x$build$ratio, format_seconds(x$build$outside_gc[[1]]),
          format_seconds(x$build$outside_gc[[2]]), x$build$outside_ratio)
}
info <- Sys.info()
cpu <- tryCatch(sub(".*: ", "", grep("model name", readLines("/proc/cpuinfo"), value = TRUE)[1]),
                error = function(e) "unknown")
md <- c(
  "# Benchmark results", "",
  sprintf("Made by `Rscript bench/run.R%s` on %s.", if (full) " --full" else "", format(Sys.Date())),
  sprintf("Machine: %s, %d cores, %s %s; %s; Rcpp %s; Quillfen %s.", cpu,
          parallel::detectCores(), info[["sysname"]], info[["release"]], R.version.string,
          packageVersion("Rcpp"), packageVersion("Quillfen")),
  "",
  sprintf(paste("Every comparison runs its sides in turn, %d rounds in one process, the order",
                "rotating from round to round; a *ratio* is the median of the per-round ratios",
                "and a time the median per side (`bench/timing.R`)."), rounds),
  "*floor* is the bare C walk of `bench/floor.c` over the same tree. *merge order* is",
  "the tree allocated as `stats::as.dendrogram()` allocates it (`floor_merge_order_tree()`),",
  "*pre-order* the same tree, `identical()` to it, as `as_dendrogram_fast()` now builds it.",
  "*pre / merge* is Quillfen's time on the pre-order tree over its time on the merge-order",
  "tree. *retained* is the R heap that the result holds (full collections before and after,",
  "the result held), *peak* how far resident memory rose during the call (VmHWM after",
  "resetting it through /proc/self/clear_refs), both for the call on the merge-order tree.",
  "The cluster count cuts at -1 (a full walk); *1000 heights* is `count_clusters()` with",
  "1,000 heights against the bare walk that answers the same heights (two binary searches",
  "a node); the cut is at the 0.9 quantile of the heights.",
  "",
  sprintf("## %s random leaves", big_txt), "",
  build_line(random, paste0(big_txt, "-leaf random tree")), "",
  layout_table(random$table), "",
  sprintf("## A chain of %s leaves", big_txt), "",
  build_line(chain, paste0(big_txt, "-leaf chain")), "",
  layout_table(chain$table), "",
  "## An hclust answered from its merge matrix", "",
  paste("`count_leaves(hc)` and the rest, as a user calls them on an hclust, against the same"),
  paste("query on `as_dendrogram_fast(hc)`,", middle_txt, "leaves; *speed-up* is the median of the"),
  "per-round ratios. *collected* has a full garbage collection (untimed) before each side's",
  "turn, so that the conversion's garbage is collected outside its time; *own* has none, and",
  "each side pays the collections its own allocations bring on. The cluster count cuts at",
  "the median height. *labels, R's in-order copy* is not an answer but a bound: R's own",
  "`hc$labels[seq_len(n)]`, which allocates a vector as long and stores every string, in",
  "the labels' own order, as the label query must, against the same conversion.",
  "*labels, R's copy in tree order* is R's own `hc$labels[order]` for the tree's leaf",
  "order found beforehand: the label query's answer without finding that order.", "",
  "| shape | query | direct | converting first | speed-up, collected | direct | converting first | speed-up, own |",
  "|---|---|---:|---:|---:|---:|---:|---:|",
  sprintf("| %s | %s | %s | %s | x%.0f | %s | %s | x%.0f |", direct$shape, direct$query,
          format_seconds(direct$direct), format_seconds(direct$converting), direct$speedup,
          format_seconds(direct$direct_own), format_seconds(direct$converting_own),
          direct$speedup_own),
  "",
  "## The cut's marking, a bound", "",
  sprintf(paste("On the %s-leaf random tree, cut at the 0.9 quantile of its heights into %s",
                "sub-trees: copying each sub-tree and setting its class, as the marked cut",
                "must, from the sub-trees found beforehand (`floor_mark_subtrees()`, no walk),",
                "takes %s, %.2f of Quillfen's marked cut on the merge-order tree (%s); the",
                "pre-order cut with `set_class = FALSE` takes %s, %.2f of it."),
          big_txt, fmt_n(marking$subtrees), format_seconds(marking$seconds[["marking"]]),
          marking$marking, format_seconds(marking$seconds[["merge_order"]]),
          format_seconds(marking$seconds[["unmarked"]]), marking$unmarked),
  "",
  "## Interrupt checks", "",
  sprintf(paste("The floor's leaf count, looking at R's interrupt flag every 16,384 nodes as",
                "Quillfen's walks do, takes %.3f times the unchecked floor (pre-order tree of",
                "%s random leaves)."), check_ratio, big_txt),
  "",
  "## How many memory misses this machine overlaps", "",
  paste("Pointer chases through 1 GiB of cache lines linked in random order, run side by side",
        "(`bench/parallelism.c`): nanoseconds per hop when the processor overlaps the chases'",
        "loads by running ahead on its own, and when it is kept from running ahead, so that",
        "only each hop's prefetch of the chase's next line can overlap."), "",
  "| chases | loads | prefetches only |",
  "|---:|---:|---:|",
  sprintf("| %d | %.0f ns | %.0f ns |", chain_counts, parallelism[, "loads"],
          parallelism[, "prefetches"]),
  "",
  "## hclust to dendrogram against stats", "",
  "| shape | leaves | as_dendrogram_fast() | stats::as.dendrogram() | speed-up |",
  "|---|---:|---:|---:|---:|",
  sprintf("| %s | %s | %s | %s | x%.0f |", conv$shape, fmt_n(conv$leaves),
          format_seconds(conv$quillfen), format_seconds(conv$stats), conv$speedup)
)
if (full) {
  md <- c(md, "", "## Smaller trees against base R", "",
          paste("Base R: `length(order.dendrogram())`, `labels()`, a `dendrapply()` height",
                "collection, `max(cutree(hc, h))`, `cut()$lower`, timed once; \"fails\" means",
                "base R stopped with an error (stack or nesting limits)."), "",
          "| shape | leaves | query | Quillfen | floor | ratio | base R | vs base R |",
          "|---|---:|---|---:|---:|---:|---:|---:|",
          sprintf("| %s | %s | %s | %s | %s | %.2f | %s | %s |", shapes$shape,
                  fmt_n(shapes$leaves), shapes$query, format_seconds(shapes$quillfen),
                  format_seconds(shapes$floor), shapes$ratio, format_seconds(shapes$base_r),
                  ifelse(is.na(shapes$base_ratio), "", sprintf("x%.0f", shapes$base_ratio))))
}
out <- if (quick) file.path(tempdir(), "results.md") else file.path("bench", "results.md")
writeLines(md, out)
cat("Wrote", out, "\n")
