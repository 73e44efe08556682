// The GIAO exchange-correlation step (see giaoxc.hpp). Packed triangles are
// 1-based by rows.
#include "nmr/giaoxc.hpp"

#include "basis/shells.hpp"
#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "dft/dftnmr.hpp"
#include "dft/dftsetup.hpp"
#include "dft/functionals.hpp"
#include "geometry/symhelpers.hpp"
#include "integrals/setup/storage.hpp"
#include "tasks/tasks.hpp"

#include <algorithm>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// The grid set-up, the scratch size and the quadrature arguments share this batch length, so
// scratch sized for one value would not fit batches of another.
constexpr std::int32_t batch_points = 50;
constexpr std::int32_t user_functional = 23;

// The mix of the correction's functional, the run's own left as it was.
XcMix correction_mix(std::int32_t idft, std::int32_t malk)
{
    // With no correction, or one using the run's own functional, the mix already in place serves,
    // which is also how a user mix gets through.
    if (malk == 0 || malk == idft)
        return xcmix();
    if (malk < 1 || malk > max_functional)
        fatalerr(1, "giaoxc", "Malkin correction functional outside 1..27", malk, max_functional);
    // A user mix is read with the SCF's own card; another one has no input.
    if (malk == user_functional)
        fatalerr(1, "giaoxc", "user-defined functional for the Malkin correction only as the SCF's own", malk, idft);
    // dftfunset leaves its result in the shared xcmix(), so the run's mix is saved first and put
    // back after the copy. Otherwise the quadrature of the SCF functional would run with the
    // correction's mix.
    const XcMix own = xcmix();
    double fraction = 0.0;
    dftfunset(0, igetival("iout"), malk, fraction);
    const XcMix mix = xcmix();
    xcmix() = own;
    return mix;
}

} // namespace

void giaoxc(std::int32_t idft, std::int32_t malk, std::int64_t if1, std::int64_t natom, std::int64_t ncf,
            std::int64_t ibas, std::int32_t iprint)
{
    if (idft < 1 || idft > max_functional)
        fatalerr(1, "giaoxc", "functional number outside 1..27", idft, max_functional);
    // Length of one packed triangle with its diagonal: ncf = 4 gives 10.
    const i64 t = ncf * (ncf + 1) / 2;
    // Pairs with retmark at the end, which releases the orbitals, the scratch and M together.
    mmark();
    const double thrsh = rgetrval("ithr");
    const i64 nslv = named_or_zero("nslv");
    const i64 ictr = igetival("ictr"), ncs = igetival("ncs"), nsh = igetival("nsh");
    const i64 nmo = igetival("nmo"), ngener = igetival("ngener");
    const i64 nsym = named_or_zero("nsym");
    const i64 nvir = ncf - nmo;
    // A basis without virtual orbitals (nvir = 0) is accepted; the virtual loops then do nothing.
    if (nmo < 1 || nvir < 0)
        fatalerr(1, "giaoxc", "occupied orbitals outside the basis", nmo, ncf);
    const XcMix malk_mix = correction_mix(idft, malk);

    std::vector<double> xyz(static_cast<std::size_t>(3 * natom));
    std::vector<std::int32_t> z(static_cast<std::size_t>(natom));
    getnucxyz(natom, xyz, z);
    std::vector<std::int32_t> codes, atom_map, unique;
    // With symmetry the quadrature visits one atom of each equivalent set and needs the operations
    // and atom images; without it each atom is its own representative.
    if (nsym > 0) {
        const I4View ops = i4view(igetival("nsyo"), 7);
        const I4View map = i4view(igetival("SymNuPr1"), 7 * natom);
        for (i64 j = 1; j <= nsym; ++j)
            codes.push_back(ops.get(j));
        for (i64 k = 1; k <= nsym * natom; ++k)
            atom_map.push_back(map.get(k));
        for (const i64 a : uniqatoms(natom, nsym, xyz, atom_map))
            unique.push_back(std::int32_t(a));
    } else {
        for (i64 a = 1; a <= natom; ++a)
            unique.push_back(std::int32_t(a));
    }

    // The orbitals transposed, orbital index fastest: occupied, then the
    // virtual ones for the correction.
    const i64 norb = malk != 0 ? ncf : nmo;
    const std::span<double> orbitals = work_span(getmem(norb * ncf), norb * ncf);
    const std::span<const double> c = work_span(igetival("lvec"), ncf * ncf);
    // The source holds one orbital after another, the copy one basis function after another. With
    // ncf = 3 and nmo = 2, function 1 of orbital 1 (from 0) moves from index 4 to index 3.
    for (i64 mu = 0; mu < ncf; ++mu)
        for (i64 k = 0; k < nmo; ++k)
            orbitals[std::size_t(mu * nmo + k)] = c[std::size_t(k * ncf + mu)];
    // Without a correction norb equals nmo, so this span is empty.
    const std::span<double> virtuals = orbitals.subspan(std::size_t(nmo * ncf));
    if (malk != 0)
        for (i64 mu = 0; mu < ncf; ++mu)
            for (i64 a = 0; a < nvir; ++a)
                virtuals[std::size_t(mu * nvir + a)] = c[std::size_t((nmo + a) * ncf + mu)];

    DftCtl& ctl = dftctl();
    if (nslv == 0)
        dftsetup(idft, 4, 1, grid_max_radial, grid_max_angular, batch_points, z, xyz);
    // The scratch of this step replaces the set-up's block (its last): sized
    // for the gradients a gradient-corrected correction needs as well, and
    // for the virtual orbitals.
    if (ctl.word[9] != 0 && ctl.word[10] == 0) {
        // retmem(1) gives back the latest reservation, so nothing may be reserved between dftsetup
        // and this point; the orbitals were taken earlier and stay.
        retmem(1);
        ctl.word[9] = 0;
    }
    // A correction numbered below 4 leaves the size to the SCF functional. For idft = 3 and malk =
    // 6 the scratch is sized for 6.
    const std::int32_t widest = malk >= 4 ? std::max(idft, malk) : idft;
    i64 words = std::max(ctl.word[11], dft_scratch_words(widest, 4, batch_points, ncf, nmo, natom));
    // Each batch point needs room for the virtual orbitals and one word more: ncf = 30 and nmo =
    // 10 add 50 * 21 = 1050 words.
    if (malk != 0)
        words += i64(batch_points) * (ncf - nmo + 1);
    ctl.word[11] = words;
    ctl.word[9] = getmem(words);

    const std::span<double> m = work_span(getmem(3 * t), 3 * t);
    std::ranges::fill(m, 0.0);

    DftNmrArgs args;
    args.functional = idft;
    args.natom = std::int32_t(natom);
    args.xyz = xyz;
    args.iatno = z;
    args.nsym = std::int32_t(nsym);
    args.ngener = std::int32_t(ngener);
    args.codes = codes;
    args.atom_map = atom_map;
    args.iprint = iprint;
    args.factor = 1.25;
    args.nbatch = batch_points;
    dftnmr_tables(args, natom, nsh, ncs);
    args.thrsh = thrsh;
    args.ncf = std::int32_t(ncf);
    args.ncs = std::int32_t(ncs);
    args.basdat = basdat_at(ibas, nsh);
    args.inx = InxTable(i4view(ictr, inx_words * ncs));
    args.nmo = std::int32_t(nmo);
    args.occupied = orbitals.first(std::size_t(nmo * ncf));
    if (malk != 0) {
        args.virtuals = virtuals;
        args.malk = malk;
        args.malk_mix = malk_mix;
        args.malkin = work_span(igetival("imalk"), nvir * nmo);
    }
    args.memory = words;
    args.scratch = work_span(ctl.word[9], words);
    args.m = m;
    para_dftnmr(i64(unique.size()), unique, args);

    // F(i, j) += (R_i - R_j) x M(i, j), R the centre of each function.
    std::vector<std::int32_t> atom_of(std::size_t(ncf), 0);
    // Column 11 holds the function count before the shell and column 10 its last function, so 4
    // and 7 mean functions 5 to 7. The shells together must cover the basis, because an atom
    // number left at 0 has no coordinates.
    for (i64 shell = 1; shell <= ncs; ++shell) {
        const i64 atom = args.inx.get(shell, 2);
        if (atom < 1 || atom > natom)
            fatalerr(1, "giaoxc", "shell centred on no real atom", shell, atom);
        const i64 last = args.inx.get(shell, 10);
        for (i64 f = args.inx.get(shell, 11) + 1; f <= last; ++f) {
            if (f < 1 || f > ncf)
                fatalerr(1, "giaoxc", "shell functions outside the basis", shell, f);
            atom_of[std::size_t(f - 1)] = std::int32_t(atom);
        }
    }
    const std::span<double> f1 = work_span(if1, 3 * t);
    double* const fx = f1.data();
    double* const fy = fx + t;
    double* const fz = fy + t;
    const double* const mx = m.data();
    const double* const my = mx + t;
    const double* const mz = my + t;
    // p follows the packed rows, so the loops must keep j inside i.
    i64 p = 0;
    for (i64 i = 1; i <= ncf; ++i) {
        const double* ri = xyz.data() + 3 * std::size_t(atom_of[std::size_t(i - 1)] - 1);
        for (i64 j = 1; j <= i; ++j, ++p) {
            const double* rj = xyz.data() + 3 * std::size_t(atom_of[std::size_t(j - 1)] - 1);
            // The difference is taken as R_j - R_i, the negative of the vector in the formula, and
            // the products below have their terms swapped to match. For R_i - R_j = (0,0,1) and M
            // = (1,0,0), dz = -1 and fy gains +1, as z x x = y. Functions on one atom add nothing.
            const double dx = rj[0] - ri[0], dy = rj[1] - ri[1], dz = rj[2] - ri[2];
            fx[p] += my[p] * dz - mz[p] * dy;
            fy[p] += mz[p] * dx - mx[p] * dz;
            fz[p] += mx[p] * dy - my[p] * dx;
        }
    }
    retmark();
}

} // namespace zam
