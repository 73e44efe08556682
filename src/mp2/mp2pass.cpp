// Frozen-core count of the MP2 codes (see mp2pass.hpp).
#include "mp2/mp2pass.hpp"

namespace zam {

int ncoreorb(int n, std::span<const double> epsi, double cut)
{
    if (n <= 0)
        return 0;
    for (int i = 0; i < n && static_cast<std::size_t>(i) < epsi.size(); ++i) {
        // An energy equal to the cut counts as core.
        if (epsi[static_cast<std::size_t>(i)] > cut)
            return i;
    }
    return n;
}

} // namespace zam
