// The exchange-correlation part of one DFT Fock build for the grid of one
// atom: the atom's grid (built and written to its grid file, or read back),
// then batch by batch the basis functions, the density, the functional and
// the contraction into the XC Fock matrix, with the incremental passes of
// xcupdate.hpp. The caller runs it once per symmetry-unique atom and
// completes the results by symmetrising the Fock matrix and multiplying the
// energy and electron count by nsym + 1.
#pragma once

#include "jobfiles/neighbours.hpp"

#include <cstdint>
#include <span>

namespace zam {

// The arguments of one build, in the order of the routine's argument list
// (the centre atom and the call position are passed apart). Arrays are
// blocks of the work array or of the caller. Atom tables have natom entries
// (coordinates 3 per atom, bohr); pair tables natom x natom; the atom map
// natom x nsym column after column.
struct DftFockArgs {
    std::int32_t functional = 0; // 1..27
    std::int32_t natom = 0;
    std::span<const double> xyz;
    std::span<const std::int32_t> iatno;
    std::int32_t nsym = 0;
    std::int32_t ngener = 0;
    std::span<const std::int32_t> codes;
    std::span<const std::int32_t> atom_map;
    std::int32_t iprint = 0;
    std::int32_t nrad = 0;
    std::int32_t* nang = nullptr; // in/out: a level above 7 becomes 7
    std::int32_t irad = 0;
    double factor = 1.0;
    std::int32_t nbatch = 50;
    std::span<const double> nndist;
    std::span<const double> aij;
    std::span<const double> rdist;
    std::span<const double> xang;
    std::span<const double> wang;
    std::span<double> points; // grid buffer, 3 per point
    std::span<double> weights;
    double thrsh = 1.0e-10;
    std::int32_t ncf = 0;
    std::int32_t ncs = 0;
    BasdatTable basdat;
    InxTable inx;
    std::span<const double> factors; // primnorm
    std::span<const double> amin;    // minexps
    // Closed shell: the density (or its change from pass 2 on); open shell:
    // the alpha density here and the beta density in dens_b.
    std::span<const double> dens;
    std::span<const double> dens_b;
    std::span<const double> dmax; // largest |D(i, j)| of each row
    std::int64_t memory = 0;      // words of scratch available
    std::span<double> scratch;
    std::span<double> fock; // added to; open shell: alpha
    std::span<double> fock_b;
    double* exc = nullptr;       // accumulated over a pass
    double* electrons = nullptr; // accumulated over a pass
    bool grid_flag = true;       // build and write the grid, else read it
    std::int32_t pass = 0;       // 0 or less no files; 1 full; 2+ change
};

// Points the table fields of args (pair tables, nearest-neighbour
// distances, Lebedev tables, primitive factors, smallest exponents and the
// grid buffers) at the blocks dftsetup reserved for natom atoms, nsh
// primitives and ncs shells.
void dft_tables(DftFockArgs& args, std::int64_t natom, std::int64_t nsh, std::int64_t ncs);

// Call position: 1 the first atom of a pass (reset to 0 here, and the
// energy, the electron count and the pass statistics cleared), 0 an inner
// atom, -1 the last atom (statistics printed at print level 2 and above).
// Fatal: scratch shorter than the batch needs ("Insufficient Scratch
// Memory", exit 9); a grid or potential/density file that cannot be used.
void DFTFockC(const DftFockArgs& args, std::int32_t centre, std::int32_t& position);
void DFTFockU(const DftFockArgs& args, std::int32_t centre, std::int32_t& position);

} // namespace zam
