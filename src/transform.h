// The routines that make new trees from a tree (transform.cpp), the
// cophenetic distances (cophenetic.cpp) and the conversion to an hclust
// (as_hclust.cpp). The R callers check the arguments; the routines check the
// tree as they lay it out, and end the call with tree_error() for a tree
// they cannot take.
#ifndef QUILLFEN_TRANSFORM_H
#define QUILLFEN_TRANSFORM_H

#include "tree_plan.h"

namespace quillfen {

// rev(): every node's children in the opposite order, midpoints recomputed.
SEXP reverse_tree(SEXP root);

}  // namespace quillfen

#endif  // QUILLFEN_TRANSFORM_H
