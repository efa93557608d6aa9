// Interleaved walkers over the sub-trees of large trees, the plan that finds
// those sub-trees, and the ordered walk that splices in what they collected.
#ifndef QUILLFEN_WALKERS_H
#define QUILLFEN_WALKERS_H

#include <algorithm>   // for max, min
#include <functional>  // for function
#include <vector>

#include "child_rules.h"
#include "collect.h"
#include "query.h"
#include "walk.h"

namespace quillfen {

// ---------------------------------------------------------------------------
// Interleaved walkers, for the walks of large trees.
//
// A large tree lies all over memory, and a walk spends nearly all its time
// waiting for one node after another. Below the first level of the tree with
// enough lists, the sub-trees are walked by several walkers at once, one step
// each in turn: each step starts loading what that walker's next step reads
// (a node's header, then its attribute values), so the waits overlap. Walkers
// only read: each fills a part of the result for its sub-tree with the
// query's fast steps, and gives up the sub-tree at the first node whose
// reading could warn or fail. The ordered walk then runs over the top levels
// and splices in each sub-tree's part in its turn, or walks the sub-tree
// itself where its walker gave up, so that results, warnings and errors come
// exactly as one walk gives them. A tree laid out in walk order gets fewer
// walkers: its reads stream, and the hardware follows only so many streams at
// once. A query whose walkers do not pay on a tree (worth_walking()) gets one
// walk. The query's child rule (child_rules.h) says what each stage of a
// walker does at a node.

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
// min_subtrees of them. The child rule's plan_list(list) says whether the
// walk goes into the elements of a list it entered, its plan_element(element)
// whether it enters an element as a list; either says `stop` at a node that
// the plan cannot read without a warning, an error or a conversion. A stop
// ends the plan there: below a level already found, the stop lies in one of
// its sub-trees, where the walker gives it up to the ordered walk. False, and one walk
// for the tree, after a stop above such a level, and for a tree that one walk takes
// better: a chain, a tree whose root's members says it is small, or one
// without enough lists near its root.
template <class Rule>
bool plan_subtrees(SEXP root, const Rule& rule, subtree_plan& plan) {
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
      plan_step into = rule.plan_list(list);
      if (into == plan_step::stop) return use_found();
      if (into == plan_step::no) continue;
      R_xlen_t n = XLENGTH(list);
      for (R_xlen_t i = 0; i < n; ++i) {
        if (--until_check == 0) {
          check_interrupt();
          until_check = interrupt_interval;
        }
        SEXP element = VECTOR_ELT(list, i);
        plan_step enter = rule.plan_element(element);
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
template <class Rule, SEXPTYPE type, class Expected>
void set_aside_windows(SEXP root, const subtree_plan& plan, const Rule& rule,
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
    if (rule.plan_element(element) != plan_step::yes) {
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

// A walker: the frames of the lists it is in, its element, the attributes
// read there, and its stage.
struct walker {
  growable<walker_frame> frames;
  size_t index = 0;
  size_t subtree = 0;
  bool in_subtree = false;
  SEXP element = nullptr;
  int type = NILSXP;  // the element's, read when the walker looks at it
  SEXP leaf = nullptr, value = nullptr;
  walker_stage stage = walker_stage::take;

  void enter_element() { frames.push_back({element, 0, XLENGTH(element)}); }
  walker_at at() const { return {index, subtree, frames.size()}; }
};

// The walkers' common step: a walker moves on to its next element, or to the
// root of the next sub-tree nobody walks yet; false when there is none left.
// `done(w)` is called when the walker has walked all of its sub-tree.
class subtree_queue {
 public:
  // The walkers run `check_size()` once they have taken
  // nodes_before_size_check elements (see walk.h).
  subtree_queue(const std::vector<SEXP>& subtrees, std::function<void()> check_size)
      : subtrees_(subtrees), check_size_(std::move(check_size)) {}
  template <class Done>
  bool next_element(walker& w, Done done) {
    while (w.frames.size() != 0 && w.frames.back().next == w.frames.back().length) {
      w.frames.pop_back();
    }
    if (w.frames.size() == 0) {
      if (w.in_subtree) done(w);
      w.in_subtree = next_ != subtrees_.size();
      if (!w.in_subtree) return false;
      w.subtree = next_++;
      w.element = subtrees_[w.subtree];
      return true;
    }
    if (--until_check_ == 0) {
      check_interrupt();
      until_check_ = interrupt_interval;
      taken_ += interrupt_interval;
      if (taken_ == nodes_before_size_check) check_size_();
    }
    walker_frame& top = w.frames.back();
    w.element = VECTOR_ELT(top.node, top.next++);
    prefetch(w.element);
    return true;
  }

 private:
  const std::vector<SEXP>& subtrees_;
  std::function<void()> check_size_;
  size_t next_ = 0;
  unsigned until_check_ = interrupt_interval;
  size_t taken_ = 0;  // elements, counted at each look at the interrupt flag
};

// The walkers' loop, for both child rules: each walker in turn does one stage
// at its node, as the query's rule says.
template <class Query>
void walk_subtrees(SEXP root, const subtree_plan& plan, Query& query,
                   std::vector<typename Query::part>& parts, std::vector<char>& ok) {
  const auto& rule = query.rule;
  node_tags tags = rule.tags(query);
  std::vector<walker> walkers(plan.walkers);
  for (size_t i = 0; i < walkers.size(); ++i) walkers[i].index = i;
  subtree_queue queue(plan.subtrees, [&] { rule.check_size(root); });
  auto walked = [&](const walker& w) { query.finish(w.at(), true); };
  for (bool active = true; active;) {
    active = false;
    for (walker& w : walkers) {
      typename Query::part& out = parts[w.subtree];
      walker_stage next = walker_stage::take;
      switch (w.stage) {
        case walker_stage::take:
          if (!queue.next_element(w, walked)) continue;
          next = walker_stage::look;
          break;
        case walker_stage::look:
          w.type = TYPEOF(w.element);
          next = shared_by_reference(w.type) ? walker_stage::give_up
                                             : rule.look(w, tags, query, out);
          break;
        case walker_stage::scan:
          next = rule.scan(w, tags);
          break;
        case walker_stage::test:
          next = rule.test(w, query, out);
          break;
        case walker_stage::give_up:
          break;
      }
      if (next == walker_stage::give_up) {
        ok[w.subtree] = 0;
        out = typename Query::part();
        w.frames.clear();
        w.in_subtree = false;
        query.finish(w.at(), false);
        next = walker_stage::take;
      }
      w.stage = next;
      active = true;
    }
  }
}

// The rule's ordered walk over the top levels, taking each sub-tree's part in
// its turn.
template <class Query>
class splicing_visitor {
  using ordered_visitor = typename decltype(Query::rule)::template visitor<Query>;

 public:
  splicing_visitor(SEXP root, Query& query, const subtree_plan& plan,
                   std::vector<typename Query::part>& parts, std::vector<char>& ok)
      : ordered_(query, root), query_(query), plan_(plan), parts_(parts), ok_(ok) {}
  bool enter(SEXP list) { return ordered_.enter(list); }
  SEXP child(SEXP element, const walk_position& at) {
    if (at.depth == plan_.depth && next_ < ok_.size() &&
        plan_.subtrees[next_] == element) {
      size_t k = next_++;
      if (ok_[k]) {
        query_.splice(parts_[k]);
        return nullptr;
      }
    }
    return ordered_.child(element, at);
  }
  void leave() { ordered_.leave(); }

 private:
  ordered_visitor ordered_;
  Query& query_;
  const subtree_plan& plan_;
  std::vector<typename Query::part>& parts_;
  std::vector<char>& ok_;
  size_t next_ = 0;
};

// Runs a query (query.h) over the tree at `root`: one ordered walk, or
// walkers over the sub-trees of the plan and the splicing walk over the levels
// above them.
template <class Query>
void run_query(SEXP root, Query& query) {
  subtree_plan plan;
  if (!plan_subtrees(root, query.rule, plan) || !query.worth_walking(plan)) {
    walk_in_order(root, query);
    return;
  }
  std::vector<typename Query::part> parts(plan.subtrees.size());
  std::vector<char> ok(plan.subtrees.size(), 1);
  query.prepare(root, plan, parts);
  walk_subtrees(root, plan, query, parts, ok);
  splicing_visitor<Query> visitor(root, query, plan, parts, ok);
  walk(root, visitor);
  query.release();
}

}  // namespace quillfen

#endif
