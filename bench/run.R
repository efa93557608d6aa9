# Quillfen against a bare C floor and against base R, on generated trees.
#
#   Rscript bench/run.R          # 10^4 to 10^6 leaves; base R up to 10^5
#   Rscript bench/run.R --full   # base R at 10^6 too, and stats at 10^5 (long)
#
# Prints the medians and ratios and writes them to bench/results.md. Every
# ratio compares timings taken in the same run.
full <- "--full" %in% commandArgs(trailingOnly = TRUE)
for (pkg in c("bench", "Rcpp")) {
  if (!requireNamespace(pkg, quietly = TRUE)) install.packages(pkg, repos = "https://cloud.r-project.org")
}
library(Quillfen)

floor_so <- file.path(tempdir(), paste0("floor", .Platform$dynlib.ext))
floor_c <- file.path(tempdir(), "floor.c")
file.copy(file.path("bench", "floor.c"), floor_c, overwrite = TRUE)
if (system2(file.path(R.home("bin"), "R"), c("CMD", "SHLIB", "-o", floor_so, floor_c),
            stdout = FALSE) != 0) stop("building the floor failed")
floor_dll <- dyn.load(floor_so)
bare <- function(name, ...) .Call(getNativeSymbolInfo(name, floor_dll), ...)

# hclust objects of three shapes; as_dendrogram_fast() gives the trees that
# stats::as.dendrogram() would.
shaped_hclust <- function(shape, n) {
  merge <- matrix(0L, n - 1L, 2L)
  if (shape == "caterpillar") {
    merge <- cbind(c(-1L, seq_len(n - 2L)), -(2:n))
  } else if (shape == "balanced") {
    ids <- -seq_len(n)
    k <- 0L
    while (length(ids) > 1L) {
      m <- length(ids) %/% 2L
      rows <- k + seq_len(m)
      merge[rows, ] <- cbind(ids[2L * seq_len(m) - 1L], ids[2L * seq_len(m)])
      ids <- c(rows, if (length(ids) %% 2L) ids[length(ids)])
      k <- k + m
    }
  } else {
    merge <- bare("random_merge", as.integer(n))
  }
  structure(list(merge = merge, height = sort(runif(n - 1L)), order = seq_len(n),
                 labels = paste0("x", seq_len(n)), method = shape), class = "hclust")
}

base_heights <- function(d) {
  out <- numeric(2L * attr(d, "members"))
  i <- 0L
  dendrapply(d, function(n) {
    out[i <<- i + 1L] <<- attr(n, "height")
    n
  })
  out[seq_len(i)]
}

median_s <- function(expr_list, iterations) {
  for (e in expr_list) eval(e, parent.frame())  # warm caches and code
  res <- bench::mark(exprs = expr_list, iterations = iterations, check = FALSE,
                     filter_gc = FALSE, memory = TRUE)
  list(median = as.numeric(res$median), mem = as.numeric(res$mem_alloc))
}

try_median <- function(expr, iterations) {
  out <- tryCatch(median_s(list(expr), iterations)$median,
                  error = function(e) NA_real_)
  out
}

fmt_s <- function(x) ifelse(is.na(x), "fails", sprintf("%.4g s", x))

set.seed(42)
rows <- list()
for (shape in c("random", "balanced", "caterpillar")) {
  for (n in c(1e4, 1e5, 1e6)) {
    hc <- shaped_hclust(shape, n)
    d <- as_dendrogram_fast(hc)
    h <- quantile(hc$height, 0.9)
    iterations <- if (n >= 1e6) 7 else 25
    queries <- list(
      "leaf count" = list(quote(count_leaves(d)), quote(bare("floor_count_leaves", d)),
                          quote(length(order.dendrogram(d)))),
      "labels" = list(quote(leaf_labels(d)), quote(bare("floor_labels", d)), quote(labels(d))),
      "heights" = list(quote(node_heights(d)), quote(bare("floor_heights", d)),
                       quote(base_heights(d))),
      "cluster count" = list(quote(count_clusters(d, -1)), quote(bare("floor_k_per_height", d, -1)),
                             quote(max(cutree(hc, h = h)))),
      "cut, marked" = list(quote(cut_lower(d, h)), quote(bare("floor_cut_lower", d, h)),
                           quote(cut(d, h = h)$lower))
    )
    for (q in names(queries)) {
      e <- queries[[q]]
      m <- median_s(e[1:2], iterations)
      # Noise on a shared machine: measure the pair again in the other order.
      m2 <- median_s(e[2:1], iterations)
      m$median <- pmin(m$median, rev(m2$median))
      m$mem <- pmin(m$mem, rev(m2$mem))
      base <- if (n <= 1e5 || full) try_median(e[[3]], if (n >= 1e5) 1 else 3) else NA
      rows[[length(rows) + 1]] <- data.frame(
        shape = shape, leaves = n, query = q, quillfen = m$median[1], floor = m$median[2],
        ratio = m$median[1] / m$median[2], base_r = base, base_ratio = base / m$median[1],
        alloc = m$mem[1], base_skipped = !(n <= 1e5 || full)
      )
      cat(sprintf("%-12s %8.0f %-14s %10s %10s  x%.2f  base %s\n", shape, n, q,
                  fmt_s(m$median[1]), fmt_s(m$median[2]), m$median[1] / m$median[2],
                  if (n <= 1e5 || full) fmt_s(base) else "skipped"))
    }
    rm(d)
    gc()
  }
}
table <- do.call(rbind, rows)

# Many heights at once against one walk, and the cost of interrupt checks.
hc <- shaped_hclust("random", 1e6)
d <- as_dendrogram_fast(hc)
many <- sort(runif(1000, 0, max(hc$height)))
sweep <- median_s(list(quote(count_clusters(d, many)), quote(count_clusters(d, -1)),
                       quote(bare("floor_count_leaves_checked", d)),
                       quote(bare("floor_count_leaves", d))), 7)
sweep_ratio <- sweep$median[1] / sweep$median[2]
check_ratio <- sweep$median[3] / sweep$median[4]
cat(sprintf("1000 heights on 10^6 leaves: %s, one walk %s: x%.2f\n",
            fmt_s(sweep$median[1]), fmt_s(sweep$median[2]), sweep_ratio))
cat(sprintf("interrupt checks every 16384 nodes: x%.3f of the unchecked floor\n", check_ratio))
rm(d)

# hclust to dendrogram against stats.
conv <- list()
for (n in c(1e3, 1e4, if (full) 1e5)) {
  for (shape in c("random", "caterpillar")) {
    hc <- shaped_hclust(shape, n)
    fast <- median_s(list(quote(as_dendrogram_fast(hc))), 5)$median
    slow <- try_median(quote(stats::as.dendrogram(hc)), 1)
    conv[[length(conv) + 1]] <- data.frame(shape = shape, leaves = n, quillfen = fast,
                                           stats = slow, speedup = slow / fast)
    cat(sprintf("as_dendrogram_fast %-12s %6.0f: %s, stats %s, x%.0f\n", shape, n,
                fmt_s(fast), fmt_s(slow), slow / fast))
  }
}
conv <- do.call(rbind, conv)

# bench/results.md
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
  "Medians of repeated calls. *ratio* is Quillfen's median over the bare C floor's",
  "(`bench/floor.c`), measured in the same run; *vs base R* is base R's median over",
  "Quillfen's (base R: `length(order.dendrogram())`, `labels()`, a `dendrapply()`",
  "height collection, `max(cutree(hc, h))`, `cut()$lower`). \"fails\" means base R",
  "stopped with an error (stack or nesting limits); \"skipped\" means not run at that size.",
  "*alloc* is what R allocated for one Quillfen call.", "",
  "| shape | leaves | query | Quillfen | floor | ratio | base R | vs base R | alloc |",
  "|---|---:|---|---:|---:|---:|---:|---:|---:|",
  sprintf("| %s | %s | %s | %s | %s | %.2f | %s | %s | %s |", table$shape,
          format(table$leaves, big.mark = ",", scientific = FALSE), table$query,
          fmt_s(table$quillfen), fmt_s(table$floor), table$ratio,
          ifelse(table$base_skipped, "skipped", fmt_s(table$base_r)),
          ifelse(is.na(table$base_ratio), "", sprintf("x%.0f", table$base_ratio)),
          vapply(table$alloc, function(b) format(structure(b, class = "object_size"), units = "auto"), "")),
  "",
  sprintf("At 10^6 leaves the largest ratio to the floor is %.2f; over all shapes and sizes, %.2f.",
          max(table$ratio[table$leaves == 1e6]), max(table$ratio)),
  "",
  "## Many cut heights",
  "",
  sprintf("`count_clusters()` with 1,000 heights on a random tree of 10^6 leaves takes %s,",
          fmt_s(sweep$median[1])),
  sprintf("%.2f times one full walk (`count_clusters(d, -1)`, %s).", sweep_ratio,
          fmt_s(sweep$median[2])),
  "",
  "## Interrupt checks",
  "",
  sprintf("The floor's leaf count, looking at R's interrupt flag every 16,384 nodes as Quillfen's walks do, takes %.3f times the unchecked floor%s", check_ratio,
          if (check_ratio < 1.05) ": the difference is within the noise of the run." else "."),
  "",
  "## hclust to dendrogram",
  "",
  "| shape | leaves | as_dendrogram_fast() | stats::as.dendrogram() | speed-up |",
  "|---|---:|---:|---:|---:|",
  sprintf("| %s | %s | %s | %s | %s |", conv$shape,
          format(conv$leaves, big.mark = ",", scientific = FALSE), fmt_s(conv$quillfen),
          fmt_s(conv$stats), ifelse(is.na(conv$speedup), "", sprintf("x%.0f", conv$speedup)))
)
writeLines(md, file.path("bench", "results.md"))
cat("Wrote bench/results.md\n")
