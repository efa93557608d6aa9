# Small constructors for fixture trees, with the attributes that
# stats::as.dendrogram() gives.
leaf <- function(label, height = 0) {
  structure(1L, label = label, members = 1L, height = height, leaf = TRUE)
}

node <- function(..., height) {
  kids <- list(...)
  structure(kids, members = length(kids), height = height, class = "dendrogram")
}

# r (height 3) holds the leaf a and n (height 1), which holds the leaves b and c.
example_tree <- function() node(leaf("a"), node(leaf("b"), leaf("c", 0.5), height = 1), height = 3)

# A chain as single linkage gives on ordered data: every inner node has one
# inner child and one leaf, `depth` levels deep.
caterpillar <- function(depth) {
  tree <- leaf("0")
  for (i in seq_len(depth)) {
    kid <- 1L
    attributes(kid) <- list(label = as.character(i), members = 1L, height = 0, leaf = TRUE)
    tree <- list(tree, kid)
    attributes(tree) <- list(members = i + 1L, height = i, class = "dendrogram")
  }
  tree
}

# The million-level caterpillar, built once per run.
deep_caterpillar <- local({
  tree <- NULL
  function() {
    if (is.null(tree)) tree <<- caterpillar(1e6)
    tree
  }
})

hclust_trees <- function() {
  list(
    USArrests = hclust(dist(USArrests)),
    mtcars = hclust(dist(mtcars), "average"),
    eurodist = hclust(eurodist, "single")
  )
}

# A deep copy that shares nothing with `x`, to compare `x` with after a call.
snapshot <- function(x) unserialize(serialize(x, NULL))

call_routine <- function(name, ...) .Call(name, ..., PACKAGE = "Quillfen")

missing_height <- "'height' attr is missing from node, 0 is returned, please check your tree."

# The messages of the warnings that evaluating `code` gives, in order.
collect_warnings <- function(code) {
  msgs <- character(0)
  withCallingHandlers(code, warning = function(w) {
    msgs <<- c(msgs, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  msgs
}

# Heights strictly between the distinct merge heights of `hc`, where base R's
# cut() and cutree() agree with the library whatever the ties.
between_heights <- function(hc) {
  h <- sort(unique(hc$height))
  (h[-1] + h[-length(h)]) / 2
}

# An hclust with a random merge order over n observations, heights with ties.
random_hclust <- function(n, labelled = TRUE) {
  clusters <- -seq_len(n)
  merge <- matrix(0L, n - 1L, 2L)
  for (k in seq_len(n - 1L)) {
    pick <- sample.int(length(clusters), 2L)
    merge[k, ] <- clusters[pick]
    clusters <- c(clusters[-pick], k)
  }
  structure(list(
    merge = merge, height = sort(round(runif(n - 1L), 1)), order = seq_len(n),
    labels = if (labelled) paste0("o", seq_len(n)), method = "random", dist.method = "none"
  ), class = "hclust")
}

# An hclust that pairs n observations at random, level by level: quick to make
# at any size, where random_hclust() takes time that grows with n squared.
paired_hclust <- function(n) {
  merge <- matrix(0L, n - 1L, 2L)
  ids <- -sample.int(n)
  k <- 0L
  while (length(ids) > 1L) {
    m <- length(ids) %/% 2L
    rows <- k + seq_len(m)
    merge[rows, ] <- cbind(ids[2L * seq_len(m) - 1L], ids[2L * seq_len(m)])
    ids <- c(rows, if (length(ids) %% 2L) ids[length(ids)])
    ids <- ids[sample.int(length(ids))]
    k <- k + m
  }
  structure(list(merge = merge, height = seq_len(n - 1L) / n, order = seq_len(n),
                 labels = paste0("o", seq_len(n)), method = "random"), class = "hclust")
}

# A balanced tree of 4096 leaves for the walkers, whose first leaf is `first`
# and whose last is the environment `shared`: R code run during a walk can
# change that one in place, after walkers reading ahead have passed it.
tree_ending_in <- function(shared, first) {
  tree <- as_dendrogram_fast(paired_hclust(2^12))
  tree[[rep(1L, 12)]] <- first
  tree[[rep(2L, 12)]] <- shared
  in_parallel(tree)
}

# The hclust of a single-linkage chain: each merge adds one observation.
chain_hclust <- function(n) {
  merge <- cbind(c(-1L, seq_len(n - 2L)), -(2:n))
  structure(list(merge = merge, height = as.double(seq_len(n - 1L)), order = seq_len(n),
                 labels = NULL, method = "single"), class = "hclust")
}

# expect_identical() with base identical(): testthat's comparison (waldo) takes
# NA_character_ and "NA" for equal, which is the very difference some label
# tests are about.
expect_same <- function(object, expected) {
  expect(identical(object, expected),
         paste(c("not identical() to the expected value:", waldo::compare(object, expected)),
               collapse = "\n"))
  invisible(object)
}

# A tree of 2^31 + 2^16 leaves, more than R's integers hold, in little memory:
# every leaf is one shared object, and so is every inner node below the root.
# Each walk over it takes half a minute or more, so the tests that use it run
# only when QUILLFEN_HUGE_TESTS is "true".
skip_unless_huge <- function() {
  skip_on_cran()
  skip_if_not(identical(Sys.getenv("QUILLFEN_HUGE_TESTS"), "true"), "QUILLFEN_HUGE_TESTS is not true")
}

# 2^40 leaves, one leaf object shared by all: a count that ran on to the end
# before it failed would take hours. With an empty list at height 0 at the
# bottom, it has no leaf, and 2^40 clusters under a cut above 0.
shared_binary_tree <- function(depth = 40, bottom = structure(1L, leaf = TRUE)) {
  tree <- bottom
  for (i in seq_len(depth)) tree <- structure(list(tree, tree), height = i, class = "dendrogram")
  tree
}

huge_shared_tree <- function() {
  leaf <- structure(1L, leaf = TRUE)
  wide <- structure(rep(list(leaf), 2^16), height = 1, class = "dendrogram")
  structure(rep(list(wide), 2^15 + 1), height = 2, class = "dendrogram")
}

# Large trees with defects planted at random places: odd "leaf", "label" and
# "height" values, missing ones, and elements that are neither leaves nor lists.
# Most have no defect in most sub-trees, so that walkers take some and give
# others up.
defective_large_trees <- function() {
  defects <- list(
    NULL, 5, "a", list(), new.env(), quote(x), structure(1L, leaf = FALSE),
    structure(1L, leaf = NA), structure(1L, leaf = c(TRUE, TRUE)), structure(1L, leaf = 1L),
    structure(1L, leaf = "TRUE"), structure(1L, label = "no leaf"),
    structure(list(), leaf = TRUE), structure(1L, leaf = TRUE),
    structure(1L, leaf = TRUE, label = 7L), structure(1L, leaf = TRUE, label = c("a", "b")),
    structure(1L, leaf = TRUE, label = "a", height = "x"),
    structure(1L, leaf = TRUE, label = "a", height = 2L),
    structure(1L, leaf = TRUE, label = "a", height = c(1, 2))
  )
  odd_heights <- list(NULL, NA, NaN, 3L, TRUE, "x", c(1, 2), 1 + 0i)
  plant <- function(x, rate) {
    if (typeof(x) != "list") return(if (runif(1) < rate) sample(defects, 1)[[1]] else x)
    for (i in seq_along(x)) x[i] <- list(plant(x[[i]], rate))
    u <- runif(1)
    if (u < rate / 3) attr(x, "leaf") <- TRUE
    else if (u < rate) attr(x, "height") <- sample(odd_heights, 1)[[1]]
    x
  }
  wide <- structure(lapply(1:80, function(i) as_dendrogram_fast(random_hclust(sample(2:30, 1)))),
                    height = 10, class = "dendrogram")
  trees <- c(list(wide), lapply(1:6, function(i) as_dendrogram_fast(random_hclust(3000))))
  rates <- c(0.01, 0.0005, 0.002, 0, 0.0002, 0.001, 0.02)
  Map(plant, trees, rates)
}

# The same tree for the interleaved walkers and for one ordered walk: the
# walkers skip a tree whose root says it has few members.
in_parallel <- function(tree) `attr<-`(tree, "members", NULL)
in_one_walk <- function(tree) `attr<-`(tree, "members", 2L)

# The same tree for walkers that put labels and heights straight into the
# result, each sub-tree where its own members says: the root's members makes
# room for every result. With `rate`, that share of the inner nodes get a
# wrong or odd members, so that sub-trees overrun their room or leave gaps.
into_result <- function(tree, rate = 0) {
  odd_members <- list(NULL, 0L, 1L, 2L, 7L, 500L, 40000L, NA_integer_, -1L, 3, "4")
  scramble <- function(x) {
    if (typeof(x) != "list") return(x)
    for (i in seq_along(x)) x[i] <- list(scramble(.subset2(x, i)))
    if (runif(1) < rate) attr(x, "members") <- sample(odd_members, 1)[[1]]
    x
  }
  `attr<-`(scramble(tree), "members", 100000L)
}

# The value or the error of `code`, and its warnings, in order.
outcome <- function(code) {
  warnings <- character(0)
  value <- withCallingHandlers(
    tryCatch(code, error = function(e) paste("error:", conditionMessage(e))),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    }
  )
  list(value = value, warnings = warnings)
}

# Leaves that R shares by reference: environments with the attributes of a
# leaf, labelled "first label 1", ..., made one by one so that nothing else
# holds their label strings.
env_leaves <- function(n) {
  lapply(seq_len(n), function(i) {
    e <- new.env(parent = emptyenv())
    attributes(e) <- list(label = sprintf("first label %d", i), leaf = TRUE, height = 0,
                          members = 1L)
    e
  })
}

# Relabels `leaves` in place, collects garbage and makes many new strings, so
# that a label string the walk did not keep is freed and its memory reused.
relabel_leaves <- function(leaves) {
  for (e in leaves) attr(e, "label") <- "changed"
  gc()
  junk <- paste0("junk", 1:1e5)
  invisible(junk)
}

# A tree of 40 such leaves: 20 of them, then a list of the other 20 without
# a height, which warns when the walk reaches it.
env_leaf_tree <- function(leaves) {
  late <- structure(leaves[21:40], members = 20L)
  structure(c(leaves[1:20], list(late)), members = 40L, height = 10, class = "dendrogram")
}

# 33 lists, each holding the one below twice: 2^32 leaves, more than an R
# integer counts, from 34 objects.
doubling_tree <- function() {
  x <- leaf("s")
  for (i in 1:32) x <- structure(list(x, x), height = i)
  structure(x, class = "dendrogram")
}
