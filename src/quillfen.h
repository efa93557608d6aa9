// The library's internal headers, one concern each; a source includes this
// one to have them all.
//   r_calls.h   calling R safely: unwind protection, warnings, interrupts,
//               allocation, the object pool
//   buffers.h   prefetching and growable arrays
//   collect.h   results collected straight into their R vector
//   nodes.h     the node tests and attribute reads
//   convert.h   conversions of R objects, with the library's messages
//   walk.h      the depth-first walk
//   query.h     the one protocol of a query: its table and defaults
//   child_rules.h
//               the two child rules, lists first and leaves first
//   walkers.h   interleaved walkers, their plan, the splicing walk and
//               run_query()
//   queries.h   the queries the routines call
//
// Only the call frame (frame.cpp, routines.cpp) needs Rcpp, for its exception
// classes and their translation into R conditions; the walks see R's own API.
#ifndef QUILLFEN_H
#define QUILLFEN_H

#include "buffers.h"
#include "child_rules.h"
#include "collect.h"
#include "convert.h"
#include "nodes.h"
#include "queries.h"
#include "query.h"
#include "r_calls.h"
#include "walk.h"
#include "walkers.h"

#endif
