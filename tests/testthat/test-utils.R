# The checks and errors that every exported function shares.

test_that("only a dendrogram or an hclust is a tree", {
  for (x in list(mtcars, NULL, function(x) x, 1:3, list(leaf("a")), factor("a"))) {
    expect_error(count_leaves(x), "must be a dendrogram or an hclust", class = "simpleError")
    expect_error(leaf_labels(x), "must be a dendrogram or an hclust")
    expect_error(node_heights(x), "must be a dendrogram or an hclust")
    expect_error(count_clusters(x, 1), "must be a dendrogram or an hclust")
    expect_error(cut_lower(x, h = 1), "must be a dendrogram or an hclust")
  }
  expect_snapshot_output(errors_of({
    count_leaves(mtcars)
    count_leaves(NULL)
    leaf_labels(1:3)
    count_clusters(function(x) x, 1)
    node_heights(list(leaf("a")))
    cut_lower(structure(5, class = "dendrogram"), h = 1)
    count_leaves()
  }))
})

test_that("a bad argument is reported before a bad tree, with the user's call", {
  cases <- list(
    list(quote(leaf_clusters(1, k = 0)), "`k` must hold whole numbers of at least 1, not 0."),
    list(quote(cut_heights_for(1, "a")), "`k` must be a numeric vector"),
    list(quote(cut_upper(1, k = 1.5)), "`k` must hold whole numbers of at least 1, not 1.5."),
    list(quote(tree_segments(1, type = 1)), "`type` must be"),
    list(quote(plot_tree(1, center = NA)), "`center` must be TRUE or FALSE"),
    list(quote(plot_cut(1, k = 0)), "`k` must hold whole numbers"),
    list(quote(subtree_of(1, labels = list())), "`labels` must be a character vector"),
    list(quote(prune_leaves(1, labels = NA)), "`labels` must be a character vector")
  )
  for (case in cases) {
    err <- tryCatch(eval(case[[1]]), error = identity)
    expect_match(conditionMessage(err), case[[2]], fixed = TRUE)
    expect_identical(conditionCall(err), case[[1]])
  }
  # An inner query's error names the call the user made.
  d <- example_tree()
  err <- tryCatch(cut_upper(d, k = 1.5), error = identity)
  expect_identical(conditionCall(err), quote(cut_upper(d, k = 1.5)))
  bad_label <- node(leaf("a"), structure(1L, leaf = TRUE, label = c("b", "c")), height = 1)
  err <- tryCatch(prune_leaves(bad_label, "a"), error = identity)
  expect_identical(conditionCall(err), quote(prune_leaves(bad_label, "a")))
})

test_that("trees that as.hclust() converts, as cluster's agnes and diana, are taken as their hclust", {
  skip_if_not_installed("cluster")
  trees <- list(agnes = cluster::agnes(USArrests, method = "average"),
                diana = cluster::diana(USArrests))
  for (name in names(trees)) {
    tree <- trees[[name]]
    expect_s3_class(tree, "twins")
    hc <- stats::as.hclust(tree)
    calls <- list(count_leaves = list(), leaf_labels = list(), node_heights = list(),
                  count_clusters = list(c(50, 100)), leaf_clusters = list(4),
                  cut_heights_for = list(1:4), cut_lower = list(h = 50),
                  tree_segments = list(k = 3), as_dendrogram_fast = list())
    for (f in names(calls)) {
      expect_identical(do.call(f, c(list(tree), calls[[f]])), do.call(f, c(list(hc), calls[[f]])),
                       info = paste(name, f))
    }
    expect_identical(leaf_clusters(tree, 4), cutree(hc, 4))
    grDevices::pdf(NULL)
    shown <- plot_cut(tree, k = 3)
    grDevices::dev.off()
    expect_identical(shown$clusters, cutree(hc, 3))
  }
})

test_that("errors name the call the user made", {
  err <- expect_error(count_leaves(mtcars))
  expect_identical(conditionCall(err), quote(count_leaves(mtcars)))
  expect_identical(conditionCall(expect_error(cut_lower(example_tree()))),
                   quote(cut_lower(example_tree())))
  bad <- node(leaf("a"), structure(list(), height = "x"), height = 1)
  expect_identical(conditionCall(expect_error(count_clusters(bad, 0.5))),
                   quote(count_clusters(bad, 0.5)))
  w <- expect_warning(node_heights(node(leaf("a"), list(), height = 1)), "'height' attr")
  expect_identical(conditionCall(w), quote(node_heights(node(leaf("a"), list(), height = 1))))
})

test_that("arguments are checked with messages in the user's terms", {
  tree <- example_tree()
  # The message is made without a class's own length(), which may fail.
  registerS3method("length", "quillfen_failing_length", function(x) stop("no length"))
  expect_snapshot_output(errors_of({
    count_clusters(tree, "1")
    count_clusters(tree, list(1))
    count_clusters(tree, factor(1))
    count_clusters(tree, as.Date("2020-01-01"))
    count_clusters(tree, as.Date(c("2020-01-01", "2020-01-02")))
    count_clusters(tree, structure(1:3, class = "quillfen_failing_length"))
    count_clusters(tree)
    cut_lower(tree, h = c(1, 2))
    cut_lower(tree, h = NA)
    cut_lower(tree, h = NaN)
    cut_lower(tree, h = 1, set_class = 1)
    node_heights(tree, leaves = NA)
    node_heights(tree, inner = "yes")
  }))
})

test_that("one check of an hclust serves every function, named after its argument", {
  hc <- hclust(dist(USArrests[1:5, ]))
  bad_merge <- hc
  bad_merge$merge[1, 1] <- 3L
  forward <- hc
  forward$merge <- rbind(c(-1L, 2L), c(-2L, -3L), c(1L, -4L), c(3L, -5L))
  short <- hc
  short$height <- short$height[-1]
  # Heights in a matrix are read as a vector; its length is what matters.
  in_a_row <- hc
  in_a_row$height <- matrix(hc$height, 1)
  expect_identical(count_leaves(in_a_row), 5L)
  short_matrix <- hc
  short_matrix$height <- matrix(short$height, 1)
  text <- hc
  text$height <- as.character(text$height)
  labels <- hc
  labels$labels <- labels$labels[-1]
  # An environment or a function has a length, but no labels to give; an
  # object with its own length() and `[` methods does (see below).
  env_labels <- hc
  env_labels$labels <- list2env(as.list(setNames(1:5, letters[1:5])))
  function_labels <- hc
  function_labels$labels <- sum
  no_order <- hc
  no_order$labels <- NULL
  no_order$order <- 1:3
  # An invalid merge is reported before any other fault, and as such when its
  # entries are doubles.
  both <- forward
  both$height <- short$height
  double_merge <- bad_merge
  storage.mode(double_merge$merge) <- "double"
  for (bad in list(bad_merge, forward, short, text, labels, env_labels, function_labels,
                   no_order, both, double_merge)) {
    msg <- conditionMessage(expect_error(as_dendrogram_fast(bad), "^`hc"))
    for (query in list(count_leaves, leaf_labels, node_heights,
                       function(x) count_clusters(x, 1), function(x) cut_lower(x, h = 1))) {
      expect_error(query(bad), sub("^`hc", "`dend", msg), fixed = TRUE)
    }
  }
  # The queries that leave the merge's rows to their routine still name the
  # user's call.
  calls <- alist(leaf_labels(forward), node_heights(forward, leaves = FALSE),
                 count_clusters(forward, c(1, NA)), count_clusters(forward, NA))
  for (call in calls) expect_identical(expect_error(eval(call))$call, call)
  expect_snapshot_output(errors_of({
    as_dendrogram_fast(list())
    as_dendrogram_fast(as.dendrogram(hc))
    as_dendrogram_fast(bad_merge)
    as_dendrogram_fast(forward)
    as_dendrogram_fast(short)
    as_dendrogram_fast(short_matrix)
    as_dendrogram_fast(text)
    as_dendrogram_fast(labels)
    as_dendrogram_fast(hc, hang = "a")
    leaf_labels(no_order)
  }))
})

test_that("labels of any kind that `[` takes pass the hclust check", {
  where <- new.env()
  methods::setClass("QuillfenBox", methods::representation(x = "character"), where = where)
  methods::setMethod("length", "QuillfenBox", function(x) length(x@x), where = where)
  methods::setMethod("[", "QuillfenBox",
                     function(x, i, ...) methods::new("QuillfenBox", x = x@x[i]), where = where)
  # An environment with a class that gives it a length and `[`, as R6 objects can have.
  registerS3method("length", "quillfen_env_labels", function(x) length(x$v))
  registerS3method("[", "quillfen_env_labels", function(x, i) x$v[i])
  withr::defer({
    methods::removeMethod("length", "QuillfenBox")
    methods::removeMethod("[", "QuillfenBox")
    methods::removeClass("QuillfenBox", where = where)
  })
  env_labels <- structure(list2env(list(v = letters[1:5])), class = "quillfen_env_labels")
  hc <- hclust(dist(c(1, 2, 4, 8, 16)))
  taken <- list(expression = expression(alpha, beta, gamma, delta, epsilon),
                S4 = methods::new("QuillfenBox", x = letters[1:5]),
                POSIXlt = as.POSIXlt("2020-01-01", tz = "UTC") + 1:5,
                environment = env_labels, call = quote(f(a, b, c, d)))
  for (labels in taken) {
    hc$labels <- labels
    expect_identical(as_dendrogram_fast(hc), as.dendrogram(hc))
    expect_identical(count_leaves(hc), 5L)
  }
})

test_that("a routine's failure on a bad tree says what is wrong and keeps its classes", {
  text_height <- node(leaf("a"), structure(list(leaf("b")), height = "x"), height = 1)
  long_height <- node(leaf("a"), node(leaf("b"), leaf("c"), height = c(0, 1)), height = 1)
  err <- expect_error(node_heights(text_height), class = "Rcpp::not_compatible")
  expect_identical(class(err), c("Rcpp::not_compatible", "C++Error", "error", "condition"))
  expect_identical(conditionMessage(err),
                   "`dend` has a node whose \"height\" attribute is not a single number: it is not a number.")
  caught <- tryCatch(cut_lower(long_height, h = -1), "Rcpp::not_compatible" = function(e) "caught")
  expect_identical(caught, "caught")
  unconvertible <- node(leaf("a"), new("externalptr"), height = 1)
  loop <- new.env()
  loop$self <- loop
  expect_snapshot_output(errors_of({
    node_heights(text_height)
    count_clusters(text_height, c(0.5, 2))
    cut_lower(long_height, h = -1)
    count_clusters(unconvertible, 0.5)
    cut_lower(node(leaf("a"), loop, height = 1), h = -1)
    leaf_labels(node(leaf("a"), leaf(c("b", "c")), height = 1))
  }))
})
