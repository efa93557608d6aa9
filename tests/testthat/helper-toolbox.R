# Trees for the oracle tests of the toolbox (reverse, reorder, cophenetic,
# as.hclust, the upper cut, pruning): every hclust method on R's data sets,
# with tied heights (whole-number data), unlabelled observations (iris) and
# leaves hung by `hang`.
toolbox_methods <- c("complete", "single", "average", "mcquitty", "ward.D", "ward.D2",
                     "centroid", "median")

toolbox_trees <- local({
  trees <- NULL
  function() {
    if (!is.null(trees)) return(trees)
    data <- list(USArrests = dist(USArrests), mtcars = dist(mtcars),
                 eurodist = eurodist, iris = dist(iris[c(1:15, 51:65, 101:115), 1:4]),
                 ties = dist(c(1, 2, 3, 4, 5, 7, 8, 9, 12, 12, 3, 20, 21)))
    for (name in names(data)) for (method in toolbox_methods) for (hang in c(-1, 0.1)) {
      hc <- hclust(data[[name]], method)
      trees[[sprintf("%s %s hang=%g", name, method, hang)]] <- as.dendrogram(hc, hang = hang)
    }
    trees <<- trees
  }
})

# A chain of a million leaves holding 1..n (see chain_hclust()), built once
# per run.
deep_chain <- local({
  tree <- NULL
  function() {
    if (is.null(tree)) tree <<- as_dendrogram_fast(chain_hclust(1e6))
    tree
  }
})

# The error message and call of `code`'s error.
error_of <- function(code) {
  tryCatch({
    code
    NULL
  }, error = function(e) list(message = conditionMessage(e), call = conditionCall(e)))
}

# A tree whose nodes carry what stats' own trees need not: an "edgePar" on
# every node, a class on a node below the root, a node without "midpoint"
# and names on the root. stats keeps or recomputes each of them.
decorated_tree <- function() {
  d <- as.dendrogram(hclust(dist(USArrests[1:12, ])))
  d <- dendrapply(d, function(n) {
    attr(n, "edgePar") <- list(col = 2)
    n
  })
  x <- unclass(d)
  x[[1]] <- structure(x[[1]], class = "dendrogram")
  attr(x[[2]], "midpoint") <- NULL
  names(x) <- c("left", "right")
  structure(x, class = "dendrogram")
}

# The positions, first child after first child, that lead from the root of
# the list `x` to its first leaf, for `x[[path]]`.
first_leaf_path <- function(x) {
  path <- integer(0)
  while (!is.leaf(if (length(path)) x[[path]] else x)) path <- c(path, 1L)
  path
}
