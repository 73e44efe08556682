// Screening matrix and index tables on small cases: orbitals without
// strong partners besides themselves, values capped at 1, and the partner
// table that is too short for an orbital.
#include "mp2/local/lmp2screen.hpp"

#include "core/errors.hpp"
#include "mp2/lmp2_unit_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

class Lmp2Screen : public lmp2test::ModuleEnvironment {};

TEST_F(Lmp2Screen, OwnPartnersOnlyAndTheCap)
{
    // Three functions in two shells (1, then 2), two orbitals that are no
    // strong pair: the bound of a function pair is max_i |C(mu,i) C(nu,i)|.
    const std::vector<double> c{0.5, -2.0, 0.1, 0.3, 0.2, -0.4};
    const std::vector<std::int8_t> ns{0, -1, -1, 0};
    std::vector<double> b(9), w(6), dsmx(4);
    double dmax = 0.0;
    zam::dsmxloc(b, dsmx, 3, 2, 2, ns, c, dmax, 1, w, std::vector<std::int32_t>{1, 2});
    EXPECT_EQ(w, (std::vector<double>{0.5, 2.0, 0.1, 0.3, 0.2, 0.4}));
    EXPECT_DOUBLE_EQ(b[0], 0.25);                 // (1,1): max(0.25, 0.09)
    EXPECT_DOUBLE_EQ(b[1], 1.0);                  // (2,1): max(|0.5*-2|, |0.3*0.2|)
    EXPECT_DOUBLE_EQ(b[7], std::max(0.2, 0.08));  // (2,3) = (3,2)
    EXPECT_EQ(b[7], b[5]);
    EXPECT_DOUBLE_EQ(dsmx[0], 0.25 * 0.25);
    // Shell pair (2,2) holds B(2,2) = 4: capped at 1.
    EXPECT_EQ(dsmx[3], 1.0);
    EXPECT_EQ(dsmx[1], dsmx[2]);
    EXPECT_EQ(dmax, 1.0);

    // Only itself as partner: m = 1 and the orbital at position 2 for every
    // function; the partner lists hold the orbital alone.
    const std::vector<std::int32_t> istab{2, 1, 1, 2, 2, 1};
    std::vector<std::int16_t> istab1(12, 0);
    zam::mktab(istab, istab1, 3, 2, 2, ns, 2);
    EXPECT_EQ(istab1, (std::vector<std::int16_t>{1, 1, 1, 2, 1, 1, 1, 2, 1, 1, 1, 2}));
    EXPECT_NE(report().find(" Average jmax-value in inner loop:   1.0000000000000000E+000\n"), std::string::npos);
    std::vector<std::int32_t> partners(4, 0);
    zam::mkpartn(2, 2, ns, partners);
    EXPECT_EQ(partners, (std::vector<std::int32_t>{2, 1, 2, 2}));
}

using Lmp2ScreenDeathTest = Lmp2Screen;

TEST_F(Lmp2ScreenDeathTest, PartnerTableTooShort)
{
    const std::vector<std::int8_t> ns{0, 0, 0, 0};
    const std::vector<std::int32_t> istab{1, 2};
    std::vector<std::int16_t> istab1(4, 0);
    EXPECT_EXIT(zam::mktab(istab, istab1, 1, 2, 2, ns, 1), testing::ExitedWithCode(zam::fatal_exit_status),
                "mktab[^\n]*\n toobig");
}

} // namespace
