// How many clusters a cut at a height gives.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "quillfen.h"

namespace quillfen {

namespace {

// By the leaves-first rule: a node at or below the cut is one cluster; above
// it, each leaf child is one and every other child is counted in turn.
struct cluster_counter : counting_steps {
  leaves_first rule;
  object_pool& pool;

  cluster_counter(double cut_height, object_pool& pool)
      : rule(leaves_first::cut_at(cut_height)), pool(pool) {}

  SEXP convert(SEXP element, const walk_position& at) {
    return child_as_list(element, at, pool);
  }
};

// The table of cut_buckets has twice as many cells as there are cuts, up to
// this many (64 kB).
constexpr size_t max_bucket_cells = size_t(1) << 14;

// The sorted, distinct cut heights (no NaN) of a sweep, and the bucket a
// height falls in: that of the first cut at or above it, or the spare one
// past them. A binary search over a thousand cuts takes ten steps that each
// wait on the one before, and where a random tree's lists fall among the
// cuts no branch predicts. So a table splits the range of the finite cuts
// into cells and keeps, for each cell, the first cut that falls in it or after
// it; a search then runs only among the few cuts in the height's own cell.
class cut_buckets {
 public:
  explicit cut_buckets(const std::vector<double>& cuts) : cuts_(cuts) {
    size_t m = cuts.size();
    size_t finite = 0, last = 0;
    for (size_t i = 0; i < m; ++i) {
      if (std::isfinite(cuts[i])) {
        if (finite++ == 0) low_ = cuts[i];
        last = i;
      }
    }
    if (finite < 2) return;
    cells_ = std::min(max_bucket_cells, 2 * m);
    scale_ = cells_ / (cuts[last] - low_);
    if (!std::isfinite(scale_)) return;
    first_.resize(cells_ + 2);
    size_t i = 0;
    for (size_t c = 0; c <= cells_; ++c) {
      while (i < m && cell(cuts[i]) < c) ++i;
      first_[c] = static_cast<uint32_t>(i);
    }
    first_[cells_ + 1] = static_cast<uint32_t>(m);
  }

  size_t size() const { return cuts_.size(); }

  // The bucket of h (not NaN). The cells hold by monotone rounding; the
  // answer is checked all the same, so that no platform's arithmetic can
  // give a wrong bucket.
  size_t of(double h) const {
    size_t m = cuts_.size();
    if (!first_.empty()) {
      size_t c = cell(h);
      size_t b = search(first_[c], first_[c + 1], h);
      if ((b == 0 || cuts_[b - 1] < h) && (b == m || !(cuts_[b] < h))) return b;
    }
    return search(0, m, h);
  }

  // The bucket of a list of height h whose parent's bucket is `above`. m only
  // falls on the way down: only the buckets below the parent's can hold the
  // list's, and most often the parent's own does (a chain's heights fall by
  // less than the gap between cuts at almost every level). Below the
  // parent's, the bucket among all the cuts is the one among those below.
  size_t below(size_t above, double h) const {
    if (!std::isnan(h) && above > 0 && !(cuts_[above - 1] < h)) return of(h);
    return above;
  }

 private:
  // Monotone in h, as each rounding step is: a cut in a lower cell than h's
  // lies below h, and one in a higher cell above it.
  size_t cell(double h) const {
    double x = (h - low_) * scale_;
    if (!(x > 0)) return 0;
    if (x >= static_cast<double>(cells_)) return cells_;
    return static_cast<size_t>(x);
  }

  // The first of cuts[from, to) at or above h, else `to`: the bucket, when
  // it lies in [from, to]. Halving by a select, not a branch.
  size_t search(size_t from, size_t to, double h) const {
    const double* base = cuts_.data() + from;
    size_t n = to - from + 1;
    while (n > 1) {
      size_t half = n / 2;
      base += static_cast<size_t>(base[half - 1] < h) * half;
      n -= half;
    }
    return base - cuts_.data();
  }

  const std::vector<double>& cuts_;
  std::vector<uint32_t> first_;  // by cell, and one past the last
  double low_ = 0, scale_ = 0;
  size_t cells_ = 0;
};

// What the sweep does not take: an element that as.list() must convert (a
// method may do anything, once per walk) and a height that reading may fail or
// warn about in other ways than a missing one.
struct sweep_abandoned {};

// Each walker keeps a change for every bucket, so that past max_walked_cuts
// heights one walk takes the tree.
constexpr size_t max_walked_cuts = 4096;

// All counts of a tree in one walk.
//
// A list u is at or below a cut c exactly when c >= m(u), the smallest height
// on the path from the root to u (NaN heights never are, so they are left out
// of the minimum). Summed over the tree, the count at c is the number of leaf
// children of all lists, plus, for each list with m(u) <= c, one for u itself
// less one for each of its children. Each list thus adds its change to the
// bucket of the first cut height at or above m(u), and a running sum over the
// sorted cut heights gives every count. Every element of a list is a leaf or a
// list (the sweep gives up at anything else), so a list's children are its
// length. The walk has no cut of its own: it goes into every list.
//
// A list without a height reads as 0 and warns once in every walk that
// reaches it: in the walks at the cut heights below m of its parent (all of
// them, for the root or under NaN heights only). The sweep counts those
// warnings by bucket in the same way, so that they can be given as the walks
// would give them.
//
// Walkers, on large trees that do not lie in walk order, read each sub-tree
// as the sweep would, from its parent's bucket on, and sum its changes apart;
// they count only once a walker has walked all of it. Walkers give up at a
// height that is not one double, so a sub-tree they walk has no missing
// height to count. The parent's own length covers the sub-tree's root, so
// splicing adds only its leaves. On a tree in walk order, the walkers'
// bookkeeping costs more than the memory waits they overlap.
struct cluster_sweep : query_defaults {
  leaves_first rule;
  using part = int64_t;  // leaves
  const cut_buckets& cuts;
  std::vector<int64_t>& change;   // by bucket: one per cut height, one spare
  std::vector<int64_t>& missing;  // by bucket b: warnings of the cuts below b
  int64_t leaves = 0;
  int64_t nodes = 0;  // leaves and lists read

  // The bucket of m for the lists on the path where it changes. Buckets only
  // fall on the way down, so there are at most cuts.size() + 1 of them,
  // however deep the tree.
  struct bucket_run {
    size_t depth;
    size_t bucket;
  };
  growable<bucket_run> runs;
  size_t depth = 0;

  // What the walkers keep: the changes by bucket from the sub-trees walked,
  // the bucket of each sub-tree's parent, and each walker's own.
  struct walker_state {
    growable<size_t> buckets;  // of the lists on the walker's path
    std::vector<int64_t> change;
    std::vector<char> touched;
    growable<size_t> touched_buckets;
  };
  std::vector<int64_t> walked;        // by bucket
  std::vector<size_t> parent_bucket;  // by sub-tree
  std::vector<walker_state> walkers;
  int64_t taken = 0;

  cluster_sweep(const cut_buckets& cuts, std::vector<int64_t>& change,
                std::vector<int64_t>& missing)
      : cuts(cuts), change(change), missing(missing), walked(cuts.size() + 1, 0) {}

  void list(SEXP list, SEXP height) {
    double h = 0;
    if (height != nullptr && !as_plain_double(height, &h)) throw sweep_abandoned();
    count_node();
    size_t above = depth != 0 ? runs.back().bucket : cuts.size();
    if (height == nullptr) ++missing[above];
    size_t bucket = cuts.below(above, h);
    ++depth;
    if (depth == 1 || bucket < above) runs.push_back({depth, bucket});
    change[bucket] += 1 - XLENGTH(list);
  }
  // Lists count towards the bound as leaves do: a cut at or above a list's
  // height makes it a cluster.
  bool fast_list(SEXP list, SEXP height, part&, const walker_at& at) {
    if (!within_count(taken)) return false;
    walker_state& w = walkers[at.walker];
    if (w.change.empty()) {
      w.change.assign(cuts.size() + 1, 0);
      w.touched.assign(cuts.size() + 1, 0);
    }
    size_t above = at.depth == 1 ? parent_bucket[at.subtree] : w.buckets[at.depth - 2];
    size_t bucket = cuts.below(above, REAL_RO(height)[0]);
    w.buckets.truncate(at.depth - 1);
    w.buckets.push_back(bucket);
    w.change[bucket] += 1 - XLENGTH(list);
    if (!w.touched[bucket]) {
      w.touched[bucket] = 1;
      w.touched_buckets.push_back(bucket);
    }
    return true;
  }
  void leaf(SEXP, SEXP) {
    ++leaves;
    count_node();
  }
  bool fast_leaf(SEXP, SEXP, part& out) {
    if (!within_count(taken)) return false;
    ++out;
    return true;
  }
  // A cut gives at most one cluster per node. Past R's largest integer of
  // them, some walk at a height may stop with an error: those walks say
  // which, before the sweep reads a tree of shared sub-trees to its end.
  void count_node() {
    if (++nodes > INT_MAX) throw sweep_abandoned();
  }
  void leave() {
    if (runs.back().depth == depth) runs.pop_back();
    --depth;
  }
  SEXP convert(SEXP, const walk_position&) { throw sweep_abandoned(); }
  void splice(part& n) { leaves += n; }

  bool worth_walking(const subtree_plan& plan) const {
    return !plan.in_walk_order && cuts.size() <= max_walked_cuts;
  }
  // The buckets of the sub-trees' parents, from the levels above the
  // sub-trees in walk order. The plan went into every list there, and
  // stopped at anything but a leaf or a list whose height is one double; so
  // each list it reached at its depth is a sub-tree, in order.
  void prepare(SEXP root, const subtree_plan& plan, std::vector<part>&) {
    struct level {
      SEXP list;
      R_xlen_t next;
      size_t bucket;
    };
    walkers.resize(plan.walkers);
    parent_bucket.reserve(plan.subtrees.size());
    std::vector<level> path{{root, 0, cuts.below(cuts.size(), get_height(root))}};
    unsigned until_check = interrupt_interval;
    while (!path.empty()) {
      level& top = path.back();
      if (top.next == XLENGTH(top.list)) {
        path.pop_back();
        continue;
      }
      if (--until_check == 0) {
        check_interrupt();
        until_check = interrupt_interval;
      }
      SEXP element = VECTOR_ELT(top.list, top.next++);
      if (rule.plan_element(element) != plan_step::yes) continue;
      if (path.size() == plan.depth) {
        parent_bucket.push_back(top.bucket);
      } else {
        level below{element, 0, cuts.below(top.bucket, get_height(element))};
        path.push_back(below);
      }
    }
  }
  void finish(const walker_at& at, bool all_walked) {
    walker_state& w = walkers[at.walker];
    for (size_t i = 0; i < w.touched_buckets.size(); ++i) {
      size_t b = w.touched_buckets[i];
      if (all_walked) walked[b] += w.change[b];
      w.change[b] = 0;
      w.touched[b] = 0;
    }
    w.touched_buckets.clear();
  }
};

bool count_by_sweep(SEXP dend, const double* cut_heights, int n, int* counts) {
  std::vector<double> cuts;
  for (int i = 0; i < n; ++i) {
    if (!std::isnan(cut_heights[i])) cuts.push_back(cut_heights[i]);
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());

  std::vector<int64_t> change(cuts.size() + 1, 0), missing(cuts.size() + 1, 0);
  cut_buckets buckets(cuts);
  cluster_sweep sweep(buckets, change, missing);
  try {
    run_query(dend, sweep);
  } catch (const sweep_abandoned&) {
    return false;
  }
  for (size_t j = 0; j < change.size(); ++j) change[j] += sweep.walked[j];

  size_t m = cuts.size();
  std::vector<int64_t> at_cut(m), warnings_at(m);
  int64_t running = sweep.leaves;
  for (size_t j = 0; j < m; ++j) at_cut[j] = running += change[j];
  int64_t warnings = 0;
  for (size_t j = m; j-- > 0;) warnings_at[j] = warnings += missing[j + 1];
  int64_t all_warnings = warnings + missing[0];

  std::vector<size_t> index(n);
  for (int i = 0; i < n; ++i) {
    double cut = cut_heights[i];
    index[i] = std::isnan(cut) ? m : buckets.of(cut);
    int64_t count = index[i] == m ? sweep.leaves : at_cut[index[i]];
    if (count > INT_MAX) {
      // The walk at this height would stop with the error. Without warnings
      // before it, that error is all the walks would show; with them, the
      // walks themselves give both in their order.
      if (all_warnings == 0) count_too_large();
      return false;
    }
    counts[i] = static_cast<int>(count);
  }
  // The warnings, height by height as the walks give them. They all have one
  // text, so their order within a walk does not show.
  unsigned until_check = interrupt_interval;
  for (int i = 0; i < n; ++i) {
    for (int64_t k = index[i] == m ? all_warnings : warnings_at[index[i]]; k > 0; --k) {
      warn_missing_height();
      if (--until_check == 0) {
        check_interrupt();
        until_check = interrupt_interval;
      }
    }
  }
  return true;
}

// Below this many cut heights, separate walks are cheaper than one full walk:
// a walk stops at the first node at or below its cut.
constexpr int sweep_threshold = 4;

}  // namespace

int find_k_per_height(SEXP dend, double cut_height, object_pool& pool) {
  cluster_counter counter(cut_height, pool);
  run_query(dend, counter);
  return counter.count;
}

int Rcpp_k_per_height(SEXP dend, double cut_height, object_pool& pool) {
  if (is_leaf(dend)) return 1;
  return find_k_per_height(dend, cut_height, pool);
}

std::vector<int> Rcpp_k_per_heights(SEXP dend, SEXP cut_heights, object_pool& pool) {
  if (XLENGTH(cut_heights) > INT_MAX) {
    not_compatible("too many cut heights: at most 2147483647 are supported");
  }
  int n = static_cast<int>(XLENGTH(cut_heights));
  const double* cuts = REAL_RO(cut_heights);
  std::vector<int> counts(n, 0);
  if (n >= sweep_threshold && !is_leaf(dend) &&
      count_by_sweep(dend, cuts, n, counts.data())) {
    return counts;
  }
  // Anything the sweep cannot take is counted walk by walk, so that warnings
  // and errors come exactly as one walk per height gives them.
  for (int i = 0; i < n; ++i) counts[i] = Rcpp_k_per_height(dend, cuts[i], pool);
  return counts;
}

}  // namespace quillfen
