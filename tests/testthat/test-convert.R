test_that("the dendrogram is identical to stats::as.dendrogram()", {
  data_sets <- list(
    USArrests = dist(USArrests), mtcars = dist(mtcars), iris = dist(iris[, 1:4]),
    eurodist = eurodist, UScitiesD = UScitiesD
  )
  methods <- c("ward.D", "ward.D2", "single", "complete", "average", "mcquitty",
               "median", "centroid")
  for (d in data_sets) {
    for (method in methods) {
      hc <- hclust(d, method)
      fast <- as_dendrogram_fast(hc)
      expect_identical(fast, as.dendrogram(hc))
      expect_identical(order.dendrogram(fast), hc$order)
      hc$labels <- NULL
      expect_identical(as_dendrogram_fast(hc), as.dendrogram(hc))
    }
  }
  hc <- hclust(dist(USArrests))
  expect_identical(as_dendrogram_fast(hc, hang = 0.1), as.dendrogram(hc, hang = 0.1))
})

test_that("small, tied and random trees convert identically", {
  withr::local_seed(20)
  two <- hclust(dist(c(a = 1, b = 2)))
  three <- hclust(dist(c(1, 2, 2)))
  ties <- hclust(dist(c(1, 2, 3, 4, 5)), "single")
  for (hc in list(two, three, ties)) expect_identical(as_dendrogram_fast(hc), as.dendrogram(hc))
  for (i in 1:30) {
    hc <- random_hclust(sample(2:40, 1), labelled = i %% 2 == 0)
    expect_identical(as_dendrogram_fast(hc), as.dendrogram(hc))
  }
  hc <- random_hclust(10)
  storage.mode(hc$merge) <- "double"
  expect_identical(as_dendrogram_fast(hc), as.dendrogram(hc))
})

test_that("a chain of a million leaves converts", {
  skip_on_cran()
  d <- as_dendrogram_fast(chain_hclust(1e6))
  expect_identical(count_leaves(d), 1000000L)
  expect_identical(attr(d, "members"), 1000000L)
  expect_identical(node_heights(d, leaves = FALSE)[1:2], c(999999, 999998))
})

test_that("the queries take an hclust directly", {
  hc <- hclust(dist(USArrests))
  d <- as.dendrogram(hc)
  expect_identical(node_heights(hc), node_heights(d))
  expect_identical(count_clusters(hc, c(50, 100)), count_clusters(d, c(50, 100)))
  expect_identical(cut_lower(hc, 100), cut_lower(d, 100))
})
