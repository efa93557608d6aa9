test_that("heights come in pre-order, as the flags choose", {
  tree <- example_tree()
  expect_identical(node_heights(tree), c(3, 0, 1, 0, 0.5))
  expect_identical(node_heights(tree, inner = FALSE), c(0, 0, 0.5))
  expect_identical(node_heights(tree, leaves = FALSE), c(3, 1))
  expect_identical(node_heights(tree, leaves = FALSE, inner = FALSE), numeric(0))
})

test_that("heights agree with base R on real trees", {
  for (hc in hclust_trees()) {
    d <- as.dendrogram(hc)
    oracle <- numeric(0)
    dendrapply(d, function(n) {
      oracle <<- c(oracle, attr(n, "height"))
      n
    })
    expect_identical(node_heights(d), oracle)
    expect_identical(sort(node_heights(d, leaves = FALSE)), sort(hc$height))
  }
})

test_that("the routine takes every list for an inner node, every other leaf for a leaf", {
  heights <- function(x, leaves = TRUE) {
    call_routine("Quillfen_Rcpp_get_dend_heights", x, leaves, TRUE)
  }
  leafy_list <- structure(list(leaf("x", 0.25)), leaf = TRUE, height = 2)
  tree <- structure(list(leafy_list, 5, structure(7, leaf = TRUE, height = NA_real_)),
                    leaf = TRUE, height = 4)
  expect_identical(heights(tree), c(4, 2, 0.25, NA))
  expect_identical(heights(tree, leaves = FALSE), c(4, 2))
  expect_identical(node_heights(structure(list(), height = 1, class = "dendrogram")), 1)
  # So does node_heights(), a root list marked as a leaf included.
  expect_identical(node_heights(structure(tree, class = "dendrogram")), c(4, 2, 0.25, NA))
})

test_that("a leaf has its own height and no inner node", {
  d <- as.dendrogram(hclust(dist(USArrests)))
  expect_identical(node_heights(d[[1]][[1]][[1]]), 0)
  expect_identical(node_heights(d[[1]][[1]][[1]], leaves = FALSE), numeric(0))
  high <- structure(1L, leaf = TRUE, height = 2L, class = "dendrogram")
  expect_identical(node_heights(high), 2)
  expect_identical(node_heights(high, inner = FALSE), 2)
  no_height <- structure(1L, leaf = TRUE, class = "dendrogram")
  expect_identical(collect_warnings(out <- node_heights(no_height)), missing_height)
  expect_identical(out, 0)
  expect_silent(node_heights(no_height, leaves = FALSE))
})

test_that("a missing height reads as 0 with one warning per node read", {
  tree <- node(structure(1, leaf = TRUE), list(structure(1, leaf = TRUE)), height = NULL)
  expect_identical(collect_warnings(out <- node_heights(tree, leaves = FALSE)), rep(missing_height, 2))
  expect_identical(out, c(0, 0))
  expect_identical(collect_warnings(node_heights(tree)), rep(missing_height, 4))
  expect_silent(node_heights(tree, leaves = FALSE, inner = FALSE))
})

test_that("heights of other types are coerced or rejected", {
  h <- function(height) node_heights(structure(list(), height = height, class = "dendrogram"))
  expect_identical(h(2L), 2)
  expect_identical(h(TRUE), 1)
  expect_identical(h(NA), NA_real_)
  err <- expect_error(h("2"), class = "Rcpp::not_compatible")
  expect_match(conditionMessage(err), "attribute is not a single number: it is not a number.",
               fixed = TRUE)
  err <- expect_error(h(c(1, 2)), class = "Rcpp::not_compatible")
  expect_match(conditionMessage(err), "it holds several values, or none.", fixed = TRUE)
  expect_error(h(numeric(0)), "it holds several values, or none.", fixed = TRUE)
})

test_that("a caterpillar a million levels deep gives its heights in pre-order", {
  skip_on_cran()
  out <- node_heights(deep_caterpillar())
  expect_identical(length(out), 2000001L)
  expect_identical(out[1:4], c(1e6, 999999, 999998, 999997))
  expect_identical(out[2000001], 0)
})

test_that("heights do not depend on the root's members, right or wrong", {
  d <- as_dendrogram_fast(random_hclust(300))
  expected <- list(node_heights(d), node_heights(d, inner = FALSE), node_heights(d, leaves = FALSE))
  for (members in list(0L, 1L, 150L, 299L, 301L, 5000L, NA_integer_, -3L, 300, NULL)) {
    attr(d, "members") <- members
    expect_identical(list(node_heights(d), node_heights(d, inner = FALSE),
                          node_heights(d, leaves = FALSE)), expected)
  }
})

test_that("large trees, walked in parallel, give the heights, warnings and errors of one walk", {
  withr::local_seed(14)
  for (tree in defective_large_trees()) {
    for (which in list(c(TRUE, TRUE), c(TRUE, FALSE), c(FALSE, TRUE))) {
      heights <- function(d) call_routine("Quillfen_Rcpp_get_dend_heights", d, which[1], which[2])
      expect_identical(outcome(heights(in_parallel(tree))), outcome(heights(in_one_walk(tree))))
    }
  }
})

test_that("large trees, their heights put straight into the result, give those of one walk", {
  withr::local_seed(15)
  for (tree in defective_large_trees()) {
    ordered <- in_one_walk(tree)
    for (walked in list(into_result(tree), into_result(tree, rate = 0.05))) {
      for (which in list(c(TRUE, TRUE), c(TRUE, FALSE), c(FALSE, TRUE))) {
        heights <- function(d) call_routine("Quillfen_Rcpp_get_dend_heights", d, which[1], which[2])
        expect_identical(outcome(heights(walked)), outcome(heights(ordered)))
      }
    }
  }
})

test_that("a warning handler that changes a shared node further on is seen there, as one walk sees it", {
  shared <- `attributes<-`(new.env(), list(leaf = TRUE, height = 0))
  tree <- tree_ending_in(shared, structure(1L, leaf = TRUE))
  heights <- function(d) {
    attr(shared, "height") <- 0
    withCallingHandlers(node_heights(d, inner = FALSE), warning = function(w) {
      attr(shared, "height") <- 99
      invokeRestart("muffleWarning")
    })
  }
  expect_identical(heights(tree), c(0, rep(0, 4094), 99))
  expect_identical(heights(tree), heights(in_one_walk(tree)))
})
