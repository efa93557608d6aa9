# Random R objects of every kind, with random attributes, through all eight
# routines: each call gives a value or one of the library's errors, never
# changes its argument, and the queries agree with each other.

library_messages <- c(
  "expecting a single value", "not compatible with requested type", "expecting a string",
  "could not convert using R function : as.list"
)

random_value <- function() {
  pool <- list(TRUE, FALSE, NA, 1, 2L, -1, 0, NaN, Inf, "a", NA_character_, c(1, 2),
               numeric(0), character(0), list(1), 1 + 2i, as.raw(1), factor("a"),
               c("a", "b"), list(), quote(x), NULL)
  pool[[sample.int(length(pool), 1)]]
}

random_object <- function(depth) {
  kind <- sample(c("list", "list", "list", "leaf", "value", "null", "pairlist", "expression",
                   "env", "fun", "df", "factor"), 1)
  x <- switch(kind,
    list = lapply(seq_len(sample(0:3, 1)), function(i) {
      if (depth > 0) random_object(depth - 1) else random_value()
    }),
    leaf = structure(sample(10, 1), leaf = TRUE, label = "x", height = 0),
    value = random_value(),
    null = NULL,
    pairlist = as.pairlist(list(random_value(), random_value())),
    expression = expression(1 + 2, x),
    env = list2env(list(a = random_value()), parent = emptyenv()),
    fun = local(function(x) x, envir = new.env(parent = baseenv())),
    df = data.frame(a = 1:2),
    factor = factor(c("a", "b"))
  )
  if (!is.null(x) && !is.environment(x) && !is.symbol(x)) {
    for (name in sample(c("leaf", "height", "label", "class", "members", "names"),
                        sample(0:3, 1))) {
      try(attr(x, name) <- random_value(), silent = TRUE)
    }
  }
  x
}

test_that("random objects give values or the library's errors, and stay as they were", {
  seed <- as.integer(Sys.getenv("QUILLFEN_SEED", "1"))
  withr::local_seed(seed)
  message("robustness seed: ", seed, " (set QUILLFEN_SEED to replay)")
  info <- paste("seed", seed)

  outcome <- function(code) {
    tryCatch(
      withCallingHandlers(list(ok = TRUE, value = code), warning = function(w) {
        invokeRestart("muffleWarning")
      }),
      error = function(e) list(ok = FALSE, message = conditionMessage(e))
    )
  }
  allowed <- function(res) {
    res$ok || res$message %in% library_messages ||
      startsWith(res$message, "malformed dendrogram") ||
      startsWith(res$message, "could not convert using R function : as.list (")
  }

  problems <- character(0)
  problem <- function(...) problems <<- c(problems, paste(info, ...))
  started <- proc.time()[["elapsed"]]
  tried <- 0
  while (proc.time()[["elapsed"]] - started < 3) {
    x <- random_object(sample(0:4, 1))
    # Version 2 writes ALTREP objects out in full, so that R expanding one
    # while it is read does not count as a change.
    before <- serialize(x, NULL, version = 2)
    h <- sample(list(-1, 0, 0.5, 1, Inf, NA, NaN, "a", c(1, 2)), 1)[[1]]
    heights <- sample(list(c(-1, 0, 1, NA, 2, 0.5), numeric(0), 1:3, "a"), 1)[[1]]
    flag <- sample(list(TRUE, FALSE, NA, 2, "x"), 1)[[1]]
    res <- list(
      is_list = outcome(call_routine("Quillfen_is_list", x)),
      is_leaf = outcome(call_routine("Quillfen_is_leaf", x)),
      count = outcome(call_routine("Quillfen_Rcpp_count_leaves", x)),
      labels = outcome(call_routine("Quillfen_Rcpp_labels_dendrogram", x)),
      heights = outcome(call_routine("Quillfen_Rcpp_get_dend_heights", x, flag, TRUE)),
      k = outcome(call_routine("Quillfen_Rcpp_k_per_height", x, h)),
      ks = outcome(call_routine("Quillfen_Rcpp_k_per_heights", x, heights)),
      cut = outcome(call_routine("Quillfen_Rcpp_cut_lower", x, h, flag))
    )
    tried <- tried + 1
    for (name in names(res)) {
      if (!allowed(res[[name]])) problem(name, "gave the error:", res[[name]]$message)
    }
    if (!res$is_list$ok || !res$is_leaf$ok) problem("a node test failed")
    if (!identical(serialize(x, NULL, version = 2), before)) problem("the argument changed")
    if (res$count$ok && res$labels$ok && length(res$labels$value) != res$count$value) {
      problem("labels and leaf count disagree")
    }
    if (res$k$ok && res$cut$ok && length(res$cut$value) != res$k$value) {
      problem("cut and cluster count disagree")
    }
    if (res$ks$ok && is.numeric(heights)) {
      each <- vapply(heights, function(h1) {
        suppressWarnings(call_routine("Quillfen_Rcpp_k_per_height", x, h1))
      }, 1L)
      if (!identical(res$ks$value, each)) problem("counts for many heights disagree")
    }
  }
  expect_identical(problems, character(0))
  message("robustness: ", tried, " random objects tried")
  expect_gt(tried, 100)
})

test_that("vectors R knows to be sorted keep what R knows of them", {
  # sort() marks its result sorted; writing through such a vector's data
  # makes R forget that, and may copy the data.
  hc <- hclust(dist(USArrests), "average")
  sorted_height <- hc
  sorted_height$height <- sort(hc$height)
  integer_height <- hc
  integer_height$height <- sort(as.integer(ceiling(hc$height)))
  d <- as.dendrogram(hc)
  cases <- list(
    list(sorted_height, node_heights),
    list(sorted_height, as_dendrogram_fast),
    list(sorted_height, function(x) count_clusters(x, c(10, 50))),
    list(integer_height, as_dendrogram_fast),
    list(sort(c(10, 50, 100)), function(h) leaf_clusters(d, h = h)),
    list(sort(c(10, 50, 100)), function(h) leaf_clusters(sorted_height, h = h)),
    list(sort(runif(5000, 0, 200)), function(h) count_clusters(d, h))
  )
  for (i in seq_along(cases)) {
    x <- cases[[i]][[1]]
    before <- serialize(x, NULL)
    cases[[i]][[2]](x)
    expect_identical(serialize(x, NULL), before, label = paste("case", i))
  }
})

test_that("attribute values that R keeps wrapped read as the plain ones", {
  # A wrapper's header does not mark it as one element, as R marks the
  # vectors it makes: the walks must then measure it.
  wrap <- function(x) tryCatch(.Internal(wrap_meta(x, 0L, 0L)), error = function(e) NULL)
  skip_if(is.null(wrap(1)), "this R does not wrap vectors")
  wrap_tree <- function(x) {
    if (is.list(x)) {
      for (i in seq_along(x)) x[i] <- list(wrap_tree(.subset2(x, i)))
    } else {
      x <- `attributes<-`(wrap(as.vector(x)), attributes(x))
    }
    for (name in intersect(names(attributes(x)), c("height", "leaf", "label", "members"))) {
      attr(x, name) <- wrap(attr(x, name))
    }
    x
  }
  plain <- as_dendrogram_fast(paired_hclust(2^15))
  wrapped <- wrap_tree(plain)
  many <- seq(0, 1, length.out = 20)
  queries <- list(
    count_leaves, leaf_labels, node_heights, function(d) node_heights(d, leaves = FALSE),
    function(d) count_clusters(d, 0.5), function(d) count_clusters(d, many),
    function(d) leaf_clusters(d, h = 0.5), function(d) leaf_clusters(d, k = 3),
    function(d) cut_heights_for(d, 1:5), function(d) cut_lower(d, h = 0.9)
  )
  for (shape in list(in_parallel, in_one_walk)) {
    for (i in seq_along(queries)) {
      expect_true(identical(queries[[i]](shape(wrapped)), queries[[i]](shape(plain))),
                  label = paste("query", i))
    }
  }
})

test_that("warnings turned into errors leave no object or scope behind", {
  withr::local_options(warn = 2)
  tree <- node(leaf("a"), structure(list(leaf("b"), leaf("c")), members = 2L), height = 2)
  failing_calls <- function(n) {
    for (i in seq_len(n)) {
      try(count_clusters(tree, -1), silent = TRUE)
      try(cut_lower(tree, h = -1, set_class = TRUE), silent = TRUE)
    }
  }
  cells_used <- function() {
    gc()
    sum(gc()[, "used"])
  }
  # The first calls compile and cache what try() and the warning machinery
  # need; what counts is that memory stays flat after that.
  failing_calls(200)
  before <- cells_used()
  failing_calls(2000)
  expect_lt(cells_used() - before, 1000)
  expect_error(node_heights(structure(list(), class = "dendrogram")), "(converted from warning)",
               fixed = TRUE)
  expect_error(cut_lower(tree, h = -1), "(converted from warning)", fixed = TRUE)
  withr::local_options(warn = 0)
  expect_identical(count_clusters(example_tree(), 2), 2L)
})

test_that("a walk answers an interrupt promptly and leaves nothing behind", {
  # A million-leaf tree in a child process: too heavy for CRAN's machines.
  skip_on_cran()
  skip_if_not_installed("callr")
  skip_on_os("windows")
  child <- callr::r_bg(function() {
    library(Quillfen)
    merge <- cbind(c(-1L, seq_len(1e6 - 2L)), -(2:1e6))
    hc <- structure(list(merge = merge, height = as.double(seq_len(1e6 - 1L)),
                         order = seq_len(1e6), labels = NULL), class = "hclust")
    d <- as_dendrogram_fast(hc)
    cat("ready\n")
    took <- tryCatch(repeat count_clusters(d, 0.5), interrupt = function(e) sprintf("%.3f", Sys.time()))
    cat("interrupted", took, count_leaves(d), "\n")
  }, stdout = "|", stderr = "2>&1")
  on.exit(child$kill(), add = TRUE)
  out <- ""
  while (!grepl("ready", out) && child$is_alive()) {
    child$poll_io(10000)
    out <- paste0(out, child$read_output())
  }
  expect_match(out, "ready")
  Sys.sleep(0.5)
  sent <- as.numeric(Sys.time())
  child$interrupt()
  child$wait(10000)
  out <- paste0(out, child$read_all_output())
  expect_match(out, "interrupted [0-9.]+ 1000000")
  answered <- as.numeric(sub(".*interrupted ([0-9.]+).*", "\\1", out))
  message("interrupt answered after ", round(answered - sent, 3), " s")
  expect_lt(answered - sent, 2)
  expect_false(child$is_alive())
})

test_that("a time limit reached during a walk is an error that handlers catch", {
  skip_if_not_installed("callr")
  got <- callr::r(function() {
    library(Quillfen)
    n <- 2e5
    merge <- cbind(c(-1L, seq_len(n - 2L)), -(2:n))
    hc <- structure(list(merge = merge, height = as.double(seq_len(n - 1L)),
                         order = seq_len(n), labels = NULL), class = "hclust")
    d <- as_dendrogram_fast(hc)
    outcome <- function(caught) {
      if (inherits(caught, "error")) conditionMessage(caught) else class(caught)
    }
    on.exit(setTimeLimit())
    setTimeLimit(elapsed = 0.5, transient = TRUE)
    by_handler <- tryCatch(repeat count_clusters(d, 0.5), error = identity,
                           interrupt = identity)
    setTimeLimit(elapsed = 0.5, transient = TRUE)
    by_try <- try(repeat count_leaves(d), silent = TRUE)
    setTimeLimit()
    list(outcome(by_handler), outcome(attr(by_try, "condition")), count_leaves(d))
  })
  limit <- "reached elapsed time limit"
  expect_identical(got, list(limit, limit, 2e5L))
})

test_that("an error R raises inside a walk or a conversion names the user's call", {
  # A walk long enough that the time limit is reached within it: a million
  # leaves in a child process, too heavy for CRAN's machines.
  skip_on_cran()
  skip_if_not_installed("callr")
  calls <- alist(count_leaves(d), node_heights(d), cut_lower(d, h = -1), as_dendrogram_fast(hc),
                 cut_lower(hc, h = -1))
  got <- callr::r(function(calls) {
    library(Quillfen)
    n <- 1e6
    merge <- cbind(c(-1L, seq_len(n - 2L)), -(2:n))
    hc <- structure(list(merge = merge, height = as.double(seq_len(n - 1L)),
                         order = seq_len(n), labels = NULL), class = "hclust")
    d <- as_dendrogram_fast(hc)
    on.exit(setTimeLimit())
    lapply(calls, function(call) {
      # A call that the machine finishes within the limit is tried again.
      for (attempt in 1:5) {
        setTimeLimit(elapsed = 0.02, transient = TRUE)
        caught <- tryCatch(eval(call), error = identity)
        setTimeLimit()
        if (inherits(caught, "error")) break
      }
      list(conditionMessage(caught), conditionCall(caught))
    })
  }, args = list(calls))
  limit <- "reached elapsed time limit"
  expect_identical(got, lapply(calls, function(call) list(limit, call)))
})

test_that("a compact vector of cut heights too large to expand leaves nothing behind", {
  skip_on_cran()
  skip_on_os(c("windows", "mac", "solaris"))
  # The sanitizer's shadow memory does not fit under a limit on address space.
  skip_if(grepl("asan", Sys.getenv("LD_PRELOAD"), fixed = TRUE))
  script <- withr::local_tempfile(fileext = ".R")
  writeLines(c(
    sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
    "library(Quillfen)",
    # The double version of 1:3e8 is compact until read, and 2.4 GB once read.
    "h <- 1:3e8",
    # A tree that must be converted: the call holds a 7 MB list when it fails.
    "tree <- as.double(seq_len(1e5))",
    "fail <- function() try(.Call('Quillfen_Rcpp_k_per_heights', tree, h, PACKAGE = 'Quillfen'), silent = TRUE)",
    "used_mb <- function() { gc(); sum(gc()[, 2]) }",
    "message <- conditionMessage(attr(fail(), 'condition'))",
    "before <- used_mb()",
    "for (i in 1:10) fail()",
    "cat(message, '\\n', used_mb() - before, '\\n', sep = '')"
  ), script)
  limited <- sprintf("ulimit -v 2000000 && %s --vanilla --slave -f %s",
                     shQuote(file.path(R.home("bin"), "R")), shQuote(script))
  out <- system2("bash", c("-c", shQuote(limited)), stdout = TRUE, stderr = TRUE)
  expect_match(out[1], "cannot allocate vector of size", fixed = TRUE)
  expect_lt(as.numeric(out[2]), 5)
})

test_that("R code run by a walk that changes the caller's tree changes a copy", {
  # .Call counts no reference to its arguments: R code run during the walk
  # could change a tree held by one variable in place, and free the sub-tree
  # being walked. Each call detaches that sub-tree mid-walk, collects and
  # allocates over it, and must still answer for the tree as it was.
  leaves <- lapply(1:2000, function(i) structure(i, leaf = TRUE, label = "x", height = 0))
  armed <- FALSE
  detach_first <- function() {
    if (!armed) return()
    tree[[1]] <<- list()
    gc()
    junk <- lapply(1:3000, function(i) runif(1000))
  }
  registerS3method("as.list", "quillfen_detacher", function(x, ...) {
    detach_first()
    list()
  })
  make_tree <- function(trigger) {
    structure(list(structure(c(list(trigger), leaves), height = 5), leaf("z")), height = 10)
  }
  by_conversion <- structure(1, class = "quillfen_detacher")
  by_warning <- list()  # a list without a height warns
  cases <- list(
    list("Quillfen_Rcpp_k_per_height", by_conversion, list(-1)),
    list("Quillfen_Rcpp_k_per_heights", by_conversion, list(c(-1, 2, 7, 20))),
    list("Quillfen_Rcpp_cut_lower", by_conversion, list(-1, FALSE)),
    list("Quillfen_Rcpp_get_dend_heights", by_warning, list(TRUE, TRUE)),
    list("Quillfen_Rcpp_k_per_height", by_warning, list(-1)),
    list("Quillfen_leaf_clusters", by_warning, list(-1, FALSE, NULL, TRUE)),
    list("Quillfen_tree_segments", by_warning, list(FALSE, FALSE, FALSE, NULL))
  )
  for (case in cases) {
    expected <- suppressWarnings(do.call(call_routine, c(case[[1]], list(make_tree(case[[2]])),
                                                         case[[3]])))
    tree <- make_tree(case[[2]])
    args <- case[[3]]
    armed <- TRUE
    # .Call by name, with the tree as a variable: passed on through a function
    # or built into a call with do.call(), it would gain a reference, and R
    # would copy it when it changes, as the fault needs it not to.
    got <- tryCatch(withCallingHandlers(
      switch(length(args),
        .Call(case[[1]], tree, args[[1]], PACKAGE = "Quillfen"),
        .Call(case[[1]], tree, args[[1]], args[[2]], PACKAGE = "Quillfen"),
        NULL,
        .Call(case[[1]], tree, args[[1]], args[[2]], args[[3]], args[[4]],
              PACKAGE = "Quillfen")
      ),
      warning = function(w) {
        if (identical(case[[2]], by_warning)) detach_first()
        invokeRestart("muffleWarning")
      }
    ), error = conditionMessage)
    expect_identical(got, expected, label = case[[1]])
    expect_identical(tree[[1]], list())
    armed <- FALSE
  }
})
