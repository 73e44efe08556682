// Dipole derivatives of the analytic Hessian (see hessderiv.hpp).
#include "hessian/hessderiv.hpp"

#include "core/eigen.hpp"
#include "core/errors.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/scratch.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "cphf/direct.hpp"
#include "geometry/frequencies/numhstep.hpp"
#include "basis/shells.hpp"
#include "integrals/oneel/oneint.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/derivfile.hpp"
#include "jobfiles/gradfile.hpp"
#include "jobfiles/lines.hpp"
#include "jobfiles/symfile.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <vector>

namespace zam {

namespace {

constexpr int temp_unit = 40;
// The same numbers hessopen gives .dens1 and .dens1B. Nothing here opens them, so hessopen must
// have run and the CPHF step must have filled the records first.
constexpr int unit_dens1 = 63, unit_dens1B = 73;

} // namespace

// Builds P in two parts. The density response and nuclear charges are formed for the unique atoms
// only and spread to the others by the group operations; the integral part is then read for all 3N
// coordinates and added. That order matters: the file rows already cover each atom, so they must
// stay out of the rotation and averaging.
void hessderiv(bool rhf, std::int64_t N, std::int64_t ncf, std::int64_t ntri, std::int64_t ncs, const InxTable& inx,
               std::span<double> P, std::span<double> Q, std::span<double> D1, std::span<double> D1B,
               std::span<double> M, const BasdatTable& prim, const NucTable& nuc)
{
    // D1B is checked only for an open shell; the closed-shell caller passes it empty.
    if (std::int64_t(P.size()) < 9 * N || std::int64_t(Q.size()) < 9 * N || std::int64_t(D1.size()) < 3 * ntri ||
        std::int64_t(M.size()) < 3 * ntri || (!rhf && std::int64_t(D1B.size()) < 3 * ntri))
        fatalerr(1, "hessderiv", "blocks shorter than the atoms or the basis", N, ntri);

    // 1. The point group of the run.
    std::int64_t natoms = N, ntrans = 1, ndeg = 0, nunq = 0;
    {
        // The operation count is read ahead of RdSYM because the tables handed to RdSYM are sized
        // by it.
        const int unit = io::free_unit(1);
        if (!io::try_open_unit(unit, jobfile(".sym"), io::Status::Old))
            fatalerr(1, "hessderiv", "Unable to find or Unexpected End of <sym> file!", 0, 0);
        std::int64_t ival = 0;
        double rval = 0.0;
        std::string cval;
        rdcntrl(unit, 7, "$ntrans", cntrl::integer, ival, rval, cval);
        io::close_unit(unit);
        // A count below 1 becomes 1, so the tables still have room for the identity.
        ntrans = std::max<std::int64_t>(ival, 1);
    }
    std::array<double, 9> rotation{};
    std::string group;
    std::vector<std::int64_t> unique(static_cast<std::size_t>(N));
    std::vector<double> ops(std::size_t(9 * ntrans));
    std::vector<std::int64_t> equivalent(std::size_t(ntrans * N));
    RdSYM(ntrans > 1, natoms, rotation, group, ntrans, ndeg, nunq, unique, ops, equivalent);
    if (natoms != N)
        fatalerr(1, "hessderiv", "<sym> file of another molecule: atom counts differ", natoms, N);
    if (ntrans == 1) {
        // One operation: the identity, every atom its own image.
        ops = {1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (std::int64_t A = 0; A < N; ++A)
            equivalent[std::size_t(A)] = A + 1;
    }

    // 2. Dipole integrals.
    for (std::int32_t G = 1; G <= 3; ++G)
        inton(kind_dipole, N, M.subspan(std::size_t((G - 1) * ntri), std::size_t(ntri)), inx, G, 0, prim, nuc, ncs);

    // 3, 4. Electrons and nuclei of the unique atoms.
    std::fill_n(P.begin(), 9 * N, 0.0);
    for (std::int64_t k = 0; k < nunq; ++k) {
        const std::int64_t A = unique[std::size_t(k)];
        const double Z = nuc.charge(A);
        // The record number is the atom number itself, not its position k in the unique list.
        rddirect(unit_dens1, A, 3 * ntri, D1);
        if (!rhf) {
            rddirect(unit_dens1B, A, 3 * ntri, D1B);
            // D1 becomes the total (alpha plus beta) density derivative, so the trace below serves
            // both spin cases.
            for (std::int64_t x = 0; x < 3 * ntri; ++x)
                D1[std::size_t(x)] += D1B[std::size_t(x)];
        }
        for (std::int64_t G = 1; G <= 3; ++G)
            for (std::int64_t i = 1; i <= 3; ++i) {
                // Row is the displaced coordinate, column the dipole component: with N = 3, atom
                // 2, i = 1 and G = 3 give 3 + 0 + 18 = index 21.
                double& p = P[std::size_t(3 * (A - 1) + i - 1 + 3 * N * (G - 1))];
                // Moving a nucleus along i changes only the dipole component along i, by its
                // charge.
                if (i == G)
                    p += Z;
                // Subtracted because electrons carry negative charge.
                p -= trsymprod(D1.subspan(std::size_t((i - 1) * ntri), std::size_t(ntri)),
                               M.subspan(std::size_t((G - 1) * ntri), std::size_t(ntri)), ncf);
            }
    }

    // 5, 6. The other atoms by the operations, then the average over them.
    std::vector<std::int32_t> flags(std::size_t(N), 0);
    // Marks the atoms whose rows are already filled; atom numbers are 1-based, flags 0-based.
    for (std::int64_t k = 0; k < nunq; ++k)
        flags[std::size_t(unique[std::size_t(k)] - 1)] = 1;
    const std::vector<std::int32_t> map(equivalent.begin(), equivalent.end());
    const std::span<double> dipder = P.first(std::size_t(9 * N));
    // Must precede the averaging, which would otherwise mix in the zero rows of the atoms not yet
    // generated.
    derrot(N, ntrans, flags, map, ops, dipder);
    dipdsym(N, ntrans, map, ops, 1.0e-6, dipder);

    // 7. The part from the derivatives of the integrals.
    const std::string temp = jobfile(".deriv_temp");
    if (!io::try_open_unit(temp_unit, temp, io::Status::Old))
        fatalerr(1, "hessderiv", "the one-electron dipole derivatives are missing: " + temp, 0, 0);
    for (std::int64_t k = 0; k < 3 * N; ++k) {
        std::string line;
        const bool read = io::read_line(temp_unit, line);
        const auto values = read ? read_triple_line(line) : std::nullopt;
        if (!values) {
            // Closed without deletion, so the unreadable file remains on disk.
            io::close_unit(temp_unit);
            fatalerr(1, "hessderiv", "short or unreadable file " + temp + ", line", k + 1, 3 * N);
        }
        for (std::int64_t G = 0; G < 3; ++G)
            Q[std::size_t(k + 3 * N * G)] = (*values)[std::size_t(G)];
    }
    // Deleted once read, so another call needs it written again, as HESSIAN does on a restart.
    io::close_unit(temp_unit, true);
    forget_scratch(temp);

    // 8, 9.
    for (std::int64_t x = 0; x < 9 * N; ++x)
        P[std::size_t(x)] += Q[std::size_t(x)];
    // The derivatives of the dipole of the SCF this Hessian is of (hess
    // refuses COSMO).
    int dft_set = 0;
    // Existence is tested first, so igetival is asked for "dft" only when that name is set.
    tstival("dft", dft_set);
    WrDERIV(3 * N, P, {}, true, false, scf_dipole_source(dft_set != 0 && igetival("dft") > 0, false));

    // 10. The first-order densities are used up.
    io::close_unit(unit_dens1, true);
    // Deleted even when the set is being saved; hessclose later skips units that are no longer
    // open.
    if (!rhf)
        io::close_unit(unit_dens1B, true);
}

} // namespace zam
