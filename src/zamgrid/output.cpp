// Grid files and point output.
#include "zamgrid/output.hpp"

#include "zamgrid/density.hpp"
#include "zamgrid/input.hpp"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <system_error>
#include <thread>
#include <vector>

namespace zamgrid {

// Delivers computed values either as a grid file or as one printed point, and builds and checks
// the names and keys of such files. The key in the first line lets a later run recognise a file it
// can reuse. put_property chooses the form by the -point option and hands whole grids to fout_dbs.
// Both paths call set_grid before point_number, which is given indices but no grid and so relies
// on the one set last.
std::optional<std::string> grid_filename(const std::string& base, const std::string& dir, const std::string& prop,
                                         const std::string* number)
{
    // With base "h2o", dir "out", prop "mo" and number "5" the result is "out/h2o-mo-5.grid".
    const std::string p = number != nullptr ? fmt::format("{}-{}", prop, leading_int(*number)) : prop;
    std::string name;
    if (dir.empty())
        name = fmt::format("{}-{}.grid", base, p);
    else if (dir.back() == '/')
        name = fmt::format("{}{}-{}.grid", dir, base, p);
    else
        name = fmt::format("{}/{}-{}.grid", dir, base, p);
    // The directory counts towards the length; a name of exactly max_grid_filename characters
    // passes.
    if (name.size() > max_grid_filename) {
        fmt::print("Output grid_filename: grid file name longer than {} characters: {}\n", max_grid_filename,
                   name);
        return std::nullopt;
    }
    return name;
}

bool grid_file_current(const std::string& name, std::uint32_t key)
{
    std::ifstream in(name);
    if (!in)
        return false;
    // Read wider than the key, so that a larger number in the file compares unequal and is not cut
    // to 32 bits. A missing, empty or non-numeric file counts as not current.
    unsigned long long first = 0;
    if (!(in >> first))
        return false;
    return first == key;
}

namespace {

// A new file of a unique name beside `name`, created exclusively (never
// through a link someone planted) with the mode a new file gets; its name,
// with `out` open on it, or `out` null.
std::string open_temporary(const std::string& name, std::FILE*& out)
{
    // mkostemp replaces the six X in place. Staying in the same directory keeps the later rename
    // within one file system.
    std::string temporary = name + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    // `out` is left untouched here, so the caller must pass it in as null and test it, not the
    // returned name.
    if (fd < 0)
        return {};
    // The mask can be read only by setting it, so it is put back at once. It belongs to the whole
    // process; fout_dbs gets here before it starts its workers.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // mkostemp makes the file private to its owner. With a mask of 022 this opens it to 0644.
    out = ::fchmod(fd, 0666 & ~mask) == 0 ? ::fdopen(fd, "w") : nullptr;
    if (out == nullptr) {
        ::close(fd);
        ::unlink(temporary.c_str());
    }
    return temporary;
}

} // namespace

bool fout_dbs(GridValues* values, std::uint32_t key, int fgrid)
{
    if (values == nullptr || values->path.empty() || values->grid == nullptr)
        return false;
    const Grid& grid = *values->grid;
    set_grid(&grid);
    const int n1 = grid.npoints[0];
    const int n2 = grid.naxes >= 2 ? grid.npoints[1] : 1;
    const int n3 = grid.naxes >= 3 ? grid.npoints[2] : 1;
    const std::string& name = values->path;
    std::FILE* out = nullptr;
    const std::string temporary = open_temporary(name, out);
    if (out == nullptr) {
        fmt::print("Output fout_dbs: cannot open grid file {}\n", name);
        return false;
    }
    // Axes the grid does not have are written with spacing 0 and, above, a count of 1, so the
    // header has the same shape for one, two or three axes.
    auto diag = [&](int i) { return i < grid.naxes ? grid.step[i][i] : 0.0; };
    fmt::memory_buffer text;
    fmt::format_to(std::back_inserter(text), "{}\n{:f} {:f} {:f}\n{:f} {:f} {:f}\n{} {} {}\n", key,
                   grid.origin[0], grid.origin[1], grid.origin[2], diag(0), diag(1), diag(2), n1, n2, n3);
    bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
    // The values are formatted by as many threads as computed them, each a
    // block of consecutive lines, and written in order.
    const std::int64_t nlines = static_cast<std::int64_t>(n1) * n2 * n3;
    const int nthreads = std::max(1, std::min(thread_count(opt_i("-numt")), 64));
    // Caps the formatted text held in memory at one round of 4194304 lines, however large the
    // grid.
    constexpr std::int64_t round_lines = 1 << 22;
    std::vector<std::string> blocks(static_cast<std::size_t>(nthreads));
    auto format_block = [&](int t, std::int64_t first, std::int64_t last) {
        fmt::memory_buffer b;
        for (std::int64_t line = first; line < last; ++line) {
            std::int64_t p = line;
            if (fgrid != 0) {
                const int idx[3] = {static_cast<int>(line % n1), static_cast<int>((line / n1) % n2),
                                    static_cast<int>(line / (static_cast<std::int64_t>(n1) * n2))};
                p = point_number(idx);
            }
            fmt::format_to(std::back_inserter(b), "{:f}\n", values->values[static_cast<std::size_t>(p)]);
        }
        // Each block number has its own string, so the workers need no lock. Even an empty range
        // assigns, which clears the text of the round before.
        blocks[static_cast<std::size_t>(t)].assign(b.data(), b.size());
    };
    for (std::int64_t start = 0; start < nlines && ok; start += round_lines) {
        const std::int64_t count = std::min(round_lines, nlines - start);
        // Rounded up so that no line is left over: 10 lines on 4 threads give blocks of 3, 3, 3
        // and 1. The minima below turn surplus blocks into empty ranges.
        const std::int64_t per = (count + nthreads - 1) / nthreads;
        std::vector<std::thread> workers;
        for (int t = 1; t < nthreads; ++t) {
            const std::int64_t first = std::min(start + t * per, start + count);
            const std::int64_t last = std::min(first + per, start + count);
            // If no further thread can be started, the block is formatted here instead, so the
            // file is still complete.
            try {
                workers.emplace_back(format_block, t, first, last);
            } catch (const std::system_error&) {
                format_block(t, first, last);
            }
        }
        format_block(0, start, std::min(start + per, start + count));
        for (std::thread& w : workers)
            w.join();
        for (const std::string& block : blocks)
            if (ok && std::fwrite(block.data(), 1, block.size(), out) != block.size())
                ok = false;
    }
    // Buffered text may fail to reach the disk as late as here or in fclose, so both results count
    // before the rename replaces an existing file.
    if (std::fflush(out) != 0)
        ok = false;
    if (std::fclose(out) != 0)
        ok = false;
    std::error_code ec;
    if (ok) {
        std::filesystem::rename(temporary, name, ec);
        ok = !ec;
    }
    if (!ok) {
        std::filesystem::remove(temporary, ec);
        fmt::print("Output fout_dbs: cannot write grid file {}\n", name);
        return false;
    }
    fmt::print("Property file: {}\n", name);
    return true;
}

bool put_property(GridValues* values, std::uint32_t key, int fgrid)
{
    if (opt_i("-point") == 0)
        return fout_dbs(values, key, fgrid);
    if (values == nullptr || values->grid == nullptr)
        return false;
    set_grid(values->grid);
    // Indices start at 0, so 1 is the middle of three points on an axis.
    const int idx[3] = {1, 1, 1};
    const int p = point_number(idx);
    double xyz[3];
    point_xyz(xyz, p);
    fmt::print("Point:{:f} {:f} {:f} Property: {:f} \n", xyz[0], xyz[1], xyz[2], values->values[p]);
    return true;
}

} // namespace zamgrid
