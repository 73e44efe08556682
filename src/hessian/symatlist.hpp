// The symmetry-unique atoms of a derivative run and, for every other atom,
// its unique partner and the operation that carries it there.
#pragma once

#include <cstdint>

namespace zam {

// Takes four lists of N 4-byte integers from the work array (U, P, K, R, in
// this order, left for the caller to release) and publishes `natunq` and
// their positions `listunq` (the unique atoms, ascending), `listall` (P(i) =
// i for a unique atom, -u for an image of unique atom u, 0 when none),
// `listsym` (the first operation carrying atom i onto its unique atom) and
// `listrea` (position of a unique atom in U, else 0). Reads `nsym` and the
// atom images at `SymNuPr1` (N per operation).
void symatlist(std::int64_t N);

} // namespace zam
