# What every exported function shares: the checks of its arguments, the tree it
# walks, and the errors it gives. Each helper takes `call`, the call the user
# made (`sys.call()` in the exported function; by default the call of the
# function that calls the helper), and reports errors with it, so that they
# read "Error in count_leaves(mtcars) :" and never name a helper. An exported
# function follows one pattern:
#
#   f <- function(dend, h) {
#     call <- sys.call()
#     check_heights(h, "h", call)
#     tree <- as_tree(dend, call)
#     if (is_leaf_tree(tree)) return(<the answer for a one-leaf tree>)
#     walk_tree(.Call("Quillfen_...", tree, h, PACKAGE = "Quillfen"), call)
#   }
#
# The exported function checks its arguments itself, before as_tree(). Only a
# check against the tree comes after it: a label the tree must hold, a leaf
# position within its leaves. Every error is made by abort(). An error caught
# on its way to the user (a routine's, or one that R raises) is signalled
# again by rethrow(). An exported function never calls another one: the
# other's errors would name the other's call.

# Every error of the package: `message` with the user's call, of class
# `class` (if any) before "simpleError", "error" and "condition".
abort <- function(message, call, class = NULL) {
  stop(structure(list(message = message, call = call),
                 class = c(class, "simpleError", "error", "condition")))
}

# Signals `e`, an error on its way from a routine or from R to the user, again,
# with the user's call and with its class and message as they are.
rethrow <- function(e, call) {
  e$call <- call
  stop(e)
}

# The tree that a query walks. A "dendrogram" (a single leaf included, see
# is_leaf_tree()) is walked as it is; an "hclust", or what as.hclust()
# converts to one, is checked by check_hclust() and converted to its
# dendrogram; anything else is an error naming `dend`.
as_tree <- function(dend, call = sys.call(-1)) {
  if (missing(dend)) abort("`dend` is missing, with no default.", call)
  if (inherits(dend, "dendrogram")) {
    if (!is.list(dend) && !is_leaf_tree(dend)) {
      abort(sprintf(paste0("`dend` has class \"dendrogram\" but is neither a list nor a ",
                           "leaf: it is %s."), describe(unclass(dend))), call)
    }
    return(dend)
  }
  if (!inherits(dend, "hclust")) dend <- converted_hclust(dend)
  if (inherits(dend, "hclust")) {
    check_hclust(dend, "dend", call)
    return(hclust_dendrogram(dend, call = call))
  }
  abort(sprintf("`dend` must be a dendrogram or an hclust, not %s.", describe(dend)), call)
}

# The hclust that stats::as.hclust() makes of a tree of another class (an
# "agnes" or "diana" of the cluster package, say, whose method cluster
# registers), or `x` itself when no method of a loaded package converts it.
converted_hclust <- function(x) {
  # A plain hclust needs no method; looking for one took 34 microseconds.
  if (!is.object(x) || inherits(x, "dendrogram") || identical(class(x), "hclust")) return(x)
  if (inherits(x, "twins")) requireNamespace("cluster", quietly = TRUE)
  for (cls in class(x)) {
    if (!is.null(utils::getS3method("as.hclust", cls, optional = TRUE))) {
      return(stats::as.hclust(x))
    }
  }
  x
}

# An hclust that a query answers from its merge matrix, without building its
# dendrogram, checked by check_hclust(); NULL for anything else (a missing
# argument included), which as_tree() then takes. With `rows = FALSE` the
# merge's rows are left to the routine that answers: see hclust_answer().
checked_hclust <- function(dend, call, rows = TRUE) {
  if (missing(dend)) return(NULL)
  dend <- converted_hclust(dend)
  if (!inherits(dend, "hclust")) return(NULL)
  check_hclust(dend, "dend", call, rows)
}

# Runs `code`, a routine's answer for an hclust that check_hclust() has passed
# with `rows = FALSE`. The routine checks the merge's rows itself, so that they
# are read once: when it refuses them, the user gets check_hclust()'s error.
hclust_answer <- function(code, hc, call) {
  tryCatch(code, "Rcpp::not_compatible" = function(e) {
    check_hclust(hc, "dend", call)
    rethrow(e, call)
  })
}

# Whether a tree is a single leaf (by its "leaf" attribute, whatever its type),
# as `d[[1]][[1]][[1]]` can be. The routines take the root they are given for a list
# to walk (converting a leaf with as.list(); the cut gives a leaf root's first
# element), so the R functions answer for a leaf root themselves: a leaf is a
# tree with one leaf.
is_leaf_tree <- function(tree) {
  .Call("Quillfen_is_leaf", tree, PACKAGE = "Quillfen")
}

# A leaf that is not a list. The walks that descend into every list (the leaf
# count, labels and heights) walk a root list too, "leaf" or not, as they walk
# such a list anywhere else in the tree; only a root that is no list needs
# the answer for a one-leaf tree.
is_single_leaf <- function(tree) {
  !is.list(tree) && is_leaf_tree(tree)
}

# Checks that `hc` is an hclust whose parts make a tree, as stats'
# as.dendrogram() needs them; errors name `hc`'s parts after `arg`
# ("`dend$merge` ..."). With `rows = FALSE`, whether the merge's rows join
# each observation once and only earlier rows is checked only before another
# fault is reported, so that the first fault is still the one reported.
# Returns `hc` invisibly.
check_hclust <- function(hc, arg, call = sys.call(-1), rows = TRUE) {
  if (missing(hc)) abort(sprintf("`%s` is missing, with no default.", arg), call)
  if (!inherits(hc, "hclust")) {
    abort(sprintf("`%s` must be an hclust, not %s.", arg, describe(hc)), call)
  }
  merge <- hc$merge
  if (!is.matrix(merge) || ncol(merge) != 2L || !is.numeric(merge) || nrow(merge) < 1L) {
    abort(sprintf("`%s$merge` must be a numeric matrix of two columns and at least one row.",
                  arg), call)
  }
  n <- nrow(merge) + 1L
  # Entries of a valid merge lie in -n..n; only such doubles are made integers.
  whole <- is.integer(merge) ||
    (!anyNA(merge) && all(merge == trunc(merge)) && all(abs(merge) <= n))
  check_rows <- function() {
    if (!whole || !.Call("Quillfen_hclust_is_merge_matrix", hclust_merge(hc),
                         PACKAGE = "Quillfen")) {
      abort(paste0(sprintf("`%s$merge` is not a valid merge matrix: ", arg),
                   "each observation must be merged once, and each row may only join ",
                   "earlier rows."), call)
    }
  }
  if (rows || !whole) check_rows()
  fail <- function(message) {
    if (!rows) check_rows()
    abort(message, call)
  }
  height <- hc$height
  if (!(is.double(height) || is.integer(height)) || is.object(height) ||
      length(height) != n - 1L) {
    fail(sprintf("`%s$height` must be a numeric vector of length %d, not %s.",
                 arg, n - 1L, describe(height)))
  }
  if (is.null(hc$labels)) {
    # stats labels the leaves with the observation numbers seq_along(order).
    if (length(hc$order) != n) {
      fail(sprintf("`%s$order` must have length %d, not %d.", arg, n, length(hc$order)))
    }
  } else if (!can_take_labels(hc$labels)) {
    fail(sprintf("`%s$labels` must be a vector of length %d, not %s.",
                 arg, n, describe(hc$labels)))
  } else if (length(hc$labels) != n) {
    fail(sprintf("`%s$labels` must have length %d, not %d.", arg, n, length(hc$labels)))
  }
  invisible(hc)
}

# Whether the leaves can take their labels one by one with `[`, as they do,
# judged without running a class's own methods: any vector, a call, and any
# object, which its class answers for. An environment, a function or a symbol
# has a length, but no labels to give.
can_take_labels <- function(labels) {
  is.object(labels) || is.atomic(labels) || is.list(labels) || is.expression(labels) ||
    is.call(labels)
}

# Checks a single TRUE or FALSE.
check_flag <- function(x, arg, call = sys.call(-1)) {
  if (!is.logical(x) || length(x) != 1L || is.na(x)) {
    abort(sprintf("`%s` must be TRUE or FALSE, not %s.", arg, describe(x)), call)
  }
}

# Checks cut heights: numbers (NA among them), or a single number when
# `single`. A missing argument is reported here, with the user's call.
check_heights <- function(h, arg, call = sys.call(-1), single = FALSE) {
  if (missing(h)) abort(sprintf("`%s` is missing, with no default.", arg), call)
  if (!(is.numeric(h) || (is.logical(h) && all(is.na(h)))) || is.object(h)) {
    abort(sprintf("`%s` must be a numeric vector, not %s.", arg, describe(h)), call)
  }
  if (single && length(h) != 1L) {
    abort(sprintf("`%s` must be a single number, not %s.", arg, describe(h)), call)
  }
}

# Runs `code`, a routine's walk of the user's tree, and reports what goes wrong
# there in the user's terms. The arguments are checked before, so a routine's
# failure is a malformed tree. Its error becomes a sentence saying what is
# wrong, chosen by the error's `kind` (see tree_problem()). The error keeps
# the routine's classes and stack and takes the user's call, so that a
# handler for "Rcpp::not_compatible" still catches it. Warnings (a missing
# height) are given again with the user's call.
walk_tree <- function(code, call) {
  withCallingHandlers(
    code,
    warning = function(w) {
      warning(simpleWarning(conditionMessage(w), call))
      invokeRestart("muffleWarning")
    },
    "Rcpp::not_compatible" = function(e) {
      e$message <- tree_problem(e)
      rethrow(e, call)
    },
    # The walks' own working memory, which R's allocator does not report.
    "std::bad_alloc" = function(e) {
      e$message <- "cannot allocate the memory that walking `dend` needs (std::bad_alloc)."
      rethrow(e, call)
    },
    error = renaming_own_errors(call)
  )
}

# A handler for an error that R raises inside a routine run as `code` by
# withCallingHandlers() (a time limit reached): R names the innermost
# function, that withCallingHandlers(), where the user's call is meant.
renaming_own_errors <- function(call) {
  function(e) {
    own <- conditionCall(e)
    if (is.call(own) && identical(own[[1L]], quote(withCallingHandlers)) &&
        identical(own[[2L]], quote(code))) {
      rethrow(e, call)
    }
  }
}

# Runs `code`, a routine that reads no tree, with R's errors inside it named
# after the user's call.
with_user_call <- function(code, call) {
  withCallingHandlers(code, error = renaming_own_errors(call))
}

# The sentence for a routine's failure `e`, by its `kind`, which the call
# frame sets (src/r_calls.h lists the kinds). A value read as one number is a
# node's "height". The library's own explanations, kind "unwalkable", are kept
# in the sentence.
tree_problem <- function(e) {
  single <- "`dend` has a node whose \"height\" attribute is not a single number"
  list_only <- "`dend` has an element that is neither a leaf nor a list, and cannot be walked as a list"
  kind <- if (is.character(e$kind)) e$kind else "unwalkable"
  switch(kind,
    not_single = paste0(single, ": it holds several values, or none."),
    not_number = paste0(single, ": it is not a number."),
    as_list_failed = paste0(list_only, ": as.list() fails on it."),
    count_overflow = "`dend` has more leaves or clusters than an R integer can count (2147483647).",
    sprintf("%s (%s).", list_only, conditionMessage(e))
  )
}

# What `x` is, in words, for error messages.
describe <- function(x) {
  if (is.null(x)) return("NULL")
  if (is.factor(x)) return("a factor")
  if (is.data.frame(x)) return("a data frame")
  if (is.function(x)) return("a function")
  if (!is.object(x) && is.atomic(x) && length(x) == 1L) {
    if (is.na(x)) return(if (is.nan(x)) "NaN" else "NA")
    if (is.logical(x)) return(as.character(x))
    if (is.numeric(x)) return("a number")
    if (is.character(x)) return("a string")
  }
  if (is.object(x)) {
    what <- sprintf("an object of class \"%s\"", class(x)[[1L]])
    # The length without the class's own length() method, which could fail
    # while this message is being made.
    n <- if (is.atomic(x)) length(unclass(x)) else 1L
    return(if (n == 1L) what else paste(what, "of length", n))
  }
  what <- if (is.matrix(x)) paste(typeof(x), "matrix") else switch(typeof(x),
    list = "a list",
    environment = "an environment",
    symbol = "a symbol",
    language = "a call",
    paste(typeof(x), "vector")
  )
  if (is.atomic(x) && length(x) != 1L) what <- paste(what, "of length", length(x))
  if (grepl("^an? ", what)) what else paste0(if (grepl("^[aeiou]", what)) "an " else "a ", what)
}
