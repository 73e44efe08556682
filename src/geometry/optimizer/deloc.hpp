// Delocalised internal coordinates: the coordinate matrix UT (a column of
// primitive coefficients per coordinate, nprim x ncol column by column),
// built from the eigenvectors of G = B B^t of the primitive B-matrix
// (MakeDIC), trimmed by symmetry (SymDIC) and by unused primitives
// (ElimPRIM), with the small helpers that carry values and Hessians between
// the primitive and the coordinate space.
#pragma once

#include "geometry/optimizer/primlist.hpp"

#include <cstdint>
#include <span>

namespace zam {

// ut (nprim x ndeg) := the eigenvectors of G for the ndeg largest
// eigenvalues, ascending; eig their eigenvalues. G is formed from the
// compact B-matrix (bval, ibcol: 12 slots per primitive). Returns 0; the
// solver's status when it fails; -1 when a kept eigenvalue is below 1e-7
// (the primitives span fewer than ndeg directions).
int MakeDIC(std::int64_t ndeg, int iprnt, const PrimList& prims, std::span<const double> bval,
            std::span<const std::int32_t> ibcol, std::span<double> eig, std::span<double> ut);

// Keeps the columns m = 1..ncur whose gradient |gint(m)| exceeds thr,
// moving ut, qval, gint and (noc = 0) the columns of cmat (ldc rows) down;
// nic: in the expected count, out the count kept (a warning when they differ).
void SymDIC(std::int64_t nprim, std::int64_t ncur, std::int64_t& nic, std::int64_t ldc, double thr, int iprnt,
            std::span<double> ut, std::span<double> gint, std::span<double> qval, int noc, std::span<double> cmat);

// Drops the primitives whose weight primwt is below thr from the list, from
// torref and from the rows of ut (nic columns, repacked with the new row
// count). The primitive numbers in refs (the constraints' primitives and
// the terms of composite ones; 0: none) follow the list: a dropped one
// becomes 0.
void ElimPRIM(std::int64_t nic, double thr, int iprnt, std::span<double> primwt, PrimList& prims,
              std::span<double> torref, std::span<double> ut, std::span<std::int32_t> ipcon = {},
              std::span<std::int32_t> ipcomp = {});

// s (m x m) := ut^t p ut, p n x n, ut n x m.
void HPrimToDIC(std::int64_t m, std::int64_t n, std::span<const double> p, std::span<const double> ut,
                std::span<double> s);

// out(k) := column k of a (n x m) dotted with v.
void AtVEC(std::int64_t n, std::int64_t m, std::span<const double> v, std::span<const double> a, std::span<double> out);

// Averages v over symmetry pairs: mapsym(i) = j > 0 pairs i with j,
// -j pairs them with opposite signs, 0 leaves v(i) alone (1-based).
void SymPAIR(std::int64_t n, std::span<const std::int32_t> mapsym, std::span<double> v);

} // namespace zam
