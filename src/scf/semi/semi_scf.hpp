// The semi-empirical SCF: closed-shell and unrestricted iterations over the
// orthogonal valence basis, with density extrapolation before and DIIS with
// pseudo-diagonalisation after the density has settled.
//
// Packed matrices hold the lower triangle row by row; orbital coefficients
// are n x n, one orbital per column. Energies in eV, heats in kcal/mol.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

// The SCF options of the semi card; a default object is what a caller
// without a card (the initial guess) gets.
struct SemiScfOptions {
    bool nogu = false;   // do not look for starting orbitals
    double ethr = 1.0e-9; // energy threshold, eV
    double dthr = 1.0e-5; // density threshold
    double lvsh = 0.0;   // level shift, eV
    double diis = 0.1;   // density measure below which DIIS may start
    std::int64_t maxit = 200;
};

// The molecule as the SCF sees it after semipar and semiint.
struct SemiScfSystem {
    std::int64_t natoms = 0;
    std::span<const int> zat;
    std::string_view method;
    int print_level = 0;
    std::span<const int> aofirst, aomid, aolast;
    std::span<const std::int64_t> ioff, idiag; // i(i-1)/2 and i(i+1)/2, i = 1..n
    std::int64_t nao = 0;
    std::span<const double> pao0;
    std::int64_t nalpha = 0; // valence counts: doubly occupied orbitals when closed shell
    std::int64_t nbeta = 0;
    // Unrestricted iterations; an open shell may have no beta electron (a
    // hydrogen atom), so this is not the same as nbeta > 0.
    bool open_shell = false;
    std::int64_t maxdiis = 6;
    std::span<const double> h; // core Hamiltonian, packed
    std::span<const double> w; // two-centre integrals of semiint
    double atomic_heat = 0.0;  // kcal/mol
    double ecore = 0.0;        // eV
};

// Fills the molecule's part of sys (atoms, method, print level, the
// orbital numbering of semipar, nao = ioff.size() and pao0) and the index
// vectors ioff (i(i-1)/2) and idiag (i(i+1)/2), i = 1..nao.
void semi_system_atoms(SemiScfSystem& sys, std::int64_t natoms, std::span<const int> zat, std::string_view method,
                       int print_level, std::span<const int> aofirst, std::span<const int> aomid,
                       std::span<const int> aolast, std::span<std::int64_t> ioff, std::span<std::int64_t> idiag,
                       std::span<const double> pao0);

// The arrays of one spin, kept by the caller across the cycles.
struct SemiSpin {
    std::span<double> f;    // Fock matrix, packed
    std::span<double> c;    // coefficients, n x n
    std::span<double> e;    // orbital energies, n
    std::span<double> p;    // density of this spin, packed
    std::span<double> pold; // previous-density store, packed
    std::span<double> b;    // DIIS matrix, (maxdiis + 1)^2
};

// The DIIS history files of one SCF: direct access, records of two packed
// matrices, on free units, created exclusively under the scratch stem
// (".da" alpha, ".db" beta) and removed when the object goes, or at exit
// should the run end inside the SCF.
class SemiDiisFiles {
public:
    SemiDiisFiles(std::int64_t nao, bool open_shell);
    ~SemiDiisFiles();
    SemiDiisFiles(const SemiDiisFiles&) = delete;
    SemiDiisFiles& operator=(const SemiDiisFiles&) = delete;
    int alpha_unit() const { return alpha_unit_; }
    int beta_unit() const { return beta_unit_; }
    const std::string& alpha_path() const { return alpha_path_; }
    const std::string& beta_path() const { return beta_path_; }
    // Closes and removes both files now.
    void remove();

private:
    int alpha_unit_ = 0;
    int beta_unit_ = 0;
    std::string alpha_path_;
    std::string beta_path_;
};

// The orbital files of the module: the named texts mos-file (and mob-file
// for the beta set) when mos-file is set, else <job>.mos and <job>.mob.
struct SemiOrbitalFiles {
    std::string alpha;
    std::string beta;
};
SemiOrbitalFiles semi_orbital_files(bool open_shell);

// Status of iter.
inline constexpr int semi_converged = 0;
inline constexpr int semi_not_converged = -1;

// Runs the SCF. ptot receives the total density; alpha (and beta when open
// shell) the orbitals, energies, densities and Fock matrices of the last
// cycle; work holds at least n^2 + n values; eelec the electronic energy
// (eV). Returns semi_converged or semi_not_converged.
int iter(const SemiScfSystem& sys, const SemiScfOptions& opts, const SemiDiisFiles& files, std::span<double> ptot,
         const SemiSpin& alpha, const SemiSpin& beta, std::span<double> work, double& eelec);

// DIIS for one spin: extrapolates f from the history on `unit`; returns the
// mean square element of the commutator FP - PF. slot and count are the
// history counters, reset the history-restart flag; scratch holds 3 n^2
// values.
double semidiis(std::int64_t nao, std::span<const double> p, std::span<double> f, std::span<double> work1,
                std::span<double> work2, std::span<double> b, std::int64_t& slot, std::int64_t& count,
                std::int64_t maxdiis, int unit, bool& reset, int print_level, std::span<double> scratch);

// Rotates the occupied-virtual pairs of c that f couples, by first-order
// Jacobi steps with the orbital energies e of the last diagonalisation.
// work holds n^2 + n (n - nocc) values, fov nocc * (n - nocc).
void pseudiag(std::int64_t nao, std::int64_t nocc, std::span<const double> e, std::span<const double> f,
              std::span<double> work, std::span<double> fov, std::span<double> c);

// Extrapolates and damps the new density against the previous-density store
// and the diagonal of the density before it (dprev); returns the largest
// change of a diagonal element. k is the cycle count.
double densxtrp(std::int64_t nao, std::span<double> pnew, std::span<double> pold, std::span<double> dprev,
                std::int64_t k);

} // namespace zam
