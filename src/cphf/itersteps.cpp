// Steps around each CPHF iteration (see itersteps.hpp).
#include "cphf/itersteps.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "cphf/direct.hpp"
#include "cphf/fock1.hpp"
#include "gradient/derutil.hpp"
#include "scf/fockfin.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

void need(std::string_view label, std::size_t have, i64 want)
{
    if (i64(have) < want)
        fatalerr(1, label, "array shorter than the pass needs", i64(have), want);
}

void threshold_line(std::string_view text, double thr)
{
    io::writef(igetival("iout"), "(A,1PE11.4)", text, thr);
}

} // namespace

void cphfthr(std::int32_t& stage, std::int32_t& count, double r, bool grew, double& thr, double& thrprev,
             double final_thr, double conv)
{
    if (thr != thrprev) {
        count = 1;
        thrprev = thr;
    } else {
        ++count;
    }
    if (stage == 1) {
        if (r <= 0.0005 || r <= 10.0 * conv || grew || count > 4) {
            if (std::abs(thr - 10.0 * final_thr) / (10.0 * final_thr) < 8.8) {
                stage = 3;
                thr = final_thr;
                threshold_line("    Final integral threshold = ", thr);
            } else {
                stage = 2;
                thr = 10.0 * final_thr;
                threshold_line("    Sharp integral threshold = ", thr);
            }
        }
    } else if (stage == 2) {
        if (r <= 10.0 * conv || grew || count > 3) {
            stage = 3;
            thr = final_thr;
            threshold_line("    Final integral threshold = ", thr);
        }
    }
}

std::int64_t& d1hconv_converged()
{
    static std::int64_t n = 0;
    return n;
}

void d1hconv(std::span<const double> d, std::span<const double> h, double thr, std::int64_t ntri,
             std::int64_t iter, double cpu, double wall, std::int32_t& conv, std::int32_t stage,
             std::span<std::int32_t> flags, double& r, std::int64_t natoms, const D1hHistory& hist, bool& grew)
{
    need("d1hconv", d.size(), 3 * natoms * ntri);
    need("d1hconv", h.size(), 9 * natoms * natoms);
    need("d1hconv", flags.size(), natoms);
    for (const auto s : {hist.pdx, hist.pdy, hist.pdz, hist.phx, hist.phy, hist.phz, hist.cdx, hist.cdy, hist.cdz,
                         hist.chx, hist.chy, hist.chz})
        need("d1hconv", s.size(), natoms);
    const std::array<std::span<double>, 3> pd{hist.pdx, hist.pdy, hist.pdz}, ph{hist.phx, hist.phy, hist.phz},
        cd{hist.cdx, hist.cdy, hist.cdz}, ch{hist.chx, hist.chy, hist.chz};
    const i64 n3 = 3 * natoms;
    for (i64 a = 0; a < natoms; ++a) {
        if (flags[std::size_t(a)] != 0)
            continue;
        for (i64 c = 0; c < 3; ++c) {
            double hm = 0.0, dm = 0.0;
            for (i64 e = 0; e < 3; ++e)
                hm = std::max(hm, std::abs(h[std::size_t((3 * a + e) * n3 + 3 * a + c)]));
            const double* dc = d.data() + (3 * a + c) * ntri;
            for (i64 k = 0; k < ntri; ++k)
                dm = std::max(dm, std::abs(dc[k]));
            ch[std::size_t(c)][std::size_t(a)] = hm;
            cd[std::size_t(c)][std::size_t(a)] = dm;
        }
    }
    std::array<std::int64_t, 3> counters{};
    std::array<double, 3> dmax{}, hmax{};
    grew = false;
    r = 0.0;
    for (i64 a = 0; a < natoms; ++a) {
        if (flags[std::size_t(a)] != 0)
            continue;
        const std::size_t k = std::size_t(a);
        for (std::size_t c = 0; c < 3; ++c)
            if (iter > 3 && pd[c][k] > 10.0 * thr && ph[c][k] > 10.0 * thr && cd[c][k] > pd[c][k] &&
                ch[c][k] > ph[c][k]) {
                ++counters[c];
                grew = true;
            }
        const double ra = std::min(std::max({cd[0][k], cd[1][k], cd[2][k]}), std::max({ch[0][k], ch[1][k], ch[2][k]}));
        if (ra <= thr && stage == 3)
            flags[k] = 1;
        for (std::size_t c = 0; c < 3; ++c) {
            pd[c][k] = cd[c][k];
            ph[c][k] = ch[c][k];
            dmax[c] = std::max(dmax[c], cd[c][k]);
            hmax[c] = std::max(hmax[c], ch[c][k]);
        }
        r = std::max(r, ra);
    }
    conv = r <= thr ? 1 : 0;
    std::vector<std::int64_t> done;
    for (i64 a = 0; a < natoms; ++a)
        if (flags[std::size_t(a)] == 1)
            done.push_back(a + 1);
    const int iout = igetival("iout");
    std::string line = io::fstr("(I3,3X,3(1X,E11.4),1X,F8.2,1X,F8.2,1X,L5)", iter, dmax[0], dmax[1], dmax[2],
                                       cpu / 60.0, wall / 60.0, grew);
    if (grew)
        line += io::fstr("(A,3(I2,1X))", " xyz=", counters[0], counters[1], counters[2]);
    io::write_line(iout, line);
    io::writef(iout, "(6X,3(1X,E11.4))", hmax[0], hmax[1], hmax[2]);
    const std::int64_t ndone = std::int64_t(done.size());
    if (ndone > d1hconv_converged()) {
        int present = 0;
        tstival("printh", present);
        const int printh = present != 0 ? igetival("printh") : 0;
        if (printh < 1) {
            io::writef(iout, "(3X,A,I4,A)", " cphf converged for ", ndone, " unique atoms ");
        } else {
            std::string text = io::fstr("(3X,A,I4,A)", " cphf converged for ", ndone, " unique atoms no :");
            for (std::size_t k = 0; k < done.size(); ++k) {
                if (k > 0 && k % 6 == 0) {
                    io::write_line(iout, text);
                    text = std::string(43, ' ');
                }
                text += io::fstr("(I3,1X)", done[k]);
            }
            io::write_line(iout, text);
        }
    }
    d1hconv_converged() = ndone;
    flushunit(iout);
}

void hdiagblk(std::int64_t k0, std::span<const std::int32_t> flags, std::int64_t natoms, std::int64_t ncf,
              std::int64_t ntri, std::span<const double> d, std::span<double> h)
{
    const i64 n3 = 3 * natoms;
    need("hdiagblk", h.size(), n3 * n3);
    need("hdiagblk", d.size(), 3 * natoms * ntri);
    need("hdiagblk", flags.size(), natoms);
    std::fill_n(h.begin(), n3 * n3, 0.0);
    std::vector<double> f(std::size_t(3 * ncf * ncf));
    // Tr(F D) over the packed D: every element of the square F against D.
    const auto trace = [&](const double* fm, const double* dm) {
        double s = 0.0;
        for (i64 i = 0; i < ncf; ++i)
            for (i64 j = 0; j <= i; ++j) {
                const double x = dm[i * (i + 1) / 2 + j];
                s += i == j ? fm[i * ncf + i] * x : (fm[j * ncf + i] + fm[i * ncf + j]) * x;
            }
        return s;
    };
    for (i64 a = 0; a < natoms; ++a) {
        if (flags[std::size_t(a)] != 0)
            continue;
        for (i64 c = 0; c < 3; ++c)
            rddirect(60, k0 + 3 * a + c + 1, ncf * ncf, std::span<double>(f).subspan(std::size_t(c * ncf * ncf)));
        for (i64 c = 0; c < 3; ++c) {
            const double* dc = d.data() + (3 * a + c) * ntri;
            h[std::size_t((3 * a + c) * n3 + 3 * a + c)] += trace(f.data() + c * ncf * ncf, dc);
            for (i64 e = c + 1; e < 3; ++e) {
                const double* de = d.data() + (3 * a + e) * ntri;
                h[std::size_t((3 * a + e) * n3 + 3 * a + c)] +=
                    0.5 * (trace(f.data() + e * ncf * ncf, dc) + trace(f.data() + c * ncf * ncf, de));
            }
        }
    }
    hessfill(h, natoms);
}

void hessmwd(std::span<double> h, std::span<const double> v, std::int64_t q, std::int64_t natoms)
{
    const i64 n3 = 3 * natoms;
    need("hessmwd", h.size(), n3 * n3);
    need("hessmwd", v.size(), q + natoms);
    for (i64 a = 0; a < natoms; ++a) {
        const double w = v[std::size_t(q + a)] * v[std::size_t(q + a)];
        for (i64 c = 0; c < 3; ++c)
            for (i64 e = 0; e < 3; ++e)
                h[std::size_t((3 * a + e) * n3 + 3 * a + c)] *= w;
    }
}

void cphfscrc(const InxTable& inx, std::span<const std::int32_t> flags, std::int64_t natoms, std::int64_t ncs,
              std::int64_t ncf, std::int64_t ntri)
{
    const i64 nv = 3 * natoms;
    std::vector<double> start(static_cast<std::size_t>(nv * ntri)), em(start.size()), m(static_cast<std::size_t>(ntri));
    for (i64 a = 0; a < natoms; ++a)
        rddirect(65, a + 1, 3 * ntri, std::span<double>(start).subspan(std::size_t(3 * a * ntri)));
    for (i64 p = 0; p < nv; ++p)
        for (i64 e = 0; e < ntri; ++e)
            em[std::size_t(e * nv + p)] = start[std::size_t(p * ntri + e)];
    d1atmax(flags, natoms, em, ntri, m);
    d1maxsym(m, ncf);
    mmark();
    const std::span<double> table = work_span(getmem(ncs * ncs), ncs * ncs);
    const I4View map = i4view(getimem(ncf), ncf);
    densmax(inx, ncf, ncs, m, table, map);
    wrdirect(69, 2, ncs * ncs, table);
    retmark();
}

} // namespace zam
