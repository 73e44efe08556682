// The state of one SCF run, shared by its three stages: the set-up
// (scfsetup.cpp), the iterations (scfiter.cpp) and the results
// (scfresult.cpp). Internal to the SCF drivers; rhfmain and uhfmain
// (scfmain.hpp) are the only entries. The open-shell driver is the
// closed-shell one carried out for two spins: every per-spin step runs over
// `spins`, alpha (or the closed shell) first.
#pragma once

#include "cosmo/scfsteps.hpp"
#include "ftc/poisson.hpp"
#include "scf/scfopts.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zam {

// Elapsed seconds accumulated per kind of work, for the timing report.
struct ScfTimes {
    double one_el = 0.0;
    double two_el = 0.0;
    double dft = 0.0;
    double ftc = 0.0;
    double cosmo = 0.0;
    double diag = 0.0;
    double diis = 0.0;
};

// The named matrices and the counts of one spin. A closed-shell density
// carries two electrons per orbital, an open-shell one one.
struct SpinSet {
    std::string dens;
    std::string fock;
    std::string coef;
    std::string diag;
    std::string oldf; // two-electron Fock part of the previous build
    std::string oldd; // density of the previous build
    std::string comm; // commutator of the density and the Fock matrix
    std::string mos_file;
    std::int64_t nocc = 0; // occupied orbitals of this spin
    double mu = 0.0;       // Fermi level of the last smeared density
    double cmax = 0.0;     // commutator measures of the cycle
    double csq = 0.0;
};

// The FTC Coulomb method of one closed-shell SCF: its current and final
// grid density and range row, the tables of the partition and of the latest
// sharp set-up (work-array positions as those routines return them).
struct FtcState {
    bool on = false;
    double grid = 0.0;        // current grid density
    double grid_final = 0.0;  // griddf
    std::int32_t range = 0;   // current range row (both extents)
    std::int32_t range_final = 0;
    std::int32_t level = 6;   // partition level (expc)
    bool setup_due = true;    // the sharp set-up runs before the next build
    bool mark_held = false;   // the sharp set-up's blocks lie above a mark
    std::int32_t setups = 0;  // sharp set-ups run so far
    double last_window = 0.0; // window width of the latest set-up

    // Partition.
    std::int32_t iunit = 0;
    std::int64_t isharpness = 0;
    std::int32_t ncspl = 0;
    std::int32_t ncfpl = 0;
    std::int64_t icsplsize = 0, icssharps = 0, irest = 0, iflags = 0, icspltype = 0, iplbasdat = 0, imulticut = 0;

    // Sharp set-up.
    double lxmin = 0, lxmax = 0, lymin = 0, lymax = 0, lzmin = 0, lzmax = 0;
    double lxo = 0, lyo = 0, lzo = 0, lxe = 0, lye = 0, lze = 0, pldmax = 0;
    std::int32_t npwx = 0, npwy = 0, npwz = 0, npwxe = 0, npwye = 0, npwze = 0;
    std::int64_t igridranges = 0, igridranges2 = 0, isharpovs = 0, nsharpovs = 0, iscales = 0, irange1 = 0,
                 irange2 = 0;
    std::int32_t maxovs = 0;

    // The Poisson kernel of the latest set-up's padded grid, read by every
    // Coulomb build on it; a build on another grid makes it again.
    PoissonKernel kernel;
};

struct RhfRun {
    int input_unit = 5;
    std::string guess_text;
    ScfOptions opts;
    int iout = 6;

    // Clocks: elapsed seconds at entry, CPU seconds when the timing started.
    double wall_start = 0.0;
    double cpu_start = 0.0;
    ScfTimes times;

    // Spins: one for the closed shell, alpha and beta for the open shell.
    bool open_shell = false;
    std::int64_t nalpha = 0; // open shell: the electron counts of <job>.control
    std::int64_t nbeta = 0;
    std::int64_t nspin = 1;
    std::array<SpinSet, 2> spin;
    double smear_width = 0.0; // Fermi smearing (`anne`): current width
    bool fractional = false;  // a smeared density has been formed

    // Dimensions.
    std::int64_t ncf = 0;
    std::int64_t ncs = 0;
    std::int64_t na = 0;
    std::int64_t nel = 0;
    std::int64_t nocc = 0;
    std::int64_t nlumo = 0;
    std::int64_t nwrite = 0;
    std::int64_t nt = 0;
    double tau = 0.0;   // SCF threshold
    double sigma = 0.0; // linear-dependency threshold

    double charge = 0.0;
    double enuc = 0.0;
    double efield = 0.0;
    std::array<double, 3> field{};
    bool field_on = false;
    bool cosmo = false;
    double xlows = 0.0;
    double penalty = 0.0; // alpha of the penalty alpha S^-2, 0 when none

    // Integral thresholds and the integral task.
    double thr_initial = 0.0;
    double thr_final = 0.0;
    double thr_current = 0.0;
    std::int32_t task_kind = 1;
    std::int64_t nsuper = 0;
    std::string storage_mode = "full-direct";
    std::int64_t labels_index = 0; // label buffer of the block driver
    std::int64_t labels_length = 0;
    std::int64_t work_index = 0; // the work vector
    std::int64_t work_length = 0;

    bool basis2_written = false;

    // Loop state.
    double lambda = 0.0;     // level shift
    double lambda_min = 0.0; // minimum level shift
    std::int64_t iteration = 0;
    std::int64_t builds = 0;
    std::int64_t final_count = 0;
    bool all_full = false; // past `nodd` builds: every build is a full one
    // The full build after convergence put the Brillouin value back above
    // the threshold: every later build is a full one.
    bool full_only = false;
    // The Brillouin values of the two cycles before this one since the last
    // full build (0: none yet), for the floor of the incremental builds.
    std::array<double, 2> tail_brillouin{};
    // The Brillouin value the run last halved from, and the cycles since
    // (Kohn-Sham runs at the final integral threshold; see scfiter.cpp).
    double stall_reference = 0.0;
    std::int64_t stall_cycles = 0;
    std::int32_t phase = 1; // build-phase word handed to the Fock build
    bool converged = false;
    bool stop = false;
    bool reset = false;
    // The next Fock build starts from the whole density (nothing is kept
    // from an earlier build): true before the first build and after each
    // reset.
    bool whole_build = true;
    // The loop ended on the converged build itself (scfiter.cpp), without
    // the build after convergence.
    bool ended_on_build = false;
    bool pseudo = false;
    bool first_xc = true;
    double brillouin = 10000.0;
    double ddens = 0.0;
    double gap = 0.0;
    std::int32_t xc_state = 0;
    double grid_used = 0.0; // grid factor of the last exchange-correlation build
    double shift = 0.0;     // diagonaliser shift of the last cycle

    double energy = 0.0;
    double e1 = 0.0;
    double e2 = 0.0;

    // The quadrature: the real atoms, the symmetry-unique ones among them,
    // the symmetry tables of the grid reduction and the XC results of the
    // last build.
    std::array<std::string, 2> oldxc; // accumulated XC matrix per spin (`semi`)
    std::vector<double> dft_xyz;
    std::vector<std::int32_t> dft_z;
    std::vector<std::int32_t> dft_atoms;
    std::vector<std::int32_t> dft_codes;
    std::vector<std::int32_t> dft_map;
    double exc = 0.0;
    double xc_electrons = 0.0;

    FtcState ftc;

    // The solvation model of the run (cosmo on).
    CosmoScf solvent;
};

// Electrons per occupied orbital of one spin: 2 closed shell, 1 open shell.
inline double occupation(const RhfRun& run)
{
    return run.open_shell ? 1.0 : 2.0;
}

void rhf_setup(RhfRun& run);
void rhf_iterate(RhfRun& run);
void rhf_results(RhfRun& run);

// The DFT parts of the three stages (functional number >= 1): the set-up of
// the quadrature, the XC matrices of one cycle added to the Fock matrices,
// and the release of the quadrature's blocks and files.
void dft_setup(RhfRun& run);
void xc_build(RhfRun& run);
void dft_release(RhfRun& run);

// The FTC parts (closed shell with `pwav`): the partition before the
// integral set-up, the sharp set-up and Coulomb build of a cycle after its
// Fock step, the switch to the final grid, and the release at the end.
void ftc_partition_step(RhfRun& run);
void ftc_coulomb_step(RhfRun& run);
void ftc_final_settings(RhfRun& run);
void ftc_release(RhfRun& run);

// The COSMO parts (cosmo on): the segment integrals before the first cycle,
// the cycle's screening term (its energy into e1 by energy(), its matrix
// added to every Fock matrix by the caller), the closing step and the end.
void cosmo_integral_step(RhfRun& run);
void cosmo_cycle_step(RhfRun& run);
void cosmo_add_term(RhfRun& run, std::string_view matrix, double factor);
void cosmo_closing_step(RhfRun& run);

// Stages' common services.
// The first nt reals of `to` := the total density, dens (+ densB).
void total_density(const RhfRun& run, std::span<double> to);
// The first ncolumns orbitals of one spin (with their energies when asked)
// to the spin's orbital file.
void spin_write_orbitals(RhfRun& run, const SpinSet& s, std::int64_t ncolumns, bool with_values);

} // namespace zam
