// Task-layer members of the main program and the card loop (see tasks.hpp).
#include "driver/tasks.hpp"

#include "driver/driver.hpp"

namespace zam {

void para_driver(std::span<const std::string_view> args)
{
    DRIVER(args);
}

void para_memory(std::int64_t /*lcore_total*/, std::int64_t /*incore*/, std::int64_t /*indisk*/)
{
}

} // namespace zam
