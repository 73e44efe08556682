// Removal of nearly linearly dependent functions from a local domain: the
// domain's overlap (read from the named matrix `ovl`, N x N, through the
// domain list) is diagonalised and functions are dropped until its lowest
// eigenvalue reaches a threshold. Lists hold 1-based 2-byte function numbers
// and keep their order.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <vector>

namespace zam {

// Domains reduced earlier in one pass over a run's domains, by their list.
// The reduction is a function of the list once the overlap and threshold
// are fixed, and a molecule's domains often coincide (the domain of a pair
// is the union of its orbitals' domains), so an equal list takes the earlier
// result without diagonalising again. A cache serves one overlap and one
// threshold, those of its first use; any other call reduces afresh.
struct DomainCache {
    std::map<std::vector<std::int16_t>, std::vector<std::int16_t>> reduced;
    const double* overlap = nullptr;
    double threshold = 0.0;
    bool bound = false;
};

// One function at a time: the one of largest magnitude in the lowest
// eigenvector (the last of equal ones), until the lowest eigenvalue is at
// least the threshold. n and the list shrink in place; ndiag and tdiag
// count the tests of the lowest eigenvalue and their CPU seconds. ident is
// only printed (print level 3 and more). The overlap is the named matrix
// `ovl` unless one (ncf x ncf) is given. With a cache, a list reduced
// before takes its result (ndiag counts only the tests done). rank, when
// known (the dimension of the space the functions live in), lets a domain
// within it be confirmed by a Cholesky factor instead of an eigenpair; the
// result is the same.
void domredun(std::int64_t& n, std::span<std::int16_t> list, std::int64_t ncf, double threshold, std::int64_t ident,
              std::int32_t iprint, std::int64_t& ndiag, double& tdiag, std::span<const double> overlap = {},
              DomainCache* cache = nullptr, std::int64_t rank = 0);

// Routines the module does not call: every redundant function at once, as
// many as the overlap has eigenvalues within +-1e-6, chosen by their weight
// in those eigenvectors (domredall: the sum of squares of their components;
// domredxq: the diagonal of the projector onto them over the function's
// diagonal overlap, kept in the named vector `xqq`).
void domredall(std::int64_t& n, std::span<std::int16_t> list, std::int64_t ncf, std::int64_t ident);
void domredxq(std::int64_t& n, std::span<std::int16_t> list, std::int64_t ncf, std::int64_t ident);

} // namespace zam
