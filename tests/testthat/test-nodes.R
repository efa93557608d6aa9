test_that("node_is_list() is TRUE exactly for R lists", {
  lists <- list(list(), list(1, "a"), data.frame(x = 1), structure(list(), leaf = TRUE))
  others <- list(NULL, 1, "a", TRUE, pairlist(1), expression(1), quote(f(x)), globalenv())
  for (x in lists) expect_identical(node_is_list(x), TRUE)
  for (x in others) expect_identical(node_is_list(x), FALSE)
})

test_that("node_is_leaf() reads the \"leaf\" attribute, whatever the type", {
  cases <- list(
    list(NULL, FALSE),
    list(1, FALSE),
    list(structure(1, leaf = TRUE), TRUE),
    list(structure(list(1, 2), leaf = TRUE), TRUE),
    list(structure(1, leaf = FALSE), FALSE),
    list(structure(1, Leaf = TRUE), FALSE),
    list(structure(1, leafy = TRUE), FALSE),
    list(structure(1, label = "x", names = "a", leaf = TRUE, height = 2), TRUE)
  )
  for (case in cases) expect_identical(node_is_leaf(case[[1]]), case[[2]])
})

test_that("node tests return a bare logical of length one", {
  out <- call_routine("Quillfen_is_leaf", structure(1, leaf = TRUE, names = "a"))
  expect_identical(out, TRUE)
  expect_null(attributes(out))
})
