/*
 * Holds the one settings record that every derivrun() caller shares.
 */
#include "gradient/forcset.hpp"

namespace zam {

DerivRun& derivrun()
{
    static DerivRun area;
    return area;
}

} // namespace zam
