// Residuals of the local MP2 amplitude equations, one pair at a time:
//
//   strong pair (i, j), square block over its domain L (n functions):
//     R = K + F T S + S T F - S [sum_k f_ik T_kj + f_kj T_ik] S   (+ (SDS) T)
//   weak pair (i, j), rectangular block over weak domains [i] x [j]:
//     R = K + F_ii T S_jj + S_ii T F_jj - 1/2 F_ij T^T S_ij - 1/2 S_ij T^T F_ij
//         + S_[i]U (X - X^T/2) S_U[j] of each coupling sum   (+ (SDS)_ii T)
//     where the sums run over the strong pairs and the pair itself (its
//     -(f_ii + f_jj) T), so that R = 0 is the MP2 equation of its operator
//
// with K the pair's exchange operator (next record of the `.kij` files), f
// the Fock matrix over the correlated localised orbitals, F and S the Fock
// and overlap matrices over the local basis. A coupled block T_kj is that of
// the stored pair (larger orbital first), transposed when k < j; a weak block
// enters a strong residual twice; a coupled pair stored as a symmetry image
// is rebuilt from its representative with the sign factors of the operation
// and placed through the image lists IMG.
//
// Numbers are 1-based; layouts as in mp2/local/lmp2store.hpp.
#pragma once

#include "mp2/local/lmp2kij.hpp"

#include <cstdint>
#include <span>
#include <vector>

namespace zam {

// The pair and domain tables of the iterations (views of the driver's arrays).
struct Lmp2PairTabs {
    std::int64_t ncf = 0, nval = 0;
    std::int32_t nstrong = 0;
    std::int32_t nsym = 0;
    std::int64_t maxdom = 0;                 // leading dimension of img
    std::span<const std::int16_t> nldom, ldom; // orbital domains, ncf x nval
    std::span<const std::int16_t> npdom, pdom; // pair domains by off-diagonal number, ncf x nND
    std::span<const std::int16_t> nwdom, wdom; // weak domains, ncf x nval
    std::span<const std::int8_t> ns;           // NS, nval x nval
    std::span<const std::int32_t> pi, sn;      // PI (nval x nval), SN by packed number
    std::span<const std::int32_t> ps, uq;      // PS (2 per pair number), UQ by pair number
    std::span<const std::int32_t> ip, jp;      // orbitals of every pair number
    std::span<const std::int32_t> ro;          // RO, nval x nsym
    std::span<const std::int32_t> symfunpr;    // 7 x ncf
    std::span<const std::int16_t> w, odn, img; // W (nval x nval), ODN by strong pair, IMG
    bool weak = false;                         // weak pairs included
};

// The matrices: floc (nval x nval), fck, ovl, sds (ncf x ncf; sds only for
// the unprojected formalism).
struct Lmp2Mats {
    std::span<const double> floc, fck, ovl, sds;
    std::span<const double> proj; // unprojected formalism: keeps increments virtual
    // The overlap between the functions of the weak amplitudes and those of
    // the strong ones, weak functions first (cross_row) or last
    // (cross_col); empty: ovl. With projected weak functions and plain
    // strong ones (the unprojected formalism) these are P^T S and S P.
    std::span<const double> cross_row = {}, cross_col = {};
};

// Where the amplitudes are: all in tful, or the strong blocks in the
// amplitude files (unit and record by unique slot, records of maxdom^2
// reals read through tmax) and the weak ones in tful at TO(w).
struct Lmp2Amps {
    bool incore = true;
    std::span<double> tful;
    std::span<const std::int32_t> to;
    std::span<const std::int32_t> unit, record; // by unique slot
    std::span<double> tmax;                     // maxdom^2
    std::int64_t reclen = 0;                    // maxdom^2
};

// CPU seconds of the residual, of the coupling routine and of its overlap
// products.
struct Lmp2Clocks {
    double resid = 0.0, coupling = 0.0, projection = 0.0;
};

struct Lmp2ResidOpt {
    bool s_inside = false; // one overlap sandwich per coupled block
    bool unprojected = false;
    std::int32_t iprint = 1;
};

// One amplitude block with its placement lists.
struct Lmp2Block {
    std::int64_t rows = 0, cols = 0;
    std::vector<double> t;                  // rows x cols
    std::vector<std::int16_t> rowlist, collist;
    void transpose();
};

// The function list of strong pair q (orbital domain of IP(q) when ODN(q) is
// 0, else its pair domain).
std::span<const std::int16_t> strong_list(const Lmp2PairTabs& tabs, std::int64_t q);

// A(row(r), col(v)) += B(r, v); A of leading dimension lda, B of m.
void scatadd(std::span<double> a, std::span<const double> b, std::int64_t lda, std::int64_t m, std::int64_t n,
             std::span<const std::int16_t> rowlist, std::span<const std::int16_t> collist);
// A(list(r), list(v)) := 0.
void zerosub(std::span<double> a, std::int64_t lda, std::int64_t n, std::span<const std::int16_t> list);

// Ascending union of the functions of every domain coupled to orbital e:
// strong pairs (k, e) (images through IMG), and with weak pairs the weak
// domains of e and k (of the representative's orbitals, carried, for an
// image). domunion2 is the form without symmetry. Returns nu; list has ncf
// entries.
std::int64_t domunion(const Lmp2PairTabs& tabs, std::int64_t e, std::span<std::int16_t> list);
std::int64_t domunion2(const Lmp2PairTabs& tabs, std::int64_t e, std::span<std::int16_t> list);

// Block of strong pair q as stored (larger orbital first): read as it is, or
// for an image (UQ 0, with symmetry) rebuilt from its representative
// (gettsym), placed through IMG. Weak pair g = nstrong + w likewise
// (gettwsym for an image).
Lmp2Block fetch_strong(const Lmp2PairTabs& tabs, const Lmp2Amps& amps, std::int64_t q);
Lmp2Block fetch_weak(const Lmp2PairTabs& tabs, const Lmp2Amps& amps, std::int64_t g);
Lmp2Block gettsym(const Lmp2PairTabs& tabs, const Lmp2Amps& amps, std::int64_t q);
Lmp2Block gettwsym(const Lmp2PairTabs& tabs, const Lmp2Amps& amps, std::int64_t g);

// The coupling term of strong pair (i, j), i >= j, over its list, added to
// r (n x n); x1 is the ncf x ncf scatter matrix (only its union blocks are
// touched). tcoup/tcoupi without symmetry, tcoupsy/tcoupsyi with: the
// *i forms sandwich every block with S, the others the union once per sum.
void tcoup(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps, std::int64_t i, std::int64_t j,
           std::span<const std::int16_t> list, std::span<double> r, std::span<double> x1, Lmp2Clocks& clocks);
void tcoupi(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps, std::int64_t i, std::int64_t j,
            std::span<const std::int16_t> list, std::span<double> r, Lmp2Clocks& clocks);
void tcoupsy(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps, std::int64_t i, std::int64_t j,
             std::span<const std::int16_t> list, std::span<double> r, std::span<double> x1, Lmp2Clocks& clocks);
void tcoupsyi(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps, std::int64_t i,
              std::int64_t j, std::span<const std::int16_t> list, std::span<double> r, Lmp2Clocks& clocks);

// Residual of representative strong pair p = (i, j): reads its K as the
// next `.kij` record at the cursor (charge n^2 + n). In the unprojected
// formalism passes 1..5 stop after K + (SDS) T.
std::vector<double> sresid(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps,
                           const Lmp2ResidOpt& opt, std::int64_t p, std::int64_t iteration, KijCursor& cursor,
                           std::span<double> x1, Lmp2Clocks& clocks);
// The same on the pair's K as given (an operator held in memory); without
// fock_terms the residual leaves out F T S + S T F, for a caller that adds
// them in the pair's pseudo-canonical basis, where they are diagonal.
std::vector<double> sresid(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps,
                           const Lmp2ResidOpt& opt, std::int64_t p, std::span<const double> k, std::span<double> x1,
                           Lmp2Clocks& clocks, bool fock_terms = true);

// R += (S D S)([i], [i]) T, T of ni x nj (printed at print level >= 4).
void addtsds(std::span<const double> sds, std::int64_t ncf, std::span<const std::int16_t> rowlist,
             std::int64_t ni, std::int64_t nj, std::span<const double> t, std::span<double> r, std::int32_t iprint);

// Coupling of weak pair (i, j), i != j, to the strong pairs and its own
// occupied Fock terms, added to r (ni x nj over the weak domains of i and
// j).
void tcouplw(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps, std::int64_t i,
             std::int64_t j, std::span<double> r, std::span<double> x1, Lmp2Clocks& clocks);

// The terms of weak pair (i, j) (tful index ij) that need no strong
// amplitude: its own Fock and overlap products and its own occupied Fock
// coupling, added to r (ni x nj).
void weak_own_terms(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps, std::int64_t ij,
                    std::int64_t i, std::int64_t j, std::span<double> r, Lmp2Clocks& clocks);

// Residual of the weak pair with offset-table index ij and orbitals i > j:
// reads its K as the next `.kij` record at the cursor (charge ni nj).
std::vector<double> lmp2res(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps,
                            const Lmp2ResidOpt& opt, std::int64_t ij, std::int64_t i, std::int64_t j,
                            KijCursor& cursor, std::span<double> x1, Lmp2Clocks& clocks);
// The same on the pair's K as given.
std::vector<double> lmp2res(const Lmp2PairTabs& tabs, const Lmp2Mats& mats, const Lmp2Amps& amps,
                            const Lmp2ResidOpt& opt, std::int64_t ij, std::int64_t i, std::int64_t j,
                            std::span<const double> k, std::span<double> x1, Lmp2Clocks& clocks);

} // namespace zam
