# The errors a user meets, as R prints them: for each expression of `code`,
# the expression, then "Error in <call> : <message>" (or "Error: <message>"
# when the error has no call). Snapshots of this output hold the messages
# alone, whatever layout a testthat version gives conditions.
errors_of <- function(code) {
  code <- substitute(code)
  exprs <- if (is.call(code) && identical(code[[1]], quote(`{`))) as.list(code)[-1] else list(code)
  env <- parent.frame()
  for (expr in exprs) {
    cat("> ", paste(deparse(expr), collapse = "\n+ "), "\n", sep = "")
    e <- tryCatch({
      eval(expr, env)
      NULL
    }, error = identity)
    if (is.null(e)) {
      cat("(no error)\n")
    } else if (is.null(conditionCall(e))) {
      cat("Error: ", conditionMessage(e), "\n", sep = "")
    } else {
      cat("Error in ", paste(deparse(conditionCall(e)), collapse = "\n"), " : ",
          conditionMessage(e), "\n", sep = "")
    }
  }
}
