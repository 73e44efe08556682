// The once-computed integral pass of the canonical MP2 module (see
// htronce.hpp).
#include "mp2/htronce.hpp"

#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/printing.hpp"
#include "integrals/blocks/calcint2.hpp"
#include "integrals/pairlist/mp2ints.hpp"
#include "integrals/pairlist/pairscreen.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "integrals/blocks/blockctl.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <vector>

namespace zam {

namespace {

std::size_t sz(std::int64_t n) { return static_cast<std::size_t>(n); }

using Shells4 = std::array<std::int64_t, 4>;

// The padded orbital count: the transformation runs two orbitals at a time.
std::int64_t padded(std::int64_t m) { return (m + 1) / 2 * 2; }

struct Store {
    std::vector<std::int64_t> offset; // per shell pair A (A - 1) / 2 + B - 1, -1 when not kept
    std::int64_t words = 0;
};

Store store_layout(const HtrOnceInput& in)
{
    Store s;
    s.offset.assign(sz(in.ncs * (in.ncs + 1) / 2), -1);
    const std::int64_t slab = padded(in.m) * in.m;
    std::int64_t omitted = 0, retained = 0;
    for (std::int64_t a = in.ncs; a >= 1; --a)
        for (std::int64_t b = a; b >= 1; --b)
            if (!pairskip(a, b, in.nsym, in.shell_images, omitted, retained)) {
                s.offset[sz(a * (a - 1) / 2 + b - 1)] = s.words;
                s.words += nfshell(in.inx, a) * nfshell(in.inx, b) * slab;
            }
    return s;
}

// What one quartet order adds to its function pairs:
//   G(mu, lam)(a, b) += sum_jl V(mu j | lam l) C(j, a) C(l, b),
// the larger of the two summed shells transformed first. ct(f, a) = C(f, a)
// over mp orbitals (padded with zeros); g the store of the pair (A, B).
struct OrderJob {
    const double* base = nullptr;
    std::array<std::int64_t, 4> stride{}, n{}, off{};
    int pm = 0, pj = 0, pk = 0, pl = 0;
    std::int64_t mu0 = 0, lam0 = 0, nlam = 0; // function offsets of the pair within A and B, B's count
    double scale = 1.0;                       // undoes a factor the values carry
};

void add_order(const OrderJob& job, std::span<const double> ct, std::int64_t m, std::int64_t mp, double* g,
               std::span<double> t)
{
    const bool j_first = job.n[sz(job.pj)] >= job.n[sz(job.pl)];
    const int pu = j_first ? job.pj : job.pl, pv = j_first ? job.pl : job.pj;
    const std::int64_t nu = job.n[sz(pu)], nv = job.n[sz(pv)];
    const std::int64_t su = job.stride[sz(pu)], sv = job.stride[sz(pv)];
    const std::int64_t slab = mp * m;
    for (std::int64_t ii = 0; ii < job.n[sz(job.pm)]; ++ii)
        for (std::int64_t kk = 0; kk < job.n[sz(job.pk)]; ++kk) {
            double* const h = g + ((job.mu0 + ii) * job.nlam + job.lam0 + kk) * slab;
            const double* const vb = job.base + ii * job.stride[sz(job.pm)] + kk * job.stride[sz(job.pk)];
            for (std::int64_t vv = 0; vv < nv; ++vv) {
                std::fill(t.begin(), t.begin() + mp, 0.0);
                bool any = false;
                for (std::int64_t uu = 0; uu < nu; ++uu) {
                    const double v = vb[uu * su + vv * sv] * job.scale;
                    if (v == 0.0)
                        continue;
                    any = true;
                    const double* const cu = ct.data() + (job.off[sz(pu)] + uu) * mp;
                    for (std::int64_t x = 0; x < mp; x += 2) {
                        t[sz(x)] += v * cu[x];
                        t[sz(x + 1)] += v * cu[x + 1];
                    }
                }
                if (!any)
                    continue;
                const double* const cv = ct.data() + (job.off[sz(pv)] + vv) * mp;
                // H(a, b) at a + mp b: t runs over a when j went first, else over b.
                for (std::int64_t b = 0; b < m; ++b) {
                    const double s = j_first ? cv[b] : t[sz(b)];
                    if (s == 0.0)
                        continue;
                    const double* const col = j_first ? t.data() : cv;
                    double* const hb = h + b * mp;
                    for (std::int64_t a = 0; a < mp; a += 2) {
                        hb[a] += col[a] * s;
                        hb[a + 1] += col[a + 1] * s;
                    }
                }
            }
        }
}

} // namespace

std::int64_t htr_once_words(const HtrOnceInput& in) { return store_layout(in).words; }

bool htr_once_fits(const HtrOnceInput& in)
{
    // The store is reserved below the integral task and its blocks, which
    // size themselves by what is left.
    return std::max<std::int64_t>(htr_once_words(in), 1) + walk_reserve_floor <= pass_room(in.ncf, in.m);
}

bool htr_once_pays(const HtrOnceInput& in)
{
    // Transformation work per integral, four orders of 2 mp operations for
    // the first quarter and 2 m mp / n for the second over a shell of n
    // functions, against what it saves: the pair-by-pair pass computes a
    // quartet for up to four pairs, some three more evaluations of which
    // symmetry and the screening leave about half, each worth some 250 of
    // these operations (measured on CO2 def2-TZVPP and water cc-pVQZ).
    const std::int64_t mp = padded(in.m);
    const double nbar = double(in.ncf) / double(std::max<std::int64_t>(in.ncs, 1));
    const double per_integral = 4.0 * (2.0 * double(mp) + 2.0 * double(in.m) * double(mp) / std::max(1.0, nbar));
    return per_integral < 3.0 * 250.0 * 0.5;
}

bool htr_once(const HtrOnceInput& in, int iprint, int unit, HtrScratch& scratch, HtrCounts& counts,
              std::int64_t& skipped, std::int64_t& omitted, std::int64_t& retained)
{
    const std::int64_t ncs = in.ncs, ncf = in.ncf, m = in.m, mp = padded(m);
    const Store layout = store_layout(in);
    const std::int64_t words = std::max<std::int64_t>(layout.words, 1);
    if (!htr_once_fits(in))
        return false;
    const std::span<double> store = work_span(getmem(words), words);
    std::fill(store.begin(), store.end(), 0.0);

    std::vector<double> ct(sz(ncf * mp), 0.0), t(sz(mp));
    for (std::int64_t f = 0; f < ncf; ++f)
        for (std::int64_t a = 0; a < m; ++a)
            ct[sz(f * mp + a)] = in.occu[sz(f + ncf * a)];
    const auto first = [&](std::int64_t shell) { return std::int64_t(in.inx.get(shell, 11)); };
    const auto kept = [&](std::int64_t a, std::int64_t b) { return layout.offset[sz(a * (a - 1) / 2 + b - 1)]; };

    // The SCF's integral task (the caller's MP2 task is left behind): every
    // quartet once, screened by its Schwarz bound alone. The values of a
    // quartet are halved for each pair of equal shells and for a bra pair
    // equal to the ket pair, and a pair of equal shells comes with all its
    // function (and contraction) orders.
    mmark();
    const TwoIntSetup setup = twoint_init(in.thresh, 1, 0);
    const std::int64_t nlab = std::max<std::int64_t>(intctl().maxlab_blk, 1);
    const I4View labels = i4view(getimem(nlab), nlab);
    const std::span<double> table = work_span(getmem(ncs * ncs), ncs * ncs);
    std::fill(table.begin(), table.end(), 1.0);
    std::string code = "fock";
    intblk().where = code;
    intctl().screen = "fock";
    for (std::int64_t super = 1; super <= setup.nsuper; ++super) {
        std::int32_t more = 0;
        do {
            Calcint2Result r;
            std::int32_t iend = 0;
            calcint2(super, in.inx, in.thresh, table, code, labels, r, more, iend);
            if (iend == -1)
                break;
            if (r.ncomp <= 0 || r.nq <= 0)
                continue;
            const std::int64_t nq = r.nq, ng = r.ngc, ncomp = r.ncomp;
            const std::span<const double> values = work_span(r.ibuf, nq * ncomp * ng);
            const std::array<std::int64_t, 3> pos = labpos(nq, ng);
            OrderJob job;
            for (std::size_t p = 0; p < 4; ++p)
                job.n[p] = labels.get(pos[1] + std::int64_t(p));
            job.stride[3] = nq;
            for (std::size_t p = 3; p-- > 0;)
                job.stride[p] = job.stride[p + 1] * job.n[p + 1];
            for (std::int64_t qq = 0; qq < nq; ++qq)
                for (std::int64_t c = 0, combos = labels.get(pos[2] + qq); c < combos; ++c) {
                    Shells4 sh{};
                    for (std::size_t p = 0; p < 4; ++p) {
                        job.off[p] = labels.get(pos[0] + 4 * (qq * ng + c) + std::int64_t(p));
                        sh[p] = in.fmap[sz(job.off[p])];
                    }
                    const auto bra = std::minmax(sh[0], sh[1]), ket = std::minmax(sh[2], sh[3]);
                    job.scale = double(1 << (int(sh[0] == sh[1]) + int(sh[2] == sh[3]) + int(bra == ket)));
                    job.base = values.data() + qq + nq * ncomp * c;
                    // Orders that give the same shells give the same values
                    // (the block holds both orders of a pair of equal shells).
                    std::array<Shells4, 8> done{};
                    int ndone = 0;
                    for (const auto& o : quartet_orders) {
                        const Shells4 shells{sh[sz(o[0])], sh[sz(o[1])], sh[sz(o[2])], sh[sz(o[3])]};
                        if (std::find(done.begin(), done.begin() + ndone, shells) != done.begin() + ndone)
                            continue;
                        done[sz(ndone++)] = shells;
                        const std::int64_t a = shells[0], b = shells[2];
                        if (a < b || kept(a, b) < 0)
                            continue;
                        job.pm = o[0];
                        job.pj = o[1];
                        job.pk = o[2];
                        job.pl = o[3];
                        job.mu0 = job.off[sz(o[0])] - first(a);
                        job.lam0 = job.off[sz(o[2])] - first(b);
                        job.nlam = nfshell(in.inx, b);
                        add_order(job, ct, m, mp, store.data() + kept(a, b), t);
                    }
                }
        } while (more != 0);
    }
    retmark();

    // The records, pair by pair in the order of the pair-by-pair pass.
    const std::int64_t slab = mp * m;
    for (std::int64_t a = ncs; a >= 1; --a)
        for (std::int64_t b = a; b >= 1; --b) {
            if (pairskip(a, b, in.nsym, in.shell_images, omitted, retained))
                continue;
            const std::int64_t na = nfshell(in.inx, a), nb = nfshell(in.inx, b);
            const double* const g = store.data() + kept(a, b);
            bool written = false;
            for (std::int64_t ia = 0; ia < na; ++ia)
                for (std::int64_t ib = 0; ib < nb; ++ib) {
                    const std::int64_t mu = first(a) + ia + 1, lam = first(b) + ib + 1;
                    if (lam > mu)
                        continue;
                    const double* const h = g + (ia * nb + ib) * slab;
                    double top = 0.0;
                    for (std::int64_t bb = 0; bb < m; ++bb)
                        for (std::int64_t aa = 0; aa < m; ++aa) {
                            scratch.g[sz(aa + m * bb)] = h[aa + mp * bb];
                            top = std::max(top, std::abs(h[aa + mp * bb]));
                        }
                    counts.elements += double(ncf) * double(ncf);
                    // Below one unit every element packs to zero.
                    if (top < 1.0)
                        continue;
                    if (iprint >= 4) {
                        std::vector<double> shown(scratch.g);
                        for (double& v : shown)
                            v *= in.thresh;
                        printmat(m, m, m, shown);
                    }
                    htrput(m, mu, lam, unit, scratch, counts.records);
                    written = true;
                    if (mu == lam)
                        ++counts.diag;
                    else
                        ++counts.offdiag;
                }
            if (!written)
                ++skipped;
        }
    retmem(1);
    return true;
}

} // namespace zam
