// The one-electron integral driver: whole symmetric matrices of overlap,
// kinetic-energy, core-Hamiltonian, multipole and nuclear-potential
// integrals over the current basis (inton), the contracted block of one
// shell pair (onepair) and the Cartesian block of one primitive pair
// (incons).
//
// Shells, primitives, functions and atoms are numbered from 1, as in the
// shell table INX and the primitive table BASDAT. Every primitive enters
// with the s-type normalisation (2a/pi)^(3/4) folded into the primitive-pair
// prefactor; the contraction coefficients carry the rest.
//
// Shell-pair blocks hold one sub-block of nfun_i x nfun_j values per pair of
// contractions (contraction of the first shell outer, of the second inner),
// each with the second shell's function fastest: function (g_i, f_i) of the
// first and (g_j, f_j) of the second shell at
// ((g_i (ngc_j + 1) + g_j) nfun_i + f_i) nfun_j + f_j (all from 0).
#pragma once

#include "core/nuctable.hpp"
#include "integrals/oneel/gauss_hermite.hpp"
#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Matrix kinds of inton (and inton2b).
enum OneKind : std::int32_t {
    kind_overlap = 0,  // ovrlap
    kind_h0 = 1,       // h0-mtx: kinetic energy plus the attraction of all nuclei
    kind_kinetic = 2,  // kinetic
    kind_dipole = 3,   // dipole: x, y or z about the origin (d1 = 1, 2, 3; other values x)
    kind_rsquare = 4,  // rsquare: x^2 + y^2 + z^2
    kind_secmom = 5,   // secmms: x_d1 x_d2, d1 and d2 in 1..3
    kind_nucpot = 6,   // nucpot: 1/|r - R_A| of the nucleus A = na
    kind_efield = 7,   // efield: no operator behind it
    kind_fdgrad = 8,   // fdgrad: no operator behind it
    kind_h0_str = 9,   // h0-str: attraction of the nuclei carrying the two shells only
    kind_moment = 10,  // x^p y^q z^s, directions as decimal digits of d1 and d2
};

// The largest shell-pair block: two i shells of 28 functions with nine
// contractions each (252^2).
inline constexpr std::int64_t onepair_block_size = 63504;

// One contracted shell of INX, as the integral loops read it.
struct ShellDesc {
    std::int32_t type = 0;       // shell-type code 1..12
    std::int32_t cls = 0;        // angular class 1..8
    std::int32_t nfun = 0;       // functions of one contraction
    std::int32_t ncart = 0;      // Cartesian components of one contraction
    std::int32_t ngc = 0;        // further general contractions
    std::int32_t first_prim = 0; // primitives first_prim + 1 .. last_prim of BASDAT
    std::int32_t last_prim = 0;
    std::int32_t centre = 0;     // atom
    std::int32_t first_fun = 0;  // functions first_fun + 1 .. first_fun + (ngc + 1) nfun
    bool spherical = false;      // types 4, 6, 11, 12

    std::int64_t nfunctions() const { return std::int64_t(ngc + 1) * nfun; }
};

// Reads and checks shell `shell` of INX against a primitive table of
// `nprims` rows. A type outside 1..12 (the spherical i type included), a
// component count that does not belong to the type, a contraction count
// outside 0..8 (0 for sp shells), primitives outside the table or more than
// 30 of them are fatal.
ShellDesc shelldesc(const InxTable& inx, std::int64_t shell, std::int64_t nprims);

// A nucleus (or any point charge) of the attraction -q/|r - R|.
struct PointCharge {
    Vec3 point{};
    double charge = 0.0;
};

// An operator resolved once for a whole pass, so that the primitive loops
// do no decoding.
struct OneOp {
    enum class Form { product, kinetic, rsquare, potential };
    Form form = Form::product;
    Powers3 power{0, 0, 0}; // operator powers of a product block
    Vec3 point{};           // the point of a potential
    // Potential only: a primitive pair is neglected when
    // screen * f * max(sqrt a, sqrt b) < onethr; a negative value never
    // neglects.
    double screen = -1.0;
    // Added to the block: the attraction -q/|r - R| of each charge, summed
    // per primitive pair so that one contraction serves all nuclei. With
    // screen_attraction a charge's term is neglected when
    // |q| * f * max(sqrt a, sqrt b) < onethr.
    std::span<const PointCharge> attraction{};
    bool screen_attraction = true;
};

// The operator of an operator code (1 overlap, 2 kinetic, 3 dipole, 4 r^2,
// 5 second moment, 6 potential of nucleus `atom`, 10 moment by digits).
// Any other code is fatal (7 and 8 have names but no operator), as are
// directions that do not name a coordinate.
OneOp oneop(std::int32_t op, std::int64_t atom, std::int32_t d1, std::int32_t d2, const NucTable& nuc);

// Contracted block of shells si and sj (primitives of si in pi, of sj in
// pj) for the resolved operator. The block must hold the Cartesian
// sub-blocks before their spherical transformation:
// (ngc_i + 1)(ngc_j + 1) ncart_i ncart_j values; a shorter one is fatal.
void pairblock(const ShellDesc& si, const BasdatTable& pi, const ShellDesc& sj, const BasdatTable& pj,
               const OneOp& op, std::span<double> block);

// Cartesian block of one primitive pair (classes c1, c2) for the resolved
// operator; layout of gauss_hermite.hpp.
void primblock(std::int32_t c1, std::int32_t c2, const OneOp& op, double a, double b, double f, const Vec3& A,
               const Vec3& B, std::span<double> out);

// Cartesian block of one primitive pair for operator code op (as oneop).
void incons(std::int32_t c1, std::int32_t c2, std::int32_t op, std::int64_t atom, std::int32_t d1, std::int32_t d2,
            double a, double b, double f, const Vec3& A, const Vec3& B, std::span<double> out, const NucTable& nuc);

// Contracted, spherical block of shells ics and jcs for operator code op
// (atom: the nucleus of code 6, neglect weighted by its charge).
void onepair(std::int64_t ics, std::int64_t jcs, const InxTable& inx, const BasdatTable& basdat, const NucTable& nuc,
             std::span<double> block, std::int32_t op, std::int64_t atom, std::int32_t d1, std::int32_t d2);

// The whole matrix of a kind over the ncs shells, as the packed lower
// triangle by rows of order `ncf` (element (I, J), I >= J, at
// I(I-1)/2 + J). na: the number of atoms (kind 6: the number of the
// nucleus). Reads the named integers iprn, iout, ncf and the named real
// ithr; sets boyscm().onethr to 0.01 ithr; with iprn = 1 prints the matrix
// on unit iout. Takes a block of onepair_block_size words from the work
// array for the call. Kinds outside 0..10, and kinds 7 and 8, are fatal.
// The core Hamiltonians add the attraction of their nuclei per primitive
// pair (see OneOp), not block by block.
void inton(std::int32_t kind, std::int64_t na, std::span<double> result, const InxTable& inx, std::int32_t d1,
           std::int32_t d2, const BasdatTable& basdat, const NucTable& nuc, std::int64_t ncs);

} // namespace zam
