test_that("leaf counts and labels agree with base R on real trees", {
  for (hc in hclust_trees()) {
    d <- as.dendrogram(hc)
    expect_identical(count_leaves(d), attr(d, "members"))
    expect_identical(leaf_labels(d), labels(d))
    expect_identical(count_leaves(hc), length(hc$order))
    expect_identical(leaf_labels(hc), labels(d))
  }
})

test_that("lists are descended into and only non-list leaves count", {
  cases <- list(
    list(list(), 0L, character(0)),
    list(list(1, "a", NULL), 0L, character(0)),
    list(example_tree(), 3L, c("a", "b", "c")),
    list(list(list(), leaf("x")), 1L, "x"),
    # A list that carries "leaf" is still walked into; so is the root.
    list(structure(list(structure(list(leaf("y")), leaf = TRUE, label = "no")), leaf = TRUE),
         1L, "y"),
    list(list(structure(2, leaf = TRUE)), 1L, "<EMPTY>"),
    list(list(structure(2, leaf = FALSE, label = "no")), 0L, character(0)),
    list(list(leaf("d"), leaf("d")), 2L, c("d", "d"))
  )
  for (case in cases) {
    expect_identical(count_leaves(case[[1]]), case[[2]])
    expect_identical(leaf_labels(case[[1]]), case[[3]])
  }
})

test_that("labels keep their bytes and lose their encoding mark", {
  utf8 <- enc2utf8("\u00e9t\u00e9")
  out <- leaf_labels(list(leaf(utf8), leaf(NA_character_), leaf("")))
  expect_identical(charToRaw(out[1]), charToRaw(utf8))
  expect_identical(Encoding(out[1]), "unknown")
  expect_identical(out[2:3], c("NA", ""))
  expect_null(attributes(out))
})

test_that("a label that is not one string fails the whole call", {
  bad <- list(leaf("a"), structure(1L, leaf = TRUE, label = 7L))
  err <- expect_error(call_routine("Quillfen_Rcpp_labels_dendrogram", bad), class = "Rcpp::not_compatible")
  expect_identical(conditionMessage(err), "expecting a string")
  err <- expect_error(call_routine("Quillfen_Rcpp_labels_dendrogram", list(leaf(c("a", "b")))))
  expect_identical(conditionMessage(err), "expecting a single value")
  err <- expect_error(call_routine("Quillfen_Rcpp_labels_dendrogram", list(leaf(factor("a")))))
  expect_identical(conditionMessage(err), "expecting a string")
})

test_that("leaf_labels() explains integer labels and handles an hclust without them", {
  hc <- hclust(dist(unname(as.matrix(USArrests[1:8, ]))))
  expect_identical(leaf_labels(hc), as.character(labels(as.dendrogram(hc))))
  expect_snapshot(leaf_labels(as.dendrogram(hc)), error = TRUE)
})

test_that("caterpillar trees a million levels deep are walked", {
  deep <- deep_caterpillar()
  expect_identical(count_leaves(deep), 1000001L)
  labs <- leaf_labels(deep)
  expect_identical(length(labs), 1000001L)
  expect_identical(labs[c(1, 2, 1000001)], c("0", "1", "1000000"))
})

test_that("a leaf count beyond R's integers stops with an error", {
  skip_unless_huge()
  expect_snapshot(count_leaves(huge_shared_tree()), error = TRUE)
})

test_that("labels do not depend on the root's members, right or wrong", {
  d <- as_dendrogram_fast(random_hclust(300))
  expected <- labels(d)
  for (members in list(300L, 0L, 1L, 299L, 301L, 5000L, NA_integer_, -3L, 300, "300", NULL)) {
    attr(d, "members") <- members
    expect_identical(leaf_labels(d), expected)
  }
})

test_that("large trees, walked in parallel, count and label as one walk does", {
  withr::local_seed(12)
  # One walk's rule, written out: lists are descended into, other elements
  # count when their "leaf" is a single TRUE.
  one_walk <- function(x) {
    n <- 0L
    for (e in x) {
      if (typeof(e) == "list") {
        n <- n + one_walk(e)
      } else {
        v <- attr(e, "leaf", exact = TRUE)
        if (typeof(v) == "logical" && length(v) == 1L && isTRUE(as.vector(v))) n <- n + 1L
      }
    }
    n
  }
  for (tree in defective_large_trees()) {
    walked <- in_parallel(tree)
    ordered <- in_one_walk(tree)
    expect_identical(count_leaves(walked), count_leaves(ordered))
    expect_identical(count_leaves(walked), one_walk(tree))
    expect_identical(outcome(call_routine("Quillfen_Rcpp_labels_dendrogram", walked)),
                     outcome(call_routine("Quillfen_Rcpp_labels_dendrogram", ordered)))
  }
})
