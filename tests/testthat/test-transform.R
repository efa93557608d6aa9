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

