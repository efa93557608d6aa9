/* How many memory misses this machine overlaps, the ceiling under the
 * interleaved walkers' gain over the floor. `chains` pointer chases run side
 * by side through 1 GiB of cache lines linked in random order; each hop
 * needs the line the chain's previous hop read, so only the chases overlap
 * one another, never the hops of one chase.
 *
 * "loads": the processor runs ahead on its own, as far as its out-of-order
 * window reaches. "prefetches": each hop also prefetches the chain's next
 * line, and a fence after each hop keeps the processor from running ahead,
 * so that what overlaps is only what the prefetches overlap. Walkers rely on
 * both. x86 only for the fence; elsewhere the second column is NA. */
#include <R.h>
#include <Rinternals.h>
#include <stdint.h>
#include <stdlib.h>
#include <time.h>

#define LINE_WORDS 8 /* 64-byte lines */
#define MAX_CHAINS 64

static double seconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

static uint64_t next_random(uint64_t* state) {
  *state ^= *state << 13;
  *state ^= *state >> 7;
  *state ^= *state << 17;
  return *state;
}

static double chase(const uint64_t* lines, const uint64_t* starts, int chains,
                    size_t hops, int prefetch_only) {
  uint64_t at[MAX_CHAINS];
  for (int k = 0; k < chains; k++) at[k] = starts[k];
  double t0 = seconds();
  for (size_t h = 0; h < hops; h++) {
    for (int k = 0; k < chains; k++) {
      at[k] = lines[at[k]];
#if defined(__x86_64__) || defined(__i386__)
      if (prefetch_only) {
        __builtin_prefetch(&lines[at[k]]);
        __asm__ volatile("lfence" ::: "memory");
      }
#endif
    }
  }
  double elapsed = seconds() - t0;
  uint64_t sum = 0;
  for (int k = 0; k < chains; k++) sum += at[k];
  /* keeps the compiler from dropping the chase; never true */
  if (sum == UINT64_MAX) Rprintf("%llu\n", (unsigned long long)sum);
  return elapsed * 1e9 / ((double)hops * chains);
}

/* A matrix of nanoseconds per hop: one row per element of `chains`, columns
 * "loads" and "prefetches". */
SEXP memory_parallelism(SEXP chains) {
  const size_t n_lines = (size_t)1 << 24;
  const size_t total_hops = 2000000;
  if (TYPEOF(chains) != INTSXP) Rf_error("chains must be an integer vector");
  int n = Rf_length(chains);
  const int* w = INTEGER(chains);
  for (int i = 0; i < n; i++) {
    if (w[i] < 1 || w[i] > MAX_CHAINS)
      Rf_error("chains must be within 1..%d", MAX_CHAINS);
  }
  /* R's allocations first: one that fails after the mallocs would leak them */
  SEXP result = PROTECT(Rf_allocMatrix(REALSXP, n, 2));
  SEXP names = PROTECT(Rf_allocVector(VECSXP, 2));
  SEXP columns = PROTECT(Rf_allocVector(STRSXP, 2));
  SET_STRING_ELT(columns, 0, Rf_mkChar("loads"));
  SET_STRING_ELT(columns, 1, Rf_mkChar("prefetches"));
  SET_VECTOR_ELT(names, 1, columns);
  Rf_setAttrib(result, R_DimNamesSymbol, names);
  uint64_t* lines = malloc(n_lines * LINE_WORDS * sizeof(uint64_t));
  uint64_t* order = malloc(n_lines * sizeof(uint64_t));
  if (lines == NULL || order == NULL) {
    free(lines);
    free(order);
    Rf_error("cannot allocate 1 GiB for the chase");
  }
  uint64_t state = 88172645463325252ULL;
  for (size_t i = 0; i < n_lines; i++) order[i] = i;
  for (size_t i = n_lines - 1; i > 0; i--) {
    size_t j = next_random(&state) % (i + 1);
    uint64_t t = order[i];
    order[i] = order[j];
    order[j] = t;
  }
  /* one cycle through every line, in random order; a hop reads word 0 */
  for (size_t i = 0; i < n_lines; i++) {
    lines[order[i] * LINE_WORDS] = order[(i + 1) % n_lines] * LINE_WORDS;
  }
  double* ns = REAL(result);
  for (int i = 0; i < n; i++) {
    uint64_t starts[MAX_CHAINS];
    for (int k = 0; k < w[i]; k++) starts[k] = order[(n_lines / w[i]) * k] * LINE_WORDS;
    size_t hops = total_hops / w[i];
    ns[i] = chase(lines, starts, w[i], hops, 0);
#if defined(__x86_64__) || defined(__i386__)
    ns[i + n] = chase(lines, starts, w[i], hops, 1);
#else
    ns[i + n] = NA_REAL;
#endif
  }
  free(lines);
  free(order);
  UNPROTECT(3);
  return result;
}
