# hclust of R's data sets by every method whose merge heights increase, named
# "data set method".
increasing_hclusts <- function() {
  distances <- list(USArrests = dist(USArrests), mtcars = dist(mtcars), iris = dist(iris[, 1:4]),
                    eurodist = eurodist, UScitiesD = UScitiesD)
  methods <- c("single", "complete", "average", "mcquitty", "ward.D", "ward.D2")
  out <- list()
  for (name in names(distances)) {
    for (method in methods) out[[paste(name, method)]] <- hclust(distances[[name]], method)
  }
  out
}

test_that("leaf_clusters() at a height is cutree(h = ), at merge heights and between", {
  trees <- increasing_hclusts()
  for (info in names(trees)) {
    hc <- trees[[info]]
    d <- as.dendrogram(hc)
    merges <- unique(hc$height)
    cuts <- c(merges, between_heights(hc), 0, max(merges) + 1)
    for (h in cuts) {
      expect_identical(leaf_clusters(d, h = h), cutree(hc, h = h), info = paste(info, h))
    }
    expect_identical(leaf_clusters(d, h = cuts), cutree(hc, h = cuts), info = info)
    expect_identical(leaf_clusters(hc, h = cuts[1:3]), cutree(hc, h = cuts[1:3]))
  }
})

test_that("leaf_clusters(x, k) is cutree(x, k) for every k a cut gives, and an error otherwise", {
  trees <- increasing_hclusts()
  for (info in names(trees)) {
    hc <- trees[[info]]
    d <- as.dendrogram(hc)
    possible <- count_clusters(d, c(unique(hc$height), -1))
    for (k in seq_along(hc$order)) {
      if (k %in% possible) {
        # k positional, as a call ported from cutree() gives it.
        expect_identical(leaf_clusters(hc, k), cutree(hc, k), info = paste(info, k))
        expect_identical(leaf_clusters(d, k), cutree(hc, k), info = paste(info, k))
      } else {
        expect_error(leaf_clusters(d, k), class = "quillfen_impossible_k")
      }
    }
    ks <- sort(unique(possible))[1:4]
    expect_identical(leaf_clusters(d, k = ks), cutree(hc, k = ks))
  }
})

test_that("trees from an hclust without labels give unnamed clusters, as cutree() does", {
  hc <- hclust(dist(USArrests))
  hc$labels <- NULL
  expect_identical(leaf_clusters(hc, k = 3), cutree(hc, k = 3))
  expect_identical(leaf_clusters(as.dendrogram(hc), h = c(50, 100)), cutree(hc, h = c(50, 100)))
  # Names only when every leaf has one string for a label.
  two_strings <- node(structure(1L, label = c("a", "b"), leaf = TRUE, height = 0), leaf("c"),
                      height = 1)
  expect_identical(leaf_clusters(two_strings, h = 0.5), 1:2)
})

test_that("leaves that do not hold 1..n come in tree order, numbered as they appear", {
  d <- as.dendrogram(hclust(dist(USArrests), "average"))
  branch <- d[[2]]
  got <- leaf_clusters(branch, h = 30)
  expect_identical(names(got), labels(branch))
  expect_identical(unname(got), rep(seq_along(cut(branch, h = 30)$lower),
                                    lengths(lapply(cut(branch, h = 30)$lower, labels))))
  # example_tree(): every leaf holds 1L.
  expect_identical(leaf_clusters(example_tree(), h = c(0.5, 1, 3)),
                   matrix(c(1:3, 1L, 2L, 2L, 1L, 1L, 1L), 3, dimnames = list(c("a", "b", "c"), c("0.5", "1", "3"))))
  expect_identical(leaf_clusters(example_tree()[[1]], k = 1), c(a = 1L))
})

test_that("a height that is missing makes a list split at every cut", {
  tree <- example_tree()
  attr(tree[[2]], "height") <- NA_real_
  expect_identical(leaf_clusters(tree, h = 2), c(a = 1L, b = 2L, c = 3L))
  expect_identical(leaf_clusters(tree, h = 3), c(a = 1L, b = 1L, c = 1L))
  attr(tree, "height") <- NaN
  expect_identical(leaf_clusters(tree, h = 5), c(a = 1L, b = 2L, c = 3L))
  expect_identical(leaf_clusters(tree, h = c(5, 6)),
                   matrix(c(1:3, 1:3), 3, dimnames = list(c("a", "b", "c"), c("5", "6"))))
  expect_identical(leaf_clusters(tree, k = 3), c(a = 1L, b = 2L, c = 3L))
  expect_error(leaf_clusters(tree, k = 1), class = "quillfen_impossible_k")
  # Below a list with a height, a missing one splits only at cuts under that.
  below <- node(leaf("a"), node(leaf("b"), structure(list(leaf("c"), leaf("d")), height = NA_real_),
                                height = 1), height = 3)
  expect_identical(leaf_clusters(below, k = 2), c(a = 1L, b = 2L, c = 2L, d = 2L))
  expect_identical(leaf_clusters(below, h = c(2, 0.5)),
                   matrix(c(1L, 2L, 2L, 2L, 1:4), 4, dimnames = list(letters[1:4], c("2", "0.5"))))
  expect_identical(cut_heights_for(below, 1:4),
                   data.frame(k = 1:4, lower = c(3, 1, NA, -Inf), upper = c(Inf, 3, NA, 1)))
})

test_that("cuts read no height below the lowest of them, as count_clusters() does", {
  tree <- node(leaf("a"), node(leaf("b"), structure(list(leaf("c"), leaf("d"))), height = 1),
               height = 3)
  expect_identical(collect_warnings(got <- leaf_clusters(tree, h = 1)), character(0))
  expect_identical(got, c(a = 1L, b = 2L, c = 2L, d = 2L))
  expect_identical(collect_warnings(leaf_clusters(tree, h = c(2, 1))), character(0))
  attr(tree[[2]][[2]], "height") <- "x"
  expect_identical(leaf_clusters(tree, h = 1), c(a = 1L, b = 2L, c = 2L, d = 2L))
  expect_identical(count_clusters(tree, 1), 2L)
  # With several heights, each column is the call with that height alone.
  expect_identical(leaf_clusters(tree, h = c(2, 1)),
                   cbind(`2` = leaf_clusters(tree, h = 2), `1` = leaf_clusters(tree, h = 1)))
  expect_error(leaf_clusters(tree, h = c(2, 0.5)), "not a single number")
  expect_error(leaf_clusters(tree, k = 2), "not a single number")
})

test_that("a root list marked as a leaf is walked into, and k is checked against its leaves", {
  marked <- structure(list(leaf("b"), leaf("c")), leaf = TRUE, height = 1, class = "dendrogram")
  expect_identical(leaf_clusters(marked, k = 2), c(b = 1L, c = 2L))
  expect_error(leaf_clusters(marked, k = 3),
               "`k` must be between 1 and 2, the number of leaves, not 3.", fixed = TRUE)
})

test_that("cut_heights_for() gives intervals whose cuts give k clusters", {
  d <- as.dendrogram(hclust(dist(c(1, 2, 3, 4, 5, 7)), "single"))
  expect_identical(
    cut_heights_for(d, c(1, 2, 3, 6, 7)),
    data.frame(k = c(1L, 2L, 3L, 6L, 7L), lower = c(2, 1, NA, -Inf, NA), upper = c(Inf, 2, NA, 1, NA))
  )
  # No k is possible without leaves; one leaf is one cluster at every cut.
  leafless <- list(
    structure(list(), height = 1, class = "dendrogram"),
    structure(list(structure(list(), height = 0.5), structure(list(), height = 0.2)),
              height = 1, class = "dendrogram")
  )
  for (tree in leafless) {
    expect_identical(cut_heights_for(tree, 1:2),
                     data.frame(k = 1:2, lower = c(NA_real_, NA), upper = c(NA_real_, NA)))
    expect_error(leaf_clusters(tree, k = 1), "`dend` has no leaves", fixed = TRUE)
  }
  expect_identical(cut_heights_for(d[[1]], 1:2),
                   data.frame(k = 1:2, lower = c(-Inf, NA), upper = c(Inf, NA)))
  for (hc in hclust_trees()) {
    d <- as.dendrogram(hc)
    ends <- cut_heights_for(d, seq_along(hc$order))
    ok <- !is.na(ends$lower)
    expect_identical(count_clusters(d, ends$lower[ok]), ends$k[ok])
    inside <- ifelse(is.finite(ends$upper), (pmax(ends$lower, -1) + ends$upper) / 2, ends$lower + 1)
    expect_identical(count_clusters(d, inside[ok]), ends$k[ok])
    expect_setequal(ends$k[ok], count_clusters(d, c(hc$height, -1)))
  }
})

test_that("the errors name the argument and the function called", {
  hc <- hclust(dist(c(1, 2, 3, 4, 5, 7)), "single")
  expect_snapshot_output(errors_of({
    leaf_clusters(hc)
    leaf_clusters(hc, h = 1, k = 2)
    leaf_clusters(hc, h = "1")
    leaf_clusters(hc, h = c(1, NA))
    leaf_clusters(hc, k = 0)
    leaf_clusters(hc, k = 2.5)
    leaf_clusters(hc, k = 3e9)
    leaf_clusters(hc, k = NA)
    leaf_clusters(hc, k = "2")
    leaf_clusters(hc, k = integer(0))
    leaf_clusters(hc, k = 7)
    leaf_clusters(hc, k = 3)
    leaf_clusters(list(1, 2), h = 1)
    leaf_clusters(as.dendrogram(hc)[[1]][[1]][[1]], h = 1)
    cut_heights_for(hc, k = -1)
    cut_heights_for(hc)
  }))
})

test_that("errors come from the function the user called", {
  hc <- hclust(dist(USArrests))
  calls <- list(
    quote(leaf_clusters(hc, k = 99)), quote(leaf_clusters(hc, h = "a")),
    quote(cut_heights_for(hc, 0)), quote(cut_heights_for(hc)),
    quote(tree_segments(hc, horiz = NA)), quote(plot_tree(1)),
    quote(plot_cut(hc, h = 1, k = 1))
  )
  for (code in calls) {
    err <- tryCatch(eval(code), error = identity)
    expect_identical(conditionCall(err)[[1]], code[[1]])
  }
})

test_that("the tree is never changed", {
  d <- as.dendrogram(hclust(dist(USArrests)))
  before <- snapshot(d)
  leaf_clusters(d, k = 5)
  leaf_clusters(d, h = c(10, 50))
  cut_heights_for(d, 1:10)
  expect_identical(d, before)
})

test_that("a million-level chain is cut", {
  skip_on_cran()
  chain <- deep_caterpillar()
  got <- leaf_clusters(chain, h = 10.5)
  expect_identical(length(got), 1000001L)
  expect_identical(unname(got[c(1, 11, 12, 1000001)]), c(1L, 1L, 2L, 999991L))
  expect_identical(unname(leaf_clusters(chain, k = 3)[c(1, 999999, 1000000, 1000001)]), c(1L, 1L, 2L, 3L))
  expect_identical(cut_heights_for(chain, 3)$lower, 999998)
})

test_that("the membership routines refuse cuts of another type", {
  d <- as.dendrogram(hclust(dist(1:5)))
  calls <- list(
    list("Quillfen_cut_heights_for", d, c(1, 2)),
    list("Quillfen_cut_heights_for", d, NULL),
    list("Quillfen_leaf_clusters", d, 1L, FALSE, "1", FALSE),
    list("Quillfen_leaf_clusters", d, 2, TRUE, "2", FALSE)
  )
  for (args in calls) {
    err <- tryCatch(do.call(call_routine, args), error = identity)
    expect_s3_class(err, "Rcpp::not_compatible")
    expect_match(conditionMessage(err), "^the (cut heights|numbers of clusters) must be")
  }
})

test_that("names read before R code runs survive what that code does to the leaves", {
  # A warning handler relabels leaves that R shares by reference, after the
  # walk has read the labels of the first 20.
  leaves <- env_leaves(40)
  clusters <- withCallingHandlers(
    leaf_clusters(env_leaf_tree(leaves), h = 1),
    warning = function(w) {
      relabel_leaves(leaves)
      invokeRestart("muffleWarning")
    }
  )
  expect_identical(names(clusters), c(sprintf("first label %d", 1:20), rep("changed", 20)))
})

test_that("the top interval holds the cut at Inf, also for a root at Inf", {
  for (top in c(5, Inf)) {
    d <- node(leaf("a"), node(leaf("b"), leaf("c"), height = 1), height = top)
    ends <- cut_heights_for(d, 1:2)
    expect_identical(ends$lower, c(top, 1))
    expect_identical(ends$upper, c(Inf, top))
    # Each interval's cuts give its k, Inf in the top one.
    expect_identical(count_clusters(d, c(ends$lower[[1]], Inf)), c(1L, 1L))
    expect_identical(unname(leaf_clusters(d, h = Inf)), c(1L, 1L, 1L))
    expect_identical(count_clusters(d, ends$lower[[2]]), 2L)
  }
})

test_that("a tree of shared sub-trees too large to count stops early", {
  # The walk would take minutes, and more memory than there is, to find out.
  d <- doubling_tree()
  expect_error(leaf_clusters(d, h = 1), "more leaves or clusters than an R integer",
               class = "Rcpp::not_compatible")
  expect_error(cut_heights_for(d, 2), "more leaves or clusters than an R integer",
               class = "Rcpp::not_compatible")
})
