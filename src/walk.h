// The depth-first walk that every query is built on.
#ifndef QUILLFEN_WALK_H
#define QUILLFEN_WALK_H

#include <cstdint>  // for the fixed-width integers, intptr_t

#include "buffers.h"
#include "nodes.h"

namespace quillfen {

// ---------------------------------------------------------------------------
// The tree walk.
//
// Every query is a depth-first, left-to-right walk. It keeps its own stack of
// positions, so a tree's depth is bounded by memory, not by the C stack.
//
// walk(root, visitor) is the engine. The visitor says what happens at a node:
//   bool enter(SEXP list)          a list is reached (the root first); return
//                                  whether to walk its children
//   SEXP child(SEXP x, const walk_position& at)
//                                  an element of a walked list; return the list
//                                  to walk next (x itself, or what
//                                  child_as_list() made of it), or nullptr to
//                                  go on
//   void leave()                   the children of an entered list are done
// Lists that a visitor makes (by as.list()) must be kept alive by the visitor.
//
// No query writes a visitor. Queries follow the protocol of query.h, and the
// two child rules (child_rules.h) make their visitors.

struct walk_frame {
  SEXP node;
  R_xlen_t next;
};

// A list that as.list() made, with the depth of its frame. Such lists occur
// only in malformed trees, so they are kept beside the path rather than in it.
struct converted_list {
  size_t depth;
  SEXP source;
};

// Where a child() call stands: element `index` of `parent`, whose frame is
// `depth` frames deep.
struct walk_position {
  SEXP parent;
  R_xlen_t index;
  size_t depth;
  const growable<converted_list>& converted;

  // What as.list() made the parent from, or nullptr when it was a list.
  SEXP parent_source() const {
    return converted.size() != 0 && converted.back().depth == depth
               ? converted.back().source
               : nullptr;
  }
  // How many lists on the path down to the parent as.list() made.
  size_t conversions() const { return converted.size(); }
};

// Once a walk has taken this many elements, it counts what it gives one item
// for with each shared sub-tree read once, and fails when they are more than
// R's integers count: the leaves for the lists-first walks
// (check_leaf_count()), the clusters of a cut for the leaves-first walks
// (check_cluster_count(), whose count is a lower bound, so it never fails
// where the walk would not). Lists that share sub-trees hold exponentially
// more leaves than they are: 32 lists hold 2^31. Without the check, the walk
// would run for minutes before its count, or memory, ran out. Both counts
// are in leaves.cpp.
constexpr size_t nodes_before_size_check = size_t(1) << 24;
void check_leaf_count(SEXP root);
void check_cluster_count(SEXP root, double cut);

// How many nodes a walk visits between two looks at R's interrupt flag.
constexpr unsigned interrupt_interval = 1u << 14;

// The path from the root down to the list being walked, two bytes a level
// for most trees: a chain a million deep needs 2 MB, a quarter of the label
// vector it gives. Each level is a link from a list back to its parent: the
// parent's address less the list's, with the parent's next element (0 to 6)
// in the three low bits that the distance between two 8-byte aligned
// addresses leaves free. A 16-bit link holds a distance within 32 kB, as R's
// allocator mostly leaves between a node and the nodes it holds when they are
// made one after another (a chain's are, for 99% of its levels); a 32-bit one,
// on a side stack, a distance within 2 GB; and a parent that neither reaches
// (further away, or with more elements done) goes whole onto a third stack.
using path_link = uint16_t;

constexpr path_link parent_in_wide_links = 7, parent_in_frames = 15;

struct path_stacks {
  growable<uint32_t> wide;
  growable<walk_frame> frames;
};

// The link from `list` back to `parent`, whose element `next - 1` it is.
inline path_link link_to_parent(SEXP parent, R_xlen_t next, SEXP list,
                                path_stacks& side) {
  intptr_t offset = reinterpret_cast<intptr_t>(parent) - reinterpret_cast<intptr_t>(list);
  if (next < 7 && (offset & 7) == 0) {
    if (offset >= INT16_MIN && offset <= INT16_MAX) {
      return static_cast<path_link>(static_cast<int16_t>(offset)) |
             static_cast<path_link>(next);
    }
    if (offset >= INT32_MIN && offset <= INT32_MAX) {
      side.wide.push_back(static_cast<uint32_t>(static_cast<int32_t>(offset)) |
                          static_cast<uint32_t>(next));
      return parent_in_wide_links;
    }
  }
  side.frames.push_back({parent, next});
  return parent_in_frames;
}

// Follows `link` from `list` back to its parent and the parent's next element.
inline void follow_link(path_link link, SEXP list, path_stacks& side, SEXP* parent,
                        R_xlen_t* next) {
  intptr_t offset;
  if ((link & 7) != 7) {
    offset = static_cast<int16_t>(link & ~path_link(7));
    *next = link & 7;
  } else if (link == parent_in_wide_links) {
    uint32_t wide = side.wide.back();
    side.wide.pop_back();
    offset = static_cast<int32_t>(wide & ~uint32_t(7));
    *next = wide & 7;
  } else {
    *parent = side.frames.back().node;
    *next = side.frames.back().next;
    side.frames.pop_back();
    return;
  }
  *parent = reinterpret_cast<SEXP>(reinterpret_cast<intptr_t>(list) + offset);
}

// The 16-bit links lie in blocks that stay where they are, from 256 links up
// to a megabyte each: growing never copies, so the peak is the path itself,
// where a doubled array needs half as much again while realloc() copies it.
struct path_block {
  path_link* links;
  size_t capacity;
};

class path_blocks {
 public:
  path_blocks() = default;
  path_blocks(const path_blocks&) = delete;
  path_blocks& operator=(const path_blocks&) = delete;
  ~path_blocks() {
    for (size_t i = 0; i < count_; ++i) std::free(blocks_[i].links);
    std::free(blocks_);
  }
  // Block `i`, made when it is the first beyond those there are.
  path_block get(size_t i) {
    if (i == count_) add();
    return blocks_[i];
  }

 private:
  static constexpr size_t first_capacity = 256;
  static constexpr size_t max_capacity = (size_t(1) << 20) / sizeof(path_link);
  void add() {
    size_t capacity = count_ == 0 ? first_capacity : 2 * blocks_[count_ - 1].capacity;
    if (capacity > max_capacity) capacity = max_capacity;
    if (count_ == room_) {
      size_t room = room_ ? 2 * room_ : 16;
      blocks_ = static_cast<path_block*>(grow_buffer(blocks_, room, sizeof(path_block)));
      room_ = room;
    }
    blocks_[count_] = {nullptr, capacity};
    blocks_[count_].links =
        static_cast<path_link*>(grow_buffer(nullptr, capacity, sizeof(path_link)));
    ++count_;
  }
  path_block* blocks_ = nullptr;
  size_t count_ = 0, room_ = 0;
};

// The list being walked and the top block of the path stay in locals, in
// registers across the calls into R: measured against a std::vector of
// frames, that keeps the walks about a third faster.
//
// The walk asks for no node ahead of its reads: with attributes read through
// Rf_getAttrib(), prefetching the headers of a list's children near the root
// measured no faster (0.84 to 1.07 of the time with it, bench/api.R).
template <class Visitor>
void walk(SEXP root, Visitor& visitor) {
  if (!visitor.enter(root)) return;
  path_blocks blocks;
  size_t block_index = 0;
  path_block block = blocks.get(0);
  size_t used = 0;  // links in `block`; those below it are full
  path_stacks side;
  growable<converted_list> converted;
  SEXP node = root;
  R_xlen_t next = 0, length = XLENGTH(root);
  size_t depth = 1;
  unsigned until_check = interrupt_interval;
  while (true) {
    if (next == length) {
      if (converted.size() != 0 && converted.back().depth == depth) converted.pop_back();
      --depth;
      visitor.leave();
      if (depth == 0) break;
      if (used == 0) {
        block = blocks.get(--block_index);
        used = block.capacity;
      }
      follow_link(block.links[--used], node, side, &node, &next);
      length = XLENGTH(node);
      continue;
    }
    if (--until_check == 0) {
      check_interrupt();
      until_check = interrupt_interval;
    }
    SEXP element = VECTOR_ELT(node, next++);
    walk_position at{node, next - 1, depth, converted};
    SEXP list = visitor.child(element, at);
    if (list == nullptr || !visitor.enter(list)) continue;
    if (used == block.capacity) {
      block = blocks.get(++block_index);
      used = 0;
    }
    block.links[used++] = link_to_parent(node, next, list, side);
    if (list != element) converted.push_back({depth + 1, element});
    ++depth;
    node = list;
    next = 0;
    length = XLENGTH(list);
  }
}

// The conversion of the leaves-first walk: a list is walked as it is, and
// anything else as what as.list() makes of it. A malformed element that
// as.list() turns into itself (a bare number becomes list(number)) would be
// walked forever, so it ends the call instead.
SEXP child_as_list(SEXP element, const walk_position& at, object_pool& pool);

}  // namespace quillfen

#endif
