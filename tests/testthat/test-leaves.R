test_that("leaf counts and labels agree with base R on real trees", {
  for (hc in hclust_trees()) {
    d <- as.dendrogram(hc)
    expect_same(count_leaves(d), attr(d, "members"))
    expect_same(leaf_labels(d), labels(d))
    expect_same(count_leaves(hc), length(hc$order))
    expect_same(leaf_labels(hc), labels(d))
    # Without labels, stats labels the leaves with observation numbers.
    hc$labels <- NULL
    d <- as.dendrogram(hc)
    expect_same(leaf_labels(d), as.character(labels(d)))
    expect_same(leaf_labels(hc), as.character(labels(d)))
  }
  iris_tree <- as.dendrogram(hclust(dist(iris[, 1:4])))
  expect_same(leaf_labels(iris_tree), as.character(labels(iris_tree)))
})

test_that("a leaf is a tree with one leaf", {
  d <- as.dendrogram(hclust(dist(USArrests), "average"))
  florida <- d[[1]][[1]][[1]]
  expect_same(count_leaves(florida), 1L)
  expect_same(leaf_labels(florida), labels(florida))
  numbered <- structure(7L, leaf = TRUE, label = 7L, class = "dendrogram")
  expect_same(leaf_labels(numbered), "7")
  expect_same(leaf_labels(structure(7L, leaf = TRUE, class = "dendrogram")), NA_character_)
  # A root list marked as a leaf is walked into, as such a list is anywhere
  # else in the tree and as labels() walks into it.
  marked <- structure(list(leaf("b"), leaf("c")), leaf = TRUE, label = "bc", height = 1,
                      class = "dendrogram")
  expect_same(count_leaves(marked), 2L)
  expect_same(leaf_labels(marked), labels(marked))
  expect_same(count_leaves(node(leaf("a"), marked, height = 2)), 3L)
})

test_that("the routines descend into lists and count only non-list leaves", {
  count <- function(x) call_routine("Quillfen_Rcpp_count_leaves", x)
  labels_of <- function(x) call_routine("Quillfen_Rcpp_labels_dendrogram", x)
  cases <- list(
    list(list(), 0L, character(0)),
    list(list(1, "a", NULL), 0L, character(0)),
    list(example_tree(), 3L, c("a", "b", "c")),
    list(list(list(), leaf("x")), 1L, "x"),
    # A list that carries "leaf" is still walked into; so is the root.
    list(structure(list(structure(list(leaf("y")), leaf = TRUE, label = "no")), leaf = TRUE),
         1L, "y"),
    list(list(structure(2, leaf = TRUE)), 1L, "<EMPTY>"),
    list(list(structure(2, leaf = FALSE, label = "no")), 0L, character(0)),
    list(list(leaf("d"), leaf("d")), 2L, c("d", "d"))
  )
  for (case in cases) {
    expect_same(count(case[[1]]), case[[2]])
    expect_same(labels_of(case[[1]]), case[[3]])
    # The R functions walk the same leaves, a root list marked as a leaf
    # included, with NA where a leaf has no label.
    tree <- structure(case[[1]], class = "dendrogram")
    expect_same(count_leaves(tree), case[[2]])
    expect_same(leaf_labels(tree), sub("<EMPTY>", NA, case[[3]]))
  }
})

test_that("the label routine gives bytes without a mark, and \"NA\" for NA", {
  utf8 <- enc2utf8("\u00e9t\u00e9")
  latin1 <- iconv(utf8, "UTF-8", "latin1")
  out <- call_routine("Quillfen_Rcpp_labels_dendrogram",
                      list(leaf(utf8), leaf(latin1), leaf(NA_character_), leaf("")))
  expect_same(lapply(out[1:2], charToRaw), lapply(list(utf8, latin1), charToRaw))
  expect_same(Encoding(out[1:2]), c("unknown", "unknown"))
  expect_same(out[3:4], c("NA", ""))
  expect_null(attributes(out))
})

test_that("leaf_labels() gives the strings labels() gives, NA and encodings kept", {
  utf8 <- enc2utf8("\u00e9t\u00e9")
  latin1 <- iconv(utf8, "UTF-8", "latin1")
  tree <- node(leaf(utf8), node(leaf(latin1), leaf(NA_character_), height = 1), leaf(""),
               height = 2)
  out <- leaf_labels(tree)
  expect_same(out, labels(tree))
  expect_same(Encoding(out), c("UTF-8", "latin1", "unknown", "unknown"))
  expect_same(out[[3]], NA_character_)
})

test_that("UTF-8 labels stay as they are in a C locale", {
  skip_if_not_installed("callr")
  same <- callr::r(function() {
    tree <- structure(list(structure(1L, leaf = TRUE, label = enc2utf8("\u00e9t\u00e9"))),
                      class = "dendrogram")
    identical(Quillfen::leaf_labels(tree), labels(tree))
  }, env = c(callr::rcmd_safe_env(), LC_ALL = "C"))
  expect_true(same)
})

test_that("labels of other types become text; a label that is not one value fails", {
  mixed <- node(leaf(3L), leaf(2.5), leaf("c"), height = 1)
  expect_same(leaf_labels(mixed), c("3", "2.5", "c"))
  # stats gives factor labels to the leaves of an hclust whose labels are one.
  hc <- hclust(dist(USArrests[1:6, ]))
  hc$labels <- factor(hc$labels)
  d <- as.dendrogram(hc)
  expect_same(leaf_labels(d), as.character(labels(d)))
  expect_same(leaf_labels(d), labels(as.dendrogram(hclust(dist(USArrests[1:6, ])))))
  expect_same(leaf_labels(node(leaf(NA), leaf(1L), height = 1)), c(NA, "1"))
  expect_error(leaf_labels(node(leaf("a"), leaf(c("b", "c")), height = 1)), "2 elements")
  # A list label holding one value is that value, as labels() reads it; one
  # that holds none or several, or an environment, is not a single value,
  # which unlist() would have hidden by dropping it or spreading it over leaves.
  with_label <- function(label) node(leaf("a"), leaf(label), height = 1)
  expect_same(leaf_labels(with_label(list("b"))), c("a", "b"))
  expect_same(leaf_labels(with_label(list(list(2L)))), c("a", "2"))
  for (label in list(list(NULL), list(1:3), new.env(), list("b", "c"))) {
    expect_error(leaf_labels(with_label(label)), "is (a list|an environment), not a single value",
                 class = "simpleError")
  }
  # An hclust's classed labels are taken as its dendrogram's leaves hold them,
  # one labels[j] each: a Date is its day number there, as labels() gives it.
  hc <- hclust(dist(c(1, 2, 4, 8)))
  classed <- list(as.Date("2020-01-01") + 0:3, as.POSIXct("2020-01-01", tz = "UTC") + 0:3,
                  factor(c("b", "a", "b", "c")), structure(1:4, class = "counts"))
  for (labels in classed) {
    hc$labels <- labels
    d <- as.dendrogram(hc)
    expect_same(leaf_labels(hc), leaf_labels(d))
    expect_same(leaf_labels(d), as.character(labels(d)))
  }
  hc$labels <- as.POSIXlt(classed[[2]])
  expect_error(leaf_labels(hc), "class \"POSIXlt\", not a single value")
  # So are list labels, whether each element holds one value or not.
  text_or_error <- function(x) tryCatch(leaf_labels(x), error = conditionMessage)
  lists <- list(list(factor("w"), factor("x"), factor("y"), factor("z")),
                list(list("a"), "b", "c", "d"), list(NULL, "b", "c", "d"),
                list(c("a", "b"), "b", "c", "d"))
  for (labels in lists) {
    hc$labels <- labels
    expect_same(text_or_error(hc), text_or_error(as.dendrogram(hc)))
  }
  expect_same(text_or_error(hc), text_or_error(as_dendrogram_fast(hc)))
  # The routine keeps to its rule: a label must be one string.
  bad <- list(leaf("a"), structure(1L, leaf = TRUE, label = 7L))
  err <- expect_error(call_routine("Quillfen_Rcpp_labels_dendrogram", bad),
                      class = "Rcpp::not_compatible")
  expect_same(conditionMessage(err), "expecting a string")
  err <- expect_error(call_routine("Quillfen_Rcpp_labels_dendrogram", list(leaf(c("a", "b")))))
  expect_same(conditionMessage(err), "expecting a single value")
  err <- expect_error(call_routine("Quillfen_Rcpp_labels_dendrogram", list(leaf(factor("a")))))
  expect_same(conditionMessage(err), "expecting a string")
})

test_that("caterpillar trees a million levels deep are walked", {
  skip_on_cran()
  deep <- deep_caterpillar()
  expect_same(count_leaves(deep), 1000001L)
  labs <- leaf_labels(deep)
  expect_same(length(labs), 1000001L)
  expect_same(labs[c(1, 2, 1000001)], c("0", "1", "1000000"))
})

test_that("the walk climbs back past wide lists and lists made far apart", {
  # Padding made between the levels puts each list tens of kB from the list
  # that holds it; the root's seventh and eighth children are lists, the
  # seventh as long as the root and so made next to it.
  spread <- leaf("0")
  pad <- vector("list", 100)
  for (i in 1:100) {
    pad[[i]] <- lapply(1:1000, function(j) list(j, j))
    kids <- list(spread, leaf(as.character(i)))
    spread <- do.call(node, c(if (i %% 2) kids else rev(kids), height = i))
  }
  wide <- do.call(node, c(lapply(paste0("y", 1:9), leaf), height = 1))
  tree <- do.call(node, c(lapply(letters[1:6], leaf), list(wide, spread, leaf("z"), height = 400)))
  pre_order <- function(x) {
    out <- numeric(0)
    stack <- list(x)
    while (length(stack) != 0) {
      out <- c(out, attr(stack[[1]], "height"))
      stack <- c(if (is.list(stack[[1]])) unclass(stack[[1]]), stack[-1])
    }
    out
  }
  expect_same(count_leaves(tree), 117L)
  expect_same(leaf_labels(tree), labels(tree))
  expect_same(node_heights(tree), pre_order(tree))
  heights <- c(0.5, 50.5, 399)
  expect_same(count_clusters(tree, heights),
              vapply(heights, function(h) length(cut(tree, h)$lower), 1L))
  expect_same(lapply(cut_lower(tree, h = 50.5), labels), lapply(cut(tree, 50.5)$lower, labels))
})

test_that("a leaf count beyond R's integers stops with an error", {
  skip_unless_huge()
  expect_snapshot_output(errors_of(count_leaves(huge_shared_tree())))
  expect_error(count_leaves(shared_binary_tree()), "more leaves or clusters than an R integer")
})

test_that("shared sub-trees with more leaves than R's integers stop the walk early", {
  # Each walk would take minutes, or more memory than there is, to get there:
  # the ordered walk (a chain of shared pairs) and the walkers (wide lists).
  with_heights <- structure(1L, leaf = TRUE, height = 0)
  wide <- structure(rep(list(with_heights), 2^16), height = 1)
  trees <- list(shared_binary_tree(bottom = with_heights),
                structure(rep(list(wide), 2^15 + 1), height = 2, class = "dendrogram"))
  for (tree in trees) {
    expect_error(count_leaves(tree), "more leaves or clusters than an R integer")
    expect_error(leaf_labels(tree), "more leaves or clusters than an R integer")
    expect_error(node_heights(tree), "more leaves or clusters than an R integer")
  }
})

test_that("labels do not depend on the root's members, right or wrong", {
  d <- as_dendrogram_fast(random_hclust(300))
  expected <- labels(d)
  for (members in list(300L, 0L, 1L, 299L, 301L, 5000L, NA_integer_, -3L, 300, "300", NULL)) {
    attr(d, "members") <- members
    expect_identical(leaf_labels(d), expected)
  }
})

test_that("walkers take the large trees that the walker tests give them, and no chain", {
  walkers <- function(tree) call_routine("Quillfen_walker_subtrees", tree)
  withr::local_seed(5)
  for (tree in defective_large_trees()) {
    expect_gte(walkers(in_parallel(tree))[[1]], 64L)
    expect_gte(walkers(into_result(tree))[[1]], 64L)
    expect_identical(walkers(in_one_walk(tree)), c(0L, 0L))
  }
  expect_identical(walkers(as_dendrogram_fast(chain_hclust(5e4))), c(0L, 0L))
})

test_that("a tree laid out in walk order gets fewer walkers", {
  skip_if_not_installed("callr")
  withr::local_seed(6)
  # In a fresh session, fresh pages take the tree node after node in
  # pre-order; in a long one, nodes also fill the gaps that garbage left.
  in_walk_order <- callr::r(function(hc) {
    tree <- Quillfen::as_dendrogram_fast(hc)
    plan <- .Call("Quillfen_walker_subtrees", tree, PACKAGE = "Quillfen")
    # A root that says it has two members gets one walk.
    one_walk <- `attr<-`(tree, "members", 2L)
    answers <- function(d) {
      # The count, labels and one cut height at a time take the walkers; the
      # heights and many cut heights take one walk.
      list(Quillfen::count_leaves(d), Quillfen::leaf_labels(d), Quillfen::node_heights(d),
           lapply(c(-1, 0.3, 0.99), function(h) Quillfen::count_clusters(d, h)),
           Quillfen::count_clusters(d, c(-1, 0.3, 0.5, 0.99)),
           Quillfen::cut_lower(d, h = 0.99))
    }
    list(plan = plan, same = identical(answers(tree), answers(one_walk)))
  }, list(paired_hclust(1e5)))
  expect_gte(in_walk_order$plan[[1]], 64L)
  expect_identical(in_walk_order$plan[[2]], 4L)
  expect_true(in_walk_order$same)
  # stats builds in merge order, and takes long on large trees; walkers take a
  # small tree whose root says nothing of its size.
  in_merge_order <- in_parallel(stats::as.dendrogram(random_hclust(3000)))
  plan <- call_routine("Quillfen_walker_subtrees", in_merge_order)
  expect_gte(plan[[1]], 64L)
  expect_identical(plan[[2]], 16L)
})

test_that("large trees, walked in parallel, count and label as one walk does", {
  withr::local_seed(12)
  # One walk's rule, written out: lists are descended into, other elements
  # count when their "leaf" is a single TRUE.
  one_walk <- function(x) {
    n <- 0L
    for (e in x) {
      if (typeof(e) == "list") {
        n <- n + one_walk(e)
      } else {
        v <- attr(e, "leaf", exact = TRUE)
        if (typeof(v) == "logical" && length(v) == 1L && isTRUE(as.vector(v))) n <- n + 1L
      }
    }
    n
  }
  for (tree in defective_large_trees()) {
    walked <- in_parallel(tree)
    ordered <- in_one_walk(tree)
    expect_identical(count_leaves(walked), count_leaves(ordered))
    expect_identical(count_leaves(walked), one_walk(tree))
    expect_identical(outcome(call_routine("Quillfen_Rcpp_labels_dendrogram", walked)),
                     outcome(call_routine("Quillfen_Rcpp_labels_dendrogram", ordered)))
    expect_identical(outcome(leaf_labels(walked)), outcome(leaf_labels(ordered)))
  }
})

test_that("large trees, labelled straight into the result, label as one walk does", {
  withr::local_seed(13)
  labels <- function(d) call_routine("Quillfen_Rcpp_labels_dendrogram", d)
  # Labels held back by the walkers are stored while they walk only in trees
  # this large.
  large <- as_dendrogram_fast(random_hclust(2e4))
  for (tree in c(defective_large_trees(), list(large))) {
    ordered <- in_one_walk(tree)
    for (walked in list(into_result(tree), into_result(tree, rate = 0.05))) {
      expect_identical(outcome(labels(walked)), outcome(labels(ordered)))
      expect_identical(outcome(leaf_labels(walked)), outcome(leaf_labels(ordered)))
    }
  }
})

test_that("sub-trees whose members is too small at the walkers' level label as one walk does", {
  withr::local_seed(1)
  tree <- into_result(as_dendrogram_fast(paired_hclust(2^15)))
  # The walkers' sub-trees lie 7 levels down; one that says it has a single
  # leaf overruns its room in the result. An environment as its first leaf
  # makes its walker give it up, so that the ordered walk overruns instead,
  # into the windows of the sub-trees after it.
  env_leaf <- new.env()
  attributes(env_leaf) <- list(label = "env", leaf = TRUE)
  for (depth in 6:8) for (position in 1:2) for (give_up in c(FALSE, TRUE)) {
    at <- c(rep(1L, depth - 1L), position)
    odd <- tree
    attr(odd[[at]], "members") <- 1L
    if (give_up) odd[[c(at, rep(1L, 15 - depth))]] <- env_leaf
    expect_identical(leaf_labels(odd), leaf_labels(in_one_walk(odd)),
                     info = paste(depth, position, give_up))
  }
})

test_that("a tree of one leaf with a classed label gives its text, as labels() does", {
  for (label in list(as.Date("2020-01-02"), factor("b", levels = c("a", "b")), 3L)) {
    one <- structure(1L, leaf = TRUE, label = label, class = "dendrogram")
    expect_identical(leaf_labels(one), as.character(labels(one)))
  }
  expect_identical(leaf_labels(structure(1L, leaf = TRUE, label = as.Date("2020-01-02"),
                                         class = "dendrogram")), "2020-01-02")
})
