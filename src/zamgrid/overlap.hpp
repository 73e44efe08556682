// The overlap matrix of a molecule's basis over contracted Cartesian
// Gaussians (general contractions, sp shells, spherical shells), computed
// shell pair by shell pair with the module's own one-dimensional factors.
// The work tables are process-wide, sized once per molecule by init_overlap
// and emptied by free_overlap; the module runs on the main thread only.
#pragma once

#include "zamgrid/molecule.hpp"

#include <vector>

namespace zamgrid {

struct OverlapState {
    std::vector<double> ov_dftab; // n!! for n = 0..ov_df_max
    int ov_df_max = -1;
    // ov_fx[i][j][k]: coefficient of u^k in (u + Px - Ax)^i (u + Px - Bx)^j
    double*** ov_fx = nullptr;
    double*** ov_fy = nullptr;
    double*** ov_fz = nullptr;
    int ov_fj_max = -1;
    std::vector<double> ov_prim; // Cartesian factors of one primitive pair
    int ov_prim_n = 0;
    std::vector<double> ov_block; // the block of one shell pair
    std::vector<double> ov_coefa, ov_coefb;
    int ov_block_n = 0;
    std::vector<double> ov_powtab; // (2m-1)!!/(2(alpha+beta))^m
    int ov_pow_max = -1;
    double centre_p[3] = {0.0, 0.0, 0.0};
};

OverlapState& overlap_state();

// Sizes the work tables for the largest shell of the molecule and covers
// the binomial table up to twice its largest l (the expansion of a pair
// needs la + lb). Returns the binomial table's top.
int init_overlap(const Molecule& molecule);
// Fills every element of the lower triangle S (nbasis rows, row r holding
// r + 1 values).
void ov_matrix(double** S, const Molecule& molecule);
void free_overlap();

// Grow-only allocators; each returns the capacity its table now has.
int ov_dfact(int top);
int ov_fjtab(int l);
int ov_intp(int n);
int ov_intc(int n);
int ov_pow(int n);

// The block of shells ia and ib (0-based) in block, laid out (contraction
// of A, contraction of B, component of A, component of B), over the
// shells' functions after the spherical transform.
void ov_shellpair(std::vector<double>& block, const std::vector<Shell>& shells, int ia, const double* centre_a,
                  int ib, const double* centre_b);

} // namespace zamgrid
