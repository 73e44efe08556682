// Molecular dynamics: the executor of the dyna loop card. Each pass of the
// loop moves the nuclei one time step with the position form of the Verlet
// integrator on the forces the deck computed (<job>.grad holds forces), and
// appends the new geometry to the trajectory file <job>.trajec. Pass 0
// prepares the run, pass 1 draws the initial velocities for the temperature
// and takes the first step, every later pass takes a Verlet step and prints
// the kinetic, potential and total energy of the geometry it started from.
//
// The run state (previous positions, time step, options) is module-wide for
// the rest of the job: velocities are never stored, they are implicit in two
// successive geometries.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace zam {

// One pass; npass passes of this card were made before (0 the first), natoms
// the atoms of the geometry. The deck unit stands at the dyna card line.
// Returns finished.
bool dynamain(int unit, std::int64_t npass, std::int64_t natoms);

// x(t + dt) = 2 x(t) - x(t - dt) + dt^2 a(t) over 3 natoms values.
void mdverlet(std::int64_t natoms, double dt, std::span<const double> xold, std::span<const double> x,
              std::span<const double> accel, std::span<double> xnew);

// massfac 0.125 sum m |p1 - p2|^2 / dt^2 (the kinetic energy from a central
// difference over two steps).
double mdkin(std::int64_t natoms, std::span<const double> p1, std::span<const double> p2,
             std::span<const double> masses, double dt, double massfac);

// Generalised inverse of the symmetric n x n matrix a in place: eigenvalues
// above 100 tol in magnitude are inverted, the others kept. Returns their
// count; product gets the product of the inverted values.
std::int64_t mdginv(std::int64_t n, std::span<double> a, double tol, double& product);

// Initial velocities for the temperature t0 and the first step from x into
// xnew; seed 0 is replaced by one from the clock (printed). Uniform draws are
// taken from (0, 1], so the Box-Muller logarithm is finite. A system without
// free degrees of freedom starts at rest.
void mdinit(std::int64_t natoms, double dt, std::span<const double> x, std::span<const double> masses, double t0,
            std::span<double> xnew, std::span<const double> accel, std::int32_t& seed);

// One trajectory record: "Dynamics step: " and n, then the atoms.
void mdtraj(std::int64_t natoms, std::int64_t n, int unit, std::span<const std::string> names,
            std::span<const double> xyz);

} // namespace zam
