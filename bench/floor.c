/* The floor the benchmark measures Quillfen against: the plainest iterative
 * walks that visit the same nodes and read the same attributes, with no
 * handles, no argument checks, no warnings and no interrupt checks. They
 * assume a well-formed tree as stats::as.dendrogram() makes it. This file is
 * the bench's alone and is never part of the package. */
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

/* Built with -DFLOOR_API, the floor reads attributes through R's API, as the
 * package must; without it, from the attribute list itself, as the package
 * did before R's check refused ATTRIB(). */
static SEXP attr(SEXP x, SEXP tag) {
#ifdef FLOOR_API
  SEXP value = Rf_getAttrib(x, tag);
  return value == R_NilValue ? NULL : value;
#else
  for (SEXP a = ATTRIB(x); a != R_NilValue; a = CDR(a))
    if (TAG(a) == tag) return CAR(a);
  return NULL;
#endif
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
  for (size_t i = 0; i < labels.size; i++)
    SET_STRING_ELT(out, i, ((SEXP*)labels.items)[i]);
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

/* The first of the `n` ascending `cuts` at or above `x`, or n. */
static int first_at_or_above(const double* cuts, int n, double x) {
  int lo = 0, hi = n;
  while (lo < hi) {
    int mid = lo + (hi - lo) / 2;
    if (cuts[mid] < x)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

/* The cluster counts at many ascending cut heights, in one walk. A node is a
 * cluster of the cut c when it is at or below c and no list above it is:
 * for cuts from its height (a leaf: every cut) up to, not including, the
 * lowest height above it. Each node adds one over that range of cuts, found
 * by two binary searches; running sums give the counts. */
SEXP floor_k_per_heights(SEXP dend, SEXP cut_heights) {
  const double* cuts = REAL(cut_heights);
  int n = (int)XLENGTH(cut_heights);
  int* change = (int*)R_alloc((size_t)n + 1, sizeof(int));
  memset(change, 0, ((size_t)n + 1) * sizeof(int));
  frame_stack s = {0};
  growable lowest = {NULL, 0, 0, sizeof(double)}; /* on the path, each frame's */
  double h = height(dend);
  change[first_at_or_above(cuts, n, h)]++;
  push(&s, dend);
  append(&lowest, &h);
  while (s.size) {
    frame* top = &s.items[s.size - 1];
    if (top->next == XLENGTH(top->node)) {
      s.size--;
      lowest.size--;
      continue;
    }
    double above = ((double*)lowest.items)[lowest.size - 1];
    SEXP kid = VECTOR_ELT(top->node, top->next++);
    if (leaf(kid)) {
      change[0]++;
      change[first_at_or_above(cuts, n, above)]--;
    } else if (TYPEOF(kid) == VECSXP) {
      h = height(kid);
      int from = first_at_or_above(cuts, n, h), to = first_at_or_above(cuts, n, above);
      if (from < to) {
        change[from]++;
        change[to]--;
      }
      if (h > above) h = above;
      push(&s, kid);
      append(&lowest, &h);
    }
  }
  free(s.items);
  free(lowest.items);
  SEXP out = PROTECT(Rf_allocVector(INTSXP, n));
  int running = 0;
  for (int i = 0; i < n; i++) INTEGER(out)[i] = running += change[i];
  UNPROTECT(1);
  return out;
}

/* Sets `i` of `out` to a copy of `subtree` of class "dendrogram", leaving the
 * tree's own node as it is. */
static void set_marked_copy(SEXP out, R_xlen_t i, SEXP subtree, SEXP cls) {
  SEXP copy = Rf_shallow_duplicate(subtree);
  SET_VECTOR_ELT(out, i, copy);
  Rf_setAttrib(copy, R_ClassSymbol, cls);
}

SEXP floor_cut_lower(SEXP dend, SEXP cut) {
  growable subtrees = {NULL, 0, 0, sizeof(SEXP)};
  cut_walk(dend, REAL(cut)[0], &subtrees);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, subtrees.size));
  SEXP cls = PROTECT(Rf_mkString("dendrogram"));
  for (size_t i = 0; i < subtrees.size; i++)
    set_marked_copy(out, i, ((SEXP*)subtrees.items)[i], cls);
  free(subtrees.items);
  UNPROTECT(2);
  return out;
}

/* The marking of floor_cut_lower() alone, for sub-trees found beforehand: a
 * bound under any cut that returns marked sub-trees, whatever its walk. */
SEXP floor_mark_subtrees(SEXP subtrees) {
  R_xlen_t n = XLENGTH(subtrees);
  SEXP out = PROTECT(Rf_allocVector(VECSXP, n));
  SEXP cls = PROTECT(Rf_mkString("dendrogram"));
  for (R_xlen_t i = 0; i < n; i++) set_marked_copy(out, i, VECTOR_ELT(subtrees, i), cls);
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

/* The tree of an hclust built the way stats::as.dendrogram() allocates it, in
 * merge order: each row's list, its leaves and attributes as the row is
 * reached, so that sub-trees end up scattered over the heap. The result is
 * identical() to as.dendrogram(hc) for integer merges, character labels and
 * hang = -1; the benchmark compares walks over this layout with walks over
 * the pre-order layout of as_dendrogram_fast(). Assumes a valid hclust. */
static SEXP tag4(SEXP a, SEXP t1, SEXP t2, SEXP t3, SEXP t4) {
  SEXP c = a;
  SET_TAG(c, t1);
  c = CDR(c);
  SET_TAG(c, t2);
  c = CDR(c);
  SET_TAG(c, t3);
  c = CDR(c);
  SET_TAG(c, t4);
  return a;
}

static SEXP merge_order_leaf(int obs, SEXP labels, SEXP zero, SEXP one, SEXP yes,
                             int label_first) {
  SEXP s_label = Rf_install("label"), s_members = Rf_install("members"),
       s_height = Rf_install("height"), s_leaf = Rf_install("leaf");
  SEXP value = PROTECT(Rf_ScalarInteger(obs));
  SEXP label = PROTECT(Rf_ScalarString(STRING_ELT(labels, obs - 1)));
  SEXP attrs =
      label_first
          ? tag4(Rf_list4(label, one, zero, yes), s_label, s_members, s_height, s_leaf)
          : tag4(Rf_list4(one, zero, label, yes), s_members, s_height, s_label, s_leaf);
  SET_ATTRIB(value, attrs);
  UNPROTECT(2);
  return value;
}

SEXP floor_merge_order_tree(SEXP merge, SEXP height, SEXP labels) {
  int n_merges = Rf_nrows(merge);
  const int* m = INTEGER(merge);
  SEXP s_members = Rf_install("members"), s_midpoint = Rf_install("midpoint"),
       s_height = Rf_install("height");
  SEXP one = PROTECT(Rf_ScalarInteger(1));
  SEXP yes = PROTECT(Rf_ScalarLogical(TRUE));
  SEXP zero = PROTECT(Rf_ScalarReal(0));
  MARK_NOT_MUTABLE(one);
  MARK_NOT_MUTABLE(yes);
  MARK_NOT_MUTABLE(zero);
  SEXP nodes = PROTECT(Rf_allocVector(VECSXP, n_merges));
  int* members = (int*)R_alloc(n_merges, sizeof(int));
  double* midpoint = (double*)R_alloc(n_merges, sizeof(double));
  for (int k = 0; k < n_merges; k++) {
    int left = m[k], right = m[k + n_merges];
    SEXP node = PROTECT(Rf_allocVector(VECSXP, 2));
    if (left < 0 && right < 0) {
      SET_VECTOR_ELT(node, 0, merge_order_leaf(-left, labels, zero, one, yes, 1));
      SET_VECTOR_ELT(node, 1, merge_order_leaf(-right, labels, zero, one, yes, 1));
      members[k] = 2;
      midpoint[k] = 0.5;
    } else if (left < 0) {
      SET_VECTOR_ELT(node, 0, merge_order_leaf(-left, labels, zero, one, yes, 0));
      SET_VECTOR_ELT(node, 1, VECTOR_ELT(nodes, right - 1));
      members[k] = members[right - 1] + 1;
      midpoint[k] = (1 + midpoint[right - 1]) / 2;
    } else if (right < 0) {
      SET_VECTOR_ELT(node, 0, VECTOR_ELT(nodes, left - 1));
      SET_VECTOR_ELT(node, 1, merge_order_leaf(-right, labels, zero, one, yes, 0));
      members[k] = members[left - 1] + 1;
      midpoint[k] = (members[left - 1] + midpoint[left - 1]) / 2;
    } else {
      SET_VECTOR_ELT(node, 0, VECTOR_ELT(nodes, left - 1));
      SET_VECTOR_ELT(node, 1, VECTOR_ELT(nodes, right - 1));
      members[k] = members[left - 1] + members[right - 1];
      midpoint[k] = (members[left - 1] + midpoint[left - 1] + midpoint[right - 1]) / 2;
    }
    if (left > 0) SET_VECTOR_ELT(nodes, left - 1, R_NilValue);
    if (right > 0) SET_VECTOR_ELT(nodes, right - 1, R_NilValue);
    SET_VECTOR_ELT(nodes, k, node);
    SEXP h = PROTECT(Rf_ScalarReal(REAL(height)[k]));
    SEXP mid = PROTECT(Rf_ScalarReal(midpoint[k]));
    SEXP n = PROTECT(Rf_ScalarInteger(members[k]));
    SEXP attrs = Rf_list3(n, mid, h);
    SET_TAG(attrs, s_members);
    SET_TAG(CDR(attrs), s_midpoint);
    SET_TAG(CDDR(attrs), s_height);
    SET_ATTRIB(node, attrs);
    UNPROTECT(4);
  }
  SEXP root = PROTECT(VECTOR_ELT(nodes, n_merges - 1));
  Rf_setAttrib(root, R_ClassSymbol, Rf_mkString("dendrogram"));
  UNPROTECT(5);
  return root;
}

/* Hands the memory that malloc holds free back to the system, so that the
 * resident memory a call then needs shows in its peak (glibc only; elsewhere
 * it does nothing). */
#ifdef __GLIBC__
#include <malloc.h>
#endif
SEXP floor_release_free_memory(void) {
#ifdef __GLIBC__
  malloc_trim(0);
#endif
  return R_NilValue;
}
