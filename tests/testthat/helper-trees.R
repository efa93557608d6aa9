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
