// The SCF's grid words of <job>.control (see gridwords.hpp).
#include "jobfiles/gridwords.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/control.hpp"

#include <string>
#include <utility>

namespace zam {

// Collects the grid settings from the control file, starting from the defaults of GridWords. The
// factor is read unconditionally, whereas the two point counts are looked up first with fdcntrl: a
// nonzero flag means the key is absent, and its word stays 0.
GridWords read_grid_words(int unit, std::string_view label)
{
    GridWords g;
    const std::string control = jobfile(".control");
    if (!io::try_open_unit(unit, control, io::Status::Old))
        fatalerr(1, label, "Unable to open <control> file " + control, 0, 0);
    std::int64_t ival = 0;
    std::string text;
    rdcntrl(unit, 7, "$factor", cntrl::real, ival, g.factor, text);
    for (auto [key, word] : {std::pair<std::string_view, std::int32_t*>{"$lrad", &g.nrad}, {"$lang", &g.nang}}) {
        int flag = 0;
        fdcntrl(unit, std::int64_t(key.size()), key, flag);
        if (flag != 0)
            continue;
        // Integer keys deliver their value in ival; this fills the real-valued argument so that
        // g.factor is not passed again.
        double unused = 0.0;
        rdcntrl(unit, std::int64_t(key.size()), key, cntrl::integer, ival, unused, text);
        *word = std::int32_t(ival);
    }
    io::close_unit(unit);
    return g;
}

} // namespace zam
