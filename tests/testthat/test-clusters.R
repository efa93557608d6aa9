test_that("the worked example counts as expected", {
  tree <- example_tree()
  expect_identical(count_clusters(tree, c(3, 2, 1, 0.5, -1, Inf, -Inf)),
                   c(1L, 2L, 2L, 3L, 3L, 1L, 3L))
  expect_identical(count_clusters(tree, 1), 2L)
  expect_identical(count_clusters(tree, 1L), 2L)
})

test_that("a missing height gives NA at its place, and names are kept", {
  tree <- example_tree()
  expect_identical(count_clusters(tree, c(a = 2, b = NA, c = NaN, d = 0.5)),
                   c(a = 2L, b = NA, c = NA, d = 3L))
  expect_identical(count_clusters(tree, NA), NA_integer_)
  expect_identical(count_clusters(tree, c(NA, 1)), c(NA, 2L))
  # The routines count a missing cut as below every node.
  expect_identical(call_routine("Quillfen_Rcpp_k_per_height", tree, NA), 3L)
  expect_identical(call_routine("Quillfen_Rcpp_k_per_heights", tree, c(NaN, 3)), c(3L, 1L))
})

test_that("a leaf is one cluster at every height", {
  florida <- as.dendrogram(hclust(dist(USArrests)))[[1]][[1]][[1]]
  expect_silent(out <- count_clusters(florida, c(-1, 0, 1, Inf, NA)))
  expect_identical(out, c(1L, 1L, 1L, 1L, NA))
})

test_that("counts agree with cutree() and cut() on real trees", {
  for (hc in hclust_trees()) {
    d <- as.dendrogram(hc)
    h <- between_heights(hc)
    expect_identical(count_clusters(d, h), vapply(h, function(x) max(cutree(hc, h = x)), 1L))
    expect_identical(count_clusters(hc, h[1]), length(cut(d, h = h[1])$lower))
    expect_identical(count_clusters(d, -1), count_leaves(d))
    # At or above the root cutree() gives one cluster, except at Inf.
    top <- max(hc$height)
    expect_identical(vapply(c(top, top + 1, Inf), function(x) max(cutree(hc, h = x)), 1L),
                     c(1L, 1L, length(hc$order)))
    expect_identical(count_clusters(d, c(top, top + 1, Inf)), c(1L, 1L, 1L))
  }
})

test_that("leaves, empty lists and odd heights count by the rules of the cluster count", {
  k <- function(x, h) call_routine("Quillfen_Rcpp_k_per_heights", x, h)
  leaf_root <- structure(list(leaf("a"), leaf("b")), leaf = TRUE)
  expect_identical(k(leaf_root, c(NA, -1, 1)), c(1L, 1L, 1L))
  expect_silent(k(leaf_root, 1))
  expect_identical(count_clusters(`class<-`(leaf_root, "dendrogram"), c(-1, 1)), c(1L, 1L))
  expect_identical(k(structure(list(), height = 5), c(6, 4)), c(1L, 0L))
  # A list accepted by is_leaf() is one cluster, never descended into.
  leafy <- structure(list(leaf("x"), leaf("y")), leaf = TRUE, height = 9)
  expect_identical(count_clusters(node(leafy, leaf("z"), height = 10), 1), 2L)
  # NA heights are above every cut.
  na_node <- node(leaf("a"), node(leaf("b"), leaf("c"), height = NA), height = 2)
  expect_identical(count_clusters(na_node, c(1, 5, Inf)), c(3L, 1L, 1L))
})

test_that("children that are not lists go through as.list()", {
  with_null <- node(leaf("a"), NULL, height = 1)
  expect_identical(collect_warnings(k <- count_clusters(with_null, 0.5)), missing_height)
  expect_identical(k, 2L)
  expect_identical(suppressWarnings(count_clusters(with_null, -1)), 1L)
  with_number <- node(leaf("a"), 5, height = 1)
  expect_identical(suppressWarnings(count_clusters(with_number, 0)), 2L)
})

test_that("an element that converts into itself ends with an error, not a hang", {
  for (bad in list(5, "x", as.name("x"), factor("a"), structure(1:3, foo = 1))) {
    tree <- node(leaf("a"), bad, height = 1)
    for (h in list(-1, NA)) {
      for (routine in c("Quillfen_Rcpp_k_per_height", "Quillfen_Rcpp_cut_lower")) {
        args <- if (routine == "Quillfen_Rcpp_cut_lower") list(tree, h, TRUE) else list(tree, h)
        err <- expect_error(suppressWarnings(do.call(call_routine, c(routine, args))),
                            class = "Rcpp::not_compatible")
        expect_match(conditionMessage(err), "^malformed dendrogram")
      }
    }
    err <- expect_error(suppressWarnings(count_clusters(tree, -1)), class = "Rcpp::not_compatible")
    expect_match(conditionMessage(err), "(malformed dendrogram: ", fixed = TRUE)
  }
  loop <- new.env()
  loop$self <- loop
  expect_error(suppressWarnings(call_routine("Quillfen_Rcpp_k_per_height", list(loop), -1)),
               "^malformed dendrogram")
  # A copy of itself, however made, is found at once where identical() can
  # compare it safely: holding a closure, or a thousand parts.
  registerS3method("as.list", "quillfen_copies_itself", function(x, ...) {
    copy <- x
    attr(copy, "tick") <- NULL
    list(copy)
  })
  for (inside in list(function(x) x, vector("list", 1000))) {
    copies <- structure(as.expression(list(inside)), class = "quillfen_copies_itself")
    expect_error(suppressWarnings(count_clusters(node(leaf("a"), copies, height = 1), -1)),
                 "turns into itself")
  }
})

test_that("an element nested too deeply to compare ends with an error, not a crash", {
  skip_if_not_installed("callr")
  # identical() recurses, and comparing each level of this pairlist with the
  # one above would overflow the C stack: the bound on conversions ends the
  # walk. In a process of its own, a crash fails this test, not the test run,
  # and the heap the other tests see is not left as 2e5 cells and 10,000
  # conversions leave it.
  messages <- callr::r(function() {
    loadNamespace("Quillfen")
    deep <- pairlist(1)
    for (i in 1:2e5) deep <- pairlist(deep)
    leaf <- structure(1L, label = "a", members = 1L, height = 0, leaf = TRUE)
    tree <- structure(list(leaf, deep), members = 2L, height = 1, class = "dendrogram")
    run <- function(...) {
      tryCatch(suppressWarnings(.Call(..., PACKAGE = "Quillfen")), error = conditionMessage)
    }
    c(run("Quillfen_Rcpp_k_per_height", tree, -1), run("Quillfen_Rcpp_cut_lower", tree, -1, TRUE))
  })
  # A crash jumps to the child's top level, and callr gives NULL.
  expect_identical(grepl("nest more than 10000 deep", messages), c(TRUE, TRUE))
})

test_that("no height at all counts nothing", {
  expect_identical(count_clusters(example_tree(), numeric(0)), integer(0))
  expect_identical(count_clusters(example_tree(), c(x = NA)), c(x = NA_integer_))
})

test_that("a caterpillar a million levels deep is counted", {
  skip_on_cran()
  deep <- deep_caterpillar()
  expect_identical(count_clusters(deep, c(-1, 1.5, 10.5, 1e6)), c(1000001L, 1000000L, 999991L, 1L))
})

test_that("many heights at once count as one walk per height does", {
  withr::local_seed(10)
  odd_heights <- function(n) {
    if (!stats::is.leaf(n) && runif(1) < 0.3) {
      attr(n, "height") <- sample(list(NA, NaN, Inf, -Inf, 0, 2L, TRUE), 1)[[1]]
    }
    n
  }
  for (i in 1:40) {
    d <- dendrapply(as_dendrogram_fast(random_hclust(sample(2:50, 1))), odd_heights)
    cuts <- sample(c(node_heights(d, leaves = FALSE), runif(3), NA, NaN, Inf, -Inf, 0), 12,
                   replace = TRUE)
    one_by_one <- vapply(cuts, function(h) call_routine("Quillfen_Rcpp_k_per_height", d, h), 1L)
    expect_identical(call_routine("Quillfen_Rcpp_k_per_heights", d, cuts), one_by_one)
  }
  # Trees that one walk cannot take keep the warnings of one walk per height.
  gappy <- node(leaf("a"), structure(list(leaf("b"), leaf("c")), members = 2L), height = 2)
  cuts <- c(-1, 0.5, 1, 3)
  expect_identical(collect_warnings(k <- count_clusters(gappy, cuts)), rep(missing_height, 3))
  expect_identical(k, c(3L, 2L, 2L, 1L))
  with_null <- node(leaf("a"), NULL, height = 1)
  expect_identical(suppressWarnings(count_clusters(with_null, cuts)), c(1L, 2L, 1L, 1L))
  err <- expect_error(count_clusters(node(leaf("a"), structure(list(), height = "x"), height = 1),
                                     c(2, 0, 0, 0)),
                      "it is not a number", class = "Rcpp::not_compatible")
})

test_that("cluster counts beyond R's integers stop with an error", {
  skip_unless_huge()
  huge <- huge_shared_tree()
  expect_snapshot_output(errors_of(count_clusters(huge, -1)))
  # Many heights are counted in one walk; the count at 0.5 is too large.
  expect_snapshot_output(errors_of(count_clusters(huge, c(3, 1, 0.5, 2))))
  expect_error(count_clusters(shared_binary_tree(), c(-1, 0.5)),
               "more leaves or clusters than an R integer")
  expect_error(count_clusters(shared_binary_tree(), c(3, 1, 0.5, 2)),
               "more leaves or clusters than an R integer")
  leafless <- shared_binary_tree(bottom = structure(list(), height = 0))
  expect_error(count_clusters(leafless, c(3, 1, 0.5, 2)),
               "more leaves or clusters than an R integer")
})

test_that("shared sub-trees with more clusters than R's integers stop the cut early", {
  # 40 levels of shared pairs: 2^40 leaves, 2^(40 - h) clusters at a cut at h.
  tree <- shared_binary_tree()
  expect_error(count_clusters(tree, 0.5), "more leaves or clusters than an R integer")
  expect_error(cut_lower(tree, h = 0.5), "more leaves or clusters than an R integer")
  # The check reads 2^24 clusters here, within R's integers, and the walk goes on.
  expect_identical(count_clusters(tree, 16), as.integer(2^24))
})

test_that("many heights give the warnings of one walk per height, in order", {
  withr::local_seed(13)
  plant <- function(n) {
    if (!stats::is.leaf(n)) {
      u <- runif(1)
      if (u < 0.25) attr(n, "height") <- NULL else if (u < 0.35) attr(n, "height") <- NaN
    }
    n
  }
  walk_by_walk <- function(d, cuts) {
    vapply(cuts, function(h) call_routine("Quillfen_Rcpp_k_per_height", d, h), 1L)
  }
  first_error <- function(code) tryCatch({ code; NULL }, error = conditionMessage)
  for (i in 1:40) {
    d <- dendrapply(as_dendrogram_fast(random_hclust(sample(2:40, 1))), plant)
    heights <- suppressWarnings(node_heights(d, leaves = FALSE))
    cuts <- sample(c(heights, heights - 0.05, runif(3), NA, NaN, Inf, -Inf, 0, -1), 12,
                   replace = TRUE)
    expected <- collect_warnings(k_expected <- walk_by_walk(d, cuts))
    expect_identical(collect_warnings(k <- call_routine("Quillfen_Rcpp_k_per_heights", d, cuts)),
                     expected)
    expect_identical(k, k_expected)
    withr::with_options(list(warn = 2), expect_identical(
      first_error(call_routine("Quillfen_Rcpp_k_per_heights", d, cuts)),
      first_error(walk_by_walk(d, cuts))
    ))
  }
  # The root without a height warns in every walk; a NaN cut reaches every node.
  bare_root <- structure(list(leaf("a"), structure(list(leaf("b"), leaf("c")))), class = "dendrogram")
  expect_identical(collect_warnings(
    k <- call_routine("Quillfen_Rcpp_k_per_heights", bare_root, c(1, NA, -1, 0))
  ),
                   rep(missing_height, 1 + 2 + 2 + 1))
  expect_identical(k, c(1L, 3L, 3L, 1L))
})

test_that("large trees, walked in parallel, count as one walk does", {
  withr::local_seed(15)
  for (tree in defective_large_trees()) {
    for (h in c(runif(4), -1, NA)) {
      count <- function(d) call_routine("Quillfen_Rcpp_k_per_height", d, h)
      expect_identical(outcome(count(in_parallel(tree))), outcome(count(in_one_walk(tree))))
    }
  }
})

test_that("large trees, walked in parallel, count at many heights as one walk per height does", {
  withr::local_seed(16)
  # The heights of these trees are tenths, and tie with some of the cuts.
  cuts <- c(seq(0, 1, by = 0.1), runif(10), -1, NA, Inf, 10)
  per_height <- function(d) {
    vapply(cuts, function(h) call_routine("Quillfen_Rcpp_k_per_height", d, h), 1L)
  }
  # Falling heights (as centroid linkage gives) put lists below the cut whose
  # own height is above it.
  falling <- random_hclust(3000)
  falling$height <- sample(falling$height)
  # Heights that the sweep takes and walkers leave to it: walkers give up
  # sub-trees they have partly walked.
  plant <- function(x) {
    if (typeof(x) != "list") return(x)
    for (i in seq_along(x)) x[i] <- list(plant(x[[i]]))
    if (runif(1) < 0.003) attr(x, "height") <- sample(list(NULL, 1L), 1)[[1]]
    x
  }
  odd <- plant(as_dendrogram_fast(random_hclust(3000)))
  # Walkers take a sweep only on trees that do not lie in walk order, as
  # stats builds them and as R code that changes a tree mostly leaves it; the
  # plan of the leaf count tests the layout as the sweep's plan does. In a
  # fresh session, R can place the copies of the small trees in the first of
  # these in walk order, and one walk then takes it. The sweep's own plan
  # stops at defects in the top levels, so some of these trees take one walk;
  # `falling` has none there, nor, with this seed, `odd`. What the tests before
  # this one left on R's heap can put the copies of a second tree in walk
  # order too (seen in one full run of the suite): one tree more may take one walk.
  trees <- c(defective_large_trees(), list(stats::as.dendrogram(falling), odd))
  walkers <- vapply(trees, function(tree) {
    call_routine("Quillfen_walker_subtrees", in_parallel(tree))[[2]]
  }, 1L)
  expect_gte(sum(walkers == 16L), length(trees) - 2L)
  expect_identical(walkers[[length(trees) - 1L]], 16L)
  for (tree in trees) {
    expect_identical(outcome(call_routine("Quillfen_Rcpp_k_per_heights", in_parallel(tree), cuts)),
                     outcome(per_height(in_one_walk(tree))))
  }
})

test_that("a conversion that changes a shared node further on is seen there, as one walk sees it", {
  shared <- new.env()
  shared$a <- leaf("a")
  shared$b <- leaf("b")
  # Converting the first leaf takes the "leaf" mark off the last one, which
  # then is an environment that is neither a leaf nor a list: the error.
  registerS3method("as.list", "quillfen_unmark", function(x, ...) {
    attr(shared, "leaf") <- NULL
    list(leaf("x"))
  })
  tree <- tree_ending_in(shared, structure(1L, class = "quillfen_unmark"))
  expect_gte(call_routine("Quillfen_walker_subtrees", tree)[[1]], 64L)
  # The list that as.list() makes has no height, and warns.
  count <- function(d) {
    attr(shared, "leaf") <- TRUE
    warnings <- collect_warnings(
      k <- tryCatch(count_clusters(d, -1), error = conditionMessage)
    )
    list(k = k, warnings = warnings)
  }
  walked <- count(tree)
  expect_match(walked$k, "shares by reference")
  expect_identical(walked$warnings, missing_height)
  expect_identical(walked, count(in_one_walk(tree)))
})

test_that("many heights count right wherever they fall among each other", {
  withr::local_seed(11)
  hc <- random_hclust(300)
  # Most heights crowd near 0, and two are 0 and the smallest double above it.
  hc$height <- c(0, 5e-324, sort(10^-runif(297, 0, 12)))
  d <- as_dendrogram_fast(hc)
  own <- node_heights(d, leaves = FALSE)
  cut_sets <- list(
    crowded = c(own, own * (1 + 1e-15), own * (1 - 1e-15)),
    more_than_a_table = c(runif(20000), own),
    widest = c(-1e308, own, 1e308),
    narrowest = c(-5e-324, 0, 5e-324, 1e-323),
    one_finite = c(-Inf, 0.5, Inf, NA, NaN)
  )
  for (cuts in cut_sets) {
    per_height <- vapply(cuts, function(h) call_routine("Quillfen_Rcpp_k_per_height", d, h), 1L)
    expect_identical(call_routine("Quillfen_Rcpp_k_per_heights", d, cuts), per_height)
  }
})

test_that("walkers count a list marked as a leaf as one, and cut exactly at nodes' heights", {
  withr::local_seed(1)
  tree <- in_parallel(as_dendrogram_fast(paired_hclust(2^15)))
  # The walkers' sub-trees lie about 10 levels down: these lists lie in them.
  for (depth in c(12L, 13L)) {
    odd <- tree
    at <- rep(1L, depth)
    attr(odd[[at]], "leaf") <- TRUE
    h <- attr(odd[[at]], "height")
    # At a node's own height it is at or below the cut.
    for (cut in c(h / 2, h, attr(odd[[at[-1]]], "height"), attr(odd[[2]][[2]], "height"))) {
      expect_identical(count_clusters(odd, cut), count_clusters(in_one_walk(odd), cut),
                       info = paste(depth, cut))
      # Base identical(): testthat's report of thousands of differing sub-trees
      # takes minutes to write.
      parts <- function(d) lapply(cut_lower(d, h = cut), `attr<-`, "members", NULL)
      expect_true(identical(parts(odd), parts(in_one_walk(odd))), info = paste(depth, cut))
    }
  }
})
