# What a drawing call sends to graphics::segments() and graphics::text(), on a
# null device: a list of the segments (x0, y0, x1, y1, col) and the texts
# (x, y, labels, col), one element per call.
record_drawing <- function(code) {
  calls <- new.env()
  calls$segments <- list()
  calls$text <- list()
  calls$abline <- NULL
  segments_call <- quote({
    n <- max(length(x0), length(y0), length(x1), length(y1))
    .rec <- get("calls", envir = .quillfen_recorder)
    .rec$segments[[length(.rec$segments) + 1L]] <- data.frame(
      x0 = rep_len(x0, n), y0 = rep_len(y0, n), x1 = rep_len(x1, n), y1 = rep_len(y1, n),
      col = rep_len(if (is.null(col)) NA else col, n)
    )
  })
  text_call <- quote({
    .rec <- get("calls", envir = .quillfen_recorder)
    .rec$text[[length(.rec$text) + 1L]] <- list(x = x, y = y, labels = labels, col = col)
  })
  abline_call <- quote({
    .rec <- get("calls", envir = .quillfen_recorder)
    .rec$abline[[length(.rec$abline) + 1L]] <- list(h = h, v = v)
  })
  recorder <- new.env()
  recorder$calls <- calls
  assign(".quillfen_recorder", recorder, envir = globalenv())
  withr::defer(rm(".quillfen_recorder", envir = globalenv()))
  suppressMessages({
    trace("segments", segments_call, print = FALSE, where = asNamespace("graphics"))
    trace("text.default", text_call, print = FALSE, where = asNamespace("graphics"))
    trace("abline", abline_call, print = FALSE, where = asNamespace("graphics"))
  })
  withr::defer(suppressMessages({
    untrace("segments", where = asNamespace("graphics"))
    untrace("text.default", where = asNamespace("graphics"))
    untrace("abline", where = asNamespace("graphics"))
  }))
  grDevices::pdf(NULL)
  withr::defer(grDevices::dev.off())
  code
  as.list(calls)
}

# All segments drawn, as a matrix in a canonical order.
sorted_segments <- function(segments) {
  m <- unname(as.matrix(segments[, 1:4]))
  m[do.call(order, as.data.frame(m)), , drop = FALSE]
}

drawn_by_plot <- function(d, ...) {
  sorted_segments(do.call(rbind, record_drawing(plot(d, ...))$segments))
}

test_that("tree_segments() gives the segments that plot() draws", {
  for (hc in hclust_trees()) {
    d <- as.dendrogram(hc)
    for (type in c("rectangle", "triangle")) for (center in c(FALSE, TRUE)) for (horiz in c(FALSE, TRUE)) {
      ours <- tree_segments(d, type = type, center = center, horiz = horiz)$segments
      expect_identical(sorted_segments(ours), drawn_by_plot(d, type = type, center = center, horiz = horiz),
                       info = paste(hc$method, type, center, horiz))
    }
  }
  one_leaf <- as.dendrogram(hclust(dist(USArrests)))[[1]][[1]][[1]]
  expect_identical(sorted_segments(tree_segments(one_leaf)$segments), drawn_by_plot(one_leaf))
})

test_that("tree_segments() places the leaves at 1..n in tree order, with their labels", {
  d <- as.dendrogram(hclust(dist(mtcars), "average"))
  n <- nobs(d)
  leaves <- tree_segments(d)$leaves
  expect_identical(leaves$x, as.double(seq_len(n)))
  expect_identical(leaves$y, rep(0, n))
  expect_identical(leaves$label, labels(d))
  horiz <- tree_segments(d, horiz = TRUE)$leaves
  expect_identical(horiz[c("x", "y")], setNames(leaves[c("y", "x")], c("x", "y")))
  seg <- tree_segments(d, type = "triangle")$segments
  expect_identical(seg$node[match(leaves$node, seg$node)], leaves$node)
  expect_identical(names(seg), c("x", "y", "xend", "yend", "node"))
  # Integer labels come as plot() prints them.
  hc <- hclust(dist(USArrests))
  hc$labels <- NULL
  expect_identical(tree_segments(as.dendrogram(hc))$leaves$label, as.character(hc$order))
  # Classed labels as their as.character() gives them, as plot() draws them.
  small <- as.dendrogram(hclust(dist(1:3)))
  attr(small[[1]], "label") <- factor("f")
  attr(small[[2]][[1]], "label") <- as.Date("2020-01-01")
  attr(small[[2]][[2]], "label") <- structure(7, class = "quillfen_label")
  plain <- small
  attr(plain[[1]], "label") <- 1 + 2i
  # A method defined at top level, not registered, as scripts define them.
  assign("as.character.quillfen_label", function(x, ...) paste0("<", unclass(x), ">"),
         envir = globalenv())
  withr::defer(rm("as.character.quillfen_label", envir = globalenv()))
  expect_identical(tree_segments(small)$leaves$label, c("f", "2020-01-01", "<7>"))
  expect_identical(tree_segments(plain)$leaves$label[1], "1+2i")
})

test_that("plot_tree() draws what plot() draws, in one segments() and one text() call", {
  d <- as.dendrogram(hclust(dist(USArrests), "average"))
  for (horiz in c(FALSE, TRUE)) {
    base <- record_drawing(plot(d, horiz = horiz))
    ours <- record_drawing(plot_tree(d, horiz = horiz))
    expect_length(ours$segments, 1L)
    expect_length(ours$text, 1L)
    expect_identical(sorted_segments(ours$segments[[1]]),
                     sorted_segments(do.call(rbind, base$segments)))
    base_text <- do.call(rbind, lapply(base$text, function(t) data.frame(x = t$x, y = t$y, labels = t$labels)))
    expect_equal(ours$text[[1]][c("x", "y")], as.list(base_text[c("x", "y")]))
    expect_identical(ours$text[[1]]$labels, base_text$labels)
  }
  # The same plot region, a tree of one leaf and its root edge included.
  one_leaf <- d
  while (!stats::is.leaf(one_leaf)) one_leaf <- one_leaf[[1]]
  grDevices::pdf(NULL)
  withr::defer(grDevices::dev.off())
  for (tree in list(d, one_leaf)) {
    plot(tree)
    base_region <- graphics::par("usr")
    plot_tree(tree)
    expect_equal(graphics::par("usr"), base_region)
  }
})

test_that("plot_cut() colours the branches and labels of each cluster", {
  d <- as.dendrogram(hclust(dist(USArrests), "average"))
  palette <- c("red", "green3", "blue", "orange")
  for (horiz in c(FALSE, TRUE)) {
    drawing <- record_drawing(parts <- plot_cut(d, k = 4, col = palette, horiz = horiz))
    expect_identical(parts, cut_lower(d, cut_heights_for(d, 4)$lower))
    along_tree <- unname(leaf_clusters(d, k = 4)[labels(d)])
    along_tree <- match(along_tree, unique(along_tree))
    expect_identical(drawing$text[[1]]$col, palette[along_tree])
    seg <- tree_segments(d, horiz = horiz)
    col <- drawing$segments[[1]]$col
    leaf_rows <- match(seg$leaves$node, seg$segments$node)
    expect_identical(col[leaf_rows], palette[along_tree])
    # The two branches from the root lie above the cut.
    expect_identical(col[seg$segments$node %in% c(2L, 2L + nobs(d[[1]]) * 2L - 1L)],
                     rep("black", 4))
  }
  # Labels in colours of their own; the branches keep the clusters'.
  drawing <- record_drawing(plot_cut(d, k = 4, col = palette, label_col = "grey20"))
  expect_identical(drawing$text[[1]]$col, "grey20")
  plain <- record_drawing(plot_cut(d, k = 4, col = palette))
  expect_identical(drawing$segments[[1]]$col, plain$segments[[1]]$col)
})

test_that("plot_cut() draws the line where the cut gives k clusters, at either end", {
  d <- as.dendrogram(hclust(dist(USArrests), "average"))
  merges <- sort(node_heights(d, leaves = FALSE))
  for (k in c(1L, 4L, 50L)) {
    drawing <- record_drawing(parts <- plot_cut(d, k = k))
    expect_length(parts, k)
    line <- drawing$abline[[1]]$h
    expect_identical(count_clusters(d, line), k)
  }
  # Below the lowest merge, midway to the leaves.
  expect_identical(line, merges[[1]] / 2)
  leaf <- d
  while (!stats::is.leaf(leaf)) leaf <- leaf[[2]]
  drawing <- record_drawing(parts <- plot_cut(leaf, k = 1))
  expect_identical(parts, cut_lower(leaf, 0))
  expect_null(drawing$abline)
  # Every leaf its own cluster, with no height between the leaves and the
  # lowest merge: no line, where a line at that merge would give fewer.
  tied <- as.dendrogram(hclust(dist(c(1, 1, 2))))
  drawing <- record_drawing(parts <- plot_cut(tied, k = 3))
  expect_length(parts, 3L)
  expect_null(drawing$abline)
})

test_that("plot_cut() and plot_tree() do not change a tree whose leaves are environments", {
  env_leaf <- function(label) {
    e <- new.env()
    attributes(e) <- list(label = label, members = 1L, height = 0, leaf = TRUE)
    e
  }
  leaves <- list(env_leaf("a"), env_leaf("b"), env_leaf("c"))
  tree <- structure(list(leaves[[1]], structure(list(leaves[[2]], leaves[[3]]), members = 2L,
                    height = 1, midpoint = 0.5)), members = 3L, height = 3, midpoint = 0.75,
                    class = "dendrogram")
  record_drawing({
    expect_identical(plot_cut(tree, h = 2), cut_lower(tree, 2))
    plot_tree(tree)
  })
  for (leaf in leaves) expect_null(attr(leaf, "class"))
  expect_identical(tree_segments(tree)$leaves$label, c("a", "b", "c"))
})

test_that("the drawing functions check their arguments", {
  d <- as.dendrogram(hclust(dist(USArrests[1:5, ])))
  expect_snapshot(error = TRUE, {
    tree_segments(d, type = "fan")
    tree_segments(d, center = NA)
    tree_segments(hclust(dist(1:3))$merge)
    plot_tree(d, horiz = "yes")
    plot_cut(d)
    plot_cut(d, h = c(1, 2))
    plot_cut(d, k = 9)
    plot_cut(d, h = 1, col = character(0))
    plot_cut(d, h = 1, branch_col = NULL)
    plot_cut(d, h = 1, label_col = character(0))
    plot_tree(d, col = NULL)
    plot_tree(d, label_cex = "big")
    plot_cut(d, h = 1, label_cex = numeric(0))
  })
})

test_that("label sizes are recycled over the leaves, their offsets too", {
  d <- as.dendrogram(hclust(dist(USArrests[1:5, ])))
  sizes <- list(fewer = c(1, 2), more = c(1, 2, 1, 2, 1, 3, 3, 3), logical = TRUE,
                classed = I(c(1, 2)), difftime = as.difftime(c(1, 2), units = "mins"),
                date = structure(c(1, 2), class = "Date"))
  for (name in names(sizes)) for (horiz in c(FALSE, TRUE)) {
    cex <- sizes[[name]]
    drawing <- record_drawing(expect_silent(plot_tree(d, horiz = horiz, label_cex = cex)))
    across <- if (horiz) "x" else "y"
    drawn <- drawing$text[[1]][[across]]
    expect_length(drawn, 5L)
    offset <- abs(drawn - tree_segments(d, horiz = horiz)$leaves[[across]])
    expect_equal(offset, rep_len(unclass(cex), 5) * offset[1], label = paste(name, horiz))
  }
})

test_that("the drawing functions report a tree's faults once, with the user's call", {
  d <- as.dendrogram(hclust(dist(USArrests[1:6, ]), "average"))
  bad <- missing <- d
  attr(bad[[2]], "height") <- "50"
  attr(missing[[1]], "height") <- NULL
  attr(missing[[2]], "height") <- NULL
  drawn <- list(
    tree_segments = function(tree) tree_segments(tree),
    plot_tree = function(tree) plot_tree(tree),
    plot_cut_h = function(tree) plot_cut(tree, h = 30),
    plot_cut_k = function(tree) plot_cut(tree, k = 2)
  )
  grDevices::pdf(NULL)
  withr::defer(grDevices::dev.off())
  for (name in names(drawn)) {
    user_call <- body(drawn[[name]])
    err <- tryCatch(drawn[[name]](bad), error = identity)
    expect_identical(conditionCall(err), user_call, info = name)
    expect_match(conditionMessage(err), "\"height\" attribute is not a single number")
    calls <- list()
    withCallingHandlers(drawn[[name]](missing), warning = function(w) {
      calls[[length(calls) + 1L]] <<- conditionCall(w)
      invokeRestart("muffleWarning")
    })
    # One warning for each of the two lists without a height.
    expect_identical(calls, list(user_call, user_call), info = name)
  }
  # Below the cut, only the walk of the segments reads this height.
  below <- d
  attr(below[[2]][[2]], "height") <- NULL
  expect_identical(collect_warnings(plot_cut(below, h = 60)), missing_height)
  err <- tryCatch(plot_tree(d, col = "no such colour"), error = identity)
  expect_identical(conditionCall(err), quote(plot_tree(d, col = "no such colour")))
  err <- tryCatch(plot_cut(d, h = 30, label_col = "grey20", col = "no such colour"),
                  error = identity)
  expect_identical(conditionCall(err),
                   quote(plot_cut(d, h = 30, label_col = "grey20", col = "no such colour")))
  w <- tryCatch(plot_tree(d, lwd = "thick"), warning = identity)
  expect_identical(conditionCall(w), quote(plot_tree(d, lwd = "thick")))
  # An error in the caller's own argument keeps its call, and an argument
  # that is never used is never evaluated.
  fails <- function() stop("no title")
  expect_identical(conditionCall(tryCatch(plot_tree(d, main = fails()), error = identity)),
                   quote(fails()))
  expect_silent(plot_tree(d, labels = FALSE, label_col = stop("unused")))
})

test_that("plot_cut() draws a tree with an empty list, and plot_tree() a frame", {
  d <- as.dendrogram(hclust(dist(USArrests[1:6, ]), "average"))
  d[[2]] <- structure(list(), height = 10)
  drawing <- record_drawing(parts <- plot_cut(d, h = 30, col = c("red", "blue")))
  expect_identical(parts, cut_lower(d, 30))
  # The empty list's two segments keep the colour of the branches above the cut.
  expect_identical(drawing$segments[[1]]$col, c("black", "black", "red", "red", "blue",
                                                "blue", "black", "black"))
  boxes <- new.env()
  boxes$n <- 0L
  suppressMessages(trace("box", bquote(assign("n", get("n", .(boxes)) + 1L, .(boxes))),
                         print = FALSE, where = asNamespace("graphics")))
  withr::defer(suppressMessages(untrace("box", where = asNamespace("graphics"))))
  record_drawing(plot_tree(d, frame.plot = TRUE))
  expect_identical(boxes$n, 1L)
})

test_that("a million-level chain is laid out and drawn", {
  skip_on_cran()
  chain <- deep_caterpillar()
  seg <- tree_segments(chain)$segments
  expect_identical(nrow(seg), 4000000L)
  # Each list of the chain sits midway between its branch and its leaf.
  x <- 1
  for (i in seq_len(999999)) x <- (x + i + 1) / 2
  expect_identical(unlist(seg[1, 1:4]), c(x = (x + 1000001) / 2, y = 1e6, xend = x, yend = 1e6))
  grDevices::pdf(NULL)
  withr::defer(grDevices::dev.off())
  expect_silent(plot_tree(chain, labels = FALSE))
})

test_that("a root's members that asks for more memory than there is only goes unused", {
  skip_on_cran()
  skip_on_os(c("windows", "mac", "solaris"))
  # The sanitizer's shadow memory does not fit under a limit on address space.
  skip_if(grepl("asan", Sys.getenv("LD_PRELOAD"), fixed = TRUE))
  # The layout reserves room for twice the root's "members" nodes; under an
  # address-space limit below that, the layout must grow as it fills instead.
  script <- withr::local_tempfile(fileext = ".R")
  out <- withr::local_tempfile(fileext = ".rds")
  writeLines(c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
               "library(Quillfen)",
               "d <- as.dendrogram(hclust(dist(USArrests[1:5, ])))",
               "attr(d, 'members') <- 33554432L",
               sprintf("saveRDS(tree_segments(d), %s)", deparse(out))), script)
  limited <- sprintf("ulimit -v 1200000 && %s --vanilla --slave -f %s",
                     shQuote(file.path(R.home("bin"), "R")), shQuote(script))
  status <- system2("bash", c("-c", shQuote(limited)), stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  d <- as.dendrogram(hclust(dist(USArrests[1:5, ])))
  expect_identical(readRDS(out), tree_segments(d))
})

test_that("labels read before R code runs survive what that code does to the leaves", {
  # A warning handler relabels leaves that R shares by reference, after the
  # walk has read the labels of the first 20.
  leaves <- env_leaves(40)
  segments <- withCallingHandlers(
    tree_segments(env_leaf_tree(leaves)),
    warning = function(w) {
      relabel_leaves(leaves)
      invokeRestart("muffleWarning")
    }
  )
  expect_identical(segments$leaves$label,
                   c(sprintf("first label %d", 1:20), rep("changed", 20)))
  # A classed label's as.character() method does the same.
  leaves <- env_leaves(40)
  registerS3method("as.character", "quillfen_relabelling", function(x, ...) {
    relabel_leaves(leaves)
    "stamp"
  })
  stamped <- structure(0L, leaf = TRUE, height = 0,
                       label = structure(1, class = "quillfen_relabelling"))
  late <- structure(leaves[21:40], members = 20L, height = 5)
  tree <- structure(c(leaves[1:20], list(stamped, late)), members = 41L, height = 10,
                    class = "dendrogram")
  expect_identical(tree_segments(tree)$leaves$label,
                   c(sprintf("first label %d", 1:20), "stamp", rep("changed", 20)))
})

test_that("a tree of shared sub-trees too large to count stops early", {
  expect_error(tree_segments(doubling_tree()), "more leaves or clusters than an R integer",
               class = "Rcpp::not_compatible")
})
