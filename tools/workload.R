# A small workload that goes through every routine and every failure path, for
# the memory checks (gctorture, valgrind). Returns what each step gave.
library(Quillfen)

workload <- function() {
  leaf <- function(label, height = 0) {
    structure(1L, label = label, members = 1L, height = height, leaf = TRUE)
  }
  tree <- structure(list(leaf("a"), structure(list(leaf("b"), leaf("c", 0.5)), height = 1)),
                    height = 3, class = "dendrogram")
  hc <- hclust(dist(USArrests[1:12, ]), "average")
  d <- as_dendrogram_fast(hc)
  attempt <- function(code) {
    tryCatch(withCallingHandlers(code, warning = function(w) invokeRestart("muffleWarning")),
             error = function(e) conditionMessage(e))
  }
  gappy <- list(leaf("a"), list(leaf("b"), NULL), 5)
  out <- list(
    node_is_list(tree), node_is_leaf(tree[[1]]),
    count_leaves(d), leaf_labels(d), node_heights(d), node_heights(d, inner = FALSE),
    count_clusters(d, c(10, 50, NA, -1, Inf)), count_clusters(d, 30),
    cut_lower(d, 40), cut_lower(tree, 0.7, set_class = FALSE),
    attempt(count_clusters(gappy, -1)), attempt(cut_lower(gappy, 0)),
    attempt(node_heights(gappy)), attempt(leaf_labels(list(structure(1, leaf = TRUE, label = 2)))),
    attempt(.Call("Quillfen_Rcpp_k_per_height", tree, "x", PACKAGE = "Quillfen")),
    attempt(.Call("Quillfen_Rcpp_count_leaves", new("externalptr"), PACKAGE = "Quillfen")),
    attempt(.Call("Quillfen_Rcpp_k_per_heights", c(1, 2), 1:5, PACKAGE = "Quillfen")),
    .Call("Quillfen_Rcpp_labels_dendrogram", as.pairlist(list(leaf("p"))), PACKAGE = "Quillfen")
  )
  old <- options(warn = 2)
  out$warn2 <- attempt(node_heights(list(list())))
  options(old)
  out
}
