// Contracted Gaussians at grid points: the extent of every shell at an
// accuracy, per-line power tables of the displacements between grid lines
// and atoms, radial parts, angular terms and a shell's share of an orbital.
#pragma once

#include "zamgrid/grid.hpp"
#include "zamgrid/molecule.hpp"

#include <array>
#include <memory>
#include <span>
#include <vector>

namespace zamgrid {

// Highest power l, functions per contraction and slot of the angular terms
// per shell-type code (slot -1: s, whose term is 1; i is never evaluated).
inline constexpr std::array<int, 14> gto_size{0, 1, 3, 4, 5, 6, 7, 10, 15, 21, 28, 9, 11, 13};
inline constexpr std::array<int, 14> gto_slot{-1, -1, 0, 0, 1, 2, 3, 4, 6, 8, 10, 5, 7, 9};
inline constexpr int cterm_slots = 11;
inline constexpr int cterm_width = 28;

struct ShellRanges {
    int natoms = 0;
    int nshell = 0;
    double moacc = 0.0;
    std::vector<int> nshat;
    std::vector<std::vector<const Shell*>> atshpt; // by extent, largest first
    std::vector<std::vector<double>> ranges;       // bohr
};

std::shared_ptr<ShellRanges> init_ranges(const Molecule* molecule, double moacc);
void free_ranges(std::shared_ptr<ShellRanges>& ranges);
// The distance beyond which c (2a/pi)^(3/4) r^L exp(-a r^2) stays below
// moacc; 0 for a primitive whose peak never reaches it.
double shell_extent(int type, double alpha, double coef, double moacc);

struct GtoBuilder {
    const Grid* grid = nullptr;
    const ShellRanges* ranges = nullptr;
    // pdx[ix][a]: powers 0..n_a of the x-displacement of line ix from atom
    // a, or null when the line is out of the atom's reach.
    std::vector<std::vector<const double*>> pdx, pdy, pdz;
    std::vector<double> tables; // the storage of every power table
};

std::unique_ptr<GtoBuilder> make_gtobuilder(const ShellRanges* ranges, const Grid* grid);
void free_gtobuilder(std::unique_ptr<GtoBuilder>& builder);

// Scratch of one evaluating thread: angular terms per slot and their
// largest magnitudes (0: not filled for this point and atom).
struct CtermArea {
    std::array<double, cterm_slots * cterm_width> cterm{};
    std::array<double, cterm_slots> ctmax{};
    void clear() { ctmax.fill(0.0); }
    const double* slot(int s) const { return cterm.data() + s * cterm_width; }
};

double gto_radial(std::span<double> radial, double r2, const Shell& shell);
double comp_cterm(CtermArea& area, const double* xp, const double* yp, const double* zp, int type);
double sum_gto(const CtermArea& area, std::span<const double> radial, const double* coef, int type, int ngc,
               int nfirst);
// The shell's function values, contraction by contraction (sp: s, then p
// along x, y, z), into values; returns how many.
int gto_values(const CtermArea& area, std::span<const double> radial, int type, int ngc, double* values);
double max_abs(const double* values, int n);

} // namespace zamgrid
