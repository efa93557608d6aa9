#' @keywords internal
#' @useDynLib Quillfen
#' @importFrom Rcpp evalCpp
"_PACKAGE"
