// The zeroth-order data of a Hessian run read back from the records of a
// real SCF (water 6-31G* closed shell, the hydrogen atom as a doublet
// without beta electrons, OH as a doublet with both spins): the energy-
// weighted density against its closed form Tr(W S) = sum_i n_i e_i, the
// records landing in their blocks, the directory rebuilt when it lost the
// records, and the missing overlap.
#include "hess_fixture.hpp"
#include "driver/zam_process.hpp"

#include "core/tapes.hpp"
#include "hessian/zeroth.hpp"

#include <fstream>

namespace {

namespace fs = std::filesystem;

class Zeroth : public hesstest::HessTest {
protected:
    void TearDown() override
    {
        for (int unit = 11; unit <= 19; ++unit)
            zam::io::close_unit(unit);
        HessTest::TearDown();
    }

    // Runs the deck with the real program and points the record files of
    // this process at the run's; returns ncf.
    std::int64_t converge(const std::string& deck)
    {
        const fs::path job = dir / "run";
        fs::create_directories(job);
        zamtest::spit(job / "w.inp", deck);
        zamtest::Launch launch;
        launch.args = {"w.inp"};
        launch.cwd = job;
        const zamtest::RunResult result = zamtest::run_zam(launch);
        EXPECT_EQ(result.status, 0) << result.err << zamtest::slurp(job / "w.out");
        fs::path tape4;
        for (const auto& entry : fs::recursive_directory_iterator(zamtest::test_scratch_directory()))
            if (entry.path().filename() == "zam_scr_w.14")
                tape4 = entry.path();
        EXPECT_FALSE(tape4.empty());
        stem = tape4.string();
        stem.erase(stem.size() - 3);
        zam::setchval("scrf", stem);
        zam::setival("icond", out_unit);
        zam::tapeinit();
        std::int64_t ncf = 0;
        for (const std::string& line : zamtest::split_lines(zamtest::slurp(job / "w.basis")))
            if (line.starts_with("$nbasis"))
                ncf = std::stoll(line.substr(7));
        return ncf;
    }

    void blocks(bool rhf, std::int64_t ncf)
    {
        const std::int64_t ntri = ncf * (ncf + 1) / 2;
        for (const char* key : {"lsmat", "ldensi", "lfock0", "ldewsi"})
            zam::setival(key, std::int32_t(zam::getmem(ntri)));
        zam::setival("lvec", std::int32_t(zam::getmem(ncf * ncf)));
        zam::setival("lval", std::int32_t(zam::getmem(ncf)));
        if (!rhf) {
            for (const char* key : {"ldensB", "lfock0B"})
                zam::setival(key, std::int32_t(zam::getmem(ntri)));
            zam::setival("lvecB", std::int32_t(zam::getmem(ncf * ncf)));
            zam::setival("lvalB", std::int32_t(zam::getmem(ncf)));
        }
    }

    std::vector<double> block(const char* key, std::int64_t n) const
    {
        const std::span<double> s = zam::work_span(zam::igetival(key), n);
        return {s.begin(), s.end()};
    }

    std::vector<double> record(std::int64_t n, std::int64_t tape, const char* name) const
    {
        std::vector<double> r(static_cast<std::size_t>(n));
        zam::rea(r, n, tape, name);
        return r;
    }

    std::string stem;
};

// Tr(W S) of two packed symmetric matrices.
double trace(const std::vector<double>& W, const std::vector<double>& S, std::int64_t ncf)
{
    double t = 0.0;
    std::size_t ij = 0;
    for (std::int64_t i = 1; i <= ncf; ++i)
        for (std::int64_t j = 1; j <= i; ++j, ++ij)
            t += (i == j ? 1.0 : 2.0) * W[ij] * S[ij];
    return t;
}

const std::string water = "geom=zam\nO 0.0 0.0 0.0\nH 0.0 0.757 0.587\nH 0.0 -0.757 0.587\n\nbasi=6-31g*\n";

TEST_F(Zeroth, EnergyWeightedDensityOfEachWavefunction)
{
    struct Case {
        const char* what;
        std::string deck;
        bool rhf;
        std::int64_t nalpha, nbeta;
    };
    const Case cases[] = {
        {"closed shell", water + "scf thre=8\nstop\n", true, 5, 0},
        {"doublet without beta electrons", "geom=zam mult=2\nH 0.0 0.0 0.0\n\nbasi=6-31g**\nscf thre=8\nstop\n", false, 1,
         0},
        {"doublet", "geom=zam mult=2\nO 0.0 0.0 0.0\nH 0.0 0.0 0.97\n\nbasi=6-31g*\nscf thre=8\nstop\n", false, 5, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zam::mmark();
        fs::remove_all(dir / "run");
        const std::int64_t ncf = converge(c.deck);
        const std::int64_t ntri = ncf * (ncf + 1) / 2;
        blocks(c.rhf, ncf);
        // A run restarted from its record files has an empty directory.
        zam::read_dfeig(c.rhf, ncf, c.nalpha, c.nbeta);
        const std::vector<double> S = block("lsmat", ntri);
        EXPECT_EQ(S, record(ntri, 1, "s matrix"));
        const std::vector<double> ea = block("lval", ncf);
        double sum = 0.0;
        for (std::int64_t i = 0; i < c.nalpha; ++i)
            sum += (c.rhf ? 2.0 : 1.0) * ea[std::size_t(i)];
        if (c.rhf) {
            EXPECT_EQ(block("ldensi", ntri), record(ntri, 4, "den0_rhf"));
            EXPECT_EQ(block("lfock0", ntri), record(ntri, 4, "fock_rhf"));
            EXPECT_EQ(block("lvec", ncf * ncf), record(ncf * ncf, 4, "evec_rhf"));
            EXPECT_EQ(ea, record(ncf, 4, "eval_rhf"));
        } else {
            EXPECT_EQ(block("ldensi", ntri), record(ntri, 4, "dena_uhf"));
            EXPECT_EQ(block("ldensB", ntri), record(ntri, 4, "denb_uhf"));
            EXPECT_EQ(block("lfock0B", ntri), record(ntri, 4, "focb_uhf"));
            EXPECT_EQ(block("lvecB", ncf * ncf), record(ncf * ncf, 4, "eveb_uhf"));
            const std::vector<double> eb = block("lvalB", ncf);
            EXPECT_EQ(eb, record(ncf, 4, "evab_uhf"));
            for (std::int64_t i = 0; i < c.nbeta; ++i)
                sum += eb[std::size_t(i)];
        }
        EXPECT_NEAR(trace(block("ldewsi", ntri), S, ncf), sum, 1e-10);
        for (int unit = 11; unit <= 19; ++unit)
            zam::io::close_unit(unit);
        zam::retmark();
    }
}

TEST_F(Zeroth, MissingOverlapIsFatal)
{
    const std::int64_t ncf = converge(water + "stop\n");
    blocks(true, ncf);
    // Empty record files: the directory finds nothing even after a rescan.
    for (int tape = 1; tape <= 6; ++tape)
        std::ofstream(stem + ".1" + std::to_string(tape), std::ios::trunc);
    EXPECT_EXIT(zam::read_dfeig(true, ncf, 5, 0), testing::ExitedWithCode(1),
                "Program cannot find the 0th-order overlap on <jobname>.14");
}

} // namespace
