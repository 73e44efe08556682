// The gradient files of the mp2 card element by element: water in 6-31G*
// (sp shells, Cartesian d), frozen core and all electrons; every value of
// `.Kov` and `.Tij` against the molecular-orbital integrals made from the
// run's own canonical orbitals and every AO integral of the long-double
// oracle of tests/integrals (McMurchie-Davidson, independent of the
// program's integral code).
#include "driver/scf_reference.hpp"
#include "driver/scf_run_support.hpp"
#include "mo_oracle.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

namespace {

using namespace zamtest;
using namespace mooracle;

class Mp2GradientFiles : public ScfRun {};

TEST_F(Mp2GradientFiles, HoldTheMolecularOrbitalIntegralsAndAmplitudes)
{
    const double thresh = 1.0e-10;
    wateroracle::EriTensor ao;
    for (const bool frozen : {true, false}) {
        SCOPED_TRACE(frozen ? "frozen core" : "all electrons");
        // The deck keeps its scratch: without a forc the files go at the end.
        const RunResult r = run("file keep\n" + water_geometry +
                                "basi=6-31g*\nscf thre=9 loca=pipe\nmp2 thre=10" +
                                std::string(frozen ? "" : " nofr") + " grad\nstop\n");
        ASSERT_EQ(r.status, 0);
        ASSERT_NE(out().find(" *** Quantitites Stored for MP2 gradient ***"), std::string::npos) << out();
        if (ao.n == 0)
            ao = eri_tensor(basis_of_run(dir / "w.basis"));
        std::vector<double> c, eps;
        for (const TapeRecord& t : tape_records(scratch / "zam_scr_w.14")) {
            if (t.name == "evec_rhf")
                c = t.values;
            if (t.name == "eval_rhf")
                eps = t.values;
        }
        const std::size_t n = std::size_t(ao.n), nocc = 5, nv = n - nocc;
        ASSERT_EQ(eps.size(), n);
        ASSERT_EQ(c.size(), n * n);
        const MoIntegrals mo(ao, c);
        const std::size_t first = frozen ? 1 : 0, nrow = frozen ? nocc : nocc - first;
        const std::size_t m0 = frozen ? 0 : first, size = nv * nrow;
        const std::string kov = slurp(scratch / "zam_scr_w.Kov"), tij = slurp(scratch / "zam_scr_w.Tij");
        const std::size_t ncorr = nocc - first, npairs = ncorr * (ncorr + 1) / 2;
        ASSERT_EQ(kov.size(), npairs * 10 * size);
        ASSERT_EQ(tij.size(), npairs * 5 * nv * nv);
        double worst_k = 0.0, worst_t = 0.0;
        std::size_t ij = 0;
        for (std::size_t i = first; i < nocc; ++i)
            for (std::size_t j = first; j <= i; ++j, ++ij) {
                const std::vector<double> k = unpack(kov, ij * 10 * size, 2 * size, thresh);
                for (std::size_t m = 0; m < nrow; ++m)
                    for (std::size_t a = 0; a < nv; ++a) {
                        const std::size_t va = nocc + a, om = m0 + m;
                        const double d1 = std::abs(k[a + nv * m] - mo.at(i, va, j, om));
                        const double d2 = std::abs(k[size + a + nv * m] - mo.at(i, om, j, va));
                        worst_k = std::max({worst_k, d1, d2});
                    }
                const std::vector<double> t = unpack(tij, ij * 5 * nv * nv, nv * nv, thresh);
                for (std::size_t b = 0; b < nv; ++b)
                    for (std::size_t a = 0; a < nv; ++a) {
                        const double d = eps[i] + eps[j] - eps[nocc + a] - eps[nocc + b];
                        worst_t = std::max(worst_t, std::abs(t[a + nv * b] - mo.at(i, nocc + a, j, nocc + b) / d));
                    }
            }
        EXPECT_LE(worst_k, 1e-9);
        EXPECT_LE(worst_t, 1e-9);
        RecordProperty(frozen ? "kov_frozen" : "kov_all", std::to_string(worst_k));
    }
}

} // namespace
