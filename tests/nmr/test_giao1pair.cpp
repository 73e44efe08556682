// Contracted GIAO blocks of shell pairs s..h, Cartesian and spherical, two
// primitives each and a general contraction: the plain blocks of the
// moment, kinetic and point-charge kinds are the program's own overlap,
// kinetic-energy and potential blocks, after contraction, spherical
// transformation and compaction; screened primitive pairs give zero
// blocks; the COSMO road ends where its data are not built.
#include "nmr_fixture.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "cosmo/datafile.hpp"
#include "integrals/ecp/ecp_deriv.hpp"
#include "integrals/oneel/oneint.hpp"
#include "jobfiles/neighbours.hpp"
#include "nmr/giao1e.hpp"
#include "nmr/giao1pair.hpp"
#include "nmr/giaokern.hpp"

#include <cmath>

namespace {

class GiaoPair : public nmrtest::NmrTest {
protected:
    // Shells of the given types, each with two primitives, on atoms 1 and 2
    // in turn; the last shell carries a second contraction.
    void basis(const std::vector<std::int32_t>& types)
    {
        molecule({3.0, 5.0});
        const auto ncs = std::int64_t(types.size());
        const std::int64_t nsh = 2 * ncs;
        inx = zam::InxTable(zam::i4view(zam::getimem(zam::inx_words * ncs), zam::inx_words * ncs));
        bas = zam::BasdatTable(zam::work_span(zam::getmem(zam::basdat_words * nsh), zam::basdat_words * nsh));
        const zam::NucTable nuc = zam::nuctable(2);
        std::int32_t first = 0;
        for (std::int64_t s = 1; s <= ncs; ++s) {
            const std::int32_t type = types[std::size_t(s - 1)];
            const std::int32_t atom = std::int32_t(1 + (s - 1) % 2);
            const std::int32_t ngc = s == ncs ? 1 : 0;
            for (std::int64_t w = 1; w <= zam::inx_words; ++w)
                inx.set(s, w, 0);
            inx.set(s, 1, std::int32_t(2 * (s - 1)));
            inx.set(s, 2, atom);
            inx.set(s, 3, zam::functions_per_component(type));
            inx.set(s, 4, ngc);
            inx.set(s, 5, std::int32_t(2 * s));
            inx.set(s, 11, first);
            inx.set(s, 12, type);
            first += (ngc + 1) * zam::functions_per_component(type);
            inx.set(s, 10, first);
            for (std::int64_t p = 2 * s - 1; p <= 2 * s; ++p) {
                bas.set(p, 1, 0.35 + 0.9 * double(p % 3) + 0.2 * double(s));
                bas.set(p, 2, p % 2 == 0 ? 0.6 : 0.45);
                bas.set(p, 3, p % 2 == 0 ? -0.3 : 0.8);
                const auto xyz = nuc.xyz(atom);
                for (std::int64_t d = 0; d < 3; ++d)
                    bas.set(p, 11 + d, xyz[std::size_t(d)]);
            }
        }
    }

    zam::InxTable inx;
    zam::BasdatTable bas;
};

TEST_F(GiaoPair, PlainBlocksAreTheOneElectronBlocksOfTheSCF)
{
    // s p d5 d6 f7 f10 g15 h21 g9 h11
    basis({1, 2, 4, 5, 6, 7, 8, 9, 11, 12});
    zam::rspthr().thr1 = 1e-300;
    const zam::NucTable nuc = zam::nuctable(2);
    std::vector<double> giao(12 * 28 * 28), scf(zam::onepair_block_size);
    const std::int64_t ncs = inx.nshells();
    std::size_t compared = 0;
    for (std::int64_t a = 1; a <= ncs; ++a)
        for (std::int64_t b = 1; b <= a; ++b) {
            const std::int32_t nfA = inx.get(a, 3), nfB = inx.get(b, 3);
            const std::size_t n = std::size_t(nfA) * std::size_t(nfB);
            const std::int32_t gA = inx.get(a, 4), gB = inx.get(b, 4);
            struct Kind {
                std::int32_t kind, op;
                std::int64_t atom;
            };
            for (const Kind k : {Kind{zam::giao_moment, 1, 0}, Kind{zam::giao_kinetic, 2, 0}, Kind{zam::giao_charge, 6, 2}}) {
                zam::onepair(a, b, inx, bas, nuc, scf, k.op, k.atom, 0, 0);
                for (std::int32_t ga = 0; ga <= gA; ++ga)
                    for (std::int32_t gb = 0; gb <= gB; ++gb) {
                        zam::giao1pair(a, b, ga, gb, bas, inx, k.kind, 0, k.atom ? nuc.xyz(k.atom) : zam::Vec3{}, giao);
                        const std::size_t sub = (std::size_t(ga) * std::size_t(gB + 1) + std::size_t(gb)) * n;
                        double largest = 0.0;
                        for (std::size_t e = 0; e < n; ++e)
                            largest = std::max(largest, std::fabs(scf[sub + e]));
                        // Blocks that vanish by parity (one centre) hold rounding only.
                        for (std::size_t e = 0; e < n; ++e)
                            ASSERT_NEAR(giao[3 * n + e], scf[sub + e], 1e-12 * largest + 1e-14)
                                << "shells " << a << "," << b << " kind " << k.kind << " contractions " << ga << "," << gb
                                << " element " << e;
                        ++compared;
                    }
            }
        }
    // 55 pairs, the general contraction of the last shell adding 9 + 3 sub-blocks.
    EXPECT_EQ(compared, std::size_t(3 * (55 + 9 + 3)));
}

TEST_F(GiaoPair, ScreenedPairsGiveZeroBlocksAndSpShellsAreRefused)
{
    basis({4, 6});
    // Every prefactor is below a threshold of 1.
    zam::rspthr().thr1 = 1.0;
    std::vector<double> out(12 * 28 * 28, 9.0);
    zam::giao1pair(2, 1, 0, 0, bas, inx, zam::giao_kinetic, 0, zam::Vec3{}, out);
    EXPECT_EQ(std::vector<double>(out.begin(), out.begin() + 4 * 7 * 5), std::vector<double>(4 * 7 * 5, 0.0));
    inx.set(1, 12, 3);
    inx.set(1, 3, 4);
    EXPECT_EXIT(zam::giao1pair(2, 1, 0, 0, bas, inx, zam::giao_moment, 0, zam::Vec3{}, out), testing::ExitedWithCode(1),
                "sp shells must be split before the GIAO integrals");
}

TEST_F(GiaoPair, CosmoScreeningChargesJoinTheNucleiScaledByTheirFactor)
{
    int present = 1;
    zam::tstival("cosmo", present);
    if (present != 0)
        GTEST_SKIP() << "cosmo set by an earlier test of this program";
    molecule({8.0, 1.0});
    const zam::NucTable nuc = zam::nuctable(2);
    EXPECT_TRUE(zam::giao1cosmo(2, nuc).empty());
    EXPECT_EQ(zam::igetival("cosmo"), 0);

    // Surface data of two atoms and three segments, as a COSMO SCF leaves them.
    std::vector<double> xyz;
    for (std::int64_t a = 1; a <= 2; ++a)
        for (double x : nuc.xyz(a))
            xyz.push_back(x);
    const std::vector<double> cosurf{1.0, 2.0, 3.0, -1.0, 0.5, 0.25, 4.0, -4.0, 2.0};
    const std::vector<double> areas{0.1, 0.2, 0.3}, q{-0.25, 0.125, -0.5};
    const std::vector<std::int32_t> iatsp{1, 2, 2}, charges{8, 1};
    zam::setchval("c_data", (dir / "c_data").string());
    zam::cosmo_store(xyz, cosurf, areas, q, iatsp, charges, 2, 3);
    zam::setival("cosmo", 1);
    zam::setival("c_nratom", 2);
    zam::setival("c_nps", 3);
    zam::setrval("c_fepsi", 0.5);

    // No COSMO SCF since the parameters were set: refused.
    zam::setival("c_curscf", 0);
    EXPECT_EXIT(zam::giao1cosmo(2, nuc), testing::ExitedWithCode(1), "COSMO shieldings need a COSMO SCF at this geometry");
    zam::setival("c_curscf", 1);
    const std::vector<zam::GiaoCharge> extra = zam::giao1cosmo(2, nuc);
    ASSERT_EQ(extra.size(), 3u);
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(extra[k].charge, 0.5 * q[k]);
        for (std::size_t c = 0; c < 3; ++c)
            EXPECT_EQ(extra[k].position[c], cosurf[3 * k + c]);
    }
    // Another molecule at the same positions: refused.
    nuc.set_charge(2, 2.0);
    EXPECT_EXIT(zam::giao1cosmo(2, nuc), testing::ExitedWithCode(1), "COSMO shieldings need a COSMO SCF of this molecule");
    nuc.set_charge(2, 1.0);
    // The molecule moved since that SCF: refused.
    std::array<double, 3> moved = nuc.xyz(2);
    moved[0] += 1.0e-6;
    nuc.set_xyz(2, moved);
    EXPECT_EXIT(zam::giao1cosmo(2, nuc), testing::ExitedWithCode(1), "COSMO shieldings need a COSMO SCF at this geometry");
    zam::setival("cosmo", 0);
}

} // namespace
