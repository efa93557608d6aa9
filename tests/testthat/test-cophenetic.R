test_that("cophenetic_dist() is cophenetic() on every hclust method", {
  for (name in names(toolbox_trees())) {
    d <- toolbox_trees()[[name]]
    expect_identical(cophenetic_dist(d), cophenetic(d), label = name)
  }
  # Labels of any kind, as dimnames turn them into text, a name kept.
  d <- as.dendrogram(hclust(dist(1:5)))
  attr(d[[1]], "label") <- c(first = 3.5)
  attr(d[[2]][[1]], "label") <- factor("f")
  expect_identical(cophenetic_dist(d), cophenetic(d))
  # A non-binary tree, and a single leaf.
  d3 <- merge(as.dendrogram(hclust(dist(USArrests[1:5, ]))),
              as.dendrogram(hclust(dist(USArrests[6:9, ]))),
              as.dendrogram(hclust(dist(USArrests[10:14, ]))))
  expect_identical(cophenetic_dist(d3), cophenetic(d3))
  expect_identical(cophenetic_dist(d[[1]]), cophenetic(d[[1]]))
})

test_that("cophenetic_dist() takes an hclust and refuses trees without labels", {
  hc <- hclust(dist(USArrests), "average")
  expect_identical(cophenetic_dist(hc), cophenetic(as.dendrogram(hc)))
  d <- example_tree()
  attr(d[[2]][[1]], "label") <- NULL
  e <- error_of(cophenetic_dist(d))
  expect_match(e$message, "`dend` has a leaf whose \"label\" is not a single value", fixed = TRUE)
  expect_identical(e$call, quote(cophenetic_dist(d)))
  expect_error(cophenetic_dist(list(1)), "`dend` must be a dendrogram or an hclust")
})
