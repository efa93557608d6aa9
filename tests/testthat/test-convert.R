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
  # What stats copies into the tree from the hclust: the heights' names, the
  # merge's column names (on the children and the leaves' values), and leaves
  # hung by an integer hang in integer arithmetic, NA where it overflows.
  named <- three
  names(named$height) <- c("low", "high")
  columns <- three
  colnames(columns$merge) <- c("left", "right")
  big <- three
  big$height <- c(1e9L, 2e9L)
  cases <- list(list(named, -1), list(named, 0.5), list(columns, -1), list(columns, 0.5),
                list(big, 2L), list(big, 0L), list(big, 0.5))
  for (case in cases) {
    hc <- case[[1]]
    hang <- case[[2]]
    expect_identical(suppressWarnings(as_dendrogram_fast(hc, hang)),
                     suppressWarnings(as.dendrogram(hc, hang)))
  }
  expect_match(collect_warnings(as_dendrogram_fast(big, 2L)), "integer overflow")
})

test_that("labels other than plain strings are each leaf's labels[j], built without stats", {
  calls <- new.env()
  calls$n <- 0L
  suppressMessages(trace("as.dendrogram.hclust", where = asNamespace("stats"), print = FALSE,
                         bquote(assign("n", get("n", .(calls)) + 1L, .(calls)))))
  withr::defer(suppressMessages(untrace("as.dendrogram.hclust", where = asNamespace("stats"))))
  hc <- hclust(dist(USArrests[1:12, ]))
  kinds <- list(factor = factor(hc$labels), named = setNames(hc$labels, rev(hc$labels)),
                numbers = as.numeric(1:12) / 2, integers = 12:1, logical = rep(c(TRUE, NA), 6),
                list = as.list(hc$labels), named_factor = setNames(factor(1:12), letters[1:12]))
  for (labels in kinds) {
    hc$labels <- labels
    fast <- as_dendrogram_fast(hc, 0.1)
    n <- calls$n
    expect_identical(fast, as.dendrogram(hc, hang = 0.1))
    expect_identical(calls$n, n + 1L)  # only the reference above went to stats
  }
  expect_identical(calls$n, length(kinds))
})

test_that("a chain of a million leaves converts", {
  skip_on_cran()
  d <- as_dendrogram_fast(chain_hclust(1e6))
  expect_identical(count_leaves(d), 1000000L)
  expect_identical(attr(d, "members"), 1000000L)
  expect_identical(node_heights(d, leaves = FALSE)[1:2], c(999999, 999998))
})

test_that("the queries answer an hclust as they answer its dendrogram", {
  unlabelled <- hclust(dist(iris[, 1:4]), "centroid")
  factor_labels <- hclust(dist(USArrests[1:8, ]))
  factor_labels$labels <- factor(factor_labels$labels)
  na_label <- hclust(dist(USArrests[1:6, ]), "single")
  na_label$labels[2] <- NA
  for (hc in list(hclust(dist(USArrests)), unlabelled, factor_labels, na_label)) {
    d <- as.dendrogram(hc)
    h <- c(a = NA, b = -1, c = 0, d = stats::median(hc$height), e = Inf)
    expect_identical(count_leaves(hc), count_leaves(d))
    expect_same(leaf_labels(hc), leaf_labels(d))
    for (leaves in c(TRUE, FALSE)) {
      expect_identical(node_heights(hc, leaves, !leaves), node_heights(d, leaves, !leaves))
    }
    expect_identical(node_heights(hc), node_heights(d))
    expect_identical(count_clusters(hc, h), count_clusters(d, h))
    expect_identical(count_clusters(hc, h[4]), count_clusters(d, h[4]))
    expect_identical(cut_lower(hc, h = h[[4]]), cut_lower(d, h = h[[4]]))
  }
  expect_snapshot_output(errors_of(
    count_leaves(structure(list(merge = matrix(1:2, 1)), class = "hclust"))
  ))
})

test_that("NA merge heights hang the leaves as stats does", {
  hc <- hclust(dist(USArrests[1:12, ]))
  integer_heights <- hc
  integer_heights$height <- as.integer(round(hc$height))
  cases <- list(
    na_inner = list(hc, 4L, NA), nan_inner = list(hc, 4L, NaN), na_top = list(hc, 11L, NA),
    integer_na_inner = list(integer_heights, 4L, NA),
    integer_na_top = list(integer_heights, 11L, NA)
  )
  for (case in cases) {
    x <- case[[1]]
    x$height[case[[2]]] <- case[[3]]
    for (hang in c(0, 0.1, 1.1)) {
      expect_identical(as_dendrogram_fast(x, hang), as.dendrogram(x, hang = hang))
    }
  }
})

test_that("larger random trees convert identically, leaves hanging or not", {
  withr::local_seed(12)
  for (n in c(200, 500)) {
    hc <- random_hclust(n)
    hc$height <- sample(hc$height)
    expect_identical(as_dendrogram_fast(hc), as.dendrogram(hc))
    expect_identical(as_dendrogram_fast(hc, 0.2), as.dendrogram(hc, hang = 0.2))
  }
})

test_that("the converter's entry point checks what it indexes with", {
  convert <- function(merge, height = seq_len(nrow(merge)), labels = seq_len(nrow(merge) + 1L)) {
    call_routine("Quillfen_as_dendrogram", merge, as.double(height), labels, -1, FALSE)
  }
  expect_snapshot_output(errors_of({
    convert(rbind(c(-1L, -2L), c(1L, -9L)))
    convert(rbind(c(-1L, -2L), c(2L, -3L)))
    convert(rbind(c(-1L, -2L), c(-1L, -3L)))
    convert(rbind(c(-1L, NA), c(1L, -3L)))
    convert(rbind(c(-1L, 0L), c(1L, -3L)))
    convert(rbind(c(-1, -2), c(1, -3)))
    convert(matrix(-(1:3), 1))
    convert(rbind(c(-1L, -2L), c(1L, -3L)), height = 1)
    convert(rbind(c(-1L, -2L), c(1L, -3L)), labels = c("a", "b"))
    convert(rbind(c(-1L, -2L), c(1L, -3L)), labels = list("a", NULL, "c"))
    convert(matrix(integer(0), 0, 2))
  }))
})

test_that("the merge check accepts exactly the merges that join each cluster once", {
  # The rule in plain R: row k joins observations or rows before k, and no
  # cluster is joined twice.
  valid_merge <- function(merge) {
    n <- nrow(merge) + 1L
    row <- row(merge)
    named <- !is.na(merge) & ((merge < 0L & merge >= -n) | (merge > 0L & merge < row))
    all(named) && !anyDuplicated(ifelse(merge < 0L, -merge, n + as.double(merge))[named])
  }
  set.seed(12)
  # 66 leaves and 65 rows: the marks run into a third 64-bit word.
  merge <- random_hclust(66)$merge
  n <- nrow(merge) + 1L
  for (k in c(1L, 2L, 40L, 65L)) {
    for (entry in c(0L, NA, .Machine$integer.max, -.Machine$integer.max, -n - 1L, -n,
                    k, k - 1L, k + 1L, n, merge[65, 1], merge[k, 2])) {
      for (side in 1:2) {
        m <- merge
        m[k, side] <- entry
        expect_identical(call_routine("Quillfen_hclust_is_merge_matrix", m), valid_merge(m),
                         info = sprintf("row %d, side %d, entry %s", k, side, entry))
      }
    }
  }
})

# Every answer read from the merge matrix, against the same routine on the
# dendrogram: they stand in for those routines, behind the same R wrappers.
expect_hclust_answers <- function(hc) {
  d <- as_dendrogram_fast(hc)
  expect_identical(hclust_count_leaves(hc), call_routine("Quillfen_Rcpp_count_leaves", d))
  answer <- function(code) tryCatch(code, error = function(e) list(class(e), conditionMessage(e)))
  # Base identical(): testthat's comparison takes NA_character_ for "NA".
  expect_true(identical(answer(hclust_labels(hc)),
                        answer(call_routine("Quillfen_Rcpp_labels_dendrogram", d))))
  expect_true(identical(hclust_label_strings(hc), as.character(labels(d))))
  for (leaves in c(TRUE, FALSE)) {
    for (inner in c(TRUE, FALSE)) {
      expect_identical(hclust_heights(hc, leaves, inner),
                       call_routine("Quillfen_Rcpp_get_dend_heights", d, leaves, inner))
    }
  }
  h <- as.double(hc$height)
  cuts <- c(-Inf, -1, 0, h, h + 1e-9, h - 1e-9, Inf, NA, NaN)
  for (x in list(cuts, rev(cuts), numeric(0))) {
    expect_identical(hclust_count_clusters(hc, x),
                     call_routine("Quillfen_Rcpp_k_per_heights", d, x))
  }
  for (cut in c(-1, NA, sample(cuts, 3))) {
    expect_identical(hclust_count_clusters(hc, cut),
                     call_routine("Quillfen_Rcpp_k_per_height", d, cut))
  }
}

test_that("an hclust is answered from its merge matrix as its dendrogram answers", {
  withr::local_seed(13)
  methods <- c("ward.D", "ward.D2", "single", "complete", "average", "mcquitty",
               "median", "centroid")
  for (d in list(dist(USArrests), dist(mtcars), eurodist)) {
    for (method in methods) {
      hc <- hclust(d, method)
      expect_hclust_answers(hc)
      hc$labels <- NULL
      expect_hclust_answers(hc)
    }
  }
  for (i in 1:20) {
    hc <- random_hclust(sample(2:60, 1), labelled = i %% 2 == 0)
    # Heights out of merge order, as centroid and median give them, with ties.
    if (i %% 3 == 0) hc$height <- sample(hc$height)
    if (i %% 4 == 0) hc$height[sample(length(hc$height), 2, replace = TRUE)] <- NA
    if (i %% 5 == 0) hc$height <- as.integer(hc$height * 10)
    if (i %% 7 == 0) storage.mode(hc$merge) <- "double"
    expect_hclust_answers(hc)
  }
  # Heights that fall only from the first row to the second, or from the last
  # but one to the last, and rise everywhere else.
  falling_once <- structure(list(merge = rbind(c(-1L, -2L), c(-3L, -4L), c(-5L, 2L), c(1L, 3L)),
                                 height = c(5, 1, 2, 3), order = c(1L, 2L, 5L, 3L, 4L),
                                 labels = letters[1:5]), class = "hclust")
  expect_hclust_answers(falling_once)
  falling_once$height <- c(1, 2, 5, 3)
  expect_hclust_answers(falling_once)
  two <- hclust(dist(c(a = 1, b = 2)))
  two$height <- NaN
  expect_hclust_answers(two)
  encoded <- hclust(dist(1:4))
  encoded$labels <- c("a", enc2utf8("\u00e9"), NA, iconv("\u00fc", "UTF-8", "latin1"))
  expect_hclust_answers(encoded)
})

test_that("the hclust entry points check the merge matrix and heights", {
  merge <- rbind(c(-1L, -2L), c(1L, -3L))
  expect_snapshot_output(errors_of({
    call_routine("Quillfen_hclust_leaf_order", matrix(integer(0), 0, 2))
    call_routine("Quillfen_hclust_labels", rbind(c(-1L, -2L), c(3L, -3L)), c("a", "b", "c"))
    call_routine("Quillfen_hclust_labels", merge, c("a", "b"))
    call_routine("Quillfen_hclust_heights", merge, 1, TRUE, TRUE)
    call_routine("Quillfen_hclust_count_clusters", merge, c(1, 2), 1L)
  }))
})
