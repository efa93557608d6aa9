test_that("the worked example cuts as expected", {
  tree <- example_tree()
  a <- unclass(tree)[[1]]
  n <- unclass(tree)[[2]]
  b <- unclass(n)[[1]]
  c <- unclass(n)[[2]]
  cases <- list(
    list(3, list(tree)), list(2, list(a, n)), list(1, list(a, n)),
    list(0.5, list(a, b, c)), list(-1, list(a, b, c)), list(NA, list(a, b, c))
  )
  for (case in cases) {
    expect_identical(cut_lower(tree, case[[1]], set_class = FALSE), case[[2]])
    marked <- lapply(case[[2]], function(x) `class<-`(x, "dendrogram"))
    expect_identical(cut_lower(tree, case[[1]]), marked)
  }
})

test_that("cuts agree with cut()$lower on real trees", {
  for (hc in hclust_trees()) {
    d <- as.dendrogram(hc)
    h_all <- between_heights(hc)
    for (h in h_all[unique(round(c(1, length(h_all) / 2, length(h_all))))]) {
      lower <- cut_lower(d, h)
      expect_identical(lower, cut(d, h = h)$lower)
      expect_identical(length(lower), count_clusters(d, h))
    }
  }
})

test_that("the class becomes exactly \"dendrogram\"; nothing else changes", {
  tree <- node(leaf("a"), structure(1L, leaf = TRUE, class = c("x", "y")), height = 1)
  class(tree) <- c("big", "dendrogram")
  out <- cut_lower(tree, 5)
  expect_identical(class(out[[1]]), "dendrogram")
  expect_identical(attributes(out[[1]])[c("members", "height")], list(members = 2L, height = 1))
  out <- cut_lower(tree, -1, set_class = FALSE)
  expect_identical(out[[2]], unclass(tree)[[2]])
  expect_null(attributes(out))
})

test_that("the caller's tree is never changed, and results are values of their own", {
  tree <- example_tree()
  before <- snapshot(tree)
  for (set_class in c(TRUE, FALSE)) {
    for (h in c(-1, 0.7, 2, 5)) cut_lower(tree, h, set_class = set_class)
  }
  expect_identical(tree, before)
  out <- cut_lower(tree, 2, set_class = FALSE)
  out[[2]][[1]] <- "changed"
  attr(out[[1]], "label") <- "changed"
  expect_identical(tree, before)
  out <- cut_lower(tree, 2)
  tree[[2]][[2]] <- NULL
  expect_identical(out[[2]], unclass(before)[[2]])
})

test_that("objects R does not copy are collected unmarked", {
  env <- new.env()
  leaf_root <- structure(list(NULL), leaf = TRUE)
  expect_identical(cut_lower(leaf_root, 1), list(NULL))
  env_tree <- structure(list(structure(env, leaf = TRUE)), height = 1)
  out <- cut_lower(env_tree, 0)
  expect_identical(out[[1]], env_tree[[1]])
  expect_null(attr(env, "class"))
  # The elements of a converted environment are the environment's own objects.
  holder <- new.env()
  holder$kid <- leaf("k")
  out <- suppressWarnings(cut_lower(list(holder), -1))
  expect_identical(class(out[[1]]), "dendrogram")
  expect_identical(holder$kid, leaf("k"))
})

test_that("a leaf root gives its first element, or an error without one", {
  leaf_root <- structure(list(leaf("a"), leaf("b")), leaf = TRUE)
  expect_identical(cut_lower(leaf_root, -1, set_class = FALSE), list(leaf("a")))
  expect_error(cut_lower(structure(list(), leaf = TRUE), 1), "^malformed dendrogram")
})

test_that("an empty root and missing heights", {
  expect_identical(collect_warnings(out <- cut_lower(list(), 0)), missing_height)
  expect_identical(out, list(structure(list(), class = "dendrogram")))
  expect_identical(suppressWarnings(cut_lower(list(), -1)), list())
  tree <- node(structure(list(leaf("b")), members = 1L), structure(3L, leaf = TRUE), height = 2)
  expect_identical(collect_warnings(out <- cut_lower(tree, 1, set_class = FALSE)), missing_height)
  expect_identical(out, unclass(tree)[1:2])
})

test_that("cut_lower() checks its arguments", {
  expect_snapshot(cut_lower(example_tree(), c(1, 2)), error = TRUE)
  expect_snapshot(cut_lower(example_tree(), 1, set_class = 1), error = TRUE)
})

test_that("a caterpillar a million levels deep is cut", {
  deep <- deep_caterpillar()
  out <- cut_lower(deep, 999998.5)
  expect_identical(length(out), 3L)
  expect_identical(count_leaves(out[[1]]), 999999L)
  expect_identical(out[[3]], structure(leaf("1000000"), class = "dendrogram"))
})

test_that("large trees, walked in parallel, are cut as one walk cuts them", {
  withr::local_seed(16)
  # The two trees differ only in the root's members, which a cut at or above
  # the root shows.
  without_members <- function(o) {
    if (is.list(o$value)) o$value <- lapply(o$value, `attr<-`, "members", NULL)
    o
  }
  for (tree in defective_large_trees()) {
    for (h in c(runif(3), -1, NA)) {
      cut <- function(d) without_members(outcome(call_routine("Quillfen_Rcpp_cut_lower", d, h, FALSE)))
      expect_identical(cut(in_parallel(tree)), cut(in_one_walk(tree)))
    }
  }
})
