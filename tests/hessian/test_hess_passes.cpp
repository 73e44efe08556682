// A complete Hessian run in the test process whose first-order Fock builds
// and CPHF find room for fewer atoms than the molecule has: the passes give
// the Hessian and the dipole derivatives of the run in one pass.
#include "hess2e_harness.hpp"
#include "hess_run_support.hpp"

#include "cphf/rspctl.hpp"
#include "integrals/setup/int_options.hpp"

#include <gtest/gtest.h>

namespace {

using i64 = std::int64_t;
namespace fs = std::filesystem;

struct Memory {
    i64 fder_free = 0; // free words at the first-order Fock build (0: the job's)
    i64 cphf_free = 0; // free words beyond the CPHF's reserve (0: the job's)
};

struct Out {
    i64 n = 0;
    std::vector<double> H, P;
    std::string report;
};

// The first free word after the integral task a builder sets up, the
// integral settings given back as they were.
i64 first_free_after_task(const zam::HessRun& r, double threshold, int kind, i64 extra)
{
    const hess2etest::Settings before = hess2etest::Settings::now();
    zam::mmark();
    const zam::IntPrep prep = zam::intprep(r.ictr, zam::rspprt().ncache, zam::intopt().iprn, threshold, kind, 0);
    if (kind == 3)
        zam::getimem(std::max<i64>(1, prep.maxlab_blk));
    zam::getmem(extra);
    const i64 top = zam::getmem(0);
    zam::retmark();
    zam::intctl().thrint = before.t;
    zam::intctl().thrint_inv = before.ti;
    zam::intctl().thrint_sqc = before.tsq;
    zam::intctl().thrint_8inv = before.t8;
    zam::setival("cach", before.cach);
    return top;
}

Out run(const std::string& molecule, const Memory& memory)
{
    const fs::path dir = zamtest::test_scratch_directory();
    std::ofstream(dir / "h.inp") << molecule
                                 << "basis=6-31g*\nscf thre=10\nhess thr1=12 thr2=(11,12,10) thre=10\nstop\n";
    zam::HessSteps& steps = zam::hess_steps();
    const zam::HessSteps built = zam::built_hess_steps();
    steps = built;
    steps.hess2e1 = [&](const zam::HessRun& r) {
        const std::int32_t lcore = zam::igetival("lcore");
        if (memory.fder_free > 0) {
            const i64 top = first_free_after_task(r, zam::rgetrval("thref1"), 3, 2 * r.ncs * r.ncs);
            zam::setival("lcore", std::int32_t(top + 1'000'000 + memory.fder_free));
        }
        built.hess2e1(r);
        zam::setival("lcore", lcore);
    };
    steps.hesscphf = [&](const zam::HessRun& r) {
        const std::int32_t lcore = zam::igetival("lcore");
        if (memory.cphf_free > 0) {
            const i64 top = first_free_after_task(r, zam::rgetrval("thref1"), 1, 2 * r.N);
            zam::setival("lcore", std::int32_t(top + 1'000'000 + memory.cphf_free));
        }
        const bool converged = built.hesscphf(r);
        zam::setival("lcore", lcore);
        return converged;
    };
    ftcdeck::begin(dir / "h.inp", dir, [&](const std::string& word) {
        if (word == "scf ") {
            zam::run_card(zam::Card::scf);
            return true;
        }
        if (word == "hess") {
            zam::run_card(zam::Card::hess);
            return true;
        }
        return false;
    });
    zam::io::flush_unit(6);
    Out out;
    out.report = zamtest::slurp(dir / "h.out");
    ftcdeck::finish();
    steps = built;
    out.H = hessrun::read_hess(dir / "h.hess", out.n);
    out.P = hessrun::read_deriv(dir / "h.deriv", out.n);
    return out;
}

TEST(HessPasses, SeveralPassesGiveTheHessianOfOne)
{
    const i64 ncf = 19, ntri = ncf * (ncf + 1) / 2;
    // Room for one atom per pass: the first-order Fock build takes 3 ntri
    // per atom beside one atom's worth (and 6 ntri more for its symmetry
    // step); the CPHF 9 ntri + 16 per atom beside its fixed blocks.
    struct Case {
        const char* name;
        std::string molecule;
        i64 fder_free;
    };
    const Case cases[] = {
        {"water without symmetry", "geom=zam symm=0\nO 0.0 0.0 0.0\nH 0.0 0.757 0.587\nH 0.05 -0.74 0.61\n\n",
         7 * ntri + 100},
        {"water", "geom=zam\nO 0.0 0.0 0.0\nH 0.0 0.757 0.587\nH 0.0 -0.757 0.587\n\n", 12 * ntri + 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Out one = run(c.molecule, {});
        ASSERT_EQ(one.n, 9) << one.report;
        ASSERT_EQ(one.P.size(), 27u);
        const Out several =
            run(c.molecule, {c.fder_free, 3 * ncf * ncf + 9 * ntri + (9 * ntri + 16) + 50});
        ASSERT_EQ(several.n, 9) << several.report;
        EXPECT_NE(several.report.find("Fder will be calculated in  "), std::string::npos) << several.report;
        EXPECT_NE(several.report.find("cphf will be solved     "), std::string::npos) << several.report;
        EXPECT_EQ(several.report.find("cphf will be solved only once"), std::string::npos);
        EXPECT_LT(hessrun::largest_difference(several.H, one.H), 1.0e-9);
        EXPECT_LT(hessrun::largest_difference(several.P, one.P), 1.0e-9);
    }
}

} // namespace
