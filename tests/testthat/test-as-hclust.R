test_that("as_hclust_fast() is as.hclust() on every hclust method", {
  for (name in grep("hang=-1", names(toolbox_trees()), value = TRUE)) {
    d <- toolbox_trees()[[name]]
    expect_identical(as_hclust_fast(d), as.hclust(d), label = name)
  }
  # Leaves hung by `hang`, random shapes, integer and factor labels.
  for (n in c(2, 3, 40)) {
    withr::local_seed(n)
    hc <- hclust(dist(runif(n)))
    for (d in list(as.dendrogram(hc, hang = 0.1), as_dendrogram_fast(hc))) {
      expect_identical(as_hclust_fast(d), as.hclust(d))
    }
    hc$labels <- factor(sample(letters, n, replace = TRUE))
    d <- as.dendrogram(hc)
    expect_identical(as_hclust_fast(d), as.hclust(d))
  }
})

test_that("as_hclust_fast() gives back the hclust a dendrogram was made from", {
  # Centroid and median merges need not rise, and as.hclust() sorts them.
  for (method in setdiff(toolbox_methods, c("centroid", "median"))) {
    hc <- hclust(dist(USArrests), method)
    back <- as_hclust_fast(as_dendrogram_fast(hc))
    expect_identical(back[c("merge", "height", "order", "labels")],
                     hc[c("merge", "height", "order", "labels")], label = method)
  }
})

test_that("as_hclust_fast() refuses the trees that as.hclust() refuses", {
  d <- as.dendrogram(hclust(dist(USArrests[1:6, ])))
  not_binary <- d
  not_binary[[2]] <- merge(d[[2]][[1]], d[[2]][[2]], d[[1]])
  attr(not_binary, "members") <- 9L
  repeated <- dendrapply(d, function(x) {
    if (is.leaf(x)) x[] <- 1L
    x
  })
  miscounted <- d
  attr(miscounted, "members") <- 7L
  low_root <- d
  attr(low_root, "height") <- 0.5
  cases <- list(
    list(quote(as_hclust_fast(not_binary)), "a node with 3 branches"),
    list(quote(as_hclust_fast(repeated)), "leaves must hold the numbers 1 to"),
    list(quote(as_hclust_fast(miscounted)), "\"members\" attribute says otherwise"),
    list(quote(as_hclust_fast(low_root)), "root must be its highest node"),
    list(quote(as_hclust_fast(d[[1]][[1]])), "must be a list of two branches")
  )
  before <- snapshot(d)
  for (case in cases) {
    expect_error(as.hclust(eval(case[[1]][[2]])))
    e <- error_of(eval(case[[1]]))
    expect_match(e$message, case[[2]], fixed = TRUE)
    expect_identical(e$call, case[[1]])
  }
  expect_identical(d, before)
})
