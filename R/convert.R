as_dendrogram_fast <- function(hc) stats::as.dendrogram(hc)
