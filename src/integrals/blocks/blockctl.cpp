// The block driver's share of the integral control data (see blockctl.hpp).
#include "integrals/blocks/blockctl.hpp"

namespace zam {

IntBlk& intblk()
{
    static IntBlk data;
    return data;
}

} // namespace zam
