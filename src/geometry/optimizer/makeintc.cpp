// Coordinate generation driver (see makeintc.hpp).
#include "geometry/optimizer/makeintc.hpp"

#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "geometry/makeconn.hpp"
#include "geometry/optimizer/deloc.hpp"
#include "geometry/optimizer/primbmat.hpp"
#include "geometry/optimizer/primcons.hpp"
#include "geometry/optimizer/primgen.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace zam {

// Two routes lead to the coordinates: igen 2 builds prims from the connectivity, while another
// positive igen skips that block and uses prims as passed in. Both then share the B-matrix,
// MakeDIC and the optional Z-matrix selection, so prims has to be complete before nprim is read.
int MakeINTC(const IntcMolecule& mol, IntcConstraints& con, const IntcOptions& opt, std::int64_t nmem,
             PrimList& prims, std::span<std::int32_t> ic, IntcCoords& coords, ZMatSelection& zsel, int& izstat)
{
    const int iout = static_cast<int>(igetival("iout"));
    const std::int64_t natoms = mol.natoms;
    std::int64_t ndeg = 3 * natoms - 6;
    // Symmetry forces the no-selection status, which ends the function right after the coordinates
    // are stored, before Tor2ZN.
    if (mol.ntrans > 1)
        izstat = -1;
    if (opt.igen <= 0) {
        io::writef(iout, "(/,2X,'***ERROR*** Redundant Internal Coordinate ',' Optimization Not Yet Implemented')");
        return -1;
    }
    std::vector<std::int32_t> ian(static_cast<std::size_t>(natoms));
    std::vector<std::string> names(mol.atsymb.begin(), mol.atsymb.begin() + natoms);
    GetAtNo(natoms, names, ian);
    if (opt.igen == 2) {
        if (const int err = MakeCONN(natoms, ian, mol.xc, 0.85, ic); err != 0) {
            if (opt.iprnt >= 3)
                io::writef(iout, "(/,2X,'***ERROR*** Unable to Fully Determine Atomic',' Connectivity',/,5X,"
                                 "'Missing Homonuclear Bond',' Distance in Bond Length Table')");
            return err;
        }
        // The comparison covers all four characters, so the group must arrive in lower case and
        // padded with a blank. A linear molecule gets natoms - 1 degrees of freedom instead of
        // 3N-6: four atoms in a line give 3, not 6.
        if (mol.group == "c*v " || mol.group == "d*h ") {
            if (LinTOPO(natoms, ic, opt.itop, prims) != 0)
                return -1;
            ndeg = natoms - 1;
        } else {
            // Molecule coordinates have no primitive between fragments but
            // those of the joining bonds of the connectivity, which the
            // fragment loops would never see: the 3N-6 space of several
            // molecules needs them, so they stand as one fragment, as the
            // same atoms given as one molecule do.
            const std::array<std::int32_t, 2> whole{0, static_cast<std::int32_t>(natoms)};
            const bool joined = opt.itop == 0 && mol.nmol > 1;
            const std::int64_t nmol = joined ? 1 : mol.nmol;
            const std::span<const std::int32_t> imol = joined ? std::span<const std::int32_t>(whole) : mol.imol;
            PrimGEN(natoms, nmol, imol, opt.notors, mol.group, mol.nuniq, ic, opt.iprnt, prims);
            if (const int err = LinBEND(natoms, nmol, imol, mol.xc, opt.linthr, opt.itop, ic, opt.iprnt, prims);
                err != 0)
                return err;
            coords.nprim0 = prims.size();
            if (opt.itop == 2) {
                if (opt.iprnt >= 2)
                    io::writef(iout, "(' Inverse Distance Scaling Factor is ',F10.6)", opt.bskal);
                // The cluster step gets the caller's own fragments; joining applies only when itop
                // is 0.
                dtopology(natoms, mol.nmol, mol.imol, mol.xc, 3 * natoms - 6, opt.bcut, opt.iprnt, ic, prims);
            } else if (opt.itop == 1) {
                SurfLINK(natoms, mol.imol, mol.xc, opt.linthr, opt.bcut, opt.iprnt, ic, prims);
            }
            // The fixed atoms go first because they can change con.ncon, and the test for PrimCONS
            // below must see the updated count.
            if (con.nfix > 0)
                FixPRIM(natoms, mol.xc, con.nfix, con.ifix, prims, opt.bskal, opt.iprnt, con.ncon, con.cons);
        }
        if (con.ncon > 0)
            PrimCONS(con.ncon, con.cons, con.ncprim, con.icprim, opt.iprnt, prims, con.ipcon, con.ipcomp);
    }
    const std::int64_t nprim = prims.size();
    coords.primmask.assign(static_cast<std::size_t>(nprim), 1.0);
    coords.torref.assign(static_cast<std::size_t>(nprim), 0.0);
    coords.primval.assign(static_cast<std::size_t>(nprim), 0.0);

    // Counted in 8-byte words: 10 primitives need 55 + 20 = 75, which allocerr receives as 600
    // bytes.
    const std::int64_t need = nprim * (nprim + 1) / 2 + 2 * nprim;
    if (nmem < need)
        allocerr(8 * need, 8, "MakeINTC");
    memcheck(nmem, need, 8, "MakeINTC");
    std::vector<double> bval(static_cast<std::size_t>(12 * nprim));
    std::vector<std::int32_t> ibcol(static_cast<std::size_t>(12 * nprim));
    int err = 0;
    MakeBSPAR(natoms, mol.xc, prims, coords.primmask, coords.torref, true, true, 1, opt.bskal, opt.iprnt, bval, ibcol,
              coords.primval, err);
    if (err != 0)
        return err;
    std::vector<double> eig(static_cast<std::size_t>(nprim));
    // A single atom gives ndeg = -3, and a negative product cast to size_t would ask for a huge
    // array; the lower bound of one column prevents that.
    coords.ut.assign(static_cast<std::size_t>(nprim * std::max<std::int64_t>(ndeg, 1)), 0.0);
    if (const int status = MakeDIC(ndeg, opt.iprnt, prims, bval, ibcol, eig, coords.ut); status != 0)
        return status;
    coords.ndeg = ndeg;

    if (izstat == -1)
        return 0;
    memcheck(nmem, natoms * (natoms + 8), 8, "MakeINTC");
    // Surfaces and clusters get no selection, and izstat keeps the value the caller passed in.
    if (opt.itop != 0)
        return 0;
    ZMatSelection selection;
    int status = -1;
    Tor2ZN(natoms, opt.igen, prims, coords.primval, mol.xc, opt.iprnt, selection, status);
    izstat = status;
    // A failed selection is not an error of MakeINTC: the result is still 0, zsel keeps its former
    // content, and only izstat tells the caller.
    if (status != -1)
        zsel = std::move(selection);
    return 0;
}

} // namespace zam
