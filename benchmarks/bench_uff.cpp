// UFF set-up and evaluation of large molecules, one thread: typing,
// parameter arrays and term lists, energy and gradient (eguff). The peer is
// RDKit's UFF (set-up, CalcEnergy, CalcGrad), timed by data/uff_peer.py on
// the same coordinates.
#include "core/params.hpp"
#include "forcefield/uff_energy.hpp"
#include "forcefield/uff_params.hpp"
#include "forcefield/uff_typing.hpp"

#include <benchmark/benchmark.h>

#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Reads a molecule from a data file and times UFF typing, parameter set-up and the energy with
// gradient, together and one by one. Arrays owns all the storage, and its three steps communicate
// through it: type supplies the atom types and bond orders, parm turns them into parameters and
// term lists, and energy evaluates those. The steps must run in that order, so each benchmark of a
// later step performs the earlier ones before its loop.
struct Arrays {
    std::int64_t n = 0;
    std::vector<std::int32_t> iatno, ufftyp, bondord, nbopen, valfree;
    std::vector<double> xyz, distmat, RIJ, KIJ, grad;
    std::vector<std::int32_t> IBend, JBend, KBend, NB, ITor, JTor, KTor, LTor, NT, IInv, JInv, KInv, LInv;
    std::vector<double> C0, C1, C2, B3, CosD, B4, S0, S1, S2, B5;

    // Expects the atom count first, then an atomic number and three coordinates per atom. Throws
    // if the count cannot be read.
    explicit Arrays(const std::string& file)
    {
        std::ifstream in(std::string(ZAM_BENCH_DATA) + "/" + file);
        if (!(in >> n))
            throw std::runtime_error("cannot read " + file);
        for (std::int64_t a = 0; a < n; ++a) {
            std::int32_t z = 0;
            double x = 0, y = 0, w = 0;
            in >> z >> x >> y >> w;
            iatno.push_back(z);
            xyz.insert(xyz.end(), {x, y, w});
        }
        const auto un = static_cast<std::size_t>(n);
        ufftyp.assign(un, 0);
        nbopen.assign(un, 0);
        valfree.assign(un, 0);
        bondord.assign(un * un, 0);
        distmat.assign(un * un, 0.0);
        RIJ.assign(un * un, 0.0);
        KIJ.assign(un * un, 0.0);
        grad.assign(3 * un, 0.0);
        // Room for 6 bends, 18 torsions and 12 inversions per atom. Four neighbours, for instance,
        // make 4 * 3 / 2 = 6 angles at a centre. These factors must agree with the limits that
        // parm passes to uffparm.
        for (auto* v : {&IBend, &JBend, &KBend, &NB})
            v->assign(6 * un, 0);
        for (auto* v : {&C0, &C1, &C2, &B3})
            v->assign(6 * un, 0.0);
        for (auto* v : {&ITor, &JTor, &KTor, &LTor, &NT})
            v->assign(18 * un, 0);
        for (auto* v : {&CosD, &B4})
            v->assign(18 * un, 0.0);
        for (auto* v : {&IInv, &JInv, &KInv, &LInv})
            v->assign(12 * un, 0);
        for (auto* v : {&S0, &S1, &S2, &B5})
            v->assign(12 * un, 0.0);
        zam::initvals();
        zam::setival("iout", 6);
    }
    // Bundles the member arrays anew on each call, so that energy finds what parm wrote. The
    // initializer is positional: NB follows the bend constants and NT the torsion constants, and a
    // swap of two arrays of the same type would still compile.
    zam::UffTerms terms()
    {
        return {IBend, JBend, KBend, C0, C1, C2, B3, NB, ITor, JTor, KTor, LTor, CosD, B4, NT,
                IInv, JInv, KInv, LInv, S0, S1, S2, B5};
    }
    void type()
    {
        std::int32_t fferr = 0;
        zam::ufftype(n, 0, iatno, xyz, distmat, nbopen, valfree, ufftyp, bondord, fferr);
        if (fferr != 0)
            throw std::runtime_error("typing failed");
    }
    // The limits are 600, 1800 and 1200 terms for 100 atoms, the lengths allocated in the
    // constructor.
    void parm() { zam::uffparm(n, 6 * n, 18 * n, 12 * n, 0, ufftyp, bondord, RIJ, KIJ, terms()); }
    // Returns the energy only; the gradient of the same evaluation stays in grad.
    double energy()
    {
        double e = 0.0;
        zam::eguff(n, 10.0, 0, xyz, ufftyp, bondord, distmat, RIJ, KIJ, terms(), e, grad);
        return e;
    }
};

// Any argument other than 0 selects the peptide.
const char* file_of(std::int64_t which) { return which == 0 ? "uff_alkane.xyz" : "uff_peptide.xyz"; }

// The whole UFF road of one force-field call: what RDKit's set-up plus
// CalcEnergy plus CalcGrad does.
void BM_UffWhole(benchmark::State& state)
{
    // File reading and allocation happen here, outside the timed loop.
    Arrays a(file_of(state.range(0)));
    for (auto _ : state) {
        a.type();
        a.parm();
        benchmark::DoNotOptimize(a.energy());
    }
    state.counters["atoms"] = static_cast<double>(a.n);
}

void BM_UffTyping(benchmark::State& state)
{
    Arrays a(file_of(state.range(0)));
    for (auto _ : state)
        a.type();
}

void BM_UffParameters(benchmark::State& state)
{
    Arrays a(file_of(state.range(0)));
    // One typing is enough, since ufftyp and bondord do not depend on the parameters being
    // rebuilt.
    a.type();
    for (auto _ : state)
        a.parm();
}

void BM_UffEnergyGradient(benchmark::State& state)
{
    Arrays a(file_of(state.range(0)));
    // Both preparations stay untimed, and the loop evaluates the same geometry each time.
    a.type();
    a.parm();
    for (auto _ : state)
        benchmark::DoNotOptimize(a.energy());
}

} // namespace

BENCHMARK(BM_UffWhole)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UffTyping)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UffParameters)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UffEnergyGradient)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
