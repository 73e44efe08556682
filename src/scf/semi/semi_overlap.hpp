// Diatomic overlap integrals over the normalised real Slater orbitals of the
// semi-empirical valence basis: local overlaps in the bond frame (general
// expansion, and closed formulas for principal quantum numbers 1 and 2),
// their rotation into the molecular frame, and the 9 x 9 block of a pair.
//
// AO slots of a block: s, px, py, pz, dx2-y2, dxz, dz2, dyz, dxy.
// Coordinates in angstrom; exponents in 1/bohr.
#pragma once

#include <array>
#include <span>

namespace zam {

// S(k, l), k the slot of atom A (fastest), l that of atom B: S[(l-1)*9 + k-1].
using SemiOverlapBlock = std::array<double, 81>;

// T(l, k, c), shell l = 0, 1, 2, component k = 1..5, column c = 1..5:
// T[(l*5 + k-1)*5 + c-1].
using SemiRotation = std::array<double, 75>;

// Local overlaps S_loc(lA, lB, m), lA, lB = 0..2, m = 0..2: [(lA*3 + lB)*3 + m].
using SemiLocalOverlaps = std::array<double, 27>;

// The overlap block of two atoms in the molecular frame; zero for an element
// without valence principal quantum number.
void diatovl(int za, int zb, std::span<const double, 3> xyza, std::span<const double, 3> xyzb, SemiOverlapBlock& s);

// Rotation coefficients from the bond frame of A->B and the distance (angstrom).
void ovlrot(std::span<const double, 3> xyza, std::span<const double, 3> xyzb, int na, int nb, SemiRotation& t,
            double& r);

// Local overlap of one (lA, lB, m) by the general expansion; r in angstrom.
double stoovl(int na, int nb, int la, int lb, int m, double zeta_a, double zeta_b, double r);

// All local overlaps of a pair whose principal quantum numbers are 1 or 2,
// from closed formulas; r in angstrom.
void stoovl2(int za, double zs_a, double zp_a, double r, int zb, double zs_b, double zp_b, SemiLocalOverlaps& sloc);

// Auxiliary integrals of the closed formulas: A_k(alpha), B_k(beta) for
// k = 0..J (J = order + 1 below order 4, else order), with the orbital of
// smaller n taken first (on a tie the first). r in bohr. `swapped` is true
// when the second orbital went first.
struct SemiAux {
    std::array<double, 20> a{};
    std::array<double, 20> b{};
    bool swapped = false;
};
void abfunc(double zeta1, double zeta2, int n1, int n2, double r, int order, SemiAux& aux);

} // namespace zam
