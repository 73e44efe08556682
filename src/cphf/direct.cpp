// Direct-access records of doubles (see direct.hpp).
#include "cphf/direct.hpp"

#include "core/errors.hpp"
#include "core/units.hpp"

#include <string>

namespace zam {

namespace {

// Transfers records of doubles to and from direct-access units and ends the run on short buffers,
// I/O errors or unwritten records. rddirect and wrdirect go the same way: skip an empty transfer,
// test the buffer with check_length, then transfer, with where supplying the file and record for
// the message.
std::string where(int unit, std::int64_t irec)
{
    // Without an open file or a path the text falls back to the number, as in "record 3 of unit
    // 61".
    const std::string path = io::is_open(unit) ? io::unit_path(unit) : std::string();
    return "record " + std::to_string(irec) + " of " + (path.empty() ? "unit " + std::to_string(unit) : path);
}

void check_length(std::string_view label, std::int64_t n, std::size_t have)
{
    if (std::int64_t(have) < n)
        fatalerr(1, label, "buffer shorter than the record transfer", std::int64_t(have), n);
}

} // namespace

void rddirect(int unit, std::int64_t irec, std::int64_t n, std::span<double> a)
{
    // Tested first, so a negative n never reaches the unsigned conversion below.
    if (n <= 0)
        return;
    check_length("rddirect", n, a.size());
    bool found = false;
    try {
        found = io::read_direct(unit, irec, std::as_writable_bytes(a.first(std::size_t(n))));
    } catch (const io::IoError& failure) {
        fatalerr(1, "rddirect", "cannot read " + where(unit, irec) + ": " + failure.what(), 0, 0);
    }
    // A record nobody wrote would hand the caller whatever the buffer held.
    if (!found)
        fatalerr(1, "rddirect", "no " + where(unit, irec) + ": it was never written", 0, 0);
}

void wrdirect(int unit, std::int64_t irec, std::int64_t n, std::span<const double> a)
{
    if (n <= 0)
        return;
    check_length("wrdirect", n, a.size());
    try {
        io::write_direct(unit, irec, std::as_bytes(a.first(std::size_t(n))));
    } catch (const io::IoError& failure) {
        fatalerr(1, "wrdirect", "cannot write " + where(unit, irec) + ": " + failure.what(), 0, 0);
    }
}

} // namespace zam
