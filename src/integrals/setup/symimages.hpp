// Symmetry images of shells and basis functions under the sign-change
// operations of the molecule's Abelian point group, found numerically by
// moving every primitive to its image position and comparing overlaps.
//
// Operation codes: 1 (-x,y,z), 2 (x,-y,z), 3 (x,y,-z), 4 (-x,-y,z),
// 5 (-x,y,-z), 6 (x,-y,-z), 7 (-x,-y,-z). Operations are numbered by their
// place k (1..nsym) in the caller's code list.
//
// Result tables (4-byte integers, 1-based, seven entries per shell or
// function, operation fastest):
//   SymShPr  entry (k, s) at 7(s-1) + k: the shell onto which operation k
//            carries shell s;
//   SymFunPr entry (k, f) at 7(f-1) + k: +f' when operation k carries
//            function f into f', -f' when into -f'.
// Entries of operations above nsym are not touched.
#pragma once

#include "core/nuctable.hpp"
#include "core/pool.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Copies the n x n sub-block of contraction pair (g2, g1) of a shell-pair
// block (it starts at n^2 ((ngc + 1) g2 + g1)) to dst.
void subblk(std::span<const double> src, std::span<double> dst, std::int64_t n, std::int64_t ngc, std::int64_t g1,
            std::int64_t g2);

// Fills SymShPr (shtab) and SymFunPr (funtab) for the nsym operations of
// `codes`, over the ncs shells, nsh primitives and ncf functions of the
// basis. moved receives 13 nsh values: the primitives at their image
// positions. Images match when the diagonal overlaps agree within 4 t0
// (the caller passes 1000 acc). Takes two blocks of onepair_block_size
// words from the work array for the call. A shell or function left without
// an image is fatal: the tables would otherwise hand 0 to every consumer as
// if it were a shell or function number.
void SymPairW(std::int64_t ncs, std::int64_t nsh, std::int64_t ncf, std::int64_t nsym,
              std::span<const std::int32_t> codes, const NucTable& nuc, const BasdatTable& basdat,
              std::span<double> moved, const InxTable& inx, const I4View& funtab, const I4View& shtab, double t0);

} // namespace zam
