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
