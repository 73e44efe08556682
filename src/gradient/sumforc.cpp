/*
 * Combines the one-electron, two-electron and nuclear force contributions into a total, hands it
 * to the gradient file, and later reads it back for printing and checking. The contributions live
 * in shared work storage, and the total replaces the nuclear part in lforc3. Summation therefore
 * has to run once per set of contributions, after all three are complete. The report relies on the
 * forces of an isolated molecule having no net sum or torque.
 */
#include "gradient/sumforc.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "core/vectors.hpp"
#include "gradient/forcset.hpp"
#include "jobfiles/gradfile.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace zam {

namespace {

std::span<double> force_array(std::string_view key, std::int64_t natoms)
{
    // This is a view into the work storage, not a copy: writing through it changes what later
    // readers of the same key see.
    return work_span(igetival(key), 3 * natoms);
}

} // namespace

void sumforc(std::int64_t natoms, std::int32_t nprint)
{
    const int iout = igetival("iout");
    const std::span<double> f1 = force_array("lforc1", natoms);
    const std::span<double> f2 = force_array("lforc2", natoms);
    const std::span<double> f3 = force_array("lforc3", natoms);
    const NucTable nuc = nuctable(natoms);
    if (nprint > 1) {
        io::write_line(iout, "Atom  Name       force-x    force-y    force-z     Coordinates");
        io::write_line(iout, "");
    }
    for (std::int64_t i = 1; i <= natoms; ++i) {
        const auto k = std::size_t(3 * (i - 1));
        // The nuclear part is saved because the next loop overwrites f3 with the total, while the
        // printout still needs both.
        const std::array<double, 3> nuclear{f3[k], f3[k + 1], f3[k + 2]};
        for (std::size_t d = 0; d < 3; ++d)
            f3[k + d] = f1[k + d] + f2[k + d] + nuclear[d];
        if (nprint <= 1)
            continue;
        const auto r = nuc.xyz(i);
        io::write_line(iout, "");
        io::writef(iout, "(I3,'  (1-el.)  ',3(F10.5,1X),1X,3(F9.5,1X))", i, f1[k], f1[k + 1], f1[k + 2], r[0], r[1],
                   r[2]);
        io::writef(iout, "(3X,'  (2-el.)  ',3(F10.5,1X))", f2[k], f2[k + 1], f2[k + 2]);
        io::writef(iout, "(3X,'  (nucl.)  ',3(F10.5,1X))", nuclear[0], nuclear[1], nuclear[2]);
        io::writef(iout, "(3X,' -----------------------------------------')");
        io::writef(iout, "(3X,'  sum      ',3(F10.5,1X))", f3[k], f3[k + 1], f3[k + 2]);
    }
    WrGRAD(natoms, f3);
}

void prtforc(std::int64_t natoms, std::int32_t nfunc, const NucTable& nuclei, std::span<const double> forces)
{
    const int iout = igetival("iout");
    const std::int32_t nprint = derivrun().nprint;
    if (std::int64_t(forces.size()) < 3 * natoms)
        fatalerr(1, "prtforc", "force array shorter than the atoms", std::int64_t(forces.size()), natoms);
    if (nprint > 0) {
        io::write_line(iout, "Atom  Name       force-x    force-y    force-z");
        io::write_line(iout, "");
    }
    std::array<double, 3> sum{0.0, 0.0, 0.0};
    std::array<double, 3> torque{0.0, 0.0, 0.0};
    for (std::int64_t i = 1; i <= natoms; ++i) {
        const auto k = std::size_t(3 * (i - 1));
        const auto r = nuclei.xyz(i);
        const double fx = forces[k];
        const double fy = forces[k + 1];
        const double fz = forces[k + 2];
        sum[0] += fx;
        sum[1] += fy;
        sum[2] += fz;
        // Torque is the cross product r x F about the coordinate origin; it is independent of that
        // origin only when the forces sum to zero.
        torque[0] += r[1] * fz - r[2] * fy;
        torque[1] += r[2] * fx - r[0] * fz;
        torque[2] += r[0] * fy - r[1] * fx;
        if (nprint > 0)
            io::writef(iout, "(I3,5X,A3,3X,3(F10.7,1X))", i, nuclei.name(i).substr(0, 3), fx, fy, fz);
    }
    double largest = 0.0;
    for (std::size_t d = 0; d < 3; ++d)
        largest = std::max({largest, std::fabs(sum[d]), std::fabs(torque[d])});
    // Above 5.0e-5 the warning is unconditional; between the limits it needs nfunc == 0 or a print
    // level above 1. A deviation of 2.0e-5 with nfunc = 1 and nprint = 1 stays silent.
    if ((largest > 1.0e-6 && (nfunc == 0 || nprint > 1)) || largest > 5.0e-5) {
        io::write_line(iout, "Sum or total torque of the forces does not vanish");
        io::writef(iout, "('Sum=',3F10.7,' Torque=',3F10.7)", sum[0], sum[1], sum[2], torque[0], torque[1],
                   torque[2]);
    }
    // Without atoms there is no component to locate, and where = 0 would be reported as atom 1.
    if (natoms < 1)
        return;
    std::int64_t where = 0;
    double value = 0.0;
    absmax(3 * natoms, forces, where, value);
    io::write_line(iout, "");
    // The position counts from 1 with three components per atom: where = 7 gives 6 / 3 + 1 = atom
    // 3.
    io::writef(iout, "(' Maximum Cartesian force component=',F12.7,' Eh/a0 on atom ',I4)", value,
               (where - 1) / 3 + 1);
}

void prtgradf(std::int32_t nfunc, std::int64_t natoms)
{
    const std::span<double> f3 = force_array("lforc3", natoms);
    // This refills lforc3 from the file, replacing whatever it held before the report is made.
    RdGRAD(natoms, f3, "save");
    prtforc(natoms, nfunc, nuctable(natoms), f3);
}

} // namespace zam
