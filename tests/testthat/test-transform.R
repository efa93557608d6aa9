test_that("reverse_tree() is rev() on every hclust method", {
  for (name in names(toolbox_trees())) {
    d <- toolbox_trees()[[name]]
    expect_identical(reverse_tree(d), rev(d), label = name)
  }
  # A tree of three-way merges warns once, as rev() warns for each node.
  d3 <- merge(as.dendrogram(hclust(dist(USArrests[1:5, ]))),
              as.dendrogram(hclust(dist(USArrests[6:9, ]))),
              as.dendrogram(hclust(dist(USArrests[10:14, ]))))
  expect_warning(r <- reverse_tree(d3), "non-binary")
  expect_identical(r, suppressWarnings(rev(d3)))
})

test_that("reorder_tree() is reorder() for sum, mean, min, max and any function", {
  funs <- list(sum = sum, mean = "mean", min = min, max = max,
               last = function(x) x[length(x)], named = function(x) c(a = max(x) - min(x)))
  # Each function with two kinds of weights, the kinds taking turns.
  kinds <- c("integer", "double", "named", "ties")
  for (name in names(toolbox_trees())) {
    d <- toolbox_trees()[[name]]
    n <- nobs(d)
    withr::local_seed(nchar(name))
    weights <- list(integer = sample(n), double = runif(n),
                    named = stats::setNames(runif(n), paste0("w", seq_len(n))),
                    ties = rep_len(c(2L, 1L, 2L, NA), n))
    for (i in seq_along(funs)) for (w in kinds[(i + 0:1) %% 4 + 1]) {
      f <- names(funs)[[i]]
      expect_identical(reorder_tree(d, weights[[w]], funs[[f]]),
                       reorder(d, weights[[w]], funs[[f]]),
                       label = paste(name, f, w))
    }
  }
})

test_that("reverse_tree() and reorder_tree() keep what stats keeps of each node", {
  # Classes, names, other attributes and a missing midpoint, as stats treats
  # them: these are read once and copied as the tree is laid out.
  d <- decorated_tree()
  expect_identical(reverse_tree(d), rev(d))
  for (f in list(sum, max, function(x) x[1])) {
    expect_identical(reorder_tree(d, 12:1, f), reorder(d, 12:1, f))
  }
})

test_that("changing a new tree leaves the caller's tree as it was", {
  # reverse_tree() and prune_leaves() share nodes with the caller's tree.
  d <- decorated_tree()
  before <- snapshot(d)
  results <- list(reverse_tree(d), reorder_tree(d, 12:1), prune_leaves(d, "Arizona"))
  expect_identical(d, before)
  for (r in results) {
    r <- unclass(r)
    path <- first_leaf_path(r)
    attr(r[[path]], "label") <- "changed"
    r[[path]][1] <- 0L
    attr(r[[path[-length(path)]]], "height") <- -1
  }
  expect_identical(d, before)
})

test_that("reorder_tree() calls agglo_fun children first, as reorder() does", {
  d <- as.dendrogram(hclust(dist(USArrests[1:8, ])))
  seen <- function() {
    calls <- list()
    list(f = function(x) {
      calls[[length(calls) + 1L]] <<- x
      sum(x)
    }, calls = function() calls)
  }
  ours <- seen()
  theirs <- seen()
  reorder_tree(d, 8:1, ours$f)
  reorder(d, 8:1, theirs$f)
  expect_identical(ours$calls(), theirs$calls())
})

test_that("reorder_tree() refuses bad weights, functions and leaves by argument", {
  d <- as.dendrogram(hclust(dist(USArrests[1:6, ])))
  cases <- list(
    list(quote(reorder_tree(d)), "`wts` is missing"),
    list(quote(reorder_tree(d, letters)), "`wts` must be a numeric vector, not a character"),
    list(quote(reorder_tree(d, factor(1:6))), "`wts` must be a numeric vector, not a factor"),
    list(quote(reorder_tree(d, 1:5)), "position in `wts`, a whole number from 1 to 5"),
    list(quote(reorder_tree(d, 1:6, 3)), "`agglo_fun` must be a function, not a number"),
    list(quote(reorder_tree(d, 1:6, "no_such_function")), "`agglo_fun` names no function"),
    list(quote(reorder_tree(d, 1:6, range)), "`agglo_fun` must return a single number"),
    list(quote(reorder_tree(d, 1:6, function(x) "a")), "`agglo_fun` must return a single number")
  )
  before <- snapshot(d)
  for (case in cases) {
    e <- error_of(eval(case[[1]]))
    expect_match(e$message, case[[2]], fixed = TRUE)
    expect_identical(e$call, case[[1]])
  }
  labelled <- d
  labelled[[1]] <- structure("a", label = "a", members = 1L, height = 0, leaf = TRUE)
  expect_error(reorder_tree(labelled, 1:6), "does not hold a position in `wts`")
  expect_identical(d, before)
})

test_that("subtree_of() gives the smallest sub-tree holding the leaves", {
  d <- as.dendrogram(hclust(dist(USArrests)))
  labels <- leaf_labels(d)
  s <- subtree_of(d, labels[c(3, 7)])
  expect_s3_class(s, "dendrogram")
  # The smallest: the leaves lie in two different children.
  expect_true(all(labels[c(3, 7)] %in% leaf_labels(s)))
  kids <- lapply(seq_along(s), function(i) leaf_labels(s[[i]]))
  expect_false(any(vapply(kids, function(k) all(labels[c(3, 7)] %in% k), NA)))
  expect_identical(attr(s, "height"), as.matrix(cophenetic(d))[labels[3], labels[7]])
  expect_identical(subtree_of(d, leaves = c(3, 7)), s)
  expect_identical(subtree_of(d, labels[c(7, 5, 3)]), s)
  expect_identical(subtree_of(d, labels), d)
  # One leaf is that leaf, as a dendrogram.
  expect_identical(subtree_of(d, labels[[1]]), d[[1]][[1]][[1]])
})

test_that("subtree_of() refuses unknown labels, and shared ones unless told which", {
  d <- example_tree()
  attr(d[[2]][[2]], "label") <- "a"
  expect_error(subtree_of(d, "zz"), "`labels` holds \"zz\", which no leaf of `dend` has")
  expect_error(subtree_of(d, "a"), "the label of 2 leaves (at 1, 3)", fixed = TRUE)
  expect_identical(leaf_labels(subtree_of(d, leaves = 2:3)), c("b", "a"))
  expect_error(subtree_of(d), "Give one of `labels` and `leaves`")
  expect_error(subtree_of(d, leaves = 4), "whole numbers from 1 to 3")
  e <- error_of(subtree_of(d, "zz"))
  expect_identical(e$call, quote(subtree_of(d, "zz")))
})

# Invariants of a pruned tree: the kept leaves in their order with their
# attributes, each pair meeting at the height it met at (`co`, the tree's
# cophenetic matrix), and "members" and "midpoint" as stats computes them.
expect_pruned <- function(pruned, co, labels, drop, label) {
  keep <- setdiff(labels, drop)
  expect_identical(leaf_labels(pruned), keep, label = label)
  expect_identical(as.matrix(cophenetic_dist(pruned)), co[keep, keep, drop = FALSE], label = label)
  members <- function(x) if (is.leaf(x)) 1L else sum(vapply(x, members, 1L))
  check <- function(x) {
    if (is.leaf(x)) return(TRUE)
    expect_identical(attr(x, "members"), members(x), label = label)
    expect_true(length(x) >= 2L, label = label)
    all(vapply(x, check, NA))
  }
  check(pruned)
  expect_identical(stats:::midcache.dendrogram(pruned), pruned, label = label)
}

test_that("prune_leaves() keeps the tree of the remaining leaves", {
  for (name in grep("hang=-1", names(toolbox_trees()), value = TRUE)) {
    d <- toolbox_trees()[[name]]
    labels <- leaf_labels(d)
    co <- as.matrix(cophenetic(d))
    withr::local_seed(nchar(name))
    drops <- list(labels[1], labels[length(labels)], sample(labels, length(labels) %/% 2),
                  labels[-2])
    for (drop in drops[nchar(name) %% 2 + c(1, 3)]) {
      before <- snapshot(d)
      pruned <- prune_leaves(d, drop)
      expect_pruned(pruned, co, labels, drop, paste(name, length(drop)))
      expect_identical(d, before)
    }
  }
})

test_that("prune_leaves() gives the tree stats builds from the kept observations", {
  # On an ultrametric the tree of any subset is the pruned tree: single
  # linkage on the cophenetic distances rebuilds it, merges and order alike
  # when the heights have no ties.
  hc <- hclust(dist(USArrests), "average")
  d <- as.dendrogram(hc)
  co <- as.matrix(cophenetic(hc))
  keep <- sort(sample(rownames(co), 30))
  rebuilt <- as.dendrogram(hclust(as.dist(co[keep, keep]), "single"))
  pruned <- prune_leaves(d, setdiff(rownames(co), keep))
  expect_equal(as.matrix(cophenetic(pruned))[keep, keep],
               as.matrix(cophenetic(rebuilt))[keep, keep])
  expect_identical(sort(node_heights(pruned, leaves = FALSE)),
                   sort(node_heights(rebuilt, leaves = FALSE)))
})

test_that("prune_leaves() is taken by plot() and by every query", {
  d <- as.dendrogram(hclust(dist(USArrests)))
  pruned <- prune_leaves(d, leaf_labels(d)[c(1, 5:30)])
  expect_identical(count_leaves(pruned), 23L)
  expect_identical(count_clusters(pruned, 0), 23L)
  expect_length(cut_lower(pruned, h = 50), count_clusters(pruned, 50))
  expect_identical(sort(unique(unname(leaf_clusters(pruned, k = 3)))), 1:3)
  pdf(NULL)
  on.exit(dev.off())
  expect_silent(plot(pruned))
  expect_silent(plot_tree(pruned))
})

test_that("prune_leaves() refuses unknown labels and pruning every leaf", {
  d <- example_tree()
  expect_error(prune_leaves(d, c("a", "q")), "`labels` holds \"q\", which no leaf")
  expect_error(prune_leaves(d, c("a", "b", "c")), "holds the label of every leaf")
  expect_error(prune_leaves(d, list("a")), "`labels` must be a character vector")
  expect_identical(error_of(prune_leaves(d, "q"))$call, quote(prune_leaves(d, "q")))
  expect_identical(prune_leaves(d, c("a", "a")), prune_leaves(d, "a"))
  # A list marked as a leaf is a leaf here, as in stats, but leaf_labels()
  # walks into it: its leaves cannot be matched with their labels.
  marked <- d
  attr(marked[[2]], "leaf") <- TRUE
  expect_error(prune_leaves(marked, "b"), "a list marked as a leaf")
  expect_error(subtree_of(marked, c("a", "b")), "a list marked as a leaf")
  # One leaf left is that leaf, as a dendrogram; a node left with one child is
  # that child.
  expect_identical(prune_leaves(d, c("a", "b")), structure(d[[2]][[2]], class = "dendrogram"))
  expect_identical(unclass(prune_leaves(d, "b"))[[2]], unclass(unclass(d)[[2]])[[2]])
})

test_that("the toolbox answers on a chain a million levels deep", {
  skip_on_cran()
  d <- deep_chain()
  n <- 1e6
  expect_identical(count_leaves(reverse_tree(d)), as.integer(n))
  expect_identical(leaf_labels(reorder_tree(d, as.double(n:1)))[1:2], c("1000000", "999999"))
  expect_identical(as_hclust_fast(d)$merge, chain_hclust(n)$merge)
  expect_identical(count_leaves(cut_upper(d, n - 10)), 10L)
  expect_identical(count_leaves(prune_leaves(d, seq(1, n, 2))), as.integer(n / 2))
  expect_identical(attr(subtree_of(d, c("1", "2")), "height"), 1)
  # Leaf j joins the chain at height j - 1.
  small <- prune_leaves(d, 2001:n)
  expect_identical(as.vector(cophenetic_dist(small)),
                   as.double(unlist(lapply(1:1999, function(i) i:1999))))
})
