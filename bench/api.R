# The engine that reads attributes through R's API, against the build that
# read them from the attribute list itself (ATTRIB()), and against two floors:
# bench/floor.c reading attributes through Rf_getAttrib() (the API floor, the
# fair bound for this engine) and from the attribute list (the old floor).
# Beside them, a build of this checkout without the plan, so without
# walkers ("one walk": one ordered walk takes every tree), shows what the
# walkers still buy.
#
#   Rscript bench/api.R                 # about 10 minutes
#   Rscript bench/api.R --base REV      # the old build from git revision REV
#   Rscript bench/api.R --quick         # small trees, 3 rounds: checks the script
#
# Every build is installed under a package name of its own into a temporary
# library, so that all of them run in this one process, side by side in
# alternating rounds (bench/timing.R). Prints the figures and writes
# bench/api-results.md.
args <- commandArgs(trailingOnly = TRUE)
quick <- "--quick" %in% args
base_rev <- if ("--base" %in% args) args[[match("--base", args) + 1L]] else "567f45b"
rounds <- if (quick) 3 else 9
scale <- if (quick) 1e-2 else 1
source(file.path("bench", "timing.R"))
source(file.path("bench", "trees.R"))
if (!requireNamespace("Rcpp", quietly = TRUE)) {
  stop("bench/api.R needs Rcpp: run Rscript tools/install-deps.R first.", call. = FALSE)
}

work <- file.path(tempdir(), "api-bench")
source(file.path("bench", "variants.R"))
r_cmd <- file.path(R.home("bin"), "R")

builds <- list(
  api = install_variant("QuillfenApi"),
  base = install_variant("QuillfenBase", from = base_rev),
  one_walk = install_variant("QuillfenOneWalk", edits = list(c(
    "(bool plan_subtrees\\(SEXP root, [^)]*\\) \\{)",
    "\\1 if (root != nullptr) return false;")))
)

# bench/floor.c, built as the API floor and as the old floor.
load_floor <- function(name, flags) {
  c_file <- file.path(work, paste0(name, ".c"))
  so <- file.path(work, paste0(name, .Platform$dynlib.ext))
  file.copy(file.path("bench", "floor.c"), c_file, overwrite = TRUE)
  old <- Sys.getenv("PKG_CPPFLAGS")
  Sys.setenv(PKG_CPPFLAGS = flags)
  on.exit(Sys.setenv(PKG_CPPFLAGS = old))
  if (system2(r_cmd, c("CMD", "SHLIB", "-o", shQuote(so), shQuote(c_file)), stdout = FALSE) != 0) {
    stop("building bench/floor.c as ", name, " failed", call. = FALSE)
  }
  dyn.load(so)
}
api_floor <- load_floor("floor_api", "-DFLOOR_API")
old_floor <- load_floor("floor_old", "")
floor_call <- function(dll) function(name, ...) .Call(getNativeSymbolInfo(name, dll), ...)
floors <- list(api_floor = floor_call(api_floor), old_floor = floor_call(old_floor))

# Each query as a package build asks it, and as a floor walks it.
queries <- list(
  "leaf count" = list(function(ns, d, h, many) ns$count_leaves(d),
                      function(bare, d, h, many) bare("floor_count_leaves", d)),
  "labels" = list(function(ns, d, h, many) ns$leaf_labels(d),
                  function(bare, d, h, many) bare("floor_labels", d)),
  "heights" = list(function(ns, d, h, many) ns$node_heights(d),
                   function(bare, d, h, many) bare("floor_heights", d)),
  "cluster count" = list(function(ns, d, h, many) ns$count_clusters(d, -1),
                         function(bare, d, h, many) bare("floor_k_per_height", d, -1)),
  "1000 heights" = list(function(ns, d, h, many) ns$count_clusters(d, many),
                        function(bare, d, h, many) bare("floor_k_per_heights", d, many)),
  "cut, marked" = list(function(ns, d, h, many) ns$cut_lower(d, h = h),
                       function(bare, d, h, many) bare("floor_cut_lower", d, h))
)

# hclust objects as bench/trees.R makes them; random merges come from
# bench/floor.c, which makes them faster at 10^6 leaves.
shaped <- function(shape, n) {
  n <- max(100L, as.integer(n * scale))
  merge <- switch(shape,
    chain = chain_merge(n),
    balanced = balanced_merge(n),
    random = floors$old_floor("random_merge", n)
  )
  structure(list(merge = merge, height = sort(stats::runif(n - 1L)), order = seq_len(n),
                 labels = paste0("x", seq_len(n)), method = shape), class = "hclust")
}
# The trees users have: stats' own at the sizes where it builds them in
# seconds, the pre-order trees of as_dendrogram_fast() at any size, and the
# worst layout, a large tree allocated in merge order as stats allocates it.
cases <- list(
  list("stats", "random", 1e4), list("stats", "chain", 1e4),
  list("stats", "random", 2e4), list("stats", "chain", 2e4),
  list("fast", "random", 1e5), list("fast", "balanced", 1e5), list("fast", "chain", 1e5),
  list("fast", "random", 1e6), list("fast", "balanced", 1e6), list("fast", "chain", 1e6),
  list("merge order", "random", 1e6)
)

sides <- c(names(builds), names(floors))
rows <- list()
for (case in cases) {
  maker <- case[[1]]
  hc <- shaped(case[[2]], case[[3]])
  d <- switch(maker,
    stats = stats::as.dendrogram(hc),
    fast = builds$api$as_dendrogram_fast(hc),
    "merge order" = floors$old_floor("floor_merge_order_tree", hc$merge, hc$height, hc$labels)
  )
  tree <- sprintf("%s %s %s", maker, case[[2]], format(length(hc$height) + 1, big.mark = ","))
  h <- stats::quantile(hc$height, 0.9)
  many <- sort(stats::runif(1000, 0, max(hc$height)))
  for (q in names(queries)) {
    ask <- queries[[q]][[1]]
    walk <- queries[[q]][[2]]
    stopifnot(identical(ask(builds$api, d, h, many), ask(builds$base, d, h, many)))
    exprs <- c(
      lapply(names(builds), function(b) bquote(ask(builds[[.(b)]], d, h, many))),
      lapply(names(floors), function(f) bquote(walk(floors[[.(f)]], d, h, many)))
    )
    names(exprs) <- sides
    t <- do.call(time_rounds, c(exprs, list(rounds = rounds)), quote = TRUE)
    row <- data.frame(
      tree = tree, query = q, api = t$seconds[["api"]], base = t$seconds[["base"]],
      api_over_api_floor = round_ratio(t, "api", "api_floor"),
      api_over_old_floor = round_ratio(t, "api", "old_floor"),
      base_over_old_floor = round_ratio(t, "base", "old_floor"),
      api_over_base = round_ratio(t, "api", "base"),
      api_floor_over_old_floor = round_ratio(t, "api_floor", "old_floor"),
      one_walk_over_api = round_ratio(t, "one_walk", "api"),
      check.names = FALSE
    )
    rows[[length(rows) + 1L]] <- row
    cat(sprintf(paste("%-26s %-13s API %9s x%.2f of API floor | old build %9s x%.2f of old",
                      "floor | API / old x%.2f | one walk x%.2f\n"),
                tree, q, format_seconds(row$api), row$api_over_api_floor,
                format_seconds(row$base), row$base_over_old_floor, row$api_over_base,
                row$one_walk_over_api))
  }
  rm(d)
  gc()
}
results <- do.call(rbind, rows)

fmt <- function(x) sprintf("%.2f", x)
table <- c(
  paste("| tree | query | API build | x API floor | x old floor | old build | old build",
        "x old floor | API / old build | API floor / old floor | one walk / API |"),
  "|---|---|---:|---:|---:|---:|---:|---:|---:|---:|",
  sprintf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |", results$tree,
          results$query, format_seconds(results$api), fmt(results$api_over_api_floor),
          fmt(results$api_over_old_floor), format_seconds(results$base),
          fmt(results$base_over_old_floor), fmt(results$api_over_base),
          fmt(results$api_floor_over_old_floor), fmt(results$one_walk_over_api))
)
if (!quick) {
  writeLines(c(
    "# The API engine against the ATTRIB() build",
    "",
    sprintf("`Rscript bench/api.R` on %s, old build %s, %s rounds, R %s.",
            format(Sys.Date()), base_rev, rounds, getRversion()),
    "Ratios are medians of per-round ratios; times are medians per call.",
    "The floor of *1000 heights* answers the same 1,000 heights in one bare walk.",
    "",
    table
  ), file.path("bench", "api-results.md"))
}
writeLines(table)
