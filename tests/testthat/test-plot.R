# What a drawing call sends to graphics::segments() and graphics::text(), on a
# null device: a list of the segments (x0, y0, x1, y1, col) and the texts
# (x, y, labels, col), one element per call.
record_drawing <- function(code) {
  calls <- new.env()
  calls$segments <- list()
  calls$text <- list()
  calls$abline <- NULL
  calls$legend <- NULL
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
  legend_call <- quote({
    .rec <- get("calls", envir = .quillfen_recorder)
    .rec$legend[[length(.rec$legend) + 1L]] <- list(legend = legend, fill = fill)
  })
  recorder <- new.env()
  recorder$calls <- calls
  assign(".quillfen_recorder", recorder, envir = globalenv())
  withr::defer(rm(".quillfen_recorder", envir = globalenv()))
  suppressMessages({
    trace("segments", segments_call, print = FALSE, where = asNamespace("graphics"))
    trace("text.default", text_call, print = FALSE, where = asNamespace("graphics"))
    trace("abline", abline_call, print = FALSE, where = asNamespace("graphics"))
    trace("legend", legend_call, print = FALSE, where = asNamespace("graphics"))
  })
  withr::defer(suppressMessages({
    untrace("segments", where = asNamespace("graphics"))
    untrace("text.default", where = asNamespace("graphics"))
    untrace("abline", where = asNamespace("graphics"))
    untrace("legend", where = asNamespace("graphics"))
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
    base <- record_drawing({
      plot(d, horiz = horiz)
      base_usr <- graphics::par("usr")
    })
    ours <- record_drawing({
      plot_tree(d, horiz = horiz)
      our_usr <- graphics::par("usr")
      region <- graphics::par("pin")
    })
    expect_length(ours$segments, 1L)
    expect_length(ours$text, 1L)
    expect_identical(sorted_segments(ours$segments[[1]]),
                     sorted_segments(do.call(rbind, base$segments)))
    base_text <- do.call(rbind, lapply(base$text, function(t) data.frame(x = t$x, y = t$y, labels = t$labels)))
    expect_identical(ours$text[[1]]$labels, base_text$labels)
    along <- if (horiz) "y" else "x"
    expect_equal(ours$text[[1]][[along]], base_text[[along]])
    # The labels' offset from the leaves (at height 0) is plot()'s, in inches:
    # the height axis itself reaches further, to hold them.
    across <- if (horiz) "x" else "y"
    inches <- function(v, usr) {
      v / abs(diff(usr[if (horiz) 1:2 else 3:4])) * region[[if (horiz) 1 else 2]]
    }
    expect_equal(inches(ours$text[[1]][[across]], our_usr), inches(base_text[[across]], base_usr))
  }
  # Without labels, the same plot region, a tree of one leaf and its root
  # edge included.
  one_leaf <- d
  while (!stats::is.leaf(one_leaf)) one_leaf <- one_leaf[[1]]
  grDevices::pdf(NULL)
  withr::defer(grDevices::dev.off())
  for (tree in list(d, one_leaf)) {
    plot(tree)
    base_region <- graphics::par("usr")
    plot_tree(tree, labels = FALSE)
    expect_equal(graphics::par("usr"), base_region)
  }
})

test_that("drawn labels fit the plot region in both orientations", {
  long <- USArrests
  rownames(long) <- paste(rownames(long), "with a much longer name")
  d <- as.dendrogram(hclust(dist(long), "average"))
  for (horiz in c(FALSE, TRUE)) for (size in c(7, 12)) {
    grDevices::pdf(NULL, width = size, height = size)
    plot_tree(d, horiz = horiz, labels = TRUE, label_cex = 0.7)
    usr <- graphics::par("usr")
    region <- graphics::par("pin")
    longest <- max(graphics::strwidth(labels(d), units = "inches", cex = 0.7)) +
      0.75 * graphics::strheight("x", units = "inches", cex = 0.7)
    grDevices::dev.off()
    # The room past the leaves (at height 0) holds the longest label.
    room <- if (horiz) -usr[[2]] / abs(diff(usr[1:2])) * region[[1]]
            else -usr[[3]] / diff(usr[3:4]) * region[[2]]
    expect_gte(room, longest)
  }
})

test_that("labels that could not be read are left out by default, with a message", {
  set.seed(1)
  d <- as.dendrogram(hclust(dist(matrix(rnorm(4000), 2000)), "average"))
  drawing <- record_drawing(expect_message(plot_tree(d),
                                           "The 2000 labels are not drawn: .* in. apart"))
  expect_length(drawing$text, 0L)
  expect_length(record_drawing(expect_silent(plot_tree(d, labels = TRUE)))$text, 1L)
  expect_length(record_drawing(expect_silent(plot_tree(d, labels = FALSE)))$text, 0L)
  # 50 leaves across a 7-inch device are drawn; on a 2-inch one they are not.
  small <- as.dendrogram(hclust(dist(USArrests)))
  expect_length(record_drawing(expect_silent(plot_tree(small)))$text, 1L)
  grDevices::pdf(NULL, width = 2, height = 7)
  withr::defer(grDevices::dev.off())
  expect_message(plot_tree(small), "The 50 labels are not drawn")
  expect_silent(plot_tree(small, horiz = TRUE))
})

# The colour each segment and label of an increasing tree should have for a
# cut at `h`: a node at or below the cut takes the colour of the cluster that
# `clusters` (cutree()'s numbers, by label) gives its first leaf; the others
# take `above`.
expected_colours <- function(seg, clusters, h, palette, above, horiz) {
  height <- if (horiz) seg$segments$x else seg$segments$y
  node <- seg$segments$node
  # The lower end of each node's segments is at its own height.
  own <- tapply(if (horiz) pmin(seg$segments$x, seg$segments$xend)
                else pmin(seg$segments$y, seg$segments$yend), node, min)
  first_leaf <- findInterval(node - 1L, seg$leaves$node) + 1L
  inside <- own[as.character(node)] <= h
  col <- rep(above, length(node))
  col[inside] <- palette[clusters[seg$leaves$label[first_leaf[inside]]]]
  list(segments = unname(col), labels = unname(palette[clusters[seg$leaves$label]]))
}

test_that("plot_cut() draws colour i for cluster i of leaf_clusters(), on every branch and label", {
  palette <- grDevices::hcl.colors(20)
  trees <- list(USArrests = hclust(dist(USArrests), "average"),
                mtcars = hclust(dist(mtcars), "complete"))
  for (name in names(trees)) for (horiz in c(FALSE, TRUE)) {
    hc <- trees[[name]]
    d <- as.dendrogram(hc)
    seg <- tree_segments(d, horiz = horiz)
    for (cut in list(list(h = 50), list(k = 4), list(k = 6))) {
      info <- paste(name, horiz, names(cut), cut[[1]])
      drawing <- record_drawing(shown <- do.call(plot_cut, c(list(d), cut, col = list(palette),
                                                              horiz = horiz, legend = TRUE)))
      clusters <- do.call(cutree, c(list(hc), cut))
      h <- if (is.null(cut$h)) cut_heights_for(d, cut$k)$lower else cut$h
      want <- expected_colours(seg, clusters, h, palette, "black", horiz)
      expect_identical(drawing$segments[[1]]$col, want$segments, info = info)
      expect_identical(drawing$text[[1]]$col, want$labels, info = info)
      # The legend and the result say the same.
      n <- max(clusters)
      expect_identical(drawing$legend[[1]], list(legend = seq_len(n), fill = palette[seq_len(n)]))
      expect_identical(shown$clusters, clusters, info = info)
      expect_identical(shown$col, palette[seq_len(n)])
      expect_identical(names(shown$trees), as.character(seq_len(n)))
      for (i in seq_len(n)) {
        expect_true(all(clusters[labels(shown$trees[[i]])] == i), info = info)
      }
    }
  }
})

test_that("tree_segments() gives each segment and leaf its cluster, numbered as leaf_clusters()", {
  trees <- list(USArrests = hclust(dist(USArrests), "average"),
                mtcars = hclust(dist(mtcars), "ward.D2"))
  for (name in names(trees)) for (horiz in c(FALSE, TRUE)) {
    hc <- trees[[name]]
    d <- as.dendrogram(hc)
    for (cut in list(list(h = 50), list(k = 2), list(k = 7))) {
      info <- paste(name, horiz, names(cut), cut[[1]])
      got <- do.call(tree_segments, c(list(d), cut, horiz = horiz))
      plain <- tree_segments(d, horiz = horiz)
      expect_identical(got$segments[1:5], plain$segments, info = info)
      clusters <- do.call(cutree, c(list(hc), cut))
      h <- if (is.null(cut$h)) cut_heights_for(d, cut$k)$lower else cut$h
      want <- expected_colours(plain, clusters, h, seq_len(max(clusters)), NA_integer_, horiz)
      expect_identical(got$segments$cluster, want$segments, info = info)
      expect_identical(got$leaves$cluster, want$labels, info = info)
      expect_identical(do.call(tree_segments, c(list(hc), cut, horiz = horiz)), got)
    }
  }
  # Triangles and centred nodes carry the same clusters, node by node.
  d <- as.dendrogram(hclust(dist(mtcars), "complete"))
  rect <- tree_segments(d, k = 5)$segments
  for (center in c(FALSE, TRUE)) {
    tri <- tree_segments(d, "triangle", center, k = 5)$segments
    expect_identical(tri$cluster, rect$cluster[match(tri$node, rect$node)])
  }
  # Leaves that do not hold 1..n number the clusters in tree order, as
  # leaf_clusters() does; a single leaf is one cluster.
  branch <- as.dendrogram(hclust(dist(USArrests), "average"))[[2]]
  got <- tree_segments(branch, h = 30)$leaves
  expect_identical(got$cluster, unname(leaf_clusters(branch, h = 30)[got$label]))
  leaf <- branch
  while (!stats::is.leaf(leaf)) leaf <- leaf[[1]]
  one <- tree_segments(leaf, k = 1)
  expect_identical(c(one$segments$cluster, one$leaves$cluster), c(1L, 1L))
})

test_that("tree_segments() and plot_cut() give leaf_clusters()'s errors for a bad cut", {
  tied <- as.dendrogram(hclust(dist(c(1, 2, 3, 4, 5, 7)), "single"))
  for (f in c("tree_segments", "plot_cut")) {
    for (cut in list(list(k = 3), list(k = 7), list(k = 0), list(k = 2, h = 1))) {
      code <- as.call(c(as.name(f), quote(tied), cut))
      err <- tryCatch(record_drawing(eval(code)), error = identity)
      expect_identical(conditionCall(err), code)
      same <- tryCatch(do.call(leaf_clusters, c(list(tied), cut)), error = identity)
      expect_identical(conditionMessage(err), conditionMessage(same))
    }
  }
  expect_error(tree_segments(tied, 4), "`type` must be \"rectangle\" or \"triangle\", not a number.")
  expect_error(tree_segments(tied, "triangle", FALSE, FALSE, 4),
               "The cut must be given by name: `h = 4` cuts at height 4, `k = 4` into 4 clusters.",
               fixed = TRUE)
})

test_that("the ggplot2 example of tree_segments() colours the tree as leaf_clusters() numbers it", {
  skip_if_not_installed("ggplot2")
  # The example of the help page.
  hc <- hclust(dist(USArrests), "average")
  d <- as.dendrogram(hc)
  drawn <- tree_segments(d, k = 4)
  colours <- grDevices::hcl.colors(4, "Dark 3")
  p <- ggplot2::ggplot() +
    ggplot2::geom_segment(ggplot2::aes(x, y, xend = xend, yend = yend, colour = factor(cluster)),
                          data = drawn$segments) +
    ggplot2::geom_text(ggplot2::aes(x, y, label = label, colour = factor(cluster)),
                       data = drawn$leaves, angle = 90, hjust = 1, nudge_y = -2, size = 2.5) +
    ggplot2::scale_colour_manual(values = colours, na.value = "grey30", name = "cluster")
  built <- ggplot2::ggplot_build(p)$data
  want <- expected_colours(tree_segments(d), cutree(hc, 4), cut_heights_for(d, 4)$lower,
                           colours, "grey30", FALSE)
  expect_identical(built[[1]]$colour, want$segments)
  expect_identical(built[[2]]$colour, want$labels)
  expect_identical(built[[2]]$label, labels(d))
})

test_that("plot_cut() recycles a short col with a warning, and label_col replaces the labels' colours", {
  d <- as.dendrogram(hclust(dist(USArrests), "average"))
  w <- NULL
  drawing <- record_drawing(withCallingHandlers(shown <- plot_cut(d, h = 50, col = c("red", "blue")),
                                                warning = function(cond) {
                                                  w <<- cond
                                                  invokeRestart("muffleWarning")
                                                }))
  expect_identical(conditionMessage(w),
                   "`col` has 2 colours for 5 clusters: recycled, so clusters share colours.")
  expect_identical(conditionCall(w), quote(plot_cut(d, h = 50, col = c("red", "blue"))))
  expect_identical(shown$col, rep_len(c("red", "blue"), 5))
  expect_identical(drawing$text[[1]]$col, shown$col[leaf_clusters(d, h = 50)[labels(d)]],
                   ignore_attr = TRUE)
  expect_null(drawing$legend)
  plain <- record_drawing(plot_cut(d, k = 4))
  grey <- record_drawing(plot_cut(d, k = 4, label_col = "grey20"))
  expect_identical(grey$text[[1]]$col, "grey20")
  expect_identical(grey$segments[[1]]$col, plain$segments[[1]]$col)
})

test_that("plot_cut() draws the line where the cut gives k clusters, at either end", {
  d <- as.dendrogram(hclust(dist(USArrests), "average"))
  merges <- sort(node_heights(d, leaves = FALSE))
  for (k in c(1L, 4L, 50L)) {
    drawing <- record_drawing(parts <- plot_cut(d, k = k)$trees)
    expect_length(parts, k)
    line <- drawing$abline[[1]]$h
    expect_identical(count_clusters(d, line), k)
  }
  # Below the lowest merge, midway to the leaves.
  expect_identical(line, merges[[1]] / 2)
  leaf <- d
  while (!stats::is.leaf(leaf)) leaf <- leaf[[2]]
  drawing <- record_drawing(parts <- plot_cut(leaf, k = 1)$trees)
  expect_identical(parts, setNames(cut_lower(leaf, h = 0), "1"))
  expect_null(drawing$abline)
  # Every leaf its own cluster, with no height between the leaves and the
  # lowest merge: no line, where a line at that merge would give fewer.
  tied <- as.dendrogram(hclust(dist(c(1, 1, 2))))
  drawing <- record_drawing(parts <- plot_cut(tied, k = 3)$trees)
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
    expect_identical(unname(plot_cut(tree, h = 2)$trees), cut_lower(tree, h = 2))
    plot_tree(tree)
  })
  for (leaf in leaves) expect_null(attr(leaf, "class"))
  expect_identical(tree_segments(tree)$leaves$label, c("a", "b", "c"))
})

test_that("the drawing functions check their arguments", {
  d <- as.dendrogram(hclust(dist(USArrests[1:5, ])))
  expect_snapshot_output(errors_of({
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
  }))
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
  err <- tryCatch(plot_cut(d, h = 30, label_col = "grey20", col = rep("no such colour", 6)),
                  error = identity)
  expect_identical(conditionCall(err),
                   quote(plot_cut(d, h = 30, label_col = "grey20", col = rep("no such colour", 6))))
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
  drawing <- record_drawing(parts <- plot_cut(d, h = 30, col = c("red", "blue"))$trees)
  # The empty list is no cluster.
  expect_identical(unname(parts), cut_lower(d, h = 30)[-3])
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
