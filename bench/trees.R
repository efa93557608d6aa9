# Merge matrices of a chain (one observation joins at each step) and of a
# balanced tree (neighbours pair up, level by level) over n observations.
chain_merge <- function(n) cbind(c(-1L, seq_len(n - 2L)), -(2:n))

balanced_merge <- function(n) {
  merge <- matrix(0L, n - 1L, 2L)
  ids <- -seq_len(n)
  k <- 0L
  while (length(ids) > 1L) {
    m <- length(ids) %/% 2L
    rows <- k + seq_len(m)
    merge[rows, ] <- cbind(ids[2L * seq_len(m) - 1L], ids[2L * seq_len(m)])
    ids <- c(rows, if (length(ids) %% 2L) ids[length(ids)])
    k <- k + m
  }
  merge
}

# hclust objects of three shapes over n observations, for the bench cases;
# as_dendrogram_fast() gives the trees that stats::as.dendrogram() would.
shaped_hclust <- function(shape, n, seed = 1L) {
  set.seed(seed)
  if (shape == "chain") {
    merge <- chain_merge(n)
  } else if (shape == "balanced") {
    merge <- balanced_merge(n)
  } else {
    # Join two clusters picked at random, n - 1 times: swap-remove keeps each
    # step constant time.
    merge <- matrix(0L, n - 1L, 2L)
    open <- -seq_len(n)
    size <- n
    pick <- function() {
      i <- sample.int(size, 1L)
      x <- open[[i]]
      open[[i]] <<- open[[size]]
      size <<- size - 1L
      x
    }
    for (k in seq_len(n - 1L)) {
      a <- pick()
      b <- pick()
      merge[k, ] <- c(a, b)
      size <- size + 1L
      open[[size]] <- k
    }
  }
  structure(list(merge = merge, height = sort(runif(n - 1L)), order = seq_len(n),
                 labels = paste0("x", seq_len(n)), method = shape), class = "hclust")
}
