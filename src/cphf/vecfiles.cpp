// The vector files of the CPHF solvers (see vecfiles.hpp).
#include "cphf/vecfiles.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/scratch.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "cphf/direct.hpp"

#include <string>

namespace zam {

namespace {

// <scrf>.<name>; a stem that does not fit the name field is refused, since
// a cut stem could make two runs share their files.
std::string vector_path(std::string_view label, std::string_view name)
{
    // The blanks around stem and name are removed before joining, so names padded to four
    // characters give paths without trailing blanks.
    std::string stem;
    getchval("scrf", stem);
    stem = trimmed(stem);
    if (stem.size() > cphf_max_stem)
        fatalerr(1, label, "scratch stem longer than 251 characters", std::int64_t(stem.size()),
                 std::int64_t(cphf_max_stem));
    return stem + "." + trimmed(name);
}

void open_vector_file(std::string_view label, const std::string& path, std::int64_t n, std::int64_t irec)
{
    if (n < 1)
        fatalerr(1, label, "record length below one value: " + path, n, irec);
    // Vectors of this run's iterations only: gone however the run ends.
    register_scratch(path);
    // A record is n values of 8 bytes, so a file must be read with the n it was written with for
    // record irec to fall in the same place.
    if (!io::try_open_unit(cphf_vector_unit, path, io::Status::Private, io::Form::Unformatted, io::Access::Direct,
                           8 * n))
        fatalerr(1, label, "cannot open " + path + " for record " + std::to_string(irec), n, irec);
}

} // namespace

void rlroname(std::int64_t k, std::string& rlname, std::string& roname)
{
    if (k < 1 || k > cphf_vector_names)
        fatalerr(1, "rlroname", "iteration outside the 30 vector-file names", k, cphf_vector_names);
    const std::string number = std::to_string(k);
    // Padding and cutting give exactly four characters: k = 7 yields "rl7 " and k = 12 yields
    // "rl12". Two digits are the most that fit, which the limit of 30 respects.
    rlname = ("rl" + number + "  ").substr(0, 4);
    roname = ("ro" + number + "  ").substr(0, 4);
}

void file4cphf_o(std::int64_t n, std::int64_t irec, std::string_view name, std::span<double> array,
                 std::string_view action)
{
    // Only the first three letters decide, in lower case, so "write" and "wri" act alike. An
    // unknown action stops before a file is opened.
    const std::string verb(action.substr(0, std::min<std::size_t>(3, action.size())));
    if (verb != "wri" && verb != "rea") {
        std::string five(action.substr(0, std::min<std::size_t>(5, action.size())));
        five.resize(5, ' ');
        fatalerr(1, "file4cphf_o", "wrong action: " + five, 0, 0);
    }
    const std::string path = vector_path("file4cphf_o", name);
    open_vector_file("file4cphf_o", path, n, irec);
    if (verb == "wri")
        wrdirect(cphf_vector_unit, irec, n, array);
    else
        rddirect(cphf_vector_unit, irec, n, array);
    // The unit is closed after each transfer, because all vector files share this one unit number;
    // the next call opens its file again.
    io::close_unit(cphf_vector_unit);
}

void delcphfscr(std::int64_t n, std::int64_t count)
{
    // Removes the rl and ro files of iterations 1 to count. A count of 0 does nothing, and one
    // above 30 is fatal in rlroname after the first 30 pairs are handled.
    for (std::int64_t k = 1; k <= count; ++k) {
        std::string rl, ro;
        rlroname(k, rl, ro);
        for (const std::string& name : {rl, ro}) {
            const std::string path = vector_path("delcphfscr", name);
            // No record is read or written here, so the length only has to pass the check of at
            // least one value.
            open_vector_file("delcphfscr", path, std::max<std::int64_t>(n, 1), 0);
            io::close_unit(cphf_vector_unit, true);
            // Comes after the close because opening the file registered the path again; each path
            // thus leaves the scratch list once its file is done with.
            forget_scratch(path);
        }
    }
}

} // namespace zam
