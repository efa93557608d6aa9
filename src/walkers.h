// Interleaved walkers over the sub-trees of large trees, the plan that finds
// those sub-trees, and the ordered walk that splices in what they collected.
#ifndef QUILLFEN_WALKERS_H
#define QUILLFEN_WALKERS_H

#include <algorithm>  // for max, min
#include <vector>

#include "collect.h"
#include "walk.h"

namespace quillfen {

// ---------------------------------------------------------------------------
// Interleaved walkers, for the lists-first walks of large trees.
//
// A large tree lies all over memory, and a walk spends nearly all its time
// waiting for one node after another. Below the first level of the tree with
// enough lists, the sub-trees are walked by several walkers at once, one step
// each in turn: each step starts loading what that walker's next step reads
// (a node's header, then its attribute values), so the waits overlap. Walkers only read: each fills a segment of results for its
// sub-tree, and gives up the sub-tree at the first node whose reading could
// warn or fail. The ordered walk then runs over the top levels and takes each
// sub-tree's segment in its turn, or walks the sub-tree itself where its
// walker gave up, so that results, warnings and errors come exactly as one
// walk gives them. A tree laid out in walk order gets fewer walkers: its
// reads stream, and the hardware follows only so many streams at once. A
// query whose walkers do not pay on a tree (worth_walking()) gets one walk.
//
// The queries that use them say, beside their lists-first query, in a class
// of walker steps:
//   using segment = ...            what a walker collects for one sub-tree
//   SEXP leaf_attribute() const    as the query's
//   SEXP list_attribute() const    the attribute read at a list, or nullptr
//   bool take_list(SEXP list, SEXP value, segment& out)
//   bool take_leaf(SEXP leaf, SEXP value, segment& out)
//                                  what the query does there, if it can
//                                  without a warning or an error; false when
//                                  it cannot
//   void splice(Query& query, segment& s)
//                                  the query takes a sub-tree's segment
//   bool worth_walking(const subtree_plan& plan)
//                                  whether walkers pay for the query on the
//                                  tree of the plan; else one walk takes it
//   void prepare(SEXP root, const subtree_plan& plan, std::vector<segment>& s)
//   void release()                 before the walkers, and after the walk:
//                                  set_aside_windows() and unwatch() for the
//                                  queries that collect into result_windows
// A segment that a walker gives up is reset to segment().

struct subtree_plan {
  std::vector<SEXP> subtrees;  // the lists at `depth`, left to right
  size_t depth = 0;
  int walkers = 0;             // how many walk them at once
  bool in_walk_order = false;  // see laid_out_in_walk_order()
};


// The defaults of walker steps whose segments need no preparing, and, for
// the walkers of the leaves-first walks (see walk_cut_subtrees()), of steps
// that take only leaves and nodes at or below the cut.
struct plain_steps {
  template <class Segments>
  void prepare(SEXP, const subtree_plan&, Segments&) {}
  void release() {}
  bool worth_walking(const subtree_plan&) const { return true; }
  struct walker_state {};
  bool descend(walker_state&, size_t, size_t, SEXP, double) { return true; }
  void finish(walker_state&, bool) {}
};

constexpr int walker_count = 16;
constexpr int streaming_walker_count = 4;
// Walkers pay when the tree is larger than the cache and has enough sizable
// sub-trees near its root.
constexpr size_t min_subtrees = 64;
// The walkers keep busy to the end when there are many more sub-trees than
// walkers: with a few dozen of uneven size, the last large ones are walked by
// one or two walkers alone. Sub-trees much smaller than this many leaves cost
// more in setting up than they gain.
constexpr size_t balanced_subtrees = 1024;
constexpr size_t leaves_per_balanced_subtree = 1024;
constexpr size_t plan_elements_per_subtree = 8;
constexpr size_t max_plan_levels = 24;
// A root whose members says it has fewer leaves than this gets one walk: such
// a tree mostly fits in the cache, and walkers only add work. With attributes
// read through Rf_getAttrib(), walkers made stats' own trees of 2 x 10^4
// leaves slower (one walk took 0.70 to 0.87 of their time, bench/api.R);
// from 10^5 leaves they pay (one walk up to 1.4 times theirs).
constexpr size_t min_walked_members = size_t(1) << 16;

// Whether the tree lies in memory in the order a walk reads it, as
// as_dendrogram_fast() allocates a tree in fresh pages. Such a tree is told by
// its lists: nearly every sampled sub-tree has its first list just after it,
// where a tree built in merge order, or copied by R code, has it anywhere.
// Only the first few elements of each are looked at, so that a wide sub-tree
// costs no more than a narrow one.
inline bool laid_out_in_walk_order(const std::vector<SEXP>& subtrees) {
  constexpr size_t sample = 64;
  constexpr R_xlen_t first_elements = 8;
  constexpr uintptr_t nearby = 512;  // bytes: a few nodes apart
  size_t step = subtrees.size() / sample, looked = 0, nearby_lists = 0;
  if (step == 0) step = 1;
  for (size_t i = 0; i < subtrees.size() && looked < sample; i += step) {
    SEXP subtree = subtrees[i];
    R_xlen_t n = XLENGTH(subtree);
    if (n > first_elements) n = first_elements;
    for (R_xlen_t j = 0; j < n; ++j) {
      SEXP element = VECTOR_ELT(subtree, j);
      if (!is_list(element)) continue;
      uintptr_t from = reinterpret_cast<uintptr_t>(subtree);
      uintptr_t to = reinterpret_cast<uintptr_t>(element);
      ++looked;
      if ((to > from ? to - from : from - to) < nearby) ++nearby_lists;
      break;
    }
  }
  return looked >= sample / 2 && nearby_lists * 8 >= looked * 7;
}

// The lists that a walk enters at the first level of the tree with
// balanced_subtrees of them (fewer for a root whose members says it is
// smaller), left to right, or else at the deepest level the plan reached with
// min_subtrees of them. `walked(list)` says whether the walk goes into the
// elements of a list it entered, `entered(element)` whether it enters an
// element as a list; either says `stop` at a node that the plan cannot read
// without a warning, an error or a conversion. A stop ends the plan there:
// below a level already found, the stop lies in one of its sub-trees, where
// the walker gives it up to the ordered walk. False, and one walk for the
// tree, after a stop above such a level, and for a tree that one walk takes
// better: a chain, a tree whose root's members says it is small, or one
// without enough lists near its root.
enum class plan_step { no, yes, stop };

template <class Walked, class Entered>
bool plan_subtrees(SEXP root, Walked walked, Entered entered, subtree_plan& plan) {
  size_t members = members_hint(root);
  if (members != 0 && members < min_walked_members) return false;
  size_t wanted = balanced_subtrees;
  if (members != 0) {
    wanted = std::max(min_subtrees,
                      std::min(balanced_subtrees, members / leaves_per_balanced_subtree));
  }
  std::vector<SEXP> level{root}, below, found;
  size_t found_depth = 0;
  auto use_found = [&]() {
    if (found_depth == 0) return false;
    plan.subtrees.swap(found);
    plan.depth = found_depth;
    plan.in_walk_order = laid_out_in_walk_order(plan.subtrees);
    plan.walkers = plan.in_walk_order ? streaming_walker_count : walker_count;
    return true;
  };
  unsigned until_check = interrupt_interval;
  for (size_t depth = 1; depth <= max_plan_levels && !level.empty(); ++depth) {
    // Below a level already found, the plan goes on only while the next level
    // is quick to read: reading through wide lists, of leaves say, would cost
    // as much as walking them.
    if (found_depth != 0) {
      size_t elements = 0;
      for (SEXP list : level) elements += XLENGTH(list);
      if (elements > plan_elements_per_subtree * wanted) break;
    }
    below.clear();
    for (SEXP list : level) {
      plan_step into = walked(list);
      if (into == plan_step::stop) return use_found();
      if (into == plan_step::no) continue;
      R_xlen_t n = XLENGTH(list);
      for (R_xlen_t i = 0; i < n; ++i) {
        if (--until_check == 0) {
          check_interrupt();
          until_check = interrupt_interval;
        }
        SEXP element = VECTOR_ELT(list, i);
        plan_step enter = entered(element);
        if (enter == plan_step::stop) return use_found();
        if (enter == plan_step::yes) below.push_back(element);
      }
    }
    if (below.size() >= min_subtrees) {
      found = below;
      found_depth = depth;
      if (below.size() >= wanted) break;
    }
    level.swap(below);
  }
  return use_found();
}

// Sets aside a window of `result` for each sub-tree of the plan, at the place
// its items take in the result when everything before it adds as many as it
// can: `list_items` for each list and `leaf_items` for each other element on
// the levels above the sub-trees, and `expected(subtree)` for each sub-tree
// before it (from its "members"). From the first sub-tree with no count or no
// room left, the walkers' items spill.
template <SEXPTYPE type, class Expected>
void set_aside_windows(SEXP root, const subtree_plan& plan,
                       collected_vector<type>& result,
                       std::vector<result_window<type>>& windows, size_t list_items,
                       size_t leaf_items, Expected expected) {
  result.watch(windows);
  size_t room = result.capacity(), at = list_items, next = 0;
  // The levels above the sub-trees, in walk order.
  std::vector<walk_frame> path{{root, 0}};
  unsigned until_check = interrupt_interval;
  while (!path.empty() && next < windows.size()) {
    walk_frame& top = path.back();
    if (top.next == XLENGTH(top.node)) {
      path.pop_back();
      continue;
    }
    if (--until_check == 0) {
      check_interrupt();
      until_check = interrupt_interval;
    }
    SEXP element = VECTOR_ELT(top.node, top.next++);
    if (!is_list(element)) {
      at += leaf_items;
    } else if (path.size() < plan.depth) {
      at += list_items;
      path.push_back({element, 0});
    } else {
      size_t count = expected(element);
      if (element != plan.subtrees[next] || count == 0 || at > room ||
          count > room - at) {
        return;
      }
      result_window<type>& w = windows[next++];
      w.owner = &result;
      w.start = at;
      w.capacity = count;
      at += count;
    }
  }
}

// Objects that R shares where it copies others (environments, external
// pointers, primitives): R code run during a walk, an as.list() method or a
// warning handler, can change their attributes in place. Walkers read ahead
// of the ordered walk, so they leave a sub-tree that holds one to the ordered
// walk, which reads it at its turn.
inline bool shared_by_reference(int type) {
  switch (type) {
    case ENVSXP:
    case EXTPTRSXP:
    case WEAKREFSXP:
    case BUILTINSXP:
    case SPECIALSXP:
      return true;
    default:
      return false;
  }
}

// A list that a walker is in, with its length read once, when it goes in:
// each call into R at every element is one more step before the next read.
struct walker_frame {
  SEXP node;
  R_xlen_t next, length;
};

// A walker's place: the frames of the lists it is in, and its element.
struct walker_position {
  growable<walker_frame> frames;
  size_t subtree = 0;
  SEXP element = nullptr;
  void enter_element() { frames.push_back({element, 0, XLENGTH(element)}); }
};

// The walkers' common step: a walker moves on to its next element, or to the
// root of the next sub-tree nobody walks yet; false when there is none left.
class subtree_queue {
 public:
  explicit subtree_queue(const std::vector<SEXP>& subtrees) : subtrees_(subtrees) {}
  bool next_element(walker_position& w) {
    while (w.frames.size() != 0 && w.frames.back().next == w.frames.back().length) {
      w.frames.pop_back();
    }
    if (w.frames.size() == 0) {
      if (next_ == subtrees_.size()) return false;
      w.subtree = next_++;
      w.element = subtrees_[w.subtree];
      return true;
    }
    if (--until_check_ == 0) {
      check_interrupt();
      until_check_ = interrupt_interval;
    }
    walker_frame& top = w.frames.back();
    w.element = VECTOR_ELT(top.node, top.next++);
    prefetch(w.element);
    return true;
  }

 private:
  const std::vector<SEXP>& subtrees_;
  size_t next_ = 0;
  unsigned until_check_ = interrupt_interval;
};

template <class Steps>
void walk_subtrees(const subtree_plan& plan, Steps& steps,
                   std::vector<typename Steps::segment>& segments,
                   std::vector<char>& ok) {
  struct walker : walker_position {
    enum { take, look, scan_list, test_list, scan_leaf, test_leaf } stage = take;
    SEXP leaf = nullptr, value = nullptr;
  };
  SEXP leaf_tag = leaf_symbol();
  SEXP leaf_attribute = steps.leaf_attribute();
  SEXP list_attribute = steps.list_attribute();
  std::vector<walker> walkers(plan.walkers);
  subtree_queue queue(plan.subtrees);
  auto give_up = [&](walker& w) {
    ok[w.subtree] = 0;
    segments[w.subtree] = typename Steps::segment();
    w.frames.clear();
    w.stage = walker::take;
  };
  for (bool active = true; active;) {
    active = false;
    for (walker& w : walkers) {
      typename Steps::segment& out = segments[w.subtree];
      switch (w.stage) {
        case walker::take:
          if (!queue.next_element(w)) continue;
          w.stage = walker::look;
          break;
        case walker::look: {
          int type = TYPEOF(w.element);
          if (shared_by_reference(type)) {
            give_up(w);
          } else if (type != VECSXP) {
            w.stage = walker::scan_leaf;
          } else if (list_attribute != nullptr) {
            w.enter_element();
            w.stage = walker::scan_list;
          } else {
            w.enter_element();
            if (!steps.take_list(w.element, nullptr, out)) {
              give_up(w);
            } else {
              w.stage = walker::take;
            }
          }
          break;
        }
        case walker::scan_list:
          w.value = find_attrib(w.element, list_attribute);
          if (w.value != nullptr) prefetch(w.value);
          w.stage = walker::test_list;
          break;
        case walker::test_list:
          if (!steps.take_list(w.element, w.value, out)) {
            give_up(w);
          } else {
            w.stage = walker::take;
          }
          break;
        case walker::scan_leaf:
          w.leaf = find_attrib(w.element, leaf_tag);
          w.value = w.leaf != nullptr && leaf_attribute != nullptr
                        ? find_attrib(w.element, leaf_attribute)
                        : nullptr;
          if (w.leaf != nullptr) prefetch(w.leaf);
          if (w.value != nullptr) prefetch(w.value);
          w.stage = w.leaf != nullptr ? walker::test_leaf : walker::take;
          break;
        case walker::test_leaf:
          if (!is_leaf_value(w.leaf)) {
            w.stage = walker::take;
            break;
          }
          if (!steps.take_leaf(w.element, w.value, out)) {
            give_up(w);
          } else {
            w.stage = walker::take;
          }
          break;
      }
      active = true;
    }
  }
}

// The ordered walk over the top levels (`ordered`, the walk's own visitor),
// taking each sub-tree's segment in its turn.
template <class Ordered, class Query, class Steps>
class splicing_visitor {
 public:
  splicing_visitor(Ordered ordered, Query& query, Steps& steps, const subtree_plan& plan,
                   std::vector<typename Steps::segment>& segments, std::vector<char>& ok)
      : ordered_(ordered),
        query_(query),
        steps_(steps),
        plan_(plan),
        segments_(segments),
        ok_(ok) {}
  bool enter(SEXP list) { return ordered_.enter(list); }
  SEXP child(SEXP element, const walk_position& at) {
    if (at.depth == plan_.depth && next_ < ok_.size() &&
        plan_.subtrees[next_] == element) {
      size_t k = next_++;
      if (ok_[k]) {
        steps_.splice(query_, segments_[k]);
        return nullptr;
      }
    }
    return ordered_.child(element, at);
  }
  void leave() { ordered_.leave(); }

 private:
  Ordered ordered_;
  Query& query_;
  Steps& steps_;
  const subtree_plan& plan_;
  std::vector<typename Steps::segment>& segments_;
  std::vector<char>& ok_;
  size_t next_ = 0;
};

// The sub-trees for the walkers of a lists-first walk, which reads every list.
inline bool plan_lists_first(SEXP root, subtree_plan& plan) {
  auto walked = [](SEXP) { return plan_step::yes; };
  auto entered = [](SEXP x) { return is_list(x) ? plan_step::yes : plan_step::no; };
  return plan_subtrees(root, walked, entered, plan);
}

// walk_lists_first(), with interleaved walkers where the tree is large.
template <class Query, class Steps>
void walk_lists_first(SEXP root, Query& query, Steps& steps) {
  subtree_plan plan;
  if (!plan_lists_first(root, plan) || !steps.worth_walking(plan)) {
    lists_first_visitor<Query> visitor(query);
    walk(root, visitor);
    return;
  }
  std::vector<typename Steps::segment> segments(plan.subtrees.size());
  std::vector<char> ok(plan.subtrees.size(), 1);
  steps.prepare(root, plan, segments);
  walk_subtrees(plan, steps, segments, ok);
  splicing_visitor<lists_first_visitor<Query>, Query, Steps> visitor(
      lists_first_visitor<Query>(query), query, steps, plan, segments, ok);
  walk(root, visitor);
  steps.release();
}

// Interleaved walkers for the leaves-first walks at one cut height (cluster
// counts, cuts), in the same way. A walker takes a node at or below the cut
// and a leaf; it gives its sub-tree up at a height that is not one double
// and at an element that as.list() would have to convert. The plan stops at
// any such node above its level (false: one walk takes the tree), so the top
// levels that the ordered walk reads hold none. The walker steps say:
//   using segment = ...
//   bool take(SEXP node, segment& out)  a node at or below the cut, or a leaf;
//                                  false gives the sub-tree up
//   void splice(Query& query, segment& s)
//   bool worth_walking(const subtree_plan& plan)
//                                  false: one walk takes the tree after all
//   void prepare(SEXP root, const subtree_plan& plan, std::vector<segment>& s)
// and, for steps that follow the lists walkers go into (plain_steps has
// defaults that do nothing):
//   struct walker_state            what each walker keeps of its own
//   bool descend(walker_state& w, size_t subtree, size_t depth, SEXP list,
//                double height)    a walker goes into a list above the cut,
//                                  `depth` 1 for its sub-tree's root; false
//                                  gives the sub-tree up
//   void finish(walker_state& w, bool walked)
//                                  the walker is done with its sub-tree: all
//                                  of it walked, or given up

template <class Steps>
void walk_cut_subtrees(const subtree_plan& plan, double cut_height, Steps& steps,
                       std::vector<typename Steps::segment>& segments,
                       std::vector<char>& ok) {
  struct walker : walker_position {
    enum { take, look, scan, test } stage = take;
    SEXP leaf = nullptr, height = nullptr;
    bool in_subtree = false;
    typename Steps::walker_state state;
  };
  SEXP leaf_tag = leaf_symbol(), height_tag = height_symbol();
  std::vector<walker> walkers(plan.walkers);
  subtree_queue queue(plan.subtrees);
  auto give_up = [&](walker& w) {
    ok[w.subtree] = 0;
    w.frames.clear();
    w.stage = walker::take;
    w.in_subtree = false;
    steps.finish(w.state, false);
  };
  for (bool active = true; active;) {
    active = false;
    for (walker& w : walkers) {
      switch (w.stage) {
        case walker::take: {
          bool more = queue.next_element(w);
          // Without frames, a walker has finished its sub-tree: it takes the
          // root of the next one, or stops.
          if (w.in_subtree && (!more || w.frames.size() == 0)) {
            steps.finish(w.state, true);
          }
          w.in_subtree = more;
          if (!more) continue;
          w.stage = walker::look;
          break;
        }
        case walker::look:
          if (shared_by_reference(TYPEOF(w.element))) {
            give_up(w);
            break;
          }
          w.stage = walker::scan;
          break;
        case walker::scan:
          w.leaf = find_attrib(w.element, leaf_tag);
          w.height = find_attrib(w.element, height_tag);
          if (w.leaf != nullptr) prefetch(w.leaf);
          if (w.height != nullptr) prefetch(w.height);
          w.stage = walker::test;
          break;
        case walker::test: {
          typename Steps::segment& out = segments[w.subtree];
          w.stage = walker::take;
          if (is_leaf_value(w.leaf)) {
            if (!steps.take(w.element, out)) give_up(w);
          } else if (!is_list(w.element) || w.height == nullptr ||
                     !is_scalar(w.height, REALSXP)) {
            give_up(w);
          } else if (cut_height >= REAL_RO(w.height)[0]) {
            if (!steps.take(w.element, out)) give_up(w);
          } else {
            w.enter_element();
            if (!steps.descend(w.state, w.subtree, w.frames.size(), w.element,
                               REAL_RO(w.height)[0])) {
              give_up(w);
            }
          }
          break;
        }
      }
      active = true;
    }
  }
}

// walk_leaves_first() at one cut height, with interleaved walkers where the
// tree is large.
template <class Query, class Steps>
void walk_leaves_first(SEXP root, Query& query, double cut_height, Steps& steps) {
  subtree_plan plan;
  SEXP height_tag = height_symbol();
  auto walked = [&](SEXP list) {
    SEXP height = find_attrib(list, height_tag);
    if (height == nullptr || !is_scalar(height, REALSXP)) return plan_step::stop;
    return cut_height >= REAL_RO(height)[0] ? plan_step::no : plan_step::yes;
  };
  auto entered = [](SEXP x) {
    if (is_leaf(x)) return plan_step::no;
    return is_list(x) ? plan_step::yes : plan_step::stop;
  };
  if (!plan_subtrees(root, walked, entered, plan) || !steps.worth_walking(plan)) {
    leaves_first_visitor<Query> visitor(query, root);
    walk(root, visitor);
    return;
  }
  std::vector<typename Steps::segment> segments(plan.subtrees.size());
  std::vector<char> ok(plan.subtrees.size(), 1);
  steps.prepare(root, plan, segments);
  walk_cut_subtrees(plan, cut_height, steps, segments, ok);
  splicing_visitor<leaves_first_visitor<Query>, Query, Steps> visitor(
      leaves_first_visitor<Query>(query, root), query, steps, plan, segments, ok);
  walk(root, visitor);
}

}  // namespace quillfen

#endif
