// Small routines of the local MP2 set-up that the module does not call: the
// direct form of the screening matrix, an element fetch, a coefficient
// histogram, bisections in magnitude-ordered index lists, the orbital pairs
// each basis function touches, and a dump of an index table.
#pragma once

#include <cstdint>
#include <span>

namespace zam {

// D(mu, nu) = max |C(mu, i) C(nu, j)| over strong pairs (i, j); S(s, t) the
// square of its largest value over the functions of shells s and t, capped
// at 1; maximum the largest capped value. coef is N x M.
void dmaxpair(std::span<double> d, std::span<double> s, std::int64_t n, std::int64_t ncs, std::int64_t m,
              std::span<const std::int8_t> notstrong, std::span<const double> coef, double& maximum,
              std::int32_t iprint, std::span<const std::int32_t> nfun);

void matelem(std::int64_t lda, std::span<const double> a, std::int64_t row, std::int64_t col, double& value);

// Adds to the counters: |factor v(k)| >= 0.1, >= 0.01, >= 0.001, >= 0.0001, else.
void coefhist(std::span<const double> v, std::int64_t n, double factor, double& c1, double& c2, double& c3,
              double& c4, double& c5);

// position := the number of leading entries of list (j, k) (2-byte; its
// first word the length, then indices into v by decreasing |v|) with
// |a v(entry)| >= b. The lists lie as (entry, j, k) with dimensions dim1, dim2.
void cutsrch2(std::span<const double> v, double a, std::span<const std::int16_t> lists, std::int64_t k,
              std::int64_t& position, std::int64_t dim1, std::int64_t dim2, double b, std::int64_t j);

// position := the number of leading entries of column k of lists (n 4-byte
// rows: column numbers of A by decreasing |A(k, entry)|) with
// |a A(k, entry)| >= b.
void cutsrch4(std::span<const double> a_matrix, double a, std::span<const std::int32_t> lists, std::int64_t k,
              std::int64_t& position, std::int64_t lda, std::int64_t n, double b);

// For every basis function the orbital pairs (j, r), r <= j, with
// |coef(j, g) coef(r, g)| > 1e-5, printed with their count; coef is
// norb x nbf; work holds norb(norb+1)/2 entries.
void aopairs(std::span<const double> coef, std::span<std::int32_t> work, std::int64_t nbf, std::int64_t norb);

// Prints "sortindices:" and every column of the nrow x ncol table.
void sortindices(std::span<const std::int32_t> t, std::int64_t ncol, std::int64_t nrow);

} // namespace zam
