// The stage table of the block driver (see blkstages.hpp), and the entry
// points of the stages whose families are not part of this build yet: they
// end the run rather than return a block without integrals, which a
// consumer would take for a block of zeros.
#include "integrals/blocks/blkstages.hpp"

#include "core/errors.hpp"

namespace zam {

namespace {

[[noreturn]] void missing_stage(std::string_view name)
{
    fatalerr(1, name, " not available in this build", 0, 0);
}

} // namespace

const BlockStages& block_stages()
{
    static constexpr BlockStages stages{pairdat1, pairdat2, lowsel1, lowsel2,
                                        gensel1,  gensel2,  giaoxpr, skip1cen};
    return stages;
}

void giaoxpr(const QuartetFilterArgs&)
{
    missing_stage("giaoxpr");
}

} // namespace zam
