// The local MP2 set-up refuses a basis whose function numbers the module's
// 2-byte tables cannot hold, before it reads anything.
#include "mp2/local/newtransloc.hpp"

#include "core/errors.hpp"
#include "mp2/lmp2_unit_support.hpp"

#include <gtest/gtest.h>

namespace {

using Lmp2SetupDeathTest = lmp2test::ModuleEnvironment;

TEST_F(Lmp2SetupDeathTest, BasisBeyondTwoByteNumbers)
{
    zam::setival("ncs", 1);
    zam::setival("ncf", 32768);
    zam::Lmp2Run run;
    EXPECT_EXIT(zam::lmp2setup(run), testing::ExitedWithCode(zam::fatal_exit_status),
                "more than 32767 functions");
}

} // namespace
