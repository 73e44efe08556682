// Owns the symmetry switch area of the integral blocking (see int_state.hpp).
#include "integrals/setup/int_state.hpp"

namespace zam {

BlkSym& blksym()
{
    static BlkSym area;
    return area;
}

} // namespace zam
