// Writer of the surface-derivative file.
#include "cosmo/sude.hpp"

#include "core/format.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <vector>

namespace zam {

std::int32_t writsude(std::int64_t n, std::span<const double> reals, std::span<const std::int32_t> integers,
                      std::string& message)
{
    // The count is published before the early return, so a cavity without seam pairs still sets
    // c_nip to 0 though no file is written.
    setival("c_nip", static_cast<std::int32_t>(n));
    if (n < 1)
        return 0;
    std::string name;
    getchval("c_sude", name);
    name.resize(static_cast<std::size_t>(nblen(name, static_cast<std::int64_t>(name.size()))));
    const int unit = io::free_unit(10);
    if (unit > 99) {
        message = "COSMO: get_file: cannot find free filehandle";
        message.resize(100, ' ');
        return -1;
    }
    // A scratch file: this user's alone, never written through a link.
    if (!io::try_open_unit(unit, name, io::Status::PrivateReplace)) {
        message = "COSMO: writsude  cannot open file sude";
        message.resize(100, ' ');
        return -1;
    }
    // Four values belong to each record: n = 3 writes 12 reals and then 12 integers.
    const auto count = static_cast<std::size_t>(4 * n);
    std::vector<io::FmtValue> items{io::FmtValue(static_cast<long long>(n))};
    // The count stands alone on its line because reasude accepts the first line only if it holds
    // exactly one item equal to its own count.
    io::write_line(unit, io::list_directed(items));
    items.clear();
    for (std::size_t i = 0; i < count; ++i)
        items.emplace_back(reals[i]);
    // Reals and integers need separate lines: reasude consumes whole lines and drops surplus items
    // from the last one.
    io::write_line(unit, io::list_directed(items));
    items.clear();
    for (std::size_t i = 0; i < count; ++i)
        items.emplace_back(static_cast<long long>(integers[i]));
    io::write_line(unit, io::list_directed(items));
    io::close_unit(unit);
    return 0;
}

} // namespace zam
