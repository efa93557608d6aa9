# The workload of the memory gates (gctorture, valgrind, the sanitizers).
#
# A gate can only see a memory fault on a path that the workload takes, and
# only a wrong answer when the answer is checked. So the workload reaches
# every growth path (the walk's stack and the result arrays past their first
# capacity, the object store of a call growing many times), the interrupt
# checks (one per 16,384 nodes), the list conversions, every error path and
# the label encodings, and compares each result with an answer known without
# Quillfen: from base R (cutree(), cut(), as.dendrogram(), hclust's order) or
# from how the fixture was built.
#
#   fx <- workload_fixtures("full")   # or "small", for gctorture
#   problems <- run_workload(fx)      # character(0) when every answer is right
#
# workload_cases() is a table: one row per case, made by case(), with its
# name, the tree it walks, the call it makes and the answer expected.
# run_workload() is the one loop that runs the rows in order and compares.
library(Quillfen)

workload_leaf <- function(label, height = 0) {
  structure(1L, label = label, members = 1L, height = height, leaf = TRUE)
}

# Leaf labels in the four kinds of strings R has: ASCII, and non-ASCII marked
# UTF-8, latin1 or bytes. Only ASCII ones come back unchanged; the others are
# made again without an encoding mark, from the same bytes.
workload_labels <- function(n) {
  i <- seq_len(n)
  out <- paste0("a", i)
  utf8 <- i %% 4 == 1
  out[utf8] <- paste0("\u00e9", i[utf8])
  latin1 <- i %% 4 == 2
  out[latin1] <- iconv(paste0("\u00fc", i[latin1]), "UTF-8", "latin1")
  bytes <- i %% 4 == 3
  b <- paste0("\u00e7", i[bytes])
  Encoding(b) <- "bytes"
  out[bytes] <- b
  out
}

# What a label result is, byte for byte: R's identical() would call strings
# of different encodings equal.
label_bytes <- function(x) list(bytes = lapply(x, charToRaw), encodings = unique(Encoding(x)))

# A chain `depth` levels deep: node k (height k) holds node k - 1 and leaf k;
# node 1 holds leaves 0 and 1. Leaf i has height i / (2 * (depth + 1)).
chain_tree <- function(depth, labels) {
  leaf_height <- function(i) i / (2 * (depth + 1))
  tree <- workload_leaf(labels[1], leaf_height(0))
  for (k in seq_len(depth)) {
    tree <- structure(list(tree, workload_leaf(labels[k + 1], leaf_height(k))),
                      members = k + 1L, height = k, class = "dendrogram")
  }
  tree
}

# The clusters of a cut at `h` through a chain: node j = floor(h) is whole,
# and each leaf above it is one.
chain_count <- function(depth, h) {
  vapply(h, function(x) {
    if (is.na(x) || x < 1) depth + 1L else depth - as.integer(min(floor(x), depth)) + 1L
  }, 1L)
}

# The sub-trees of a cut at 1.5 through a chain: node 1, then leaves 2..depth.
chain_lower <- function(tree, depth) {
  rights <- vector("list", depth)
  x <- tree
  for (k in depth:2) {
    rights[[k]] <- .subset2(x, 2)
    x <- .subset2(x, 1)
  }
  c(list(x), rights[2:depth])
}

# Heights of an as.dendrogram() tree (hang < 0) in depth-first pre-order,
# read off the merge matrix with an explicit stack.
preorder_heights <- function(hc, leaves = TRUE, inner = TRUE) {
  n <- nrow(hc$merge)
  out <- numeric(2 * n + 1)
  stack <- integer(2 * n + 1)
  k <- 0L
  top <- 1L
  stack[1] <- n
  while (top > 0L) {
    x <- stack[top]
    top <- top - 1L
    if (x < 0L) {
      if (leaves) out[k <- k + 1L] <- 0
    } else {
      if (inner) out[k <- k + 1L] <- hc$height[x]
      stack[top + 1:2] <- hc$merge[x, 2:1]
      top <- top + 2L
    }
  }
  out[seq_len(k)]
}

with_class <- function(parts) lapply(parts, function(p) `class<-`(p, "dendrogram"))

# Catches errors and records warnings, so that a case compares both.
attempt <- function(code) {
  warnings <- character(0)
  value <- tryCatch(
    withCallingHandlers(code, warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    }),
    error = function(e) list(error = conditionMessage(e)),
    interrupt = function(e) list(interrupt = TRUE)
  )
  if (length(warnings)) list(value = value, warnings = warnings) else value
}

routine <- function(name, ...) .Call(name, ..., PACKAGE = "Quillfen")

# An hclust of 2^levels observations merged in pairs, level by level: the
# merges of level j are at height j (plus a little, so that no two tie). It
# has no labels: a leaf_clusters() result that the library did not keep
# alive is then freed and overwritten before it is read (one with names was
# seen to survive).
balanced_hclust <- function(levels) {
  n <- 2L^levels
  merge <- matrix(0L, n - 1L, 2L)
  height <- numeric(n - 1L)
  below <- -seq_len(n)  # the nodes of the level below: observations first
  row <- 0L
  for (j in seq_len(levels)) {
    pairs <- matrix(below, ncol = 2L, byrow = TRUE)
    rows <- row + seq_len(nrow(pairs))
    merge[rows, ] <- pairs
    height[rows] <- j + seq_along(rows) / (2 * n)
    below <- rows
    row <- row + nrow(pairs)
  }
  structure(list(merge = merge, height = height, order = seq_len(n), labels = NULL,
                 method = "balanced", call = NULL, dist.method = NULL), class = "hclust")
}

# Leaves that R shares by reference (environments), whose labels R code run
# during a walk can change in place, and a classed label whose as.character()
# method allocates, collects garbage and relabels them.
# Each set of leaves has labels of its own `prefix`: a string equal to
# another's label would be that very string, and keep it alive.
env_leaves <- function(n, prefix = "env leaf") {
  lapply(seq_len(n), function(i) {
    e <- new.env(parent = emptyenv())
    attributes(e) <- list(label = sprintf("%s %d", prefix, i), leaf = TRUE, height = 0,
                          members = 1L)
    e
  })
}

# The strings are made with gctorture off: it frees memory at once, but only
# new strings overwrite it, and making many under gctorture takes minutes.
relabel <- function(leaves) {
  torturing <- gctorture(FALSE)
  on.exit(gctorture(torturing))
  for (e in leaves) attr(e, "label") <- "changed"
  gc()
  invisible(paste0("junk", 1:1e5))
}

# `x`, once 20 vectors of its type and of length `n` are made: an object of
# that size that the library freed while it still held it is then
# overwritten before it is read.
reuse_after <- function(x, n = length(x)) {
  junk <- lapply(1:20, function(i) vector(typeof(x), n))
  x
}

workload_fixtures <- function(size = c("full", "small")) {
  size <- match.arg(size)
  full <- size == "full"
  old_seed <- if (exists(".Random.seed", globalenv())) get(".Random.seed", globalenv())
  on.exit(if (!is.null(old_seed)) assign(".Random.seed", old_seed, globalenv()))
  set.seed(20261222)
  fx <- list(full = full)

  # Deep enough that the walk's stack grows from 64 frames to 32,768 (to 512
  # in the small run) and long enough that the walks check for interrupts.
  fx$depth <- if (full) 20000L else 300L
  fx$chain_labels <- workload_labels(fx$depth + 1L)
  fx$chain <- chain_tree(fx$depth, fx$chain_labels)

  n <- if (full) 2000L else 120L
  points <- matrix(rnorm(2 * n), n, dimnames = list(paste0("p", seq_len(n)), NULL))
  fx$hc <- hclust(dist(points), "average")
  fx$bushy <- stats::as.dendrogram(fx$hc)
  fx$encoded_labels <- workload_labels(n)
  h <- sort(unique(fx$hc$height))
  between <- (h[-1] + h[-length(h)]) / 2
  fx$cuts <- between[unique(round(seq(1, length(between), length.out = if (full) 60 else 12)))]
  fx$cut_counts <- vapply(fx$cuts, function(x) max(stats::cutree(fx$hc, h = x)), 1L)
  fx$lower_cuts <- fx$cuts[c(2, length(fx$cuts) %/% 2, length(fx$cuts) - 1)]
  fx$lower <- lapply(fx$lower_cuts, function(x) cut(fx$bushy, h = x)$lower)
  fx$hc_na <- fx$hc
  fx$hc_na$height[c(3, 7)] <- NA
  fx$bushy_na <- stats::as.dendrogram(fx$hc_na)

  # Lists to convert: pairlists of 20 leaves (as.list() keeps their height),
  # so a cut converts one per child and the call's object store grows.
  fx$n_pairs <- if (full) 300L else 20L
  fx$pairs <- lapply(seq_len(fx$n_pairs), function(j) {
    p <- as.pairlist(lapply(seq_len(20), function(i) workload_leaf(paste0("q", j, "_", i))))
    attr(p, "height") <- 1
    attr(p, "members") <- 20L
    p
  })
  fx$converting <- structure(fx$pairs, height = 10, class = "dendrogram")
  fx$pairs_as_lists <- lapply(fx$pairs, as.list)

  # Nested pairlists deeper than the walks follow conversions.
  if (full) {
    x <- workload_leaf("bottom")
    for (i in seq_len(10001)) {
      x <- pairlist(x)
      attr(x, "height") <- i
    }
    fx$nested_pairs <- structure(list(x), height = 1e5)
  }

  # A balanced tree of 2^14 leaves (2^16 in the full run), large enough that
  # the walks hand its sub-trees to interleaved walkers.
  fx$big_hc <- balanced_hclust(if (full) 16L else 14L)
  fx$big <- as_dendrogram_fast(fx$big_hc)

  # A tree whose sub-trees are shared: 2^k leaves from k + 1 distinct nodes.
  fx$doublings <- if (full) 20L else 10L
  x <- workload_leaf("s")
  for (i in seq_len(fx$doublings)) x <- structure(list(x, x), height = i)
  fx$shared <- x
  fx
}

workload_cases <- function(fx) {
  d <- fx$depth
  chain <- fx$chain
  small <- structure(list(workload_leaf("a"),
                          structure(list(workload_leaf("b"), workload_leaf("c", 0.5)), height = 1)),
                     height = 3)
  missing_height <- "'height' attr is missing from node, 0 is returned, please check your tree."
  registerS3method("as.list", "quillfen_workload", function(x, ...) {
    structure(list(workload_leaf("m1"), workload_leaf("m2")), height = 2)
  }, envir = baseenv())
  registerS3method("as.list", "quillfen_failing", function(x, ...) stop("no list"),
                   envir = baseenv())
  registerS3method("as.list", "quillfen_not_a_list", function(x, ...) 42, envir = baseenv())
  registerS3method("as.list", "quillfen_interrupting", function(x, ...) {
    signalCondition(structure(list(message = "", call = NULL), class = c("interrupt", "condition")))
    list()
  }, envir = baseenv())
  # Each conversion collects garbage first, and gives 20 elements: leaves g1
  # to g20, but for one more such object in place of g10 while `x` > 0.
  twenty <- lapply(1:20, function(i) workload_leaf(paste0("g", i)))
  registerS3method("as.list", "quillfen_collecting", function(x, ...) {
    gc(full = FALSE)
    kids <- twenty
    if (x > 0) kids[[10]] <- structure(unclass(x) - 1, class = "quillfen_collecting")
    structure(kids, height = 1)
  }, envir = baseenv())
  collecting <- structure(list(structure(3, class = "quillfen_collecting")), height = 10)
  collected <- function(x) c(paste0("g", 1:9), if (x > 0) collected(x - 1) else "g10",
                             paste0("g", 11:20))
  collected_labels <- collected(3)
  # The routines themselves, for trees that the R functions would not take
  # (they take dendrograms and hclusts only) and for cuts at NA.
  clusters <- function(tree, h) {
    routine(if (length(h) == 1L) "Quillfen_Rcpp_k_per_height" else "Quillfen_Rcpp_k_per_heights",
            tree, h)
  }
  lower <- function(tree, h, set_class = TRUE) routine("Quillfen_Rcpp_cut_lower", tree, h, set_class)
  labels_of <- function(tree) routine("Quillfen_Rcpp_labels_dendrogram", tree)
  heights_of <- function(tree) routine("Quillfen_Rcpp_get_dend_heights", tree, TRUE, TRUE)
  leaves_of <- function(tree) routine("Quillfen_Rcpp_count_leaves", tree)
  could_not_convert <- list(error = "could not convert using R function : as.list")
  method_failed <- list(error = "could not convert using R function : as.list (no list)")
  n_pairs <- fx$n_pairs
  k <- fx$doublings
  # Under gctorture each conversion and each warning costs a second or so:
  # the small run takes fewer of them.
  pair_cuts <- if (fx$full) c(0.5, 5, NA, 20) else c(0.5, 5)
  few <- if (fx$full) 1:6 else c(4L, 4L, 5L, 4L)
  few_cuts <- c(-1, 0, 1, 3, NA, 0.5)[few]

  # By-reference leaves: 20 whose labels the walk reads, then a list without a
  # height, whose warning's handler relabels them all.
  env_tree <- function(leaves) {
    structure(c(leaves[1:20], list(structure(leaves[21:30], members = 10L))),
              members = 30L, height = 10, class = "dendrogram")
  }
  # The answers are compared in capitals: a string equal to a label would be
  # that very string, and keep it alive.
  relabelled <- c(sprintf("ENV LEAF %d", 1:20), rep("CHANGED", 10))
  # `code` walks `tree`, an env_tree(): a warning's handler relabels its leaves.
  relabelling <- function(tree, code) {
    leaves <- c(unclass(tree)[1:20], unclass(unclass(tree)[[21]]))
    withCallingHandlers(code, warning = function(w) {
      relabel(leaves)
      invokeRestart("muffleWarning")
    })
  }
  method_leaves <- env_leaves(30, "method leaf")
  registerS3method("as.character", "quillfen_relabelling", function(x, ...) {
    relabel(method_leaves)
    paste0("stamp", unclass(x))
  }, envir = baseenv())
  stamped <- function(i) {
    structure(0L, leaf = TRUE, height = 0, label = structure(i, class = "quillfen_relabelling"))
  }
  # The method leaves, labelled anew, then two leaves whose labels' method
  # relabels them, then a list of the last ten.
  method_tree <- function() {
    for (i in 1:30) attr(method_leaves[[i]], "label") <- sprintf("method leaf %d", i)
    structure(c(method_leaves[1:20], list(stamped(1), stamped(2)),
                list(structure(method_leaves[21:30], members = 10L, height = 5))),
              members = 32L, height = 10, class = "dendrogram")
  }
  big_hc <- fx$big_hc
  big_cut <- 8.5
  # A tree of `n` by-reference leaves side by side, and 40 cuts between the
  # leaves and the root: the result has 40 columns, too many to fit R's
  # small-vector pages.
  env_row <- function(n) {
    structure(env_leaves(n, "row leaf"), members = n, height = 1, class = "dendrogram")
  }
  row_cuts <- seq(0.01, 0.99, length.out = 40)
  # `code` under gctorture, whatever the run.
  tortured <- function(code) {
    torturing <- gctorture(TRUE)
    on.exit(gctorture(torturing))
    code
  }

  # The table: one row per case, run in this order by run_workload().
  cases <- list(
    # The chain: the walk's stack, every result array and the label encodings.
    case("chain_count", chain, count_leaves(tree), d + 1L),
    case("chain_labels", chain, label_bytes(labels_of(tree)),
         list(bytes = lapply(fx$chain_labels, charToRaw), encodings = "unknown")),
    case("chain_heights", chain, node_heights(tree), c(d:1, (0:d) / (2 * (d + 1)))),
    case("chain_inner", chain, node_heights(tree, leaves = FALSE), as.double(d:1)),
    case("chain_leaf_heights", chain, node_heights(tree, inner = FALSE), (0:d) / (2 * (d + 1))),
    case("chain_clusters", chain, clusters(tree, c(NA, -1, 0.5, 1, 2.5, d - 0.5, d, Inf)),
         chain_count(d, c(NA, -1, 0.5, 1, 2.5, d - 0.5, d, Inf))),
    case("chain_one_cluster", chain, count_clusters(tree, 2.5), chain_count(d, 2.5)),
    case("chain_lower", chain, cut_lower(tree, h = 1.5, set_class = FALSE), chain_lower(chain, d)),
    case("chain_lower_marked", chain, cut_lower(tree, h = 1.5), with_class(chain_lower(chain, d))),
    case("chain_all_leaves", chain, length(lower(tree, NA)), d + 1L),
    case("chain_leaf_labels", chain, label_bytes(leaf_labels(tree)), label_bytes(fx$chain_labels)),
    case("chain_members", chain, unname(leaf_clusters(tree, h = 2.5)),
         c(rep(1L, 3), seq_len(d - 2L) + 1L)),
    case("chain_members_k", chain, unname(leaf_clusters(tree, k = 3)), c(rep(1L, d - 1L), 2L, 3L)),
    case("chain_segments", chain, {
      s <- tree_segments(tree, type = "triangle")
      list(nrow(s$segments), s$leaves$x, s$leaves$y)
    }, list(2L * d, as.double(seq_len(d + 1L)), (0:d) / (2 * (d + 1)))),

    # A bushy tree from hclust, against base R.
    case("bushy_count", fx$bushy, count_leaves(tree), length(fx$hc$order)),
    case("bushy_labels", fx$bushy, leaf_labels(tree), fx$hc$labels[fx$hc$order]),
    case("bushy_heights", fx$bushy, node_heights(tree), preorder_heights(fx$hc)),
    case("bushy_inner", fx$bushy, node_heights(tree, leaves = FALSE),
         preorder_heights(fx$hc, leaves = FALSE)),
    case("bushy_clusters", fx$bushy, count_clusters(tree, fx$cuts), fx$cut_counts),
    case("bushy_clusters_each", fx$bushy, vapply(fx$cuts[1:3], count_clusters, 1L, dend = tree),
         fx$cut_counts[1:3]),
    case("bushy_clusters_hclust", fx$hc, count_clusters(tree, rev(fx$cuts)), rev(fx$cut_counts)),
    case("bushy_lower", fx$bushy, lapply(fx$lower_cuts, function(h) cut_lower(tree, h = h)),
         fx$lower),
    case("bushy_members_h", fx$bushy, leaf_clusters(tree, h = fx$cuts),
         stats::cutree(fx$hc, h = fx$cuts)),
    case("bushy_members_k", fx$bushy, leaf_clusters(tree, k = fx$cut_counts[1:5]),
         stats::cutree(fx$hc, k = fx$cut_counts[1:5])),
    case("hclust_members", fx$hc, leaf_clusters(tree, k = 3), stats::cutree(fx$hc, k = 3)),
    case("bushy_k_heights", fx$bushy, {
      ends <- cut_heights_for(tree, fx$cut_counts[1:5])
      vapply(ends$lower, function(x) max(stats::cutree(fx$hc, h = x)), 1L)
    }, fx$cut_counts[1:5]),
    case("hclust_count", fx$hc, count_leaves(tree), length(fx$hc$order)),
    case("hclust_labels", fx$hc, leaf_labels(tree), fx$hc$labels[fx$hc$order]),
    case("hclust_heights", fx$hc, node_heights(tree), preorder_heights(fx$hc)),
    # The routine gives the labels of an hclust as bytes without a mark.
    case("hclust_label_bytes", fx$hc,
         label_bytes(routine("Quillfen_hclust_labels", tree$merge, fx$encoded_labels)),
         list(bytes = lapply(fx$encoded_labels[fx$hc$order], charToRaw), encodings = "unknown")),
    case("bushy_segments", fx$bushy, {
      s <- tree_segments(tree)
      list(nrow(s$segments), s$leaves$x, s$leaves$label)
    }, list(4L * (length(fx$hc$order) - 1L), as.double(seq_along(fx$hc$order)),
            fx$hc$labels[fx$hc$order])),
    # The clusters that the layout numbers, in tree order.
    case("bushy_segments_cut", fx$bushy, {
      lapply(list(tree_segments(tree, h = fx$cuts[[1]]),
                  tree_segments(tree, k = fx$cut_counts[[2]])), function(s) s$leaves$cluster)
    }, list(unname(stats::cutree(fx$hc, h = fx$cuts[[1]])[fx$hc$order]),
            unname(stats::cutree(fx$hc, k = fx$cut_counts[[2]])[fx$hc$order]))),
    case("convert", fx$hc, as_dendrogram_fast(tree), fx$bushy),
    case("convert_na_heights", fx$hc_na, as_dendrogram_fast(tree), fx$bushy_na),
    case("convert_hang", fx$hc, as_dendrogram_fast(tree, hang = 0.1),
         stats::as.dendrogram(fx$hc, hang = 0.1)),

    # Conversions by as.list(): of the root, of children, by a user's method.
    case("pairs_count", fx$converting, clusters(tree, pair_cuts),
         c(20L * n_pairs, n_pairs, 20L * n_pairs, 1L)[seq_along(pair_cuts)]),
    # Conversions that collect garbage: whatever the call made and failed to
    # keep is freed while the call still reads it (the cut heights it coerced,
    # more than fit R's small-vector pages; the lists converted above).
    case("collecting_cuts", collecting,
         routine("Quillfen_Rcpp_k_per_heights", tree, c(rep(5L, 16), 0L)),
         c(rep(1L, 16), length(collected_labels))),
    case("collecting_lower", collecting,
         vapply(lower(tree, 0.5, set_class = FALSE), attr, "", "label"), collected_labels),
    # The converted lists are lists of 20 leaves.
    case("pairs_lower", fx$converting, reuse_after(lower(tree, 5, set_class = FALSE), 20L),
         fx$pairs_as_lists),
    case("pairs_lower_marked", fx$converting, lower(tree, 5), with_class(fx$pairs_as_lists)),
    case("pairs_leaves", fx$converting, lower(tree, 0.5, set_class = FALSE),
         unlist(fx$pairs_as_lists, recursive = FALSE, use.names = FALSE)),
    case("root_pairlist", fx$pairs[[1]], labels_of(tree), paste0("q1_", 1:20)),
    case("root_null", NULL, leaves_of(tree), 0L),
    case("root_vector", c(1, 2, 3), leaves_of(tree), 0L),
    case("user_method",
         structure(list(structure(1, class = "quillfen_workload"),
                        structure(2, class = "quillfen_workload")), height = 1),
         clusters(tree, 0.5), 4L),
    case("code_as_data", structure(list(workload_leaf("a"), quote(stop("evaluated"))), height = 1),
         attempt(clusters(tree, 0.5)), list(value = 2L, warnings = missing_height)),

    # Shared sub-trees: counts far above the number of distinct nodes.
    case("shared_count", fx$shared, leaves_of(tree), as.integer(2^k)),
    case("shared_clusters", fx$shared, clusters(tree, c(0.5, 1.5, k, NA)),
         as.integer(c(2^k, 2^(k - 1), 1, 2^k))),

    # One node without a height: each cut warns as one walk per cut would.
    case("missing_height",
         structure(list(workload_leaf("a"), list(workload_leaf("b"), workload_leaf("c"))),
                   height = 2),
         attempt(clusters(tree, few_cuts)),
         list(value = c(3L, 2L, 2L, 1L, 3L, 2L)[few],
              warnings = rep(missing_height, sum(few != 4L)))),

    # Every kind of cut heights the conversion takes.
    case("heights_int", small, routine("Quillfen_Rcpp_k_per_heights", tree, c(0L, 1L, 3L, NA)),
         c(3L, 2L, 1L, 3L)),
    case("heights_lgl", small,
         routine("Quillfen_Rcpp_k_per_heights", tree, c(TRUE, NA, FALSE, TRUE)), c(2L, 3L, 3L, 2L)),
    case("heights_raw", small,
         routine("Quillfen_Rcpp_k_per_heights", tree, as.raw(c(0, 1, 3, 1))), c(3L, 2L, 1L, 2L)),
    case("heights_cplx", small,
         routine("Quillfen_Rcpp_k_per_heights", tree, c(0, 1, 3, 1) + 0i), c(3L, 2L, 1L, 2L)),
    case("heights_compact", chain, routine("Quillfen_Rcpp_k_per_heights", tree, 1:100),
         chain_count(d, 1:100)),
    case("heights_compact_double", chain,
         routine("Quillfen_Rcpp_k_per_heights", tree, as.double(0:50)), chain_count(d, 0:50)),
    case("single_height_types", small, vapply(list(2L, TRUE, as.raw(3), 1 + 0i, NA), function(h) {
      routine("Quillfen_Rcpp_k_per_height", tree, h)
    }, 1L), c(2L, 2L, 1L, 2L, 3L)),
    case("flags", small, vapply(list(NA, 2, 0L, FALSE, as.raw(1), 0i), function(f) {
      length(routine("Quillfen_Rcpp_get_dend_heights", tree, f, FALSE))
    }, 1L), c(3L, 3L, 0L, 0L, 3L, 0L)),
    case("node_tests", small,
         c(node_is_list(tree), node_is_list(NULL), node_is_list(pairlist(1)),
           node_is_leaf(tree[[1]]), node_is_leaf(tree), node_is_leaf(NULL)),
         c(TRUE, FALSE, FALSE, TRUE, FALSE, FALSE)),

    # Every error and warning path of the library, with its message.
    case("error_height_type", small, attempt(routine("Quillfen_Rcpp_k_per_height", tree, "x")),
         list(error = "not compatible with requested type")),
    case("error_height_length", small,
         attempt(routine("Quillfen_Rcpp_k_per_height", tree, c(1, 2))),
         list(error = "expecting a single value")),
    case("error_flag", small, attempt(routine("Quillfen_Rcpp_cut_lower", tree, 1, "x")),
         list(error = "not compatible with requested type")),
    case("error_flag_length", small,
         attempt(routine("Quillfen_Rcpp_get_dend_heights", tree, TRUE, logical(0))),
         list(error = "expecting a single value")),
    case("error_heights_type", small,
         attempt(routine("Quillfen_Rcpp_k_per_heights", tree, list(1))),
         list(error = "not compatible with requested type")),
    case("error_node_height",
         structure(list(structure(list(workload_leaf("a")), height = "x")), height = 2),
         attempt(clusters(tree, 1)), list(error = "not compatible with requested type")),
    case("error_node_heights",
         structure(list(structure(list(workload_leaf("a")), height = 1:2)), height = 2),
         attempt(lower(tree, 1)), list(error = "expecting a single value")),
    case("error_label_type", list(structure(1, leaf = TRUE, label = 2)), attempt(labels_of(tree)),
         list(error = "expecting a string")),
    case("error_label_length",
         c(chain_lower(chain, d), list(structure(1, leaf = TRUE, label = c("x", "y")))),
         attempt(labels_of(tree)), list(error = "expecting a single value")),
    case("error_externalptr", new("externalptr"), attempt(leaves_of(tree)), list(error = paste(
      "malformed dendrogram: an element of type externalptr, which R shares by reference, is",
      "neither a leaf nor a list, and is not converted with as.list(): that could run code it",
      "holds"))),
    case("error_method", structure(1, class = "quillfen_failing"), attempt(leaves_of(tree)),
         method_failed),
    case("error_method_value",
         structure(list(structure(1, class = "quillfen_not_a_list")), height = 2),
         attempt(clusters(tree, 1)), could_not_convert),
    case("error_child_method",
         structure(c(chain_lower(chain, d), list(structure(1, class = "quillfen_failing"))),
                   height = d + 1),
         attempt(lower(tree, d)), method_failed),
    case("error_itself", list(workload_leaf("a"), 5), attempt(clusters(tree, -1)),
         list(value = list(error = paste(
           "malformed dendrogram: an element that is neither a leaf nor a list turns",
           "into itself under as.list(), so the walk would never end")),
           warnings = rep(missing_height, 2))),
    case("error_merge", matrix(c(-1L, 5L), 1),
         attempt(routine("Quillfen_as_dendrogram", tree, 1, NULL, -1, FALSE)),
         list(error = paste("invalid merge matrix: an entry names neither an observation nor an",
                            "earlier row"))),
    case("error_merge_empty", matrix(integer(0), 0, 2),
         attempt(routine("Quillfen_hclust_labels", tree, NULL)),
         list(error = "the merge matrix must have between 1 and 2147483646 rows")),
    case("error_leaf_root", structure(list(), leaf = TRUE), attempt(lower(tree, 1)),
         list(error = "malformed dendrogram: the root is a leaf without elements")),
    # No handler for warnings here: it would see the warning before R turns it
    # into an error.
    case("error_warn2", list(list()), local({
      old <- options(warn = 2)
      on.exit(options(old))
      tryCatch(heights_of(tree), error = function(e) list(error = conditionMessage(e)))
    }), list(error = paste("(converted from warning)", missing_height))),
    case("interrupt_in_method", structure(1, class = "quillfen_interrupting"),
         attempt(leaves_of(tree)), list(interrupt = TRUE)),
    case("after_failures", small, clusters(tree, c(0, 1, 3, NA)), c(3L, 2L, 1L, 3L)),
    # Last: whether the cases above catch a seeded fault depends on the
    # state of R's heap that they meet, which these would change. Each tree
    # is made of leaves that R shares by reference, and the call changes
    # their labels in place while it walks them.
    case("env_names", env_tree(env_leaves(30)),
         toupper(names(relabelling(tree, leaf_clusters(tree, h = 1)))), relabelled),
    case("env_segment_labels", env_tree(env_leaves(30)),
         toupper(relabelling(tree, tree_segments(tree))$leaves$label), relabelled),
    case("method_labels", method_tree(), toupper(tree_segments(tree)$leaves$label),
         c(sprintf("METHOD LEAF %d", 1:20), "STAMP1", "STAMP2", rep("CHANGED", 10))),
    # The interleaved walkers, on a tree large enough for them.
    case("big_count", fx$big, count_leaves(tree), length(big_hc$order)),
    case("big_labels", fx$big, leaf_labels(tree), as.character(big_hc$order)),
    case("big_heights", fx$big, sort(node_heights(tree, leaves = FALSE)), big_hc$height),
    case("big_clusters", fx$big, count_clusters(tree, c(big_cut, 2.5)),
         c(max(stats::cutree(big_hc, h = big_cut)), max(stats::cutree(big_hc, h = 2.5)))),
    case("big_lower", fx$big, length(cut_lower(tree, h = 2.5)),
         max(stats::cutree(big_hc, h = 2.5))),
    case("big_members", fx$big, reuse_after(leaf_clusters(tree, h = 2.5)),
         stats::cutree(big_hc, h = 2.5))
  )

  # The routines that build trees, each against stats on the bushy tree.
  bushy <- fx$bushy
  weights <- seq_len(attr(bushy, "members"))
  three <- merge(bushy[[1]], bushy[[2]], bushy[[1]])
  dropped <- labels(bushy)[seq(1, length(weights), 3)]
  cut_at <- fx$cuts[[length(fx$cuts) %/% 2]]
  coph <- stats::cophenetic(bushy)
  cases <- c(cases, list(
    case("toolbox_reverse", three, suppressWarnings(reverse_tree(tree)),
         suppressWarnings(rev(three))),
    case("toolbox_reorder", bushy, reorder_tree(tree, weights), reorder(bushy, weights)),
    case("toolbox_reorder_call", bushy, reorder_tree(tree, weights, function(x) x[[1]]),
         reorder(bushy, weights, function(x) x[[1]])),
    case("toolbox_reorder_error", bushy, attempt(reorder_tree(tree, weights, range)),
         list(error = "`agglo_fun` must return a single number for each node.")),
    case("toolbox_cophenetic", bushy, cophenetic_dist(tree), coph),
    case("toolbox_hclust", bushy, as_hclust_fast(tree)[1:4], stats::as.hclust(bushy)[1:4]),
    case("toolbox_upper", bushy, cut_upper(tree, cut_at), cut(bushy, h = cut_at)$upper),
    case("toolbox_prune", bushy, leaf_labels(prune_leaves(tree, dropped)),
         setdiff(labels(bushy), dropped)),
    case("toolbox_subtree", bushy, attr(subtree_of(tree, labels(bushy)[2:3]), "height"),
         as.matrix(coph)[labels(bushy)[2], labels(bushy)[3]])
  ))

  if (fx$full) {
    cases <- c(cases, list(
      case("error_nested", fx$nested_pairs, attempt(clusters(tree, 0)), list(error = paste(
        "malformed dendrogram: elements that are neither leaves nor lists nest more than",
        "10000 deep"))),
      # A time limit met inside a walk is an error; an interrupt stays one.
      case("time_limit", chain, local({
        on.exit(setTimeLimit())
        setTimeLimit(elapsed = 0.3, transient = TRUE)
        attempt(repeat clusters(tree, NA))
      }), list(error = "reached elapsed time limit")),
      case("interrupt", chain, attempt({
        tools::pskill(Sys.getpid(), tools::SIGINT)
        repeat count_leaves(tree)
      }), list(interrupt = TRUE))
    ))
  }
  # Last, after every other case, whose heap it would change. The membership
  # routine keeps its 3 arguments and the label of each by-reference leaf,
  # then the result it has just made. For one of these trees (1 to 14 leaves)
  # the call's object store grows as it keeps the result: a result that it
  # lets go meanwhile is freed, under gctorture in every gate, and written to.
  c(cases, list(
    case("kept_as_store_grows", lapply(1:14, env_row),
         tortured(lapply(tree, leaf_clusters, h = row_cuts)),
         lapply(1:14, function(n) {
           matrix(seq_len(n), n, length(row_cuts),
                  dimnames = list(sprintf("row leaf %d", seq_len(n)), as.character(row_cuts)))
         }))
  ))
}

# One row of the table of cases: its name; `tree`, what the case walks (an
# expression that builds it, or a fixture); `call`, what the case asks of
# `tree`; and `expected`, the answer known without Quillfen, which the call's
# value must be identical() to. `tree` and `call` are evaluated when the case
# runs, in the frame that made the row, with `tree` bound to what `tree`
# gives; `expected` is evaluated at once.
case <- function(name, tree, call, expected) {
  list(name = name, tree = substitute(tree), call = substitute(call), expected = expected,
       env = parent.frame())
}

# Runs every case (under gctorture when `torture`) and returns a line for each
# wrong answer.
run_workload <- function(fx, torture = FALSE) {
  problems <- character(0)
  for (case in workload_cases(fx)) {
    if (torture) gctorture(TRUE)
    got <- tryCatch({
      tree <- eval(case$tree, case$env)
      eval(case$call, list(tree = tree), case$env)
    }, error = function(e) {
      gctorture(FALSE)
      structure(conditionMessage(e), class = "workload_error")
    })
    gctorture(FALSE)
    if (!identical(got, case$expected)) {
      shown <- if (inherits(got, "workload_error")) paste("error:", got) else
        paste(utils::capture.output(utils::str(got, list.len = 3, vec.len = 3)), collapse = " ")
      problems <- c(problems, paste0(case$name, ": got ", substr(shown, 1, 300)))
    }
  }
  problems
}

# Prints what went wrong and stops R with a non-zero status.
report_workload <- function(problems, what) {
  if (length(problems)) {
    cat(what, ": ", length(problems), " wrong answers\n", paste0("  ", problems, "\n"), sep = "")
    quit(save = "no", status = 1)
  }
  cat(what, ": every answer right\n", sep = "")
}
