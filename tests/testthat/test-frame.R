# Argument conversions and errors, as every routine meets them.

expect_library_error <- function(code, message) {
  err <- expect_error(code)
  expect_identical(conditionMessage(err), message)
  expect_identical(class(err), c("Rcpp::not_compatible", "C++Error", "error", "condition"))
}

test_that("a single double accepts numbers of every numeric type", {
  tree <- example_tree()
  k <- function(h) call_routine("Quillfen_Rcpp_k_per_height", tree, h)
  expect_identical(k(2L), k(2))
  expect_identical(k(TRUE), k(1))
  expect_identical(k(NA), k(NaN))
  expect_identical(k(as.raw(3)), 1L)
  expect_library_error(k("2"), "not compatible with requested type")
  expect_library_error(k(list(2)), "not compatible with requested type")
  expect_library_error(k(c(1, 2)), "expecting a single value")
  expect_library_error(k(character(0)), "expecting a single value")
  expect_library_error(k(NULL), "expecting a single value")
})

test_that("a single truth value counts NA and every non-zero number as true", {
  tree <- example_tree()
  n_heights <- function(leaves) {
    length(call_routine("Quillfen_Rcpp_get_dend_heights", tree, leaves, FALSE))
  }
  expect_identical(n_heights(NA), 3L)
  expect_identical(n_heights(2), 3L)
  expect_identical(n_heights(NaN), 3L)
  expect_identical(n_heights(0L), 0L)
  expect_identical(n_heights(FALSE), 0L)
  expect_library_error(n_heights("TRUE"), "not compatible with requested type")
  expect_library_error(n_heights(c(TRUE, TRUE)), "expecting a single value")
})

test_that("a double vector accepts every numeric type and any length", {
  tree <- example_tree()
  k <- function(h) call_routine("Quillfen_Rcpp_k_per_heights", tree, h)
  expect_identical(k(numeric(0)), integer(0))
  expect_identical(k(c(a = 3L, b = 1L)), c(1L, 2L))
  expect_identical(k(c(TRUE, NA)), c(2L, 3L))
  expect_library_error(k(c("1", "2")), "not compatible with requested type")
  expect_library_error(k(list(1, 2)), "not compatible with requested type")
})

test_that("arguments are converted from the last to the first", {
  expect_library_error(
    call_routine("Quillfen_Rcpp_k_per_height", function() 1, "a"),
    "not compatible with requested type"
  )
  expect_library_error(
    call_routine("Quillfen_Rcpp_cut_lower", example_tree(), "a", c(TRUE, FALSE)),
    "expecting a single value"
  )
})

test_that("a tree that is not a list goes through as.list()", {
  expect_identical(call_routine("Quillfen_Rcpp_count_leaves", NULL), 0L)
  expect_identical(call_routine("Quillfen_Rcpp_count_leaves", c(1, 2, 3)), 0L)
  leaves <- as.pairlist(list(leaf("a"), leaf("b")))
  expect_identical(call_routine("Quillfen_Rcpp_labels_dendrogram", leaves), c("a", "b"))
  expect_library_error(
    call_routine("Quillfen_Rcpp_count_leaves", new("externalptr")),
    paste("malformed dendrogram: an element of type externalptr, which R shares by",
          "reference, is neither a leaf nor a list, and is not converted with as.list():",
          "that could run code it holds")
  )
})

test_that("objects in a tree are converted as data, never evaluated", {
  evaluated <- FALSE
  trap <- quote(evaluated <<- TRUE)
  expect_identical(call_routine("Quillfen_Rcpp_count_leaves", trap), 0L)
  expect_identical(suppressWarnings(call_routine("Quillfen_Rcpp_k_per_height", list(trap), 1)), 1L)
  expect_false(evaluated)
})

test_that("an error raised by an as.list() method becomes the conversion's error", {
  obj <- structure(1, class = "quillfen_unlistable")
  registerS3method("as.list", "quillfen_unlistable", function(x, ...) stop("no"))
  # The method's own reason is kept.
  expect_library_error(
    call_routine("Quillfen_Rcpp_count_leaves", obj),
    "could not convert using R function : as.list (no)"
  )
  registerS3method("as.list", "quillfen_unlistable", function(x, ...) 42)
  expect_library_error(
    call_routine("Quillfen_Rcpp_count_leaves", obj),
    "could not convert using R function : as.list"
  )
})

test_that("an as.list() method's reason is kept as it is, format characters and all", {
  # Read as a format, "%d" ended R.
  obj <- structure(1, class = "quillfen_unlistable")
  registerS3method("as.list", "quillfen_unlistable", function(x, ...) stop("50% done, %d left"))
  expect_library_error(
    call_routine("Quillfen_Rcpp_count_leaves", obj),
    "could not convert using R function : as.list (50% done, %d left)"
  )
})

test_that("a failed call leaves nothing behind", {
  tree <- example_tree()
  for (i in 1:50) try(call_routine("Quillfen_Rcpp_k_per_height", tree, "x"), silent = TRUE)
  expect_identical(call_routine("Quillfen_Rcpp_k_per_height", tree, 2), 2L)
})

test_that("no routine reads, makes or changes .Random.seed", {
  withr::local_preserve_seed()
  tree <- example_tree()
  queries <- function() {
    node_is_leaf(1)
    count_leaves(tree)
    leaf_clusters(tree, k = 2)
    tree_segments(tree)
    try(call_routine("Quillfen_Rcpp_k_per_height", tree, "x"), silent = TRUE)
  }
  set.seed(1)
  rm(".Random.seed", envir = globalenv())
  queries()
  expect_false(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
  set.seed(1)
  seed <- .Random.seed
  queries()
  expect_identical(.Random.seed, seed)
  # R warns of an invalid seed when it reads one.
  assign(".Random.seed", 1:3, envir = globalenv())
  expect_no_warning(queries())
  expect_identical(.Random.seed, 1:3)
})

test_that("stored code stays data when the user masks quote()", {
  flag <- new.env()
  trap <- bquote(assign("evaluated", TRUE, envir = .(flag)))
  assign("quote", function(expr) expr, envir = globalenv())
  withr::defer(rm("quote", envir = globalenv()))
  tree <- node(leaf("a"), trap, height = 1)
  expect_identical(call_routine("Quillfen_Rcpp_count_leaves", trap), 0L)
  expect_identical(suppressWarnings(call_routine("Quillfen_Rcpp_k_per_height", tree, 0.5)), 2L)
  expect_length(suppressWarnings(call_routine("Quillfen_Rcpp_cut_lower", tree, 0.5, FALSE)), 2L)
  expect_false(exists("evaluated", envir = flag))
  # as.list() is still found by name, so that methods keep working.
  registerS3method("as.list", "quillfen_pair", function(x, ...) list(leaf("p"), leaf("q")))
  pair <- structure(1, class = "quillfen_pair")
  expect_identical(call_routine("Quillfen_Rcpp_labels_dendrogram", pair), c("p", "q"))
})

test_that("a routine called with the wrong number of arguments is R's error", {
  routines <- getDLLRegisteredRoutines("Quillfen")$.Call
  expect_length(routines, 27L)
  for (routine in routines) {
    n <- routine$numParameters
    for (given in unique(c(0L, n - 1L, n + 1L))) {
      expect_error(
        do.call(call_routine, c(list(routine$name), rep(list(1), given))),
        sprintf("Incorrect number of arguments \\(%d\\), expecting %d", given, n)
      )
    }
  }
})

test_that("errors and conversions use base's own functions, not the user's", {
  bad <- example_tree()
  attr(bad, "height") <- "x"
  # A stop() that returns would make every error of the routines vanish.
  assign("stop", function(...) NULL, envir = globalenv())
  withr::defer(rm("stop", envir = globalenv()))
  expect_error(node_heights(bad), "not a single number")
  expect_error(cut_lower(bad, h = 1), "not a single number")
  expect_error(leaf_clusters(bad, h = 1), "not a single number")
  assign("as.list", function(x, ...) stop("the user's as.list()"), envir = globalenv())
  withr::defer(rm("as.list", envir = globalenv()))
  pairs <- as.pairlist(list(leaf("a"), leaf("b")))
  expect_identical(call_routine("Quillfen_Rcpp_labels_dendrogram", pairs), c("a", "b"))
})

test_that("code stored in a tree never runs, and no shared element is converted", {
  forced <- new.env()
  stored <- new.env()
  delayedAssign("x", assign("forced", TRUE, envir = forced), assign.env = stored)
  tree <- structure(list(leaf("a"), stored), height = 1, class = "dendrogram")
  message <- "an element of type environment, which R shares by reference"
  expect_error(count_clusters(tree, 0.5), message, class = "Rcpp::not_compatible")
  expect_error(cut_lower(tree, h = 0.5), message, class = "Rcpp::not_compatible")
  expect_error(leaf_clusters(tree, h = 0.5), NA)
  expect_false(exists("forced", envir = forced, inherits = FALSE))
  # Environments that hold each other twice, 30 deep: 2^30 conversions,
  # were they converted.
  shared <- new.env()
  for (i in 1:30) shared <- list2env(list(a = shared, b = shared))
  expect_error(count_clusters(structure(list(shared), height = 1, class = "dendrogram"), 0.5),
               message)
})

test_that("an object that a tree holds twice is converted once", {
  calls <- 0
  registerS3method("as.list", "quillfen_twice", function(x, ...) {
    calls <<- calls + 1
    structure(list(attr(x, "part"), attr(x, "part")), height = 50)
  })
  part <- leaf("a")
  for (i in 1:12) part <- structure(i, part = part, class = "quillfen_twice")
  tree <- structure(list(part), height = 100, class = "dendrogram")
  expect_identical(count_clusters(tree, 0.5), 4096L)
  expect_identical(calls, 12)
})
