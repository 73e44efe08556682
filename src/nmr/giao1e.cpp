// The one-electron first-order magnetic matrices (see giao1e.hpp).
#include "nmr/giao1e.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/printing.hpp"
#include "core/units.hpp"
#include "cosmo/datafile.hpp"
#include "cphf/direct.hpp"
#include "geometry/geomcard.hpp"
#include "gradient/getbasic.hpp"
#include "integrals/ecp/ecp_deriv.hpp"
#include "integrals/oneel/gauss_hermite.hpp"
#include "integrals/setup/storage.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "nmr/giao1pair.hpp"
#include "nmr/giaokern.hpp"
#include "nmr/nmropt.hpp"
#include "nmr/nmrpar.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace zam {

namespace {

using std::size_t;

// One general contraction of a shell with the number of its first
// function less one, in the order the matrices number the functions.
struct Contraction {
    std::int64_t shell = 0;
    std::int32_t g = 0;
    std::int64_t offset = 0;
    std::int32_t nf = 0;
    std::int32_t atom = 0;
};

std::vector<Contraction> contractions(const InxTable& inx)
{
    std::vector<Contraction> list;
    std::int64_t next = 0;
    for (std::int64_t shell = 1; shell <= inx.nshells(); ++shell) {
        const std::int32_t ngc = inx.get(shell, 4);
        for (std::int32_t g = 0; g <= ngc; ++g) {
            list.push_back({shell, g, next, inx.get(shell, 3), inx.get(shell, 2)});
            next += inx.get(shell, 3);
        }
    }
    return list;
}

size_t largest_block(const InxTable& inx)
{
    size_t mx = 1;
    for (std::int64_t shell = 1; shell <= inx.nshells(); ++shell) {
        const std::int32_t type = inx.get(shell, 12);
        const size_t nc = type >= 1 && type <= max_shell_type ? size_t(class_ncart(giao_class(type))) : 1;
        mx = std::max(mx, nc * nc);
    }
    return mx;
}

void free_form(int unit, std::string_view text)
{
    const std::array<io::FmtValue, 1> item{io::FmtValue(text)};
    io::write_line(unit, io::list_directed(item));
}

// X, Y, Z (blocks of n) += scale <a|((RA - RB) x r) O|b> from the kernel
// blocks M: bra times (x - xA), (y - yA), (z - zA), plain.
void cross_assembly(const Vec3& RA, const Vec3& RB, std::span<const double> M, size_t n, double scale,
                    std::span<double> XYZ)
{
    const Vec3 D{RA[0] - RB[0], RA[1] - RB[1], RA[2] - RB[2]};
    const Vec3 P{RA[1] * RB[2] - RA[2] * RB[1], RA[2] * RB[0] - RA[0] * RB[2], RA[0] * RB[1] - RA[1] * RB[0]};
    const double* Mx = M.data();
    const double* My = Mx + n;
    const double* Mz = My + n;
    const double* M0 = Mz + n;
    for (size_t k = 0; k < n; ++k) {
        XYZ[k] += scale * (D[1] * Mz[k] - D[2] * My[k] + P[0] * M0[k]);
        XYZ[n + k] += scale * (D[2] * Mx[k] - D[0] * Mz[k] + P[1] * M0[k]);
        XYZ[2 * n + k] += scale * (D[0] * My[k] - D[1] * Mx[k] + P[2] * M0[k]);
    }
}

// The pair blocks (three of n for each matrix) into the packed triangles,
// for the global function pairs b <= a.
void scatter(const Contraction& A, const Contraction& B, std::span<const double> blocks, std::span<double> tri,
             std::int64_t ntri)
{
    const size_t n = size_t(A.nf) * size_t(B.nf);
    for (std::int32_t fa = 1; fa <= A.nf; ++fa) {
        const std::int64_t a = A.offset + fa;
        for (std::int32_t fb = 1; fb <= B.nf; ++fb) {
            const std::int64_t b = B.offset + fb;
            if (b > a)
                continue;
            const size_t at = size_t(a * (a - 1) / 2 + b - 1);
            const size_t from = size_t(fa - 1) * size_t(B.nf) + size_t(fb - 1);
            for (size_t c = 0; c < 3; ++c)
                tri[c * size_t(ntri) + at] += blocks[c * n + from];
        }
    }
}

struct PairLoop {
    const InxTable& inx;
    const BasdatTable& bas;
    NucTable nuc;
    std::vector<Contraction> list;
    size_t mx;
    std::int64_t ntri;
};

PairLoop pair_loop(const InxTable& inx, const BasdatTable& bas)
{
    const std::int64_t ncf = basdim().ncf;
    return PairLoop{inx, bas, nuctable(basdim().na), contractions(inx), largest_block(inx), ncf * (ncf + 1) / 2};
}

void check_scratch(std::span<double> pairs, size_t mx)
{
    if (pairs.size() < 10 * mx)
        fatalerr(1, "giao1e", "shell-pair scratch too short", std::int64_t(pairs.size()), std::int64_t(10 * mx));
}

} // namespace

std::int64_t giao1e_pair_words(const InxTable& inx)
{
    return 10 * std::int64_t(largest_block(inx));
}

std::vector<GiaoCharge> giao1cosmo(std::int64_t na, const NucTable& nuc)
{
    int present = 0;
    tstival("cosmo", present);
    if (present == 0)
        setival("cosmo", 0);
    if (igetival("cosmo") == 0)
        return {};
    // Charges of another geometry or of other COSMO parameters would shift
    // the shieldings silently.
    const CosmoData data = cosmo_scf_data(nuc, na, "giao1cosmo", "COSMO shieldings need");
    const std::int64_t nps = igetival("c_nps");
    const double fepsi = rgetrval("c_fepsi");
    std::vector<GiaoCharge> charges;
    charges.reserve(std::size_t(nps));
    for (std::int64_t k = 0; k < nps; ++k) {
        const std::size_t at = std::size_t(3 * k);
        charges.push_back({fepsi * data.q[std::size_t(k)], {data.cosurf[at], data.cosurf[at + 1], data.cosurf[at + 2]}});
    }
    return charges;
}

void giao1nuc(std::span<const GiaoCharge> charges, const InxTable& inx, const BasdatTable& bas,
              std::span<double> pairs, std::span<double> H1)
{
    if (nmrpar().nogiao != 0)
        return;
    const PairLoop loop = pair_loop(inx, bas);
    check_scratch(pairs, loop.mx);
    const std::span<double> blocks = pairs.first(3 * loop.mx);
    const std::span<double> kernel = pairs.subspan(6 * loop.mx, 4 * loop.mx);
    for (size_t i = 0; i < loop.list.size(); ++i) {
        const Contraction& A = loop.list[i];
        const Vec3 RA = loop.nuc.xyz(A.atom);
        for (size_t j = 0; j <= i; ++j) {
            const Contraction& B = loop.list[j];
            const Vec3 RB = loop.nuc.xyz(B.atom);
            // (RA - RB) x r vanishes for a pair on one centre.
            if (RA == RB)
                continue;
            const size_t n = size_t(A.nf) * size_t(B.nf);
            std::fill_n(blocks.begin(), 3 * n, 0.0);
            for (const GiaoCharge& q : charges) {
                if (q.charge == 0.0)
                    continue;
                giao1pair(A.shell, B.shell, A.g, B.g, bas, inx, giao_charge, 0, q.position, kernel);
                cross_assembly(RA, RB, kernel, n, -q.charge, blocks);
            }
            scatter(A, B, blocks, H1, loop.ntri);
        }
    }
}

void giao1ovl(const InxTable& inx, const BasdatTable& bas, std::span<double> pairs, std::span<double> S1,
              std::span<double> H1)
{
    const NmrPar& par = nmrpar();
    const ExtFld& ext = extfld();
    const bool field = std::int32_t(std::trunc(ext.field_switch)) == 1;
    const bool gradient = std::int32_t(std::trunc(ext.gradient_switch)) == 1;
    const PairLoop loop = pair_loop(inx, bas);
    check_scratch(pairs, loop.mx);
    const std::span<double> sblocks = pairs.first(3 * loop.mx);
    const std::span<double> hblocks = pairs.subspan(3 * loop.mx, 3 * loop.mx);
    const std::span<double> kernel = pairs.subspan(6 * loop.mx, 4 * loop.mx);
    const Vec3 zero{0.0, 0.0, 0.0};
    for (size_t i = 0; i < loop.list.size(); ++i) {
        const Contraction& A = loop.list[i];
        const Vec3 RA = loop.nuc.xyz(A.atom);
        for (size_t j = 0; j <= i; ++j) {
            const Contraction& B = loop.list[j];
            const Vec3 RB = loop.nuc.xyz(B.atom);
            const size_t n = size_t(A.nf) * size_t(B.nf);
            std::fill_n(sblocks.begin(), 3 * n, 0.0);
            std::fill_n(hblocks.begin(), 3 * n, 0.0);
            const bool giao = par.nogiao == 0 && A.atom != B.atom;
            if (giao) {
                giao1pair(A.shell, B.shell, A.g, B.g, bas, inx, giao_moment, 0, zero, kernel);
                cross_assembly(RA, RB, kernel, n, 1.0, sblocks);
            }
            giao1pair(A.shell, B.shell, A.g, B.g, bas, inx, giao_angular, 0, zero, kernel);
            for (size_t k = 0; k < 3 * n; ++k)
                hblocks[k] -= kernel[k];
            if (giao) {
                giao1pair(A.shell, B.shell, A.g, B.g, bas, inx, giao_kinetic, 0, zero, kernel);
                cross_assembly(RA, RB, kernel, n, 1.0, hblocks);
                if (field)
                    for (std::int32_t k = 1; k <= 3; ++k)
                        if (const double e = ext.field[size_t(k - 1)]; e != 0.0) {
                            giao1pair(A.shell, B.shell, A.g, B.g, bas, inx, giao_moment, k, zero, kernel);
                            cross_assembly(RA, RB, kernel, n, e, hblocks);
                        }
                if (gradient)
                    for (std::int32_t k = 4; k <= 9; ++k)
                        if (const double e = ext.gradient[size_t(k - 4)]; e != 0.0) {
                            giao1pair(A.shell, B.shell, A.g, B.g, bas, inx, giao_moment, k, zero, kernel);
                            cross_assembly(RA, RB, kernel, n, e, hblocks);
                        }
            }
            scatter(A, B, sblocks, S1, loop.ntri);
            scatter(A, B, hblocks, H1, loop.ntri);
        }
    }
    if (par.iprint < 3)
        return;
    const int iout = igetival("iout");
    const std::int64_t ncf = basdim().ncf;
    const size_t t = size_t(loop.ntri);
    printtri(S1.first(t), ncf, iout, "overlapx");
    printtri(S1.subspan(t, t), ncf, iout, "overlapy");
    printtri(S1.subspan(2 * t, t), ncf, iout, "overlapz");
    io::write_line(iout, "*******************************");
    io::write_line(iout, "");
    io::write_line(iout, "***  constant one-el. part of the fock matrix  ***");
    io::write_line(iout, "");
    printtri(H1.first(t), ncf, iout, "fockmatx");
    printtri(H1.subspan(t, t), ncf, iout, "fockmaty");
    printtri(H1.subspan(2 * t, t), ncf, iout, "fockmatz");
}

void giao1e(const InxTable& inx)
{
    mmark();
    NmrPar& par = nmrpar();
    const BasDim& dims = basdim();
    const std::int64_t ncf = dims.ncf, na = dims.na;
    const std::int64_t ntri = ncf * (ncf + 1) / 2;
    const std::span<double> H1 = work_span(getmem(3 * ntri), 3 * ntri);
    const std::span<double> S1 = work_span(getmem(3 * ntri), 3 * ntri);
    std::fill(H1.begin(), H1.end(), 0.0);
    std::fill(S1.begin(), S1.end(), 0.0);
    // The shell-pair scratch is reserved, so that a work array too short
    // for it ends in the memory check instead of being run past.
    const std::int64_t pair_words = giao1e_pair_words(inx);
    free_position().free = getmem(pair_words);
    const std::span<double> pairs = work_span(free_position().free, pair_words);
    const NucTable nuc = nuctable(na);
    par.gauge = gaugeorg(nuc, par.igauge);
    const double cpu0 = cputime(), wall0 = walltime();

    const std::vector<GiaoCharge> screening = giao1cosmo(na, nuc);
    std::vector<GiaoCharge> charges;
    for (std::int64_t atom = 1; atom <= na; ++atom)
        charges.push_back({nuc.charge(atom), nuc.xyz(atom)});
    charges.insert(charges.end(), screening.begin(), screening.end());
    const BasdatTable bas(work_span(dims.ibas, basdat_words * dims.nsh));
    giao1nuc(charges, inx, bas, pairs, H1);
    giao1ovl(inx, bas, pairs, S1, H1);
    const std::int64_t npsp = named_or_zero("npsp");
    const int iout = igetival("iout");
    if (npsp != 0 && par.nogiao == 0) {
        psp_nmr_drv(na, npsp, ncf, dims.ncs, inx, nuc, bas, ntri, H1);
        if (par.iprint >= 3) {
            free_form(iout, "After psp contribution");
            const size_t t = size_t(ntri);
            printtri(H1.first(t), ncf, iout, "fockmatx");
            printtri(H1.subspan(t, t), ncf, iout, "fockmaty");
            printtri(H1.subspan(2 * t, t), ncf, iout, "fockmatz");
        }
    }
    const double cpu = (cputime() - cpu0) / 60.0, wall = (walltime() - wall0) / 60.0;
    wrdirect(61, 1, 3 * ntri, H1);
    wrdirect(62, 1, 3 * ntri, S1);
    io::write_line(iout, "");
    io::writef(iout, "('Master CPU time for GIAO 1e integrals = ',F8.2,'  Elapsed = ',F8.2,' min')", cpu, wall);
    flushunit(iout);
    retmark();
}

} // namespace zam
