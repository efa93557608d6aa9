/* The floor the benchmark measures Quillfen against: the plainest iterative
 * walks that visit the same nodes and read the same attributes, with no
 * handles, no argument checks, no warnings and no interrupt checks. They
 * assume a well-formed tree as stats::as.dendrogram() makes it. */
#include <R.h>
#include <Rinternals.h>
#include <stdlib.h>
#include <string.h>

typedef struct {
  SEXP node;
  R_xlen_t next;
} frame;

typedef struct {
  frame* items;
  size_t size, capacity;
} frame_stack;

static void push(frame_stack* s, SEXP node) {
  if (s->size == s->capacity) {
    s->capacity = s->capacity ? 2 * s->capacity : 64;
    s->items = realloc(s->items, s->capacity * sizeof(frame));
  }
  s->items[s->size].node = node;
  s->items[s->size].next = 0;
  s->size++;
}

static SEXP attr(SEXP x, SEXP tag) {
  for (SEXP a = ATTRIB(x); a != R_NilValue; a = CDR(a))
    if (TAG(a) == tag) return CAR(a);
  return NULL;
}

static int leaf(SEXP x) {
  static SEXP sym = NULL;
  if (!sym) sym = Rf_install("leaf");
  SEXP v = attr(x, sym);
  return v && TYPEOF(v) == LGLSXP && LOGICAL(v)[0] == TRUE;
}

static double height(SEXP x) {
  static SEXP sym = NULL;
  if (!sym) sym = Rf_install("height");
  SEXP v = attr(x, sym);
  return v ? REAL(v)[0] : 0;
}

typedef struct {
  void* items;
  size_t size, capacity, width;
} growable;

static void append(growable* g, const void* item) {
  if (g->size == g->capacity) {
    g->capacity = g->capacity ? 2 * g->capacity : 64;
    g->items = realloc(g->items, g->capacity * g->width);
  }
  memcpy((char*)g->items + g->size++ * g->width, item, g->width);
}

SEXP floor_count_leaves(SEXP dend) {
  frame_stack s = {0};
  int count = 0;
  push(&s, dend);
  while (s.size) {
    frame* top = &s.items[s.size - 1];
    if (top->next == XLENGTH(top->node)) {
      s.size--;
      continue;
    }
    SEXP kid = VECTOR_ELT(top->node, top->next++);
    if (TYPEOF(kid) == VECSXP)
      push(&s, kid);
    else if (leaf(kid))
      count++;
  }
  free(s.items);
  return Rf_ScalarInteger(count);
}

/* The leaf count again, looking at R's interrupt flag as often as Quillfen's
 * walks do, to show what that costs. */
static void check_fn(void* data) { R_CheckUserInterrupt(); }

SEXP floor_count_leaves_checked(SEXP dend) {
  frame_stack s = {0};
  int count = 0;
  unsigned until_check = 1u << 14;
  push(&s, dend);
  while (s.size) {
    frame* top = &s.items[s.size - 1];
    if (top->next == XLENGTH(top->node)) {
      s.size--;
      continue;
    }
    if (--until_check == 0) {
      until_check = 1u << 14;
      if (!R_ToplevelExec(check_fn, NULL)) break;
    }
    SEXP kid = VECTOR_ELT(top->node, top->next++);
    if (TYPEOF(kid) == VECSXP)
      push(&s, kid);
    else if (leaf(kid))
      count++;
  }
  free(s.items);
  return Rf_ScalarInteger(count);
}

SEXP floor_labels(SEXP dend) {
  SEXP label_sym = Rf_install("label");
  frame_stack s = {0};
  growable labels = {NULL, 0, 0, sizeof(SEXP)};
  push(&s, dend);
  while (s.size) {
    frame* top = &s.items[s.size - 1];
    if (top->next == XLENGTH(top->node)) {
      s.size--;
      continue;
    }
    SEXP kid = VECTOR_ELT(top->node, top->next++);
    if (TYPEOF(kid) == VECSXP) {
      push(&s, kid);
    } else if (leaf(kid)) {
      SEXP label = STRING_ELT(attr(kid, label_sym), 0);
      append(&labels, &label);
    }
  }
  free(s.items);
  SEXP out = PROTECT(Rf_allocVector(STRSXP, labels.size));
  for (size_t i = 0; i < labels.size; i++) SET_STRING_ELT(out, i, ((SEXP*)labels.items)[i]);
  free(labels.items);
  UNPROTECT(1);
  return out;
}

SEXP floor_heights(SEXP dend) {
  frame_stack s = {0};
  growable heights = {NULL, 0, 0, sizeof(double)};
  double h = height(dend);
  append(&heights, &h);
  push(&s, dend);
  while (s.size) {
    frame* top = &s.items[s.size - 1];
    if (top->next == XLENGTH(top->node)) {
      s.size--;
      continue;
    }
    SEXP kid = VECTOR_ELT(top->node, top->next++);
    if (TYPEOF(kid) == VECSXP) {
      h = height(kid);
      append(&heights, &h);
      push(&s, kid);
    } else if (leaf(kid)) {
      h = height(kid);
      append(&heights, &h);
    }
  }
  free(s.items);
  SEXP out = PROTECT(Rf_allocVector(REALSXP, heights.size));
  if (heights.size) memcpy(REAL(out), heights.items, heights.size * sizeof(double));
  free(heights.items);
  UNPROTECT(1);
  return out;
}

/* The cut walk, shared by the count and the cut: collects (or counts) the
 * highest nodes at or below the cut and the leaves under nodes above it. */
static size_t cut_walk(SEXP dend, double cut, growable* out) {
  size_t count = 0;
  if (cut >= height(dend)) {
    if (out) append(out, &dend);
    return 1;
  }
  frame_stack s = {0};
  push(&s, dend);
  while (s.size) {
    frame* top = &s.items[s.size - 1];
    if (top->next == XLENGTH(top->node)) {
      s.size--;
      continue;
    }
    SEXP kid = VECTOR_ELT(top->node, top->next++);
    if (leaf(kid) || cut >= height(kid)) {
      count++;
      if (out) append(out, &kid);
    } else {
      push(&s, kid);
    }
  }
  free(s.items);
  return count;
}

SEXP floor_k_per_height(SEXP dend, SEXP cut) {
  return Rf_ScalarInteger((int)cut_walk(dend, REAL(cut)[0], NULL));
}

SEXP floor_cut_lower(SEXP dend, SEXP cut) {
  growable subtrees = {NULL, 0, 0, sizeof(SEXP)};
  cut_walk(dend, REAL(cut)[0], &subtrees);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, subtrees.size));
  SEXP cls = PROTECT(Rf_mkString("dendrogram"));
  for (size_t i = 0; i < subtrees.size; i++) {
    SEXP copy = Rf_shallow_duplicate(((SEXP*)subtrees.items)[i]);
    SET_VECTOR_ELT(out, i, copy);
    Rf_setAttrib(copy, R_ClassSymbol, cls);
  }
  free(subtrees.items);
  UNPROTECT(2);
  return out;
}

/* A merge matrix that joins two clusters picked at random at every step: the
 * shape of a random tree, built in linear time. */
SEXP random_merge(SEXP size) {
  int n = Rf_asInteger(size);
  SEXP merge = PROTECT(Rf_allocMatrix(INTSXP, n - 1, 2));
  int* m = INTEGER(merge);
  int* pool = (int*)R_alloc(n, sizeof(int));
  for (int i = 0; i < n; i++) pool[i] = -(i + 1);
  GetRNGstate();
  for (int k = 0, left = n; k < n - 1; k++, left--) {
    int a = (int)(unif_rand() * left);
    int b = (int)(unif_rand() * (left - 1));
    if (b >= a) b++;
    m[k] = pool[a];
    m[k + n - 1] = pool[b];
    pool[a] = k + 1;
    pool[b] = pool[left - 1];
  }
  PutRNGstate();
  UNPROTECT(1);
  return merge;
}
