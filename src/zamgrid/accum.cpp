// Selection of the accumulation kernels by block length.
#include "zamgrid/accum.hpp"

#include "zamgrid/messages.hpp"

#include <algorithm>
#include <string>

namespace zamgrid {

namespace {

// Cartesian count by type code; codes 0, 14 and 15, and any code outside
// the table, count 0 and select nothing.
constexpr std::array<int, 16> accum_count{0, 1, 3, 4, 6, 6, 10, 10, 15, 21, 28, 15, 21, 28, 0, 0};

const AccumMember* member_for(int type_a, int type_b, const char* selector)
{
    const auto count = [](int type) {
        return type >= 0 && type < static_cast<int>(accum_count.size()) ? accum_count[static_cast<std::size_t>(type)]
                                                                         : 0;
    };
    const int n = count(type_a) * count(type_b);
    const auto found = std::lower_bound(accum_members.begin(), accum_members.end(), n,
                                        [](const AccumMember& member, int length) { return member.n < length; });
    if (found == accum_members.end() || found->n != n)
        grid_fatal(std::string("Accum ") + selector + ": cannot select function");
    return &*found;
}

} // namespace

IntcZero which_intc_zero(int type_a, int type_b)
{
    return member_for(type_a, type_b, "which_intc_zero")->zero;
}

IntcInit which_intc_init(int type_a, int type_b)
{
    return member_for(type_a, type_b, "which_intc_init")->init;
}

IntcAccum which_intc_accum(int type_a, int type_b)
{
    return member_for(type_a, type_b, "which_intc_accum")->accum;
}

} // namespace zamgrid
