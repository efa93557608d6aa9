test_that("reverse_tree() is rev() on every hclust method", {
  for (name in names(toolbox_trees())) {
    d <- toolbox_trees()[[name]]
    expect_identical(reverse_tree(d), rev(d), label = name)
  }
  # A tree of three-way merges warns once, as rev() warns for each node.
  d3 <- merge(as.dendrogram(hclust(dist(USArrests[1:5, ]))),
              as.dendrogram(hclust(dist(USArrests[6:9, ]))),
              as.dendrogram(hclust(dist(USArrests[10:14, ]))))
  expect_warning(r <- reverse_tree(d3), "non-binary")
  expect_identical(r, suppressWarnings(rev(d3)))
})

