# Timing and memory measures for Quillfen's benchmarks, made for a noisy,
# shared machine. Source it from any bench script:
#
#   source(file.path("bench", "timing.R"))
#   t <- time_rounds(a = quote(f(x)), b = quote(g(x)), rounds = 15)
#   t$seconds            # median seconds per call, per side
#   t$ratio              # median over the rounds of a / b (first side over second)
#   t$gc_seconds         # per round and side, the part of it spent in R's GC
#   round_ratio(t, "a", "b")
#   time_once(quote(f(x)))    # seconds of one call, NA if it fails
#   memory_use(quote(f(x)))   # bytes retained on R's heap, peak memory of the call
#
# Medians of separate runs swing with whatever else the machine does at the
# time. Here every side runs once in each round, one after the other, the
# order rotating from round to round so that no side always runs first; each
# ratio is taken within a round, where the machine's state is the same for
# both sides, and the median of those per-round ratios is the figure reported.

# Seconds, with sub-microsecond resolution on Linux.
bench_clock <- function() as.numeric(Sys.time())

# `...` are two or more named, quoted expressions, evaluated in `envir`. Each
# side in `warm_up` (by default every side) is called once before the rounds.
# That call also tells how long the side takes: one that takes less than
# `min_time` is run several times in a row (as often in every round) and its
# time divided by that count. A side left out of `warm_up` runs once a round,
# which spares a warm-up call of a side that takes minutes. `before`, if
# given, is evaluated untimed before each side's turn: `quote(gc())` there
# keeps one side's garbage from being collected in the other side's time.
time_rounds <- function(..., rounds = 15, min_time = 0.02, before = NULL,
                        warm_up = names(list(...)), envir = parent.frame()) {
  exprs <- list(...)
  if (length(exprs) < 2L || is.null(names(exprs)) || !all(nzchar(names(exprs)))) {
    stop("time_rounds() needs two or more named expressions.", call. = FALSE)
  }
  gc.time(TRUE)  # R times its collector only when asked to
  gc_spent <- 0
  run <- function(expr, reps) {
    if (!is.null(before)) eval(before, envir)
    gc_start <- gc.time()[[3]]
    start <- bench_clock()
    for (i in seq_len(reps)) eval(expr, envir)
    took <- (bench_clock() - start) / reps
    gc_spent <<- (gc.time()[[3]] - gc_start) / reps
    took
  }
  # One warm-up call per side, which also tells how often to repeat it.
  reps <- vapply(names(exprs), function(side) {
    if (!side %in% warm_up) return(1)
    max(1, ceiling(min_time / max(run(exprs[[side]], 1), 1e-7)))
  }, numeric(1))
  times <- gc_times <- matrix(NA_real_, rounds, length(exprs),
                              dimnames = list(NULL, names(exprs)))
  for (r in seq_len(rounds)) {
    order <- (seq_along(exprs) + r - 2L) %% length(exprs) + 1L
    for (j in order) {
      times[r, j] <- run(exprs[[j]], reps[[j]])
      gc_times[r, j] <- gc_spent
    }
  }
  timing <- list(seconds = apply(times, 2, stats::median), times = times,
                 gc_seconds = gc_times, reps = reps)
  timing$ratio <- round_ratio(timing, 1L, 2L)
  timing
}

# Seconds that one evaluation of `expr` takes, for a side too slow to repeat
# (base R on a large tree); NA when it fails, as R's recursion on a deep tree
# can. A collection first, as system.time() makes, keeps earlier garbage out
# of the figure.
time_once <- function(expr, envir = parent.frame()) {
  gc(FALSE)
  start <- bench_clock()
  failed <- tryCatch({
    eval(expr, envir)
    FALSE
  }, error = function(e) TRUE)
  if (failed) NA_real_ else bench_clock() - start
}

# The median over the rounds of side `a`'s time over side `b`'s.
round_ratio <- function(timing, a, b) stats::median(timing$times[, a] / timing$times[, b])

# Bytes of R's heap in use, after a full collection: cons cells (every node
# header, pairlist cell and small vector header) take 56 bytes on a 64-bit
# build, vector data 8 bytes a cell.
heap_bytes <- function() {
  used <- gc(full = TRUE)[, "used"]
  used[[1]] * 56 + used[[2]] * 8
}

proc_status_bytes <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  if (length(line) != 1L) return(NA_real_)
  as.numeric(sub("^[^0-9]*([0-9]+).*$", "\\1", line)) * 1024
}

# Writing "5" to clear_refs resets the process's peak resident memory (VmHWM)
# to its current resident memory (Linux only; FALSE elsewhere).
reset_peak_memory <- function() {
  tryCatch({
    writeLines("5", "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
}

# What one evaluation of `expr` costs in memory:
#   retained  bytes of R's heap that the call's result holds (a full
#             collection before and after the call, the result still held);
#   peak      how far the process's resident memory rose above where it stood
#             when the call began, at the call's peak: R's allocations and the
#             library's own (stacks, arrays) alike. Memory that R or malloc
#             had already obtained and freed is reused without showing here,
#             so this is a lower bound of what the call needs; `release`, a
#             function run just before the call, can hand malloc's free
#             memory back to the system first (see floor_release_free_memory
#             in bench/floor.c).
memory_use <- function(expr, envir = parent.frame(), release = function() NULL) {
  before <- heap_bytes()
  release()
  peak <- NA_real_
  if (reset_peak_memory()) {
    start <- proc_status_bytes("VmRSS")
    result <- eval(expr, envir)
    peak <- proc_status_bytes("VmHWM") - start
  } else {
    result <- eval(expr, envir)
  }
  retained <- heap_bytes() - before
  rm(result)
  c(retained = retained, peak = peak)
}

format_bytes <- function(x) {
  vapply(x, function(b) {
    if (is.na(b)) return("n/a")
    units <- c("B", "kB", "MB", "GB")
    i <- max(1L, min(length(units), floor(log(max(abs(b), 1), 1024)) + 1L))
    sprintf(if (i == 1L) "%.0f %s" else "%.1f %s", b / 1024^(i - 1L), units[i])
  }, "")
}

format_seconds <- function(x) ifelse(is.na(x), "fails", sprintf("%.4g s", x))
