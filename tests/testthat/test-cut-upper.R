test_that("cut_upper() is cut()$upper on every hclust method, hung leaves too", {
  for (name in names(toolbox_trees())) {
    d <- toolbox_trees()[[name]]
    heights <- node_heights(d, leaves = FALSE)
    for (h in c(-1, 0, stats::quantile(heights, c(0.1, 0.5, 0.9), names = FALSE),
                max(heights), max(heights) + 1)) {
      expect_identical(cut_upper(d, h), cut(d, h = h)$upper, label = paste(name, h))
    }
  }
  d3 <- merge(as.dendrogram(hclust(dist(USArrests[1:5, ]))),
              as.dendrogram(hclust(dist(USArrests[6:9, ]))))
  expect_identical(cut_upper(d3, 30), cut(d3, h = 30)$upper)
  # Classes, names and other attributes, as cut() keeps them.
  dd <- decorated_tree()
  expect_identical(cut_upper(dd, 40), cut(dd, h = 40)$upper)
})

test_that("cut_upper() numbers branches from 10^5 on as paste() writes them", {
  merge <- cbind(-(2 * seq_len(60000) - 1), -(2 * seq_len(60000)))
  merge <- rbind(merge, cbind(c(1L, 60001:119998), 2:60000))
  hc <- structure(list(merge = merge, height = c(rep(1, 60000), 1 + seq_len(59999)),
                       order = seq_len(120000), labels = NULL), class = "hclust")
  top <- cut_upper(as_dendrogram_fast(hc), 0)
  expect_identical(leaf_labels(top)[99999:100001], c("Branch 99999", "Branch 1e+05", "Branch 100001"))
})

test_that("cut_upper() takes k, and its top draws as plot() draws it", {
  d <- as.dendrogram(hclust(dist(USArrests)))
  top <- cut_upper(d, k = 5)
  expect_identical(count_leaves(top), 5L)
  expect_identical(top, cut(d, h = cut_heights_for(d, 5)$lower)$upper)
  pdf(NULL)
  on.exit(dev.off())
  expect_silent(plot(top))
  expect_silent(plot_tree(top))
})

test_that("cut_upper() refuses bad heights, naming its call", {
  d <- example_tree()
  before <- snapshot(d)
  cases <- list(
    list(quote(cut_upper(d)), "`h` is missing"),
    list(quote(cut_upper(d, NA_real_)), "`h` must be a known height"),
    list(quote(cut_upper(d, "1")), "`h` must be a numeric vector"),
    list(quote(cut_upper(d, 1, k = 2)), "Give one of `h` and `k`")
  )
  for (case in cases) {
    e <- error_of(eval(case[[1]]))
    expect_match(e$message, case[[2]], fixed = TRUE)
    expect_identical(e$call, case[[1]])
  }
  no_height <- d
  attr(no_height[[2]], "height") <- NULL
  expect_error(cut_upper(no_height, 0.5), "\"height\" attribute is not a known number")
  expect_identical(d, before)
  expect_identical(cut_upper(d[[1]], 1), d[[1]])
})
