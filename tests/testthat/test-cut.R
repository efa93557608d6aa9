test_that("the worked example cuts as expected", {
  tree <- example_tree()
  a <- unclass(tree)[[1]]
  n <- unclass(tree)[[2]]
  b <- unclass(n)[[1]]
  c <- unclass(n)[[2]]
  cases <- list(
    list(3, list(tree)), list(2, list(a, n)), list(1, list(a, n)),
    list(0.5, list(a, b, c)), list(-1, list(a, b, c))
  )
  for (case in cases) {
    expect_identical(cut_lower(tree, h = case[[1]], set_class = FALSE), case[[2]])
    marked <- lapply(case[[2]], function(x) `class<-`(x, "dendrogram"))
    expect_identical(cut_lower(tree, h = case[[1]]), marked)
  }
  # The routine cuts below every node at a missing height.
  expect_identical(call_routine("Quillfen_Rcpp_cut_lower", tree, NA, FALSE), list(a, b, c))
})

test_that("the parts of a cut are trees, singletons included", {
  d <- as.dendrogram(hclust(dist(USArrests), "average"))
  parts <- cut_lower(d, h = 25)
  expect_identical(sum(vapply(parts, count_leaves, 1L)), 50L)
  expect_identical(unlist(lapply(parts, leaf_labels)), labels(d))
  singleton <- parts[[1]]
  expect_identical(leaf_labels(singleton), "Florida")
  expect_identical(node_heights(singleton), 0)
  expect_identical(cut_lower(singleton, h = 1), list(singleton))
  expect_identical(cut_lower(singleton, h = -1, set_class = FALSE), list(singleton))
  leaf_root <- structure(list(leaf("a"), leaf("b")), leaf = TRUE, class = c("x", "dendrogram"))
  expect_identical(cut_lower(leaf_root, h = -1), list(`class<-`(leaf_root, "dendrogram")))
})

test_that("cut_lower() differs from cut()$lower only where its help page says", {
  hc <- hclust(dist(c(a = 1, b = 2, c = 4, d = 8)))
  d <- as.dendrogram(hc)
  for (h in c(0, between_heights(hc))) expect_identical(cut_lower(d, h = h), cut(d, h = h)$lower)
  top <- max(hc$height)
  leaf <- d[[1]]
  expect_identical(labels(leaf), "d")
  cases <- list(
    # tree, h, cut()$lower, cut_lower()
    list(d, top, list(d[[1]], d[[2]]), list(d)),
    list(d, Inf, list(d[[1]], d[[2]]), list(d)),
    list(d, -1, list(), cut(d, h = 0)$lower),
    list(leaf, 1, list(), list(leaf))
  )
  for (case in cases) {
    expect_identical(cut(case[[1]], h = case[[2]])$lower, case[[3]])
    expect_identical(cut_lower(case[[1]], h = case[[2]]), case[[4]])
  }
})

test_that("cut_lower(k = ) cuts where the tree falls into k clusters", {
  hc <- hclust(dist(USArrests), "average")
  d <- as.dendrogram(hc)
  for (k in c(1L, 4L, 50L)) {
    parts <- cut_lower(d, k = k)
    expect_identical(parts, cut_lower(d, h = cut_heights_for(d, k)$lower))
    # Each part is one cluster of cutree(), left to right.
    of_part <- lapply(parts, function(p) unique(unname(cutree(hc, k)[labels(p)])))
    expect_identical(unlist(of_part), unique(unname(cutree(hc, k)[labels(d)])))
    expect_identical(cut_lower(hc, k = k), parts)
  }
})

test_that("cut_lower() and plot_cut() take the cut only by name", {
  d <- as.dendrogram(hclust(dist(USArrests), "average"))
  for (code in alist(cut_lower(d, 4), cut_lower(d, 4, set_class = FALSE), plot_cut(d, 4))) {
    err <- tryCatch(eval(code), error = identity)
    expect_identical(conditionMessage(err), paste0(
      "The cut must be given by name: `h = 4` cuts at height 4, `k = 4` into 4 clusters."))
    expect_identical(conditionCall(err), code)
  }
  expect_error(cut_lower(d, h = 4, set_clas = FALSE),
               "`set_clas` is not an argument of cut_lower().", fixed = TRUE)
})

test_that("cut_lower(k = ) gives leaf_clusters()'s errors, from cut_lower()", {
  tied <- as.dendrogram(hclust(dist(c(1, 2, 3, 4, 5, 7)), "single"))
  calls <- alist(cut_lower(tied, k = 3), cut_lower(tied, k = 7), cut_lower(tied, k = 0),
                 cut_lower(tied, k = c(2, 3)), cut_lower(tied, k = 2, h = 1), cut_lower(tied))
  for (code in calls) {
    err <- tryCatch(eval(code), error = identity)
    expect_identical(conditionCall(err), code)
  }
  expect_snapshot_output(for (code in calls) {
    cat(conditionMessage(tryCatch(eval(code), error = identity)), "\n")
  })
  same <- tryCatch(leaf_clusters(tied, 3), error = conditionMessage)
  expect_identical(tryCatch(cut_lower(tied, k = 3), error = conditionMessage), same)
})

test_that("the class becomes exactly \"dendrogram\"; nothing else changes", {
  tree <- node(leaf("a"), structure(1L, leaf = TRUE, class = c("x", "y")), height = 1)
  class(tree) <- c("big", "dendrogram")
  out <- cut_lower(tree, h = 5)
  expect_identical(class(out[[1]]), "dendrogram")
  expect_identical(attributes(out[[1]])[c("members", "height")], list(members = 2L, height = 1))
  out <- cut_lower(tree, h = -1, set_class = FALSE)
  expect_identical(out[[2]], unclass(tree)[[2]])
  expect_null(attributes(out))
})

test_that("the caller's tree is never changed, and results are values of their own", {
  tree <- example_tree()
  before <- snapshot(tree)
  for (set_class in c(TRUE, FALSE)) {
    for (h in c(-1, 0.7, 2, 5)) cut_lower(tree, h = h, set_class = set_class)
  }
  expect_identical(tree, before)
  out <- cut_lower(tree, h = 2, set_class = FALSE)
  out[[2]][[1]] <- "changed"
  attr(out[[1]], "label") <- "changed"
  expect_identical(tree, before)
  out <- cut_lower(tree, h = 2)
  tree[[2]][[2]] <- NULL
  expect_identical(out[[2]], unclass(before)[[2]])
})

test_that("objects R does not copy are collected unmarked", {
  cut <- function(x, h) call_routine("Quillfen_Rcpp_cut_lower", x, h, TRUE)
  env <- new.env()
  leaf_root <- structure(list(NULL), leaf = TRUE)
  expect_identical(cut(leaf_root, 1), list(NULL))
  env_tree <- structure(list(structure(env, leaf = TRUE)), height = 1)
  out <- cut(env_tree, 0)
  expect_identical(out[[1]], env_tree[[1]])
  expect_null(attr(env, "class"))
  # An environment that is not a leaf is not converted.
  holder <- new.env()
  holder$kid <- leaf("k")
  expect_error(cut(structure(list(holder), height = 1), -1), "shares by reference",
               class = "Rcpp::not_compatible")
  expect_identical(holder$kid, leaf("k"))
  # Neither does cut_lower() mark an environment that is a leaf root.
  env_leaf <- structure(new.env(), leaf = TRUE, class = c("x", "dendrogram"))
  expect_identical(cut_lower(env_leaf, h = 1)[[1]], env_leaf)
  expect_identical(class(env_leaf), c("x", "dendrogram"))
  # A primitive is one object for the whole session, as an environment is.
  primitive <- .Primitive("nargs")
  withr::defer(attributes(primitive) <- NULL)
  marked <- tryCatch({
    attributes(primitive) <- list(leaf = TRUE, class = c("x", "dendrogram"))
    TRUE
  }, error = function(e) FALSE)
  skip_if_not(marked, "this R sets no attributes on a primitive")
  expect_identical(cut_lower(primitive, h = 1)[[1]], primitive)
  expect_identical(class(.Primitive("nargs")), c("x", "dendrogram"))
})

test_that("the routine gives a leaf root's first element, or an error without one", {
  leaf_root <- structure(list(leaf("a"), leaf("b")), leaf = TRUE)
  expect_identical(call_routine("Quillfen_Rcpp_cut_lower", leaf_root, -1, FALSE), list(leaf("a")))
  expect_error(call_routine("Quillfen_Rcpp_cut_lower", structure(list(), leaf = TRUE), 1, TRUE),
               "^malformed dendrogram")
})

test_that("an empty root and missing heights", {
  empty <- structure(list(), class = "dendrogram")
  expect_identical(collect_warnings(out <- cut_lower(empty, h = 0)), missing_height)
  expect_identical(out, list(empty))
  expect_identical(suppressWarnings(cut_lower(empty, h = -1)), list())
  tree <- node(structure(list(leaf("b")), members = 1L), structure(3L, leaf = TRUE), height = 2)
  expect_identical(collect_warnings(out <- cut_lower(tree, h = 1, set_class = FALSE)), missing_height)
  expect_identical(out, unclass(tree)[1:2])
})

test_that("a caterpillar a million levels deep is cut", {
  skip_on_cran()
  deep <- deep_caterpillar()
  out <- cut_lower(deep, h = 999998.5)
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

test_that("a conversion that changes a shared node further on is seen there, as one walk sees it", {
  shared <- new.env()
  shared$a <- leaf("a")
  registerS3method("as.list", "quillfen_unmark_cut", function(x, ...) {
    attr(shared, "leaf") <- NULL
    list(leaf("x"))
  })
  tree <- tree_ending_in(shared, structure(1L, class = "quillfen_unmark_cut"))
  # The list that as.list() makes has no height, and warns; the environment,
  # no longer a leaf, is not converted.
  parts <- function(d) {
    attr(shared, "leaf") <- TRUE
    warnings <- collect_warnings(
      out <- tryCatch(cut_lower(d, h = -1), error = conditionMessage)
    )
    list(parts = out, warnings = warnings)
  }
  walked <- parts(tree)
  expect_match(walked$parts, "shares by reference")
  expect_identical(walked$warnings, missing_height)
  expect_identical(walked, parts(in_one_walk(tree)))
})

test_that("lists that as.list() makes on the path are climbed back out of", {
  # Every other level of a 60-level tree is a list that as.list() gives during
  # the walk, at positions 0 to 9 among eight leaves; the same tree built of
  # plain lists gives the expected answers.
  registerS3method("as.list", "quillfen_wrapped", function(x, ...) attr(x, "tree"))
  converted <- plain <- leaf("0")
  for (i in 1:60) {
    kids <- lapply(paste0(i, "-", 1:8), leaf)
    plain <- do.call(node, c(append(kids, list(plain), i %% 10), height = i))
    converted <- do.call(node, c(append(kids, list(converted), i %% 10), height = i))
    if (i %% 2 == 0) converted <- structure(1L, tree = converted, class = "quillfen_wrapped")
  }
  converted <- node(converted, leaf("top"), height = 61)
  plain <- node(plain, leaf("top"), height = 61)
  heights <- c(0.5, 10.5, 31.5, 59.5)
  expect_same(count_clusters(converted, heights), count_clusters(plain, heights))
  sizes <- function(tree, h) vapply(cut_lower(tree, h = h), count_clusters, 1L, h = -1)
  for (h in heights) expect_same(sizes(converted, h), sizes(plain, h))
})
