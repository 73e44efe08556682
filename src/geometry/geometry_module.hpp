// The GEOMETRY module of the geometry card: after the geometry input has
// written <job>.control and <job>.coord, it finds the point group, turns the
// molecule into its standard orientation, checks the charges against the
// symmetry, prints the oriented geometry and writes <job>.coord (standard
// orientation) and <job>.sym (point group, operations, equivalent atoms).
// An existing Cartesian <job>.hess (with its dipole derivatives and axial
// tensors) is turned from the frame it was written in into the new one, and
// the external field with the molecule.
#pragma once

#include "geometry/symtypes.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zam {

// Module-wide state of the last run of the module.
struct GeometryState {
    Mat3 rotation = unit_mat3;  // input frame to standard orientation (after the centroid shift)
    std::string group = "c1  "; // point group, 4 characters
    int print = 0;
    Vec3 field{};               // the external field, in the standard orientation
    // The real atoms of the <job>.coord the geometry card replaces, kept
    // while a Hessian or its derivatives may have to follow (bohr): the
    // frame of a Hessian that no identity vouches for.
    std::vector<double> previous_xyz;
};

// The positions of the nreal real atoms in <job>.coord, or nothing when
// there is no such file, it does not read as one, or there is no Hessian,
// dipole-derivative or axial-tensor file that would have to follow a new
// frame.
std::vector<double> positions_for_hessian_files(std::int64_t nreal);

GeometryState& geometry_state();

struct GeometryCounts {
    std::int64_t natoms = 0; // all centres
    std::int64_t ndummy = 0; // charged and uncharged dummy centres
};

// The free part of the work array must hold the module's block (a shortage
// ends the process with status 9 after the allocation report, label
// "GEOMETRY"). The symmetry set-up follows with natoms and
// natoms - ndummy.
GeometryCounts GEOMETRY(std::int64_t length, std::span<double> work);

} // namespace zam
