// First-order Fock builds of the Hessian CPHF: random first-order densities
// (not totally symmetric) of atom batches through the task-layer bodies and
// the builds, on water (6-31G* with sp shells and Cartesian d; the library
// file's cc-pVDZ with spherical d) and ammonia (6-31G*). References: a plain
// contraction over every integral (ij|kl) of the long-double oracle of
// tests/integrals (McMurchie-Davidson, independent of the program's integral
// code); the SCF Fock build on the same densities; the full-direct build
// against the stored sources. Also a hand-made in-core store of two
// functions for the screening boundary, the rescaling and the image signs,
// and damaged stores.
#include "../scf/water_oracle.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "cphf/direct.hpp"
#include "core/eigen.hpp"
#include "cphf/accel.hpp"
#include "cphf/cphfgap.hpp"
#include "cphf/cphfiter.hpp"
#include "cphf/fock1.hpp"
#include "cphf/orbalg.hpp"
#include "cphf/vecfiles.hpp"
#include "cphf/polfock1.hpp"
#include "cphf/rsputil.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/intstats.hpp"
#include "integrals/setup/schwarz.hpp"
#include "integrals/setup/storage.hpp"
#include "integrals/setup/symimages.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "scf/fockfin.hpp"
#include "scf/intstore.hpp"
#include "scf/scffock.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using i64 = std::int64_t;
using fockref::packed;

constexpr double thr = 1.0e-11;

// water_far_h2: water 6-31G* and H2 on its axis 6 bohr away, whose stored quartets
// spread over every value kind of the on-disk store.
// water_guess: water 6-31G* at the geometry of examples/water_guess.inp.
// methane_631gs, ammonia_ccpvdz, methane_ccpvdz: the polarizability cases.
enum class Mol {
    water_631gs,
    water_ccpvdz,
    ammonia_631gs,
    water_far_h2,
    water_guess,
    methane_631gs,
    ammonia_ccpvdz,
    methane_ccpvdz,
    nh2_631gs
};

// Shells in the order the basis input sorts them: by type, then by falling
// primitive count. cc-pVDZ as tests/scf/data/cc-pvdz.bas (the library
// file) gives it; ammonia 6-31G* and its geometry (bohr) as
// tests/scf/data/forc_ammonia_631gs.*.
onetest::Basis molecule(Mol m)
{
    if (m == Mol::water_631gs)
        return wateroracle::water(wateroracle::WaterBasis::sp);
    if (m == Mol::water_guess) {
        onetest::Basis w = wateroracle::water(wateroracle::WaterBasis::sp);
        const double bohr = 1.0 / 0.52917721067;
        w.atoms = {{8.0, {0.0, 0.0, 0.0}}, {1.0, {0.0, 0.757 * bohr, 0.587 * bohr}},
                   {1.0, {0.0, -0.757 * bohr, 0.587 * bohr}}};
        return w;
    }
    if (m == Mol::nh2_631gs) {
        // Ammonia 6-31G* without its fourth atom.
        onetest::Basis a = molecule(Mol::ammonia_631gs);
        a.atoms.pop_back();
        std::erase_if(a.shells, [](const onetest::Shell& sh) { return sh.atom == 4; });
        return a;
    }
    if (m == Mol::water_far_h2) {
        onetest::Basis w = wateroracle::water(wateroracle::WaterBasis::sp);
        w.atoms.push_back({1.0, {0.0, 0.0, 6.5}});
        w.atoms.push_back({1.0, {0.0, 0.0, 7.9}});
        const onetest::Shell h3 = w.shells[1], h1 = w.shells[3];
        std::vector<onetest::Shell> shells;
        for (std::size_t k = 0; k < w.shells.size(); ++k) {
            shells.push_back(w.shells[k]);
            if (k == 2 || k == 4)
                for (int atom : {4, 5}) {
                    shells.push_back(k == 2 ? h3 : h1);
                    shells.back().atom = atom;
                }
        }
        w.shells = shells;
        return w;
    }
    onetest::Basis b;
    const std::vector<onetest::Atom> ammonia_atoms{{7.0, {0.0, 0.0, 0.55033119991777}},
                                                   {1.0, {0.88791693460116, 1.53791724363003, -0.18344373330592}},
                                                   {1.0, {0.88791693460116, -1.53791724363003, -0.18344373330592}},
                                                   {1.0, {-1.77583386920233, 0.0, -0.18344373330592}}};
    const double a = 1.186;
    const std::vector<onetest::Atom> methane_atoms{
        {6.0, {0.0, 0.0, 0.0}}, {1.0, {a, a, a}}, {1.0, {-a, -a, a}}, {1.0, {-a, a, -a}}, {1.0, {a, -a, -a}}};
    const int nh = m == Mol::methane_631gs || m == Mol::methane_ccpvdz ? 4 : 3;
    if (m == Mol::methane_631gs) {
        b.atoms = methane_atoms;
        b.shells = {{1, 1, {3047.5249, 457.36951, 103.94869, 29.210155, 9.286663, 3.163927},
                     {{0.0018347, 0.0140373, 0.0688426, 0.2321844, 0.4679413, 0.362312}}}};
        for (int h = 2; h <= 1 + nh; ++h)
            b.shells.push_back({1, h, {18.731137, 2.8253937, 0.6401217}, {{0.033494599, 0.23472695, 0.81375733}}});
        for (int h = 2; h <= 1 + nh; ++h)
            b.shells.push_back({1, h, {0.1612778}, {{1.0}}});
        b.shells.push_back({3, 1, {7.8682724, 1.8812885, 0.5442493},
                            {{-0.1193324, -0.1608542, 1.1434564}, {0.0689991, 0.316424, 0.7443083}}});
        b.shells.push_back({3, 1, {0.1687144}, {{1.0}, {1.0}}});
        b.shells.push_back({5, 1, {0.8}, {{1.0}}});
        return b;
    }
    if (m == Mol::ammonia_ccpvdz || m == Mol::methane_ccpvdz) {
        // The library file's cc-pVDZ (tests/scf/data/cc-pvdz.bas), spherical d.
        const bool n = m == Mol::ammonia_ccpvdz;
        b.atoms = n ? ammonia_atoms : methane_atoms;
        const std::vector<double> se = n ? std::vector<double>{9046., 1357., 309.3, 87.73, 28.56, 10.21, 3.838, .7466}
                                         : std::vector<double>{6665., 1000., 228., 64.71, 21.06, 7.495, 2.797, .5215};
        const std::vector<double> s1 =
            n ? std::vector<double>{.0007, .005389, .027406, .103207, .278723, .44854, .278238, .01544}
              : std::vector<double>{.000692, .005329, .027077, .101718, .27474, .448564, .285074, .015204};
        const std::vector<double> s2 =
            n ? std::vector<double>{-.000153, -.001208, -.005992, -.024544, -.067459, -.158078, -.121831, .549003}
              : std::vector<double>{-.000146, -.001154, -.005725, -.023312, -.063955, -.149981, -.127262, .544529};
        b.shells = {{1, 1, se, {s1}}, {1, 1, se, {s2}}};
        for (int h = 2; h <= 1 + nh; ++h)
            b.shells.push_back({1, h, {13.01, 1.962, .4446}, {{.019685, .137977, .478148}}});
        b.shells.push_back({1, 1, {n ? .2248 : .1596}, {{1.0}}});
        for (int h = 2; h <= 1 + nh; ++h)
            b.shells.push_back({1, h, {.122}, {{1.0}}});
        b.shells.push_back({2, 1, n ? std::vector<double>{13.55, 2.917, .7973} : std::vector<double>{9.439, 2.002, .5456},
                            {n ? std::vector<double>{.039919, .217169, .510319}
                               : std::vector<double>{.038109, .20948, .508557}}});
        b.shells.push_back({2, 1, {n ? .2185 : .1517}, {{1.0}}});
        for (int h = 2; h <= 1 + nh; ++h)
            b.shells.push_back({2, h, {.727}, {{1.0}}});
        b.shells.push_back({4, 1, {n ? .817 : .55}, {{1.0}}});
        return b;
    }
    if (m == Mol::water_ccpvdz) {
        b.atoms = wateroracle::water().atoms;
        const std::vector<double> os{11720., 1759., 400.8, 113.7, 37.03, 13.27, 5.025, 1.013};
        const std::vector<double> hs{13.01, 1.962, .4446};
        const std::vector<double> hc{.019685, .137977, .478148};
        b.shells = {
            {1, 1, os, {{.00071, .00547, .027837, .1048, .283062, .448719, .270952, .015458}}},
            {1, 1, os, {{-.00016, -.001263, -.006267, -.025716, -.070924, -.165411, -.116955, .557368}}},
            {1, 2, hs, {hc}},
            {1, 3, hs, {hc}},
            {1, 1, {.3023}, {{1.0}}},
            {1, 2, {.122}, {{1.0}}},
            {1, 3, {.122}, {{1.0}}},
            {2, 1, {17.7, 3.854, 1.046}, {{.043018, .228913, .508728}}},
            {2, 1, {.2753}, {{1.0}}},
            {2, 2, {.727}, {{1.0}}},
            {2, 3, {.727}, {{1.0}}},
            {4, 1, {1.185}, {{1.0}}},
        };
        return b;
    }
    b.atoms = {{7.0, {0.0, 0.0, 0.55033119991777}},
               {1.0, {0.88791693460116, 1.53791724363003, -0.18344373330592}},
               {1.0, {0.88791693460116, -1.53791724363003, -0.18344373330592}},
               {1.0, {-1.77583386920233, 0.0, -0.18344373330592}}};
    const std::vector<double> h{18.731137, 2.8253937, 0.6401217};
    const std::vector<double> hc{0.033494599, 0.23472695, 0.81375733};
    b.shells = {
        {1, 1, {4173.511, 627.4579, 142.9021, 40.23433, 12.82021, 4.390437},
         {{0.0018348, 0.013995, 0.068587, 0.232241, 0.46907, 0.360455}}},
        {1, 2, h, {hc}},
        {1, 3, h, {hc}},
        {1, 4, h, {hc}},
        {1, 2, {0.1612778}, {{1.0}}},
        {1, 3, {0.1612778}, {{1.0}}},
        {1, 4, {0.1612778}, {{1.0}}},
        {3, 1, {11.626358, 2.71628, 0.772218}, {{-0.114961, -0.169118, 1.145852}, {0.06758, 0.323907, 0.740895}}},
        {3, 1, {0.2120313}, {{1.0}, {1.0}}},
        {5, 1, {0.8}, {{1.0}}},
    };
    return b;
}

// Every (ij|kl) of a basis from the oracle, cached per molecule.
const wateroracle::EriTensor& eri(Mol m)
{
    static std::map<Mol, wateroracle::EriTensor> cache;
    if (const auto it = cache.find(m); it != cache.end())
        return it->second;
    const auto f = onetest::functions(molecule(m));
    wateroracle::EriTensor e;
    e.n = i64(f.size());
    const i64 n = e.n;
    e.v.assign(std::size_t(n * n * n * n), 0.0);
    for (i64 i = 1; i <= n; ++i)
        for (i64 j = 1; j <= i; ++j)
            for (i64 k = 1; k <= i; ++k)
                for (i64 l = 1; l <= k; ++l) {
                    if (packed(k, l) > packed(i, j))
                        continue;
                    const double x = double(wateroracle::function_eri(f[std::size_t(i - 1)], f[std::size_t(j - 1)],
                                                                      f[std::size_t(k - 1)], f[std::size_t(l - 1)]));
                    for (const auto& [a, b, c, d] : std::vector<std::array<i64, 4>>{
                             {i, j, k, l}, {j, i, k, l}, {i, j, l, k}, {j, i, l, k},
                             {k, l, i, j}, {l, k, i, j}, {k, l, j, i}, {l, k, j, i}})
                        e.v[std::size_t((((a - 1) * n + b - 1) * n + c - 1) * n + d - 1)] = x;
                }
    return cache.emplace(m, std::move(e)).first->second;
}

// sum_kl [cj Dj(kl) (ij|kl) - ck Dk(kl) (ik|jl)], packed.
std::vector<double> oracle_g(Mol m, const std::vector<double>& dj, const std::vector<double>& dk, double cj, double ck)
{
    const wateroracle::EriTensor& e = eri(m);
    return fockref::contraction(
        e.n, [&e](i64 i, i64 j, i64 k, i64 l) { return e.at(i, j, k, l); }, dj, dk, cj, ck);
}

std::vector<double> slice(const std::vector<double>& a, i64 p, i64 nt)
{
    return {a.begin() + p * nt, a.begin() + (p + 1) * nt};
}

void expect_near(const std::vector<double>& got, const std::vector<double>& want, double tol, const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    double worst = 0.0;
    std::size_t at = 0;
    for (std::size_t k = 0; k < got.size(); ++k)
        if (!(std::abs(got[k] - want[k]) <= worst)) {
            worst = std::abs(got[k] - want[k]);
            at = k;
        }
    EXPECT_LE(worst, tol) << what << ": element " << at + 1 << " " << got[at] << " vs " << want[at];
}

// The first free word of the work array.
i64 pool_top()
{
    const i64 top = zam::getmem(0);
    zam::retmem(1);
    return top;
}

enum class Store { none, core, disk };

class Fock1 : public ::testing::Test {
protected:
    void SetUp() override { wateroracle::fresh_fock_run(8000000); }

    // Basis tables, symmetry images (C2v for water, the Cs subgroup of
    // ammonia; published only when `symmetric`), the integral task with its
    // Schwarz bounds, storage as asked.
    void task(Mol m, bool symmetric, Store store = Store::none, double thr_task = thr, bool store_now = true)
    {
        mol = m;
        thr_run = thr_task;
        if (store != Store::none) {
            zam::setchval("scrf", (blocking_test::scratch_dir() / "job").string());
            zam::setival("incore", store == Store::core ? 2000000 : 0);
            if (store == Store::core)
                zam::setival("incorex", std::int32_t(zam::getmem(2000000)));
            zam::setival("indisk", store == Store::core ? 0 : 200);
        }
        const onetest::Basis basis = molecule(m);
        t = onetest::build_tables(basis);
        i64 nbf = 0;
        for (const auto& s : basis.shells)
            nbf += i64(blocking_test::components(s.type)) * i64(s.exps.size());
        zam::setival("nbf", std::int32_t(nbf));
        ncf = t.ncf;
        nt = ncf * (ncf + 1) / 2;

        const i64 funidx = zam::getimem(7 * ncf);
        const i64 shidx = zam::getimem(7 * t.ncs);
        const zam::I4View funpr = zam::i4view(funidx, 7 * ncf);
        const zam::I4View shpr = zam::i4view(shidx, 7 * t.ncs);
        for (i64 k = 1; k <= 7 * ncf; ++k)
            funpr.set(k, 0);
        for (i64 k = 1; k <= 7 * t.ncs; ++k)
            shpr.set(k, 0);
        // Water: sigma(yz), sigma(xz), C2(z); ammonia: sigma(xz).
        // Methane: the C2 axes of its D2 subgroup.
        const bool ammonia = m == Mol::ammonia_631gs || m == Mol::ammonia_ccpvdz || m == Mol::nh2_631gs;
        const bool methane = m == Mol::methane_631gs || m == Mol::methane_ccpvdz;
        const std::vector<std::int32_t> codes = ammonia ? std::vector<std::int32_t>{2}
                                                : methane ? std::vector<std::int32_t>{4, 5, 6}
                                                          : std::vector<std::int32_t>{1, 2, 4};
        const i64 nops = i64(codes.size());
        std::vector<double> moved(std::size_t(13 * t.nsh));
        zam::SymPairW(t.ncs, t.nsh, ncf, nops, codes, t.nuc, t.basdat, moved, t.inx, funpr, shpr, 1e-8);
        zam::setival("SymFunPr", std::int32_t(funidx));
        zam::setival("SymShPr", std::int32_t(shidx));
        zam::setival("nsym", symmetric ? std::int32_t(nops) : 0);
        zam::setival("ngener", symmetric ? std::int32_t(ammonia ? 1 : 2) : 0);
        zam::setival("delta", 1);

        setup = zam::twoint_init(thr_task, 1, store == Store::none ? 0 : 1);
        const i64 room = std::max<i64>(zam::intctl().maxlab_blk, 4096);
        labels = zam::i4view(zam::getimem(room), room);
        const std::span<double> schwarz = zam::work_span(zam::igetival("schwarz"), t.ncs * t.ncs);
        if (std::all_of(schwarz.begin(), schwarz.end(), [](double x) { return x == 0.0; }))
            zam::schwpass(t.inx, schwarz, labels);
        if (store != Store::none && store_now) {
            ASSERT_EQ(zam::inttask().scftype, "semi-direct");
            zam::pstore(setup.nsuper, t.inx, thr_task, labels);
            ASSERT_GT(zam::fckctl().nrecords, 0);
            ASSERT_EQ(zam::fckctl().ivalues != 0, store == Store::core);
        }
    }

    // A batch of natb atoms, perturbation-major, random symmetric matrices.
    std::vector<double> batch(i64 natb, std::uint64_t seed) const
    {
        std::mt19937_64 rng(seed);
        std::uniform_real_distribution<double> u(-0.5, 0.5);
        std::vector<double> d(std::size_t(3 * natb * nt));
        for (double& x : d)
            x = u(rng);
        return d;
    }

    std::vector<double> closed(const std::vector<double>& d1, i64 natb, double thrb = 0.0,
                               std::vector<std::int32_t> flags = {})
    {
        if (thrb == 0.0)
            thrb = thr_run;
        if (flags.empty())
            flags.assign(std::size_t(std::max<i64>(natb, 1)), 0);
        std::vector<double> f1(d1.size(), 7.0);
        const std::vector<double> xcmix{0.0};
        std::int32_t xcword = 0;
        const i64 top = pool_top();
        zam::para_fock1c(natb, flags, natb, 0, 0, {}, 0, xcmix, setup.nsuper, t.inx, nt, thrb, xcword, d1, f1,
                         labels);
        EXPECT_EQ(pool_top(), top);
        return f1;
    }

    void open(const std::vector<double>& da, const std::vector<double>& db, i64 natb, std::vector<double>& fa,
              std::vector<double>& fb, double thrb = thr)
    {
        const std::vector<std::int32_t> flags(std::size_t(std::max<i64>(natb, 1)), 0);
        fa.assign(da.size(), 7.0);
        fb.assign(db.size(), 7.0);
        const std::vector<double> xcmix{0.0};
        std::int32_t xcword = 0;
        const i64 top = pool_top();
        zam::para_fock1u(natb, flags, natb, 0, 0, {}, 0, xcmix, setup.nsuper, t.inx, nt, thrb, xcword, da, db, fa,
                         fb, labels);
        EXPECT_EQ(pool_top(), top);
    }

    // The SCF's finished G of one density (closed) or of a pair (open).
    std::vector<double> scf_closed(const std::vector<double>& p)
    {
        std::vector<double> f(std::size_t(nt), 0.0), none;
        zam::mmark();
        zam::scffock(0, 0.0, setup.nsuper, 1, true, ncf, t.inx, thr_run, 0, p, f, none, p, none, labels, 1);
        zam::retmark();
        return f;
    }

    // fock1c or fock1u called directly (element-major batch), finished
    // with fock1scal; the exchange switch of the caller's choice.
    std::vector<double> direct(bool open_shell, const std::vector<double>& da, const std::vector<double>& db,
                               i64 natb, std::int32_t idft, double ax, std::vector<double>* fb_out = nullptr)
    {
        const i64 nv = 3 * natb;
        std::vector<double> ea(da.size()), eb(db.size()), fa(da.size(), 0.0), fb(db.size(), 0.0);
        for (i64 p = 0; p < nv; ++p)
            for (i64 e = 0; e < nt; ++e) {
                ea[std::size_t(e * nv + p)] = da[std::size_t(p * nt + e)];
                if (open_shell)
                    eb[std::size_t(e * nv + p)] = db[std::size_t(p * nt + e)];
            }
        const std::vector<std::int32_t> flags(std::size_t(natb), 0);
        zam::mmark();
        const std::span<double> table = zam::work_span(zam::getmem(t.ncs * t.ncs), t.ncs * t.ncs);
        const zam::I4View map = zam::i4view(zam::getimem(ncf), ncf);
        std::vector<double> m(static_cast<std::size_t>(nt));
        if (open_shell)
            zam::d1atmaxu(flags, natb, ea, eb, nt, m);
        else
            zam::d1atmax(flags, natb, ea, nt, m);
        zam::densmax(t.inx, ncf, t.ncs, m, table, map);
        if (open_shell)
            zam::fock1u(flags, natb, idft, ax, setup.nsuper, t.inx, nt, thr, map, table, ea, eb, fa, fb, labels, 0,
                        0);
        else
            zam::fock1c(flags, natb, idft, ax, setup.nsuper, t.inx, nt, thr, map, table, ea, fa, labels, 0, 0);
        zam::retmark();
        zam::fock1scal(fa, nt, natb, open_shell ? thr : 0.5 * thr);
        zam::fock1scal(fb, nt, natb, thr);
        std::vector<double> out(fa.size()), outb(fb.size());
        for (i64 p = 0; p < nv; ++p)
            for (i64 e = 0; e < nt; ++e) {
                out[std::size_t(p * nt + e)] = fa[std::size_t(e * nv + p)];
                outb[std::size_t(p * nt + e)] = fb[std::size_t(e * nv + p)];
            }
        if (fb_out)
            *fb_out = outb;
        return out;
    }

    // The three-field CPHF of a closed-shell molecule (see the tests
    // below): alpha by the accelerated and by the plain iteration, with
    // the orbitals and dipole matrices it used.
    struct PolarRun {
        std::vector<double> c, e, m3, alpha, plain, reset2;
        std::string log, log2;
    };
    PolarRun polar_run(Mol m, i64 nocc)
    {
        task(m, false);
        const onetest::Basis basis = molecule(mol);
        const auto fns = onetest::functions(basis);
        const i64 n = ncf;
        const auto pack = [&](const std::vector<double>& sq) {
            std::vector<double> p(static_cast<std::size_t>(nt));
            for (i64 i = 0; i < n; ++i)
                for (i64 j = 0; j <= i; ++j)
                    p[std::size_t(i * (i + 1) / 2 + j)] = sq[std::size_t(i * n + j)];
            return p;
        };
        std::vector<int> every_atom;
        for (std::size_t a = 1; a <= basis.atoms.size(); ++a)
            every_atom.push_back(int(a));
        const auto s = onetest::matrix(fns, fns, onetest::overlap_op());
        const auto h = pack(onetest::matrix(
            fns, fns, onetest::sum_op(onetest::kinetic_op(), onetest::attraction_op(basis, every_atom))));
        std::vector<double> m3;
        for (int c = 0; c < 3; ++c) {
            oracle::Pow power{0, 0, 0};
            power[std::size_t(c)] = 1;
            const auto mc = pack(onetest::matrix(fns, fns, onetest::moment_op(power)));
            m3.insert(m3.end(), mc.begin(), mc.end());
        }
        // S^(-1/2), then Roothaan iterations from the core Hamiltonian.
        std::vector<double> u = s, work(static_cast<std::size_t>(n * n)), w(static_cast<std::size_t>(n)),
                            x(static_cast<std::size_t>(n * n), 0.0);
        zam::lapdiag(u, n, work, w);
        for (i64 i = 0; i < n; ++i)
            for (i64 j = 0; j < n; ++j)
                for (i64 k = 0; k < n; ++k)
                    x[std::size_t(j * n + i)] +=
                        u[std::size_t(k * n + i)] * u[std::size_t(k * n + j)] / std::sqrt(w[std::size_t(k)]);
        std::vector<double> d0(static_cast<std::size_t>(nt), 0.0), c(static_cast<std::size_t>(n * n)),
            e(static_cast<std::size_t>(n));
        for (int it = 0; it < 200; ++it) {
            std::vector<double> f = h;
            const auto g = oracle_g(mol, d0, d0, 1.0, 0.5);
            for (i64 k = 0; k < nt; ++k)
                f[std::size_t(k)] += g[std::size_t(k)];
            std::vector<double> fs(static_cast<std::size_t>(n * n)), t(fs.size(), 0.0), fo(fs.size(), 0.0);
            zam::unpacksym(f, fs, 1.0, n);
            for (i64 i = 0; i < n; ++i)
                for (i64 j = 0; j < n; ++j)
                    for (i64 k = 0; k < n; ++k)
                        t[std::size_t(j * n + i)] += fs[std::size_t(k * n + i)] * x[std::size_t(j * n + k)];
            for (i64 i = 0; i < n; ++i)
                for (i64 j = 0; j < n; ++j)
                    for (i64 k = 0; k < n; ++k)
                        fo[std::size_t(j * n + i)] += x[std::size_t(i * n + k)] * t[std::size_t(j * n + k)];
            zam::lapdiag(fo, n, work, e);
            std::fill(c.begin(), c.end(), 0.0);
            for (i64 i = 0; i < n; ++i)
                for (i64 j = 0; j < n; ++j)
                    for (i64 k = 0; k < n; ++k)
                        c[std::size_t(j * n + i)] += x[std::size_t(k * n + i)] * fo[std::size_t(j * n + k)];
            std::vector<double> dn(static_cast<std::size_t>(nt), 0.0);
            for (i64 i = 0; i < n; ++i)
                for (i64 j = 0; j <= i; ++j)
                    for (i64 k = 0; k < nocc; ++k)
                        dn[std::size_t(i * (i + 1) / 2 + j)] += 2.0 * c[std::size_t(k * n + i)] * c[std::size_t(k * n + j)];
            double change = 0.0;
            for (i64 k = 0; k < nt; ++k)
                change = std::max(change, std::abs(dn[std::size_t(k)] - d0[std::size_t(k)]));
            // Half steps keep the plain iteration from oscillating.
            for (i64 k = 0; k < nt; ++k)
                d0[std::size_t(k)] = it < 100 ? 0.5 * (d0[std::size_t(k)] + dn[std::size_t(k)]) : dn[std::size_t(k)];
            if (change < 1e-11 && it >= 100)
                break;
            if (change < 1e-11)
                it = 99;
        }
        zam::cphfgap(nocc, n, e);

        // The CPHF: x = p1 + L(x), p1 the response to the dipole matrices;
        // accelerated (directions and the subspace step) or plain (the sum of
        // the updates, each the update of the last).
        const i64 len = 3 * nt;
        std::vector<double> s1(static_cast<std::size_t>(len), 0.0), p1(s1.size()), none;
        zam::dens1xyz(true, n, nt, nocc, c, e, d0, m3, s1, p1, false, none);
        const auto dir = blocking_test::scratch_dir();
        zam::setchval("scrf", (dir / "pol").string());
        const int log_unit = 41;
        const auto cphf = [&](const zam::CphfIterOptions& opt, std::string* log) {
            for (const int unit : {63, 65})
                zam::io::open_unit(unit, (dir / (unit == 63 ? "pol.dens1" : "pol.dcon1")).string(),
                                   zam::io::Status::Replace, zam::io::Form::Unformatted, zam::io::Access::Direct,
                                   8 * len);
            zam::wrdirect(65, 1, len, p1);
            const auto log_path = dir / "cphf.log";
            zam::io::open_unit(log_unit, log_path.string(), zam::io::Status::Replace);
            const std::int32_t iout = zam::igetival("iout");
            zam::setival("iout", log_unit);
            std::vector<double> solution(s1.size()), trial(s1.size()), fock(s1.size()),
                uw1(static_cast<std::size_t>(n * n)), uw2(static_cast<std::size_t>(n * nocc));
            const auto build = [&](std::span<const double> v, std::span<double> f, double thr_now, std::int32_t) {
                zam::polfock1(0, 0.0, setup.nsuper, t.inx, nt, thr_now, v, f, labels);
            };
            const auto update = [&](std::span<double> f, std::span<const double>, std::span<double> target, bool) {
                for (i64 comp = 0; comp < 3; ++comp)
                    zam::d1update(2.0, n, nocc, 0.0, f.subspan(std::size_t(comp * nt), std::size_t(nt)), c, e,
                                  target.subspan(std::size_t(comp * nt), std::size_t(nt)), uw1, uw2);
            };
            const zam::CphfIterResult res = zam::cphfiter(opt, nt, build, update, solution, trial, fock);
            EXPECT_TRUE(res.converged);
            zam::setival("iout", iout);
            zam::io::close_unit(log_unit);
            if (log) {
                std::ifstream in(log_path);
                std::stringstream text;
                text << in.rdbuf();
                *log = text.str();
            }
            for (const int unit : {63, 65})
                zam::io::close_unit(unit, true);
            for (int k = 1; k <= 30; ++k) {
                std::string rl, ro;
                zam::rlroname(k, rl, ro);
                rl.erase(rl.find_last_not_of(' ') + 1);
                EXPECT_FALSE(std::filesystem::exists(dir / ("pol." + rl))) << rl;
            }
            std::vector<double> a(9);
            for (i64 f = 0; f < 3; ++f)
                for (i64 b = 0; b < 3; ++b) {
                    double tr = 0.0;
                    for (i64 i = 0; i < n; ++i)
                        for (i64 j = 0; j <= i; ++j) {
                            const std::size_t q = std::size_t(i * (i + 1) / 2 + j);
                            tr += (i == j ? 1.0 : 2.0) * solution[std::size_t(f * nt) + q] * m3[std::size_t(b * nt) + q];
                        }
                    a[std::size_t(b * 3 + f)] = -tr;
                }
            return a;
        };
        // Accelerated through the whole threshold schedule (loose 1e-8,
        // sharp 1e-10, final 1e-11); the plain iteration (it contracts by
        // about 0.6 per step here, so its sum is folded into the start
        // record every 20 iterations); the subspace restarted every second
        // iteration.
        PolarRun run{c, e, m3, {}, {}, {}, {}, {}};
        zam::CphfIterOptions acc{.thres = 1e-9, .thr2 = thr, .thr3 = 1e-8, .maxit = 30, .noacc = false, .reset = 20};
        run.alpha = cphf(acc, &run.log);
        zam::CphfIterOptions plain = acc;
        plain.noacc = true;
        plain.maxit = 80;
        plain.thr3 = thr;
        run.plain = cphf(plain, nullptr);
        zam::CphfIterOptions reset2 = acc;
        reset2.reset = 2;
        reset2.maxit = 80;
        reset2.thr3 = thr;
        run.reset2 = cphf(reset2, &run.log2);
        return run;
    }

    Mol mol = Mol::water_631gs;
    double thr_run = thr; // threshold of the builds of closed(), open(), scf_closed()
    onetest::Tables t;
    i64 ncf = 0, nt = 0;
    zam::I4View labels;
    zam::TwoIntSetup setup;
};

// Every perturbation of batches of 1, 3 and 5 atoms is J[D1] - K[D1]/2 of
// its own density: against the oracle (1e-9) and the SCF Fock build of the
// same density and its central difference at D0 +- eps D1 (1e-10).
TEST_F(Fock1, ClosedShellBatchesMatchTheOracleAndTheScfBuild)
{
    struct Case {
        Mol mol;
        i64 natb;
        bool scf;   // also against the SCF build
        double thr; // tighter for cc-pVDZ, whose screened-out rest reaches 2e-10
    };
    const Case cases[] = {{Mol::water_631gs, 1, true, thr},    {Mol::water_631gs, 3, false, thr},
                          {Mol::water_631gs, 5, false, thr},   {Mol::water_ccpvdz, 3, true, 1e-12},
                          {Mol::ammonia_631gs, 3, true, thr}};
    for (const Case& c : cases) {
        SCOPED_TRACE("molecule " + std::to_string(int(c.mol)) + ", natb " + std::to_string(c.natb));
        SetUp();
        task(c.mol, false, Store::none, c.thr);
        const auto d1 = batch(c.natb, 100 + std::uint64_t(c.natb));
        const auto copy = d1;
        const auto f1 = closed(d1, c.natb);
        EXPECT_EQ(d1, copy);
        const std::string text = blocking_test::statistics_text();
        EXPECT_NE(text.find("screening of shell quartets with threshold="), std::string::npos);
        for (i64 p = 0; p < 3 * c.natb; ++p) {
            const auto d = slice(d1, p, nt);
            const auto g = slice(f1, p, nt);
            expect_near(g, oracle_g(c.mol, d, d, 1.0, 0.5), 1e-9, "oracle, perturbation " + std::to_string(p + 1));
            if (!c.scf || p % 2 != 0)
                continue;
            expect_near(g, scf_closed(d), 1e-10, "scffock, perturbation " + std::to_string(p + 1));
            // G is linear: [G(D0 + eps D1) - G(D0 - eps D1)] / 2 eps = G(D1).
            const auto d0 = slice(batch(1, 7), 0, nt);
            const double eps = 0.25;
            std::vector<double> plus(d0), minus(d0);
            for (i64 e = 0; e < nt; ++e) {
                plus[std::size_t(e)] += eps * d[std::size_t(e)];
                minus[std::size_t(e)] -= eps * d[std::size_t(e)];
            }
            const auto gp = scf_closed(plus), gm = scf_closed(minus);
            std::vector<double> diff(gp.size());
            for (std::size_t e = 0; e < diff.size(); ++e)
                diff[e] = (gp[e] - gm[e]) / (2.0 * eps);
            expect_near(g, diff, 1e-10, "central difference, perturbation " + std::to_string(p + 1));
        }
    }
}

// Open shell, D alpha != D beta: F1a = J[Da+Db] - K[Da], F1b = J[Da+Db] - K[Db].
TEST_F(Fock1, OpenShellBatchesMatchTheOracle)
{
    for (const auto& [m, natb] : {std::pair{Mol::water_631gs, i64(3)}, std::pair{Mol::ammonia_631gs, i64(1)}}) {
        SCOPED_TRACE(int(m));
        SetUp();
        task(m, false);
        const auto da = batch(natb, 31), db = batch(natb, 32);
        std::vector<double> fa, fb;
        open(da, db, natb, fa, fb);
        for (i64 p = 0; p < 3 * natb; ++p) {
            const auto a = slice(da, p, nt), b = slice(db, p, nt);
            std::vector<double> tot(a.size());
            for (std::size_t e = 0; e < tot.size(); ++e)
                tot[e] = a[e] + b[e];
            expect_near(slice(fa, p, nt), oracle_g(m, tot, a, 1.0, 1.0), 1e-9, "alpha " + std::to_string(p + 1));
            expect_near(slice(fb, p, nt), oracle_g(m, tot, b, 1.0, 1.0), 1e-9, "beta " + std::to_string(p + 1));
        }
    }
}

// The exchange switch: which kernels a functional takes and how the
// exchange is weighted. NaN takes the exchange kernels (and poisons them).
TEST_F(Fock1, ExchangeSwitch)
{
    task(Mol::water_631gs, false);
    const auto da = batch(1, 41), db = batch(1, 42);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::int32_t idft;
        double ax;
        double k_closed; // weight of K in the closed-shell matrices
    };
    const Case cases[] = {{1, 0.0, 0.0}, {1, 0.25, 0.125}, {0, 0.25, 0.5}, {-1, 0.25, 0.0}, {0, 0.0, 0.5}};
    for (const Case& c : cases) {
        SCOPED_TRACE("idft " + std::to_string(c.idft) + " ax " + std::to_string(c.ax));
        EXPECT_EQ(zam::fock1_exchange(c.idft, c.ax), c.k_closed != 0.0);
        const auto f = direct(false, da, da, 1, c.idft, c.ax);
        std::vector<double> fb;
        const auto fa = direct(true, da, db, 1, c.idft, c.ax, &fb);
        for (i64 p = 0; p < 3; ++p) {
            const auto a = slice(da, p, nt), b = slice(db, p, nt);
            std::vector<double> tot(a.size());
            for (std::size_t e = 0; e < tot.size(); ++e)
                tot[e] = a[e] + b[e];
            expect_near(slice(f, p, nt), oracle_g(mol, a, a, 1.0, c.k_closed), 1e-9, "closed");
            expect_near(slice(fa, p, nt), oracle_g(mol, tot, a, 1.0, 2.0 * c.k_closed), 1e-9, "alpha");
            expect_near(slice(fb, p, nt), oracle_g(mol, tot, b, 1.0, 2.0 * c.k_closed), 1e-9, "beta");
        }
    }
    EXPECT_TRUE(zam::fock1_exchange(1, nan));
    const auto f = direct(false, da, da, 1, 1, nan);
    EXPECT_TRUE(std::any_of(f.begin(), f.end(), [](double x) { return std::isnan(x); }));
}

// The integral sources: recomputed, in core, on disk, everything stored and
// read alone ("non -direct"); without and with symmetry (C2v water, Cs
// ammonia, densities of no symmetry); closed and open shell. All equal the
// full-direct build without symmetry: 1e-10 in core, 1e-8 on disk (whose
// integer kinds are truncated to whole storage units).
TEST_F(Fock1, SourcesAgreeWithFullDirect)
{
    struct Case {
        Mol mol;
        Store store;
        bool symmetric;
        bool non_direct;
        double tol;
        double thr_task = thr;
    };
    // Water's stored quartets are all of the 8-byte kind; water with the
    // far H2 stored at 1e-10 fills all five kinds.
    const Case cases[] = {
        {Mol::water_631gs, Store::none, true, false, 1e-10},  {Mol::water_631gs, Store::core, false, false, 1e-10},
        {Mol::water_631gs, Store::core, true, false, 1e-10},  {Mol::water_631gs, Store::disk, false, false, 1e-8},
        {Mol::water_631gs, Store::disk, true, false, 1e-8},   {Mol::water_631gs, Store::core, false, true, 1e-10},
        {Mol::water_631gs, Store::disk, true, true, 1e-8},    {Mol::ammonia_631gs, Store::none, true, false, 1e-10},
        {Mol::ammonia_631gs, Store::core, true, false, 1e-10}, {Mol::ammonia_631gs, Store::disk, true, false, 1e-8},
        {Mol::water_far_h2, Store::disk, false, false, 1e-8, 1e-10},
        {Mol::water_far_h2, Store::disk, true, false, 1e-8, 1e-10},
    };
    std::map<std::pair<Mol, double>, std::array<std::vector<double>, 3>> reference;
    const i64 natb = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE("molecule " + std::to_string(int(c.mol)) + " store " + std::to_string(int(c.store)) +
                     (c.symmetric ? " symmetric" : "") + (c.non_direct ? " non-direct" : ""));
        const std::pair key{c.mol, c.thr_task};
        if (!reference.contains(key)) {
            SetUp();
            task(c.mol, false, Store::none, c.thr_task);
            auto& r = reference[key];
            r[0] = closed(batch(natb, 51), natb);
            open(batch(natb, 52), batch(natb, 53), natb, r[1], r[2]);
        }
        SetUp();
        task(c.mol, c.symmetric, c.store, c.thr_task);
        if (c.mol == Mol::water_far_h2) {
            for (const auto k : {zam::kind72, zam::kind62, zam::kind2, zam::kind4, zam::kind8})
                EXPECT_GT(zam::storstat().values[std::size_t(k)], 0) << k;
        }
        const auto d1 = batch(natb, 51), da = batch(natb, 52), db = batch(natb, 53);
        if (c.non_direct)
            zam::inttask().scftype = "non -direct";
        const std::size_t mark = blocking_test::statistics_text().size();
        const auto f = closed(d1, natb);
        std::vector<double> fa, fb;
        open(da, db, natb, fa, fb);
        const auto& r = reference[key];
        expect_near(f, r[0], c.tol, "closed");
        expect_near(fa, r[1], c.tol, "alpha");
        expect_near(fb, r[2], c.tol, "beta");
        EXPECT_EQ(zam::fckblk().start, 0);
        // Statistics of every build that recomputed blocks, and of every
        // "non -direct" one (the counters of the store's own pass, not
        // cleared); none when everything came from the store.
        const std::string text = blocking_test::statistics_text().substr(mark);
        std::size_t n = 0;
        for (std::size_t at = 0; (at = text.find("screening of shell quartets with threshold=", at)) != std::string::npos;
             ++at)
            ++n;
        EXPECT_EQ(n, c.store == Store::none || c.non_direct ? 2u : 0u) << text;
        if (c.store != Store::none)
            zam::delintf();
    }
}

// A store written at 1e-10 read by a build at 1e-8: the stored part is
// rescaled once, and the matrices are those of the full-direct build at
// 1e-8. And "full-direct" ignores a store even with the permission raised,
// and clears the permission and the planner's flags.
TEST_F(Fock1, StoredThresholdRescaleAndFullDirect)
{
    for (const Store where : {Store::core, Store::disk}) {
        SCOPED_TRACE(int(where));
        SetUp();
        task(Mol::water_631gs, false, where, 1.0e-10);
        const auto d1 = batch(1, 61);
        const auto stored = closed(d1, 1, 1.0e-8);
        const zam::FckBlk saved = zam::fckblk();
        zam::inttask().scftype = "full-direct";
        const auto direct = closed(d1, 1, 1.0e-8);
        EXPECT_EQ(zam::fckblk().start, 0);
        EXPECT_EQ(zam::fckblk().phase, 0);
        EXPECT_EQ(zam::fckblk().last_stored, 0);
        EXPECT_NE(saved.last_stored, 0);
        // Everything came from the store: the accuracy of the storing
        // threshold, in the units of the build's.
        zam::inttask().scftype = "semi-direct";
        zam::fckblk() = saved;
        const auto at_store_thr = closed(d1, 1, 1.0e-10);
        expect_near(stored, at_store_thr, 1e-9, "stored at 1e-10, built at 1e-8 and at 1e-10");
        expect_near(stored, direct, 5e-8, "stored at 1e-10, full-direct at 1e-8");
        for (i64 p = 0; p < 3; ++p) {
            const auto d = slice(d1, p, nt);
            expect_near(slice(stored, p, nt), oracle_g(mol, d, d, 1.0, 0.5), 1e-9, "oracle");
        }
        zam::delintf();
    }
}

// The steps' screening: delta = 0 reads record 2 of the .screen file (and
// record 1 behind it for "2pde"); flagged atoms leave the table; a DFT
// run ends at the exchange-correlation step; natb = 0 adds nothing.
TEST_F(Fock1, StepScreeningRecordsAndGuards)
{
    task(Mol::water_631gs, false);
    const std::filesystem::path dir = blocking_test::scratch_dir();
    zam::io::open_unit(69, (dir / "job.screen").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                       zam::io::Access::Direct, 8 * t.ncs * t.ncs);
    const std::vector<double> ones(std::size_t(t.ncs * t.ncs), 1.0);
    zam::wrdirect(69, 2, t.ncs * t.ncs, ones);
    zam::setival("delta", 0);
    const auto d1 = batch(1, 71);
    const auto f1 = closed(d1, 1);
    for (i64 p = 0; p < 3; ++p) {
        const auto d = slice(d1, p, nt);
        expect_near(slice(f1, p, nt), oracle_g(mol, d, d, 1.0, 0.5), 1e-9, "screened by the record");
    }
    // "2pde" screening: record 1 follows as the second table.
    zam::wrdirect(69, 1, t.ncs * t.ncs, ones);
    zam::intctl().screen = "2pde";
    const auto f2pde = closed(d1, 1);
    expect_near(f2pde, f1, 1e-9, "2pde");
    zam::io::close_unit(69);
    zam::setival("delta", 1);
    EXPECT_EXIT(closed(d1, 1), testing::ExitedWithCode(zam::fatal_exit_status), "record 1 of unit 69");
    zam::intctl().screen = "fock";

    // A flagged atom's perturbations do not enter the table.
    std::vector<double> two = batch(2, 72);
    for (i64 k = 3 * nt; k < 6 * nt; ++k)
        two[std::size_t(k)] *= 1.0e6;
    const auto f2 = closed(two, 2, thr, {0, 1});
    for (i64 p = 0; p < 3; ++p) {
        const auto d = slice(two, p, nt);
        expect_near(slice(f2, p, nt), oracle_g(mol, d, d, 1.0, 0.5), 1e-9, "unflagged atom");
    }

    EXPECT_TRUE(closed({}, 0).empty());
    const std::vector<double> xcmix{0.2};
    std::int32_t xcword = 0;
    std::vector<double> f(d1.size());
    const std::vector<std::int32_t> flags{0};
    // A functional hands the batch on to the exchange-correlation step,
    // which reads the job's control file (this harness has none).
    const char* xc_step = "in CPHFDFT \\*\\*[^\n]*\n Unable to open <control> file";
    EXPECT_EXIT(zam::para_fock1c(1, flags, 1, 0, 0, {}, 1, xcmix, setup.nsuper, t.inx, nt, thr, xcword, d1, f,
                                 labels),
                testing::ExitedWithCode(zam::fatal_exit_status), xc_step);
    std::vector<double> g(d1.size());
    EXPECT_EXIT(zam::para_fock1u(1, flags, 1, 0, 0, {}, 3, xcmix, setup.nsuper, t.inx, nt, thr, xcword, d1, d1, f,
                                 g, labels),
                testing::ExitedWithCode(zam::fatal_exit_status), xc_step);
}

// Damaged on-disk stores end the run naming the file instead of leaving
// integrals out: a store that holds fewer blocks than were stored (the
// header file ends first), one whose running count passes the stored count
// without meeting it, and a quartet whose kind has no values left in its
// split (a label whose kind mark was lost). The in-core store's counts are
// checked the same way.
TEST_F(Fock1, DamagedStoresEndTheRun)
{
    const auto run = [this](bool open_shell) {
        const auto d1 = batch(1, 81);
        if (open_shell) {
            std::vector<double> fa, fb;
            open(d1, d1, 1, fa, fb);
        } else {
            closed(d1, 1);
        }
    };
    for (const bool open_shell : {false, true}) {
        SCOPED_TRACE(open_shell ? "open" : "closed");
        SetUp();
        task(Mol::water_631gs, false, Store::disk);
        const std::string member = open_shell ? "fock1u" : "fock1c";
        zam::fckctl().nrecords -= 1;
        EXPECT_EXIT(run(open_shell), testing::ExitedWithCode(zam::fatal_exit_status),
                    "in " + member + " \\*\\*\n corrupt integral store: .*job\\.numbq holds more blocks than were "
                    "stored");
        zam::fckctl().nrecords += 2;
        EXPECT_EXIT(run(open_shell), testing::ExitedWithCode(zam::fatal_exit_status),
                    "stored integrals: record missing on .*job\\.numbq");
        zam::fckctl().nrecords -= 1;

        // The first quartet with a kind mark on positions 1 to 3 loses it:
        // the walk takes it for a quartet of the smallest kind, of which
        // water's store holds none (all its quartets are of the 8-byte kind).
        const std::string label_file = zam::store_file(zam::unit_label);
        zam::io::flush_unit(zam::unit_label);
        std::fstream io(label_file, std::ios::in | std::ios::out | std::ios::binary);
        std::int32_t length = 0;
        io.read(reinterpret_cast<char*>(&length), 4);
        std::vector<std::int16_t> labels16(std::size_t(length / 2));
        io.read(reinterpret_cast<char*>(labels16.data()), length);
        bool changed = false;
        for (std::size_t q = 0; q + 3 < labels16.size() && !changed; q += 4)
            for (std::size_t p = 0; p < 3 && !changed; ++p)
                if (labels16[q + p] < 0) {
                    labels16[q + p] = std::int16_t(-labels16[q + p]);
                    changed = true;
                }
        ASSERT_TRUE(changed);
        io.seekp(4);
        io.write(reinterpret_cast<const char*>(labels16.data()), length);
        io.close();
        EXPECT_EXIT(run(open_shell), testing::ExitedWithCode(zam::fatal_exit_status), "stored integrals corrupt");
        zam::delintf();

        SetUp();
        task(Mol::water_631gs, false, Store::core);
        for (const i64 shift : {-1, 1}) {
            zam::fckctl().nvalues += shift;
            EXPECT_EXIT(run(open_shell), testing::ExitedWithCode(zam::fatal_exit_status),
                        "in " + member + " \\*\\*\n corrupt integral store: in-core");
            zam::fckctl().nvalues -= shift;
        }
    }
}

// The two files of the smallest stored values are read only for small
// thresholds: .int62 below 1e-6, .int72 below 1e-7 (the density maximum of
// these batches is above 1/4, so the switches are not lowered). A file
// damaged at its first record shows whether a build read it.
TEST_F(Fock1, SmallValueFilesAreReadBelowTheirThresholds)
{
    const auto damage = [](int unit) {
        zam::io::flush_unit(unit);
        std::fstream io(zam::store_file(unit), std::ios::in | std::ios::out | std::ios::binary);
        const std::int32_t zero = 0;
        io.write(reinterpret_cast<const char*>(&zero), 4);
    };
    struct Case {
        int damaged;
        double thrb;
        bool fatal;
    };
    const Case cases[] = {{zam::unit_int62, 2e-6, false}, {zam::unit_int72, 2e-6, false},
                          {zam::unit_int62, 2e-7, true},  {zam::unit_int72, 2e-7, false},
                          {zam::unit_int72, 2e-8, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(zam::store_file(c.damaged) + " at " + std::to_string(c.thrb));
        SetUp();
        task(Mol::water_far_h2, false, Store::disk);
        ASSERT_GT(zam::storstat().values[zam::kind62], 0);
        ASSERT_GT(zam::storstat().values[zam::kind72], 0);
        damage(c.damaged);
        const auto d1 = batch(1, 91);
        if (c.fatal) {
            const std::string suffix = c.damaged == zam::unit_int62 ? "int62" : "int72";
            EXPECT_EXIT(closed(d1, 1, c.thrb), testing::ExitedWithCode(zam::fatal_exit_status),
                        "stored integrals: .* on .*job\\." + suffix);
        } else {
            const auto f = closed(d1, 1, c.thrb);
            EXPECT_TRUE(std::all_of(f.begin(), f.end(), [](double x) { return std::isfinite(x); }));
        }
        zam::delintf();
    }
}

// ---- The polarizability's three field matrices --------------------------------

// polfock1: J - K/2 of each field density (x, y, z matrices one after
// another), against the oracle and equal to the Hessian build of one atom
// with the same three densities; every source (full-direct, in core, on
// disk, with and without C2v symmetry) agrees with full-direct.
TEST_F(Fock1, PolarizabilityFieldsMatchTheOracleAndEverySource)
{
    struct Case {
        Store store;
        bool symmetric;
        double tol;
    };
    const Case cases[] = {{Store::none, false, 1e-10}, {Store::none, true, 1e-10}, {Store::core, false, 1e-10},
                          {Store::core, true, 1e-10},  {Store::disk, false, 1e-8}, {Store::disk, true, 1e-8}};
    std::vector<double> reference;
    for (const Case& c : cases) {
        SCOPED_TRACE("store " + std::to_string(int(c.store)) + (c.symmetric ? " symmetric" : ""));
        SetUp();
        task(Mol::water_631gs, c.symmetric, c.store, thr, false);
        zam::setrval("thr2", thr);
        const auto d = batch(1, 111);
        std::vector<double> f(d.size(), 5.0);
        zam::polfock1(0, 0.3, setup.nsuper, t.inx, nt, thr, d, f, labels);
        EXPECT_EQ(zam::polstore().stored, c.store != Store::none);
        EXPECT_EQ(zam::fckblk().start, 0);
        if (c.store == Store::none && !c.symmetric) {
            for (i64 p = 0; p < 3; ++p) {
                const auto dp = slice(d, p, nt);
                expect_near(slice(f, p, nt), oracle_g(mol, dp, dp, 1.0, 0.5), 1e-9, "oracle");
            }
            expect_near(f, closed(d, 1), 1e-12, "para_fock1c with natb 1");
            reference = f;
        } else {
            expect_near(f, reference, c.tol, "against full-direct");
        }
        zam::polfock1_end();
        EXPECT_FALSE(zam::polstore().stored);
    }
}

// A solve stores once, at its first build; its end deletes the store (the
// files are gone), and the next solve (here another molecule) stores
// afresh instead of reading the first one's store.
TEST_F(Fock1, PolarizabilitySolvesStoreAfresh)
{
    task(Mol::water_631gs, false, Store::disk, thr, false);
    zam::setrval("thr2", thr);
    const auto stores = [] {
        const std::string text = blocking_test::statistics_text();
        std::size_t n = 0;
        for (std::size_t at = 0; (at = text.find("In the int_store routine", at)) != std::string::npos; ++at)
            ++n;
        return n;
    };
    const std::size_t before = stores();
    const auto d = batch(1, 121);
    std::vector<double> f(d.size());
    zam::polfock1(0, 0.0, setup.nsuper, t.inx, nt, thr, d, f, labels);
    const std::string numbq = zam::store_file(zam::unit_numbq);
    EXPECT_TRUE(std::filesystem::exists(numbq));
    const std::size_t after_first = stores();
    EXPECT_GT(after_first, before);
    const auto first = f;
    zam::polfock1(0, 0.0, setup.nsuper, t.inx, nt, thr, d, f, labels);
    EXPECT_EQ(stores(), after_first);
    expect_near(f, first, 1e-14, "second build of the solve");
    zam::polfock1_end();
    EXPECT_FALSE(std::filesystem::exists(numbq));
    EXPECT_EQ(zam::fckctl().nrecords, 0);

    // The next solve: ammonia, its own task; the module state of the first
    // solve is not reset by anything but polfock1_end.
    const zam::FckBlk kept = zam::fckblk();
    SetUp();
    zam::fckblk() = kept;
    task(Mol::ammonia_631gs, false, Store::disk, thr, false);
    zam::setrval("thr2", thr);
    const auto d2 = batch(1, 122);
    std::vector<double> f2(d2.size());
    zam::polfock1(0, 0.0, setup.nsuper, t.inx, nt, thr, d2, f2, labels);
    EXPECT_TRUE(zam::polstore().stored);
    for (i64 p = 0; p < 3; ++p) {
        const auto dp = slice(d2, p, nt);
        expect_near(slice(f2, p, nt), oracle_g(mol, dp, dp, 1.0, 0.5), 1e-8, "second solve");
    }
    zam::polfock1_end();
}

// The three-component helpers and the integral loop's block count.
TEST(ResponseHelpers, ThreeComponentsAndBlockCount)
{
    const std::vector<double> x{1.0, -2.0, 0.5, /**/ -3.0, 1.0, 0.0, /**/ 2.0, 2.5, -0.25};
    std::vector<double> m(3);
    zam::max3abs(x, 3, m);
    EXPECT_EQ(m, (std::vector<double>{3.0, 2.5, 0.5}));

    zam::initvals();
    zam::setival("ncf", 2);
    std::vector<double> f(9, 1.0); // three packed 2 x 2 matrices: (1,1), (2,1), (2,2)
    zam::scal3tri(f, 3, 0.5);
    EXPECT_EQ(f, (std::vector<double>{0.5, 0.25, 0.5, 0.5, 0.25, 0.5, 0.5, 0.25, 0.5}));

    if (zam::work_pool().length == 0)
        zam::allocmem(10000);
    zam::mmark();
    zam::intctl().nbl2 = 5;
    zam::intctl().maxlab_blk = 100;
    std::int64_t nsuper = 0, ilabels = 0;
    zam::getntri(nsuper, ilabels);
    EXPECT_EQ(nsuper, 15);
    EXPECT_GT(ilabels, 0);
    zam::i4view(ilabels, 100).set(100, 7);
    zam::retmark();
}

// The three-field CPHF of the polarizability through the shared iteration
// (dens1xyz start with F1 = the dipole matrices and S1 = 0, then polfock1
// and d1update as its Fock build and update), on orbitals of a plain
// Roothaan SCF over the oracle's integrals: alpha_ab = -tr(D1_a M_b).
// Water 6-31G* at the geometry of examples/water_guess.inp: principal
// values of psi4 1.3.2 (pk, Cartesian d, solver_convergence 1e-10) as the
// issue states them (1e-5); a dense solve of the orbital Hessian over the
// oracle's integrals: the plain sum and the subspace step restarted every
// second iteration meet it to 1e-7, one subspace pass to 3e-7 (its fixed
// negligible-update size, 1e-7 in a density element, drops the last
// directions of a solve that converges below it). The threshold schedule
// runs inside the solve.
TEST_F(Fock1, PolarizabilityOfWaterFromTheThreeFieldCphf)
{
    const i64 nocc = 5;
    const PolarRun run = polar_run(Mol::water_guess, nocc);
    const i64 n = ncf;
    const auto &c = run.c, &e = run.e, &m3 = run.m3, &alpha = run.alpha, &plain = run.plain;
    for (i64 a = 0; a < 3; ++a)
        for (i64 b = 0; b < a; ++b)
            EXPECT_NEAR(alpha[std::size_t(b * 3 + a)], alpha[std::size_t(a * 3 + b)], 1e-7);

    // The dense orbital Hessian over the oracle's integrals: (e_a - e_i) U_ai
    // + sum_bj [4(ai|bj) - (ab|ij) - (aj|bi)] U_bj = -M_ai, alpha = -4 U.M.
    {
        const wateroracle::EriTensor& eri4 = eri(mol);
        const i64 nv = n - nocc, dim = nocc * nv;
        const auto co = [&](i64 mu, i64 p) { return c[std::size_t(p * n + mu)]; };
        std::vector<double> half(static_cast<std::size_t>(n * n * n * n), 0.0), mo(half.size(), 0.0);
        // (pq|rs) in the orbitals, one index at a time.
        std::vector<double> a1(half.size()), a2(half.size());
        for (i64 p = 0; p < n; ++p)
            for (i64 nu = 0; nu < n; ++nu)
                for (i64 la = 0; la < n; ++la)
                    for (i64 si = 0; si < n; ++si) {
                        double v = 0.0;
                        for (i64 mu = 0; mu < n; ++mu)
                            v += co(mu, p) * eri4.at(mu + 1, nu + 1, la + 1, si + 1);
                        a1[std::size_t(((p * n + nu) * n + la) * n + si)] = v;
                    }
        for (i64 p = 0; p < n; ++p)
            for (i64 q = 0; q < n; ++q)
                for (i64 la = 0; la < n; ++la)
                    for (i64 si = 0; si < n; ++si) {
                        double v = 0.0;
                        for (i64 nu = 0; nu < n; ++nu)
                            v += co(nu, q) * a1[std::size_t(((p * n + nu) * n + la) * n + si)];
                        a2[std::size_t(((p * n + q) * n + la) * n + si)] = v;
                    }
        for (i64 p = 0; p < n; ++p)
            for (i64 q = 0; q < n; ++q)
                for (i64 r = 0; r < n; ++r)
                    for (i64 si = 0; si < n; ++si) {
                        double v = 0.0;
                        for (i64 la = 0; la < n; ++la)
                            v += co(la, r) * a2[std::size_t(((p * n + q) * n + la) * n + si)];
                        a1[std::size_t(((p * n + q) * n + r) * n + si)] = v;
                    }
        for (i64 p = 0; p < n; ++p)
            for (i64 q = 0; q < n; ++q)
                for (i64 r = 0; r < n; ++r)
                    for (i64 ss = 0; ss < n; ++ss) {
                        double v = 0.0;
                        for (i64 si = 0; si < n; ++si)
                            v += co(si, ss) * a1[std::size_t(((p * n + q) * n + r) * n + si)];
                        mo[std::size_t(((p * n + q) * n + r) * n + ss)] = v;
                    }
        const auto g = [&](i64 p, i64 q, i64 r, i64 ss) { return mo[std::size_t(((p * n + q) * n + r) * n + ss)]; };
        const auto idx = [&](i64 a, i64 i) { return (a - nocc) * nocc + i; };
        std::vector<double> hess(static_cast<std::size_t>(dim * dim));
        for (i64 a = nocc; a < n; ++a)
            for (i64 i = 0; i < nocc; ++i)
                for (i64 b = nocc; b < n; ++b)
                    for (i64 j = 0; j < nocc; ++j)
                        hess[std::size_t(idx(b, j) * dim + idx(a, i))] =
                            (a == b && i == j ? e[std::size_t(a)] - e[std::size_t(i)] : 0.0) + 4.0 * g(a, i, b, j) -
                            g(a, b, i, j) - g(a, j, b, i);
        // M_ai of the three fields, then the dense solve by LU (no pivots
        // needed: the orbital Hessian is positive definite).
        std::vector<double> rhs(static_cast<std::size_t>(3 * dim));
        for (i64 f = 0; f < 3; ++f) {
            std::vector<double> ms(static_cast<std::size_t>(n * n));
            zam::unpacksym(std::span<const double>(m3).subspan(std::size_t(f * nt), std::size_t(nt)), ms, 1.0, n);
            for (i64 a = nocc; a < n; ++a)
                for (i64 i = 0; i < nocc; ++i) {
                    double v = 0.0;
                    for (i64 mu = 0; mu < n; ++mu)
                        for (i64 nu = 0; nu < n; ++nu)
                            v += co(mu, a) * ms[std::size_t(nu * n + mu)] * co(nu, i);
                    rhs[std::size_t(f * dim + idx(a, i))] = v;
                }
        }
        std::vector<double> lu = hess, sol(rhs.size());
        for (i64 k = 0; k < dim; ++k)
            for (i64 i = k + 1; i < dim; ++i) {
                const double fct = lu[std::size_t(k * dim + i)] / lu[std::size_t(k * dim + k)];
                lu[std::size_t(k * dim + i)] = fct;
                for (i64 j = k + 1; j < dim; ++j)
                    lu[std::size_t(j * dim + i)] -= fct * lu[std::size_t(j * dim + k)];
            }
        for (i64 f = 0; f < 3; ++f) {
            std::vector<double> y(static_cast<std::size_t>(dim));
            for (i64 i = 0; i < dim; ++i) {
                double v = -rhs[std::size_t(f * dim + i)];
                for (i64 j = 0; j < i; ++j)
                    v -= lu[std::size_t(j * dim + i)] * y[std::size_t(j)];
                y[std::size_t(i)] = v;
            }
            for (i64 i = dim - 1; i >= 0; --i) {
                double v = y[std::size_t(i)];
                for (i64 j = i + 1; j < dim; ++j)
                    v -= lu[std::size_t(j * dim + i)] * sol[std::size_t(f * dim + j)];
                sol[std::size_t(f * dim + i)] = v / lu[std::size_t(i * dim + i)];
            }
        }
        for (i64 f = 0; f < 3; ++f)
            for (i64 b = 0; b < 3; ++b) {
                double v = 0.0;
                for (i64 q = 0; q < dim; ++q)
                    v += sol[std::size_t(f * dim + q)] * rhs[std::size_t(b * dim + q)];
                EXPECT_NEAR(-4.0 * v, plain[std::size_t(b * 3 + f)], 1e-7) << f << b;
                EXPECT_NEAR(-4.0 * v, run.reset2[std::size_t(b * 3 + f)], 1e-7) << f << b;
                EXPECT_NEAR(-4.0 * v, alpha[std::size_t(b * 3 + f)], 3e-7) << f << b;
            }
    }
    // The threshold schedule ran inside the solve: loose, sharp, final.
    const std::size_t loose = run.log.find("    Loose integral threshold =  1.0000E-08\n");
    const std::size_t sharp = run.log.find("    Sharp integral threshold =  1.0000E-10\n");
    const std::size_t final = run.log.find("    Final integral threshold =  1.0000E-11\n");
    EXPECT_NE(loose, std::string::npos) << run.log;
    EXPECT_NE(sharp, std::string::npos) << run.log;
    EXPECT_NE(final, std::string::npos) << run.log;
    EXPECT_TRUE(loose < sharp && sharp < final) << run.log;
    EXPECT_EQ(run.log.find("YOU DID NOT GET"), std::string::npos);
    // Restarted passes number their iterations from 1 again.
    std::size_t firsts = 0;
    for (std::size_t at = run.log2.find("\n  1    "); at != std::string::npos; at = run.log2.find("\n  1    ", at + 1))
        ++firsts;
    EXPECT_GT(firsts, 3u) << run.log2;
    EXPECT_EQ(run.log2.find("\n  3    "), std::string::npos) << run.log2;
    std::vector<double> principal(3), wk(9), tensor = alpha;
    zam::lapdiag(tensor, 3, wk, principal);
    const std::vector<double> psi4{2.769207, 4.961178, 6.872858};
    for (std::size_t q = 0; q < 3; ++q)
        EXPECT_NEAR(principal[q], psi4[q], 1e-5) << q;
}

// The orbital algebra on the orbitals of a real open shell: NH2 6-31G*
// (doublet), UHF by Roothaan iterations over the oracle's integrals. For
// each spin, d1update(1, F1) with F1 a dipole matrix is the derivative
// [D(l) - D(-l)]/2l of that spin's density of F + l F1 (S fixed), and
// dens1xyz with the open weights (1, 1) is the derivative of the density of
// the generalised problem with F + l F1 and S + l S1 (S1 the second
// moments), to 1e-7; cphfgap judges each spin.
TEST_F(Fock1, OpenShellOrbitalAlgebraOfNh2)
{
    task(Mol::nh2_631gs, false);
    const onetest::Basis basis = molecule(mol);
    const auto fns = onetest::functions(basis);
    const i64 n = ncf;
    const std::array<i64, 2> nocc{5, 4};
    const auto pack = [&](const std::vector<double>& sq) {
        std::vector<double> p(static_cast<std::size_t>(nt));
        for (i64 i = 0; i < n; ++i)
            for (i64 j = 0; j <= i; ++j)
                p[std::size_t(i * (i + 1) / 2 + j)] = sq[std::size_t(i * n + j)];
        return p;
    };
    const std::vector<int> atoms{1, 2, 3};
    const auto s = pack(onetest::matrix(fns, fns, onetest::overlap_op()));
    const auto h = pack(
        onetest::matrix(fns, fns, onetest::sum_op(onetest::kinetic_op(), onetest::attraction_op(basis, atoms))));
    const auto moment = [&](oracle::Pow power) { return pack(onetest::matrix(fns, fns, onetest::moment_op(power))); };
    struct Orbitals {
        std::vector<double> c, e;
    };
    // F C = S C e by S^(-1/2), F and S packed.
    const auto solve = [&](const std::vector<double>& f, const std::vector<double>& sp) {
        std::vector<double> u(static_cast<std::size_t>(n * n)), work(u.size()), w(static_cast<std::size_t>(n)),
            x(u.size(), 0.0), fs(u.size()), t(u.size(), 0.0), fo(u.size(), 0.0);
        zam::unpacksym(sp, u, 1.0, n);
        zam::lapdiag(u, n, work, w);
        for (i64 i = 0; i < n; ++i)
            for (i64 j = 0; j < n; ++j)
                for (i64 k = 0; k < n; ++k)
                    x[std::size_t(j * n + i)] +=
                        u[std::size_t(k * n + i)] * u[std::size_t(k * n + j)] / std::sqrt(w[std::size_t(k)]);
        zam::unpacksym(f, fs, 1.0, n);
        for (i64 i = 0; i < n; ++i)
            for (i64 j = 0; j < n; ++j)
                for (i64 k = 0; k < n; ++k)
                    t[std::size_t(j * n + i)] += fs[std::size_t(k * n + i)] * x[std::size_t(j * n + k)];
        for (i64 i = 0; i < n; ++i)
            for (i64 j = 0; j < n; ++j)
                for (i64 k = 0; k < n; ++k)
                    fo[std::size_t(j * n + i)] += x[std::size_t(i * n + k)] * t[std::size_t(j * n + k)];
        Orbitals o;
        o.e.resize(static_cast<std::size_t>(n));
        zam::lapdiag(fo, n, work, o.e);
        o.c.assign(u.size(), 0.0);
        for (i64 i = 0; i < n; ++i)
            for (i64 j = 0; j < n; ++j)
                for (i64 k = 0; k < n; ++k)
                    o.c[std::size_t(j * n + i)] += x[std::size_t(k * n + i)] * fo[std::size_t(j * n + k)];
        return o;
    };
    const auto density = [&](const Orbitals& o, i64 occ) {
        std::vector<double> d(static_cast<std::size_t>(nt), 0.0);
        for (i64 i = 0; i < n; ++i)
            for (i64 j = 0; j <= i; ++j)
                for (i64 k = 0; k < occ; ++k)
                    d[std::size_t(i * (i + 1) / 2 + j)] += o.c[std::size_t(k * n + i)] * o.c[std::size_t(k * n + j)];
        return d;
    };
    const auto plus = [](const std::vector<double>& a, double l, const std::vector<double>& b) {
        std::vector<double> r = a;
        for (std::size_t k = 0; k < r.size(); ++k)
            r[k] += l * b[k];
        return r;
    };

    // UHF: F_s = h + J[D_a + D_b] - K[D_s], half steps at first.
    std::array<std::vector<double>, 2> d{std::vector<double>(static_cast<std::size_t>(nt), 0.0),
                                         std::vector<double>(static_cast<std::size_t>(nt), 0.0)},
        f;
    std::array<Orbitals, 2> orb;
    double change = 1.0;
    for (int it = 0; it < 300 && change > 1e-11; ++it) {
        const auto total = plus(d[0], 1.0, d[1]);
        change = 0.0;
        for (int sp = 0; sp < 2; ++sp) {
            f[std::size_t(sp)] = plus(h, 1.0, oracle_g(mol, total, d[std::size_t(sp)], 1.0, 1.0));
            orb[std::size_t(sp)] = solve(f[std::size_t(sp)], s);
        }
        for (int sp = 0; sp < 2; ++sp) {
            const auto dn = density(orb[std::size_t(sp)], nocc[std::size_t(sp)]);
            for (std::size_t k = 0; k < dn.size(); ++k) {
                change = std::max(change, std::abs(dn[k] - d[std::size_t(sp)][k]));
                d[std::size_t(sp)][k] = it < 60 ? 0.5 * (d[std::size_t(sp)][k] + dn[k]) : dn[k];
            }
        }
    }
    ASSERT_LT(change, 1e-9);

    std::vector<double> f1, s1;
    for (int c = 0; c < 3; ++c) {
        oracle::Pow power{0, 0, 0}, second{0, 0, 0};
        power[std::size_t(c)] = 1;
        second[std::size_t(c)] = 2;
        const auto mc = moment(power), qc = moment(second);
        f1.insert(f1.end(), mc.begin(), mc.end());
        s1.insert(s1.end(), qc.begin(), qc.end());
    }
    for (double& v : s1)
        v *= 0.05;
    const double l = 2e-5;
    for (int sp = 0; sp < 2; ++sp) {
        SCOPED_TRACE(sp == 0 ? "alpha" : "beta");
        const i64 occ = nocc[std::size_t(sp)];
        const Orbitals& o = orb[std::size_t(sp)];
        zam::cphfgap(occ, n, o.e, sp == 0 ? "alpha" : "beta");
        std::vector<double> d1(static_cast<std::size_t>(nt)), w1(static_cast<std::size_t>(n * n)),
            w2(static_cast<std::size_t>(n * n));
        const std::vector<double> fx(f1.begin(), f1.begin() + nt);
        zam::d1update(1.0, n, occ, 0.0, fx, o.c, o.e, d1, w1, w2);
        const auto dp = density(solve(plus(f[std::size_t(sp)], l, fx), s), occ),
                   dm = density(solve(plus(f[std::size_t(sp)], -l, fx), s), occ);
        std::vector<double> fd(dp.size());
        for (std::size_t k = 0; k < fd.size(); ++k)
            fd[k] = (dp[k] - dm[k]) / (2 * l);
        expect_near(d1, fd, 1e-7, "d1update");

        std::vector<double> d13(static_cast<std::size_t>(3 * nt)), none;
        zam::dens1xyz(false, n, nt, occ, o.c, o.e, d[std::size_t(sp)], f1, s1, d13, false, none);
        for (i64 c = 0; c < 3; ++c) {
            const auto fc = slice(f1, c, nt), sc = slice(s1, c, nt);
            const auto gp = density(solve(plus(f[std::size_t(sp)], l, fc), plus(s, l, sc)), occ),
                       gm = density(solve(plus(f[std::size_t(sp)], -l, fc), plus(s, -l, sc)), occ);
            for (std::size_t k = 0; k < fd.size(); ++k)
                fd[k] = (gp[k] - gm[k]) / (2 * l);
            expect_near(slice(d13, c, nt), fd, 1e-7, "dens1xyz component " + std::to_string(c));
        }
    }
}

// The three-field CPHF against psi4 1.3.2 (tests/cphf/data/polar_psi4.txt,
// made by polar_psi4.py in the same directory): water, ammonia and methane
// 6-31G* (Cartesian d) and cc-pVDZ of the library file (spherical d); the
// whole tensor to 1e-5 au (accelerated), 1e-6 (plain sum; restarted every
// second iteration).
TEST_F(Fock1, PolarizabilitiesMatchPsi4)
{
    std::map<std::string, std::vector<double>> psi4;
    std::ifstream in(std::string(ZAM_TEST_DATA) + "/polar_psi4.txt");
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream words(line);
        std::string name;
        std::vector<double> t(6);
        words >> name >> t[0] >> t[1] >> t[2] >> t[3] >> t[4] >> t[5];
        psi4[name] = t;
    }
    ASSERT_EQ(psi4.size(), 6u);
    struct Case {
        const char* name;
        Mol mol;
        i64 nocc;
    };
    for (const Case& c : {Case{"water_guess_631gs", Mol::water_guess, 5}, Case{"ammonia_631gs", Mol::ammonia_631gs, 5},
                          Case{"water_ccpvdz", Mol::water_ccpvdz, 5}, Case{"methane_631gs", Mol::methane_631gs, 5},
                          Case{"ammonia_ccpvdz", Mol::ammonia_ccpvdz, 5},
                          Case{"methane_ccpvdz", Mol::methane_ccpvdz, 5}}) {
        SCOPED_TRACE(c.name);
        SetUp();
        const PolarRun run = polar_run(c.mol, c.nocc);
        const auto& want = psi4.at(c.name);
        const std::array<std::pair<int, int>, 6> at{{{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}}};
        for (std::size_t k = 0; k < 6; ++k) {
            const std::size_t q = std::size_t(at[k].second * 3 + at[k].first);
            EXPECT_NEAR(run.alpha[q], want[k], 1e-5) << k;
            EXPECT_NEAR(run.plain[q], want[k], 1e-6) << k;
            EXPECT_NEAR(run.reset2[q], want[k], 1e-6) << k;
        }
    }
}

// A hand-made in-core store over two functions of one function each:
// quartets (11|22) with 1.25 and exactly at the boundary (1.0 with dm = 0.5),
// and (12|22) with 3.0 (dm = 0.8). The boundary value adds nothing; the rest adds the
// closed-form updates, rescaled once by thrs/thr; with one operation that
// negates function 2, (11|22) counts twice (two minus signs) and (12|22)
// cancels (three).
class Fock1Synthetic : public ::testing::Test {
protected:
    void SetUp() override
    {
        wateroracle::fresh_fock_run(100000);
        zam::intctl().ncs = 2;
        zam::inttask().scftype = "semi-direct";
        zam::setival("ncf", 2);
        fn = zam::i4view(zam::getimem(2), 2);
        fn.set(1, 1);
        fn.set(2, 2);
        zam::FckCtl& fck = zam::fckctl();
        const std::array<std::array<std::int16_t, 4>, 3> quartets{{{0, 0, 1, 1}, {0, 0, 1, 1}, {0, 1, 1, 1}}};
        for (std::size_t p = 0; p < 4; ++p) {
            fck.ilabels[p] = zam::getmem(1);
            const zam::I2View l = zam::i2view(fck.ilabels[p], 4);
            for (std::size_t q = 0; q < 3; ++q)
                l.set(i64(q) + 1, quartets[q][p]);
        }
        for (std::size_t p = 0; p < 4; ++p) {
            fck.irecords[p] = zam::getmem(1);
            zam::i2view(fck.irecords[p], 1).set(1, 1);
        }
        fck.irecquart = zam::getmem(1);
        zam::i4view(fck.irecquart, 1).set(1, 3);
        fck.ivalues = zam::getmem(3);
        const std::span<double> v = zam::work_span(fck.ivalues, 3);
        v[0] = 1.25;
        v[1] = 1.0;
        v[2] = 3.0;
        fck.nvalues = 3;
        fck.nlabels = 3;
        fck.nslots = 1;
        fck.nrecords = 1;
        images = zam::getimem(14);
        const zam::I4View im = zam::i4view(images, 14);
        for (i64 k = 1; k <= 14; ++k)
            im.set(k, 0);
        im.set(1, 1);
        im.set(8, -2);
        zam::setival("SymFunPr", std::int32_t(images));
    }

    // Element-major, three perturbations: D(11), D(21), D(22).
    const std::vector<double> d{1.0, 2.0, 3.0, 0.5, -1.0, 2.0, -2.0, 1.0, 4.0};

    // The closed-form updates of one value X at (ij|kl), closed shell.
    static void add(std::vector<double>& f, const std::vector<double>& dd, double X, double x, i64 i, i64 j, i64 k,
                    i64 l)
    {
        const auto e = [](i64 a, i64 b) { return std::size_t(3 * (packed(a, b) - 1)); };
        for (std::size_t p = 0; p < 3; ++p) {
            const double fij = 4 * X * dd[e(k, l) + p], fkl = 4 * X * dd[e(i, j) + p];
            const double fik = -x * dd[e(j, l) + p], fjl = -x * dd[e(i, k) + p], fil = -x * dd[e(j, k) + p],
                         fjk = -x * dd[e(i, l) + p];
            f[e(i, j) + p] += fij;
            f[e(k, l) + p] += fkl;
            f[e(i, k) + p] += fik;
            f[e(j, l) + p] += fjl;
            f[e(i, l) + p] += fil;
            f[e(j, k) + p] += fjk;
        }
    }

    std::vector<double> build(std::int32_t nsym, std::int32_t idft, double ax, double thrs, double thrb,
                              std::vector<double> f = std::vector<double>(9, 0.0))
    {
        zam::setival("nsym", nsym);
        zam::fckblk().start = 1;
        zam::fckblk().thr_stored = thrs;
        const std::vector<double> table{0.125, 0.2, 0.2, 0.05};
        const std::vector<std::int32_t> flags{0};
        zam::fock1c(flags, 1, idft, ax, 0, zam::InxTable{}, 3, thrb, fn, table, d, f, zam::I4View{}, -1, 0);
        EXPECT_EQ(zam::fckblk().start, 0);
        return f;
    }

    zam::I4View fn;
    i64 images = 0;
};

TEST_F(Fock1Synthetic, BoundaryRescaleAndImages)
{
    struct Case {
        std::int32_t nsym, idft;
        double ax, thrs, thrb;
    };
    const Case cases[] = {{0, 0, 0.0, 1e-10, 1e-10}, {0, 0, 0.0, 1e-10, 1e-9}, {0, 1, 0.25, 1e-10, 1e-10},
                          {0, 1, 0.0, 1e-10, 1e-10}, {1, 0, 0.0, 1e-10, 1e-10}, {1, 1, 0.25, 1e-11, 1e-10}};
    for (const Case& c : cases) {
        SCOPED_TRACE("nsym " + std::to_string(c.nsym) + " idft " + std::to_string(c.idft) + " ax " +
                     std::to_string(c.ax) + " thrs/thr " + std::to_string(c.thrs / c.thrb));
        const double w = c.idft > 0 ? c.ax : 1.0;
        const bool exchange = zam::fock1_exchange(c.idft, c.ax);
        std::vector<double> want(9, 0.0);
        add(want, d, 1.25, exchange ? 1.25 * w : 0.0, 1, 1, 2, 2);
        if (c.nsym == 0)
            add(want, d, 3.0, exchange ? 3.0 * w : 0.0, 1, 2, 2, 2);
        else
            add(want, d, 1.25, exchange ? 1.25 * w : 0.0, 1, 1, 2, 2);
        for (double& x : want)
            x *= c.thrs / c.thrb;
        const std::size_t before = blocking_test::statistics_text().size();
        const auto got = build(c.nsym, c.idft, c.ax, c.thrs, c.thrb);
        // first < 0: back after the stored part, without statistics.
        EXPECT_EQ(blocking_test::statistics_text().size(), before);
        for (std::size_t k = 0; k < 9; ++k)
            EXPECT_NEAR(got[k], want[k], 1e-13 * (1.0 + std::abs(want[k]))) << k;
        if (c.thrs == c.thrb && c.nsym == 0 && c.idft == 0) {
            // Equal thresholds: no rescale at all, bit for bit.
            std::vector<double> raw(9, 0.0);
            add(raw, d, 1.25, 1.25, 1, 1, 2, 2);
            add(raw, d, 3.0, 3.0, 1, 2, 2, 2);
            EXPECT_EQ(got, raw);
        }
    }
    // No stored block: nothing added, what the array held is rescaled all
    // the same.
    zam::fckctl().nrecords = 0;
    const auto kept = build(0, 0, 0.0, 1e-10, 1e-9, std::vector<double>(9, 1.0));
    for (const double x : kept)
        EXPECT_NEAR(x, 0.1, 1e-15);
}

// d1atmax, d1atmaxu and fock1scal on a small table of cases.
TEST(Fock1Helpers, MaximaAndScaling)
{
    // Two atoms, two elements: element-major, x y z of atom 1 then atom 2.
    const std::vector<double> a{1.0, -3.0, 2.0, -7.0, 0.5, 4.0, /**/ -0.5, 0.25, 0.0, 6.0, -9.0, 1.0};
    const std::vector<double> b{0.5, 1.0, -1.0, 1.0, 1.0, 1.0, /**/ 0.5, -0.5, 0.5, 0.0, 0.0, 0.0};
    struct Case {
        std::vector<std::int32_t> flags;
        i64 natb;
        std::vector<double> closed, open;
    };
    const Case cases[] = {{{0, 0}, 2, {7.0, 9.0}, {8.0, 9.0}},
                          {{0, 1}, 2, {3.0, 0.5}, {4.0, 1.0}},
                          {{1, 0}, 2, {7.0, 9.0}, {8.0, 9.0}},
                          {{1, 1}, 2, {0.0, 0.0}, {0.0, 0.0}},
                          {{}, 0, {0.0, 0.0}, {0.0, 0.0}}};
    for (const Case& c : cases) {
        std::vector<double> m(2, -1.0), u(2, -1.0);
        zam::d1atmax(c.flags, c.natb, a, 2, m);
        zam::d1atmaxu(c.flags, c.natb, a, b, 2, u);
        EXPECT_EQ(m, c.closed);
        EXPECT_EQ(u, c.open);
    }
    std::vector<double> untouched(2, -1.0);
    zam::d1atmax(std::vector<std::int32_t>{0, 0}, 2, a, 0, untouched);
    EXPECT_EQ(untouched, (std::vector<double>{-1.0, -1.0}));

    zam::initvals();
    zam::setival("ncf", 2);
    std::vector<double> f(3 * 3, 1.0); // natb 1, elements (1,1), (2,1), (2,2)
    zam::fock1scal(f, 3, 1, 1.0);
    EXPECT_EQ(f, (std::vector<double>{2, 2, 2, 1, 1, 1, 2, 2, 2}));
    zam::fock1scal(f, 3, 1, 0.5);
    EXPECT_EQ(f, (std::vector<double>{2, 2, 2, 0.5, 0.5, 0.5, 2, 2, 2}));
}

} // namespace
