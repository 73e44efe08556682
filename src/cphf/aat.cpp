// Atomic axial tensors (see aat.hpp).
#include "cphf/aat.hpp"

#include "basis/shells.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/tapes.hpp"
#include "core/units.hpp"
#include "cphf/direct.hpp"
#include "gradient/vcdint.hpp"
#include "jobfiles/neighbours.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

constexpr int pcoef_unit = 79;
constexpr int magnetic_tape = 2;

// Presence is tested first so that igetival is asked only for a name that exists. An absent name
// and one set to 0 both count as not set.
bool named_set(std::string_view name)
{
    int present = 0;
    tstival(name, present);
    return present != 0 && igetival(name) != 0;
}

void print_tensor(int iout, std::string_view label, i64 atom, std::span<const double> t)
{
    io::writef(iout, "(A,I3,3(/,3F8.4))", label, atom, t[0], t[1], t[2], t[3], t[4], t[5], t[6], t[7], t[8]);
}

// sum over mu, i of a(mu, i) (M b)(mu, i): M full n x n by columns, a and
// b n x nocc.
double trace_amb(i64 n, i64 nocc, const double* a, const double* m, const double* b)
{
    double s = 0.0;
    for (i64 i = 0; i < nocc; ++i)
        for (i64 mu = 0; mu < n; ++mu) {
            // One element of M b is formed at a time, so no n x nocc work array is needed; the
            // cost is about nocc*n*n multiplications.
            double mb = 0.0;
            for (i64 nu = 0; nu < n; ++nu)
                mb += m[nu * n + mu] * b[i * n + nu];
            s += a[i * n + mu] * mb;
        }
    return s;
}

} // namespace

// Element (m, c), counted from 1, sits at out[3*(c-1) + m-1], the layout aatelec uses. The matrix
// is antisymmetric and its diagonal keeps the zeros of the fill. Charge 8 at (0, 0, 2) gives
// out[1] = 4 and out[3] = -4, the rest zero.
void aatnuc(const NucTable& nuc, std::int64_t atom, std::span<double> out)
{
    const double z = nuc.charge(atom);
    const auto r = nuc.xyz(atom);
    std::fill_n(out.begin(), 9, 0.0);
    out[1] = z * r[2] / 4.0;  // N(2,1)
    out[2] = -z * r[1] / 4.0; // N(3,1)
    out[3] = -z * r[2] / 4.0; // N(1,2)
    out[5] = z * r[0] / 4.0;  // N(3,2)
    out[6] = z * r[1] / 4.0;  // N(1,3)
    out[7] = -z * r[0] / 4.0; // N(2,3)
}

// Handles entries iat1 to iat2 of the 1-based list unique and builds each atom's tensor as a sum
// of up to five parts. tensors is indexed by atom number, not by list position, so it needs room
// for na atoms even when few are handled.
void aatelec(std::int64_t na, std::int64_t iat1, std::int64_t iat2, std::int64_t ncf, std::int64_t nocc,
             std::int64_t ntri, std::span<const std::int32_t> unique, std::span<double> scratch,
             std::span<double> tensors)
{
    const i64 n2 = ncf * ncf, nco = ncf * nocc;
    if (i64(scratch.size()) < 3 * n2 || i64(tensors.size()) < 9 * na)
        fatalerr(1, "aatelec", "scratch or tensor block shorter than the basis needs", i64(scratch.size()), 3 * n2);
    const std::int32_t printh = igetival("printh");
    const bool giao = !named_set("nogiao");
    const int iout = igetival("iout");
    const i64 ncs = igetival("ncs");
    const InxTable inx(i4view(igetival("ictr"), inx_words * ncs));
    const BasdatTable prim = basdat_at(igetival("ibas"), igetival("nsh"));
    const NucTable nuc = nuctable(na);
    const std::span<const double> s = work_span(igetival("lsmat"), ntri);
    const std::span<const double> d0 = work_span(igetival("ldensi"), ntri);
    const std::span<const double> c0 = work_span(igetival("lvec"), nco);
    // The overlap is unpacked once into its own array, because scratch is overwritten by the
    // integral calls within the loop.
    std::vector<double> sfull(static_cast<std::size_t>(n2));
    {
        // Element (i, j) with j <= i of the packed triangle is at i(i+1)/2 + j, zero-based: (2, 1)
        // is at 4. Both mirror images are filled because trace_amb expects a full matrix.
        for (i64 i = 0; i < ncf; ++i)
            for (i64 j = 0; j <= i; ++j)
                sfull[std::size_t(j * ncf + i)] = sfull[std::size_t(i * ncf + j)] = s[std::size_t(i * (i + 1) / 2 + j)];
    }
    // Each array holds three n x nocc blocks one after the other, so block c starts at c*nco.
    std::vector<double> r(std::size_t(3 * nco)), b(std::size_t(3 * nco));
    for (i64 ii = iat1; ii <= iat2; ++ii) {
        const i64 atom = unique[std::size_t(ii - 1)];
        // Records on the direct unit are numbered within the current batch, not by atom: with iat1
        // = 5, entry 7 reads record 3.
        const i64 h = ii - (iat1 - 1);
        const std::span<double> t = tensors.subspan(std::size_t(9 * (atom - 1)), 9);
        rddirect(pcoef_unit, h, 3 * nco, r);
        rea(b, 3 * nco, magnetic_tape, "c1_magn");
        std::array<double, 9> term{};
        // The first part assigns to t while the later ones add, so old contents of the tensor do
        // not survive and this part must stay first.
        for (i64 cc = 0; cc < 3; ++cc)
            for (i64 m = 0; m < 3; ++m)
                t[std::size_t(3 * cc + m)] =
                    trace_amb(ncf, nocc, r.data() + cc * nco, sfull.data(), b.data() + m * nco);
        if (printh >= 2)
            print_tensor(iout, "CmCx", atom, t);
        // The two parts guarded by giao, here and at vcdint3x3, drop out together when nogiao is
        // set to a nonzero value.
        if (giao) {
            // These three matrices are indexed by the magnetic component m, so the sum pairs them
            // with block cc of r. They must be used before the next vcdint12 call, which refills
            // scratch.
            vcdint12(inx, prim, ncs, ncf, 2, 0, scratch);
            for (i64 cc = 0; cc < 3; ++cc)
                for (i64 m = 0; m < 3; ++m)
                    term[std::size_t(3 * cc + m)] =
                        -2.0 * trace_amb(ncf, nocc, r.data() + cc * nco, scratch.data() + m * n2, c0.data());
            for (std::size_t q = 0; q < 9; ++q)
                t[q] += term[q];
            if (printh >= 2)
                print_tensor(iout, "CCx", atom, term);
        }
        // Now scratch holds matrices for this atom indexed by cc, and m selects the block of b
        // instead.
        vcdint12(inx, prim, ncs, ncf, 1, atom, scratch);
        for (i64 cc = 0; cc < 3; ++cc)
            for (i64 m = 0; m < 3; ++m)
                term[std::size_t(3 * cc + m)] =
                    trace_amb(ncf, nocc, c0.data(), scratch.data() + cc * n2, b.data() + m * nco);
        for (std::size_t q = 0; q < 9; ++q)
            t[q] += term[q];
        if (printh >= 2)
            print_tensor(iout, "CmC", atom, term);
        if (giao) {
            vcdint3x3(inx, prim, ncs, d0, atom, term);
            for (std::size_t q = 0; q < 9; ++q)
                t[q] += term[q];
            if (printh >= 2)
                print_tensor(iout, "CC", atom, term);
        }
        // aatnuc zeroes term before filling it, so nothing of the previous part leaks into the
        // nuclear one.
        aatnuc(nuc, atom, term);
        for (std::size_t q = 0; q < 9; ++q)
            t[q] += term[q];
        if (printh >= 2)
            print_tensor(iout, "nucl", atom, term);
        // The complete tensor is printed from level 1 on, the separate parts only from level 2.
        if (printh >= 1)
            print_tensor(iout, "Atomic Axial Tensor for atom", atom, t);
    }
}

void prtrilim(std::span<const double> p, std::int64_t n, int unit, std::string_view title, double factor)
{
    std::string head(title.substr(0, std::min<std::size_t>(8, title.size())));
    head.resize(8, ' ');
    io::write_line(unit, std::string(30, ' ') + "***" + head + "***");
    // Large matrices get a note instead of numbers. As p is not touched on this path, its length
    // is checked only afterwards.
    if (n > 200) {
        const std::array<io::FmtValue, 3> items{" it is not printed out for NCF=", n, " > 200 "};
        io::write_line(unit, io::list_directed(items));
        return;
    }
    if (n > 0 && i64(p.size()) < n * (n + 1) / 2)
        fatalerr(1, "prtrilim", "packed matrix shorter than its order needs", i64(p.size()), n * (n + 1) / 2);
    for (i64 i = 1; i <= n; ++i) {
        // Blanks of a trailing X at the end of a record are not written:
        // the two after the row number go in as text.
        std::string line = io::fstr("(1X,I4,A)", i, "  ");
        // A row is broken before values 11, 21 and so on; the seven blanks of a continuation match
        // the width of the row number field, 1 + 4 + 2, so columns stay aligned. Row 12 takes two
        // lines, row 10 just one.
        for (i64 j = 1; j <= i; ++j) {
            if (j > 1 && (j - 1) % 10 == 0) {
                io::write_line(unit, line);
                line = std::string(7, ' ');
            }
            // With i and j counted from 1, element (3, 2) is p[3 + 1] = p[4]. The factor scales
            // only the printed value.
            line += io::fstr("(F12.4)", factor * p[std::size_t(i * (i - 1) / 2 + j - 1)]);
        }
        io::write_line(unit, line);
    }
}

} // namespace zam
