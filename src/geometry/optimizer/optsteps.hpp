// The step routines of the optimizer: one step in internal coordinates
// (OPTINT), with Lagrange multipliers for violated constraints (OPTINTC), and
// in Cartesian coordinates (OPTCART), with their helpers. Each diagonalises
// its Hessian, selects and bounds the modes, takes a GDIIS or an
// eigenvector-following step, limits it, tests convergence, writes the cycle
// line and moves the coordinates unless converged.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zam {

// What the step driver hands every step routine for one cycle; tolerances
// and the maximum step in working units.
struct OptStepControl {
    int cycle = 1;
    bool ts = false;            // transition-state search
    std::int64_t gdiis_max = 0; // $gdiis
    double tolg = 3.0e-4;
    double told = 3.0e-4;
    double tole = 1.0e-6;
    double dmax = 0.3;
    int hess_status = 1; // 0: the Hessian was read for this cycle; 1: update it
    int update = 4;      // UpdHESS code
    int print = 2;
    bool steepest = false; // steepest-descent step requested
};

// What the step driver keeps between cycles for the step routines.
struct OptHistory {
    std::int64_t ndiis = 0;     // GDIIS points stored
    std::vector<double> xstore; // n x gdiis_max
    std::vector<double> gstore;
    int mode = 0;                 // followed mode, 0 none
    std::vector<double> modevec; // n
    // Whether the Hessian of the last step had the negative eigenvalues the
    // search wants (set by every step, not kept between cycles).
    bool modes_as_wanted = true;
    // The largest gradient component the last step's criteria test saw
    // (set by every step; infinite when the step routine records none).
    double gmax = 0.0;
};

// The largest magnitude of the first n values of v.
double largest_component(std::span<const double> v, std::int64_t n);

// One unconstrained step over n coordinates q with gradient g (gold the
// previous one), Hessian h (n x n, updated when hess_status is 1 from the
// previous step d) ; d returns the new step.
void OPTINT(const OptStepControl& ctl, std::int64_t n, double energy, double eold, std::span<double> q,
            std::span<const double> g, std::span<const double> gold, std::span<double> h, std::span<double> d,
            OptHistory& hist, double& rmsg, bool& converged);

// One Lagrange-multiplier step over ndeg = nact + ncon coordinates; q and d
// hold a multiplier per constrained coordinate behind the ndeg values. flags
// (1 violated) and dev (target - current) per constrained coordinate. h may
// come back scaled. Returns 0, or -1 when no step could be formed twice.
int OPTINTC(const OptStepControl& ctl, std::int64_t ndeg, std::int64_t nact, std::int64_t ncon,
            std::span<const std::int32_t> flags, std::span<const double> dev, double energy, double eold,
            std::span<double> q, std::span<const double> g, std::span<double> h, std::span<double> d,
            OptHistory& hist, double& rmsg, bool& converged);

std::int64_t LagDIM(std::int64_t ncon, std::span<const std::int32_t> flags);
void LagGRAD(std::int64_t nact, std::int64_t ncon, std::int64_t k, std::span<const std::int32_t> flags,
             std::span<const double> dev, std::span<const double> q, std::span<const double> g, std::span<double> w);
void LagHESS(std::int64_t nact, std::int64_t ncon, std::int64_t k, std::span<const std::int32_t> flags,
             std::span<const double> h, std::span<double> wh);
void LagSTEP(std::int64_t nact, std::int64_t ncon, std::int64_t k, std::span<const std::int32_t> flags,
             std::span<const double> step, std::span<double> d);
bool ConvLAG(std::int64_t nact, std::int64_t ncon, std::int64_t k, std::span<const std::int32_t> flags,
             std::span<const double> q, std::span<const double> step, std::span<const double> w, double energy,
             double eold, int print, double tolg, double told, double tole, std::int64_t nfound,
             std::int64_t nwanted);

// Symmetry of the molecule as the Cartesian optimizer uses it.
struct OptSymmetry {
    std::int64_t nop = 1;
    std::span<const double> ops;       // 9 reals per operation, identity first
    std::span<const std::int32_t> map; // natoms x nop, 1-based atoms
};

// x(1..n) += d(1..n), the real atoms' part of the step and of the new
// coordinates symmetrised (threshold 1e-8) over the operations.
void opt_take_step(std::int64_t natoms, const OptSymmetry& sym, std::int64_t n, std::span<double> d,
                   std::span<double> x);

// One step in the 3N Cartesian coordinates xyz; nfixed coordinates marked 1
// in fixflags stay out of the step; project is the $project code.
void OPTCART(const OptStepControl& ctl, std::int64_t natoms, std::span<const std::string> names,
             std::span<double> xyz, std::int64_t nfixed, std::span<const std::int32_t> fixflags, bool screen,
             const OptSymmetry& sym, int project, double energy, double eold, std::span<const double> g,
             std::span<const double> h, std::span<double> d, OptHistory& hist, double& rmsg, bool& converged);

// The step of one cycle from the Hessian held in u (dim x dim, overwritten by
// its eigenvectors): mode selection with the eigenvalue threshold thresh and
// bounds, then GDIIS when allowed and its conditions hold, else eigenvector
// following. A step that cannot be formed ends the run (stop_on_failure) or
// is a zero step, and the result is false. used and nfound return the modes
// used and the negative eigenvalues among them.
bool opt_mode_step(const OptStepControl& ctl, std::int64_t dim, bool screen, bool gdiis_allowed, double rmsg,
                   double thresh, bool stop_on_failure, std::span<double> u, std::span<const double> x,
                   std::span<const double> g, OptHistory& hist, std::span<double> d, std::int64_t& used,
                   std::int64_t& nfound);

// Gradient (and unless gradonly the Hessian) over the m free coordinates.
void RmFIX(std::int64_t n, std::span<const std::int32_t> flags, std::span<const double> g, std::span<const double> h,
           bool gradonly, std::int64_t m, std::span<double> gr, std::span<double> hr);

// Reduced step and gradient back to all n coordinates, fixed ones zero; the
// net translation of the real atoms is removed unless a real atom has a
// fixed coordinate.
void AddFIX(std::int64_t natoms, std::int64_t ndummy, std::int64_t n, std::span<const std::int32_t> flags,
            std::span<const double> dr, std::span<const double> gr, std::span<double> d, std::span<double> g);

// The table of coordinates, gradient and displacement of the natoms atoms.
void cart_displacement_table(int iout, std::int64_t natoms, std::span<const std::string> names,
                             std::span<const double> xyz, std::span<const double> d, std::span<const double> g);

// The maxima against their tolerances with their YES/NO marks, and the line
// that says which of them ended the loop. The loop ends when the gradient
// is below its tolerance and either the displacement or the energy change
// is (with the wanted count of negative Hessian eigenvalues, `modes_as_wanted`).
void opt_convergence_table(int iout, double gmax, double dmax, double de, double tolg, double told, double tole,
                           bool modes_as_wanted = true);

bool ConvCART(std::int64_t natoms, std::span<const std::string> names, std::span<const double> xyz,
              std::span<const double> d, std::span<const double> g, double energy, double eold, int print,
              double tolg, double told, double tole, std::int64_t nfound, std::int64_t nwanted);

} // namespace zam
