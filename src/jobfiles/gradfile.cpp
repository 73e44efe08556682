// The gradient file <job>.grad (see gradfile.hpp).
#include "jobfiles/gradfile.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/reuse.hpp"
#include "jobfiles/thisrun.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <string>
#include <system_error>

namespace zam {

namespace {

// Writes, reads and discards the job's gradient file, and supplies the fixed-column triple lines
// it consists of. Writing and adopting both set a flag in the run's shared state; the discard step
// passes that flag to the reuse verdict, so a gradient this run made or restored can be told from
// a leftover. Reading checks the section line by line and can delete the file once it has been
// consumed. Failures go to fatalerr under the label of the writer or the reader.
constexpr int grad_unit = 40;
constexpr std::string_view rd_label = "File IO routine <RdGRAD>";
constexpr std::string_view wr_label = "File IO routine <WrGRAD>";

// Dividing the capacity instead of multiplying natoms keeps a huge count from overflowing; a span
// of 10 values admits 3 atoms.
void check_count(std::string_view label, std::int64_t natoms, std::size_t capacity)
{
    if (natoms < 0 || std::size_t(natoms) > capacity / 3)
        fatalerr(1, label, "Atom count does not fit the gradient array", natoms, std::int64_t(capacity));
}

bool delete_requested(std::string_view mode)
{
    std::string word(mode.substr(0, std::min<std::size_t>(mode.size(), 4)));
    // Pads a short mode to four characters, so "del" becomes "del " and does not match.
    word.resize(4, ' ');
    lowcase(word, 4);
    return word == "dele";
}

} // namespace

std::string f20_14(double value)
{
    // F20.14 leaves five columns before the point, sign included: -12345.0 would need 21 and comes
    // back as asterisks.
    std::string field = io::edit_f(value, 20, 14);
    // Twelve decimals and three exponent digits fill exactly 20 columns for
    // any finite double, sign included.
    if (field.front() == '*')
        field = io::edit_es(value, 20, 12, 3);
    return field;
}

std::string triple_line(double a, double b, double c)
{
    return std::string(10, ' ') + f20_14(a) + f20_14(b) + f20_14(c);
}

std::optional<std::array<double, 3>> read_triple_line(std::string_view line)
{
    std::array<double, 3> values{};
    for (std::size_t k = 0; k < 3; ++k) {
        const std::size_t start = 10 + 20 * k;
        // The three fields start at offsets 10, 30 and 50. The test against the line length is
        // needed because substr throws when the start lies past the end.
        const std::string_view field = start < line.size() ? line.substr(start, 20) : std::string_view{};
        const std::optional<double> value = io::read_real_field(field, 14);
        if (!value)
            return std::nullopt;
        values[k] = *value;
    }
    return values;
}

void WrGRAD(std::int64_t natoms, std::span<const double> gradient)
{
    check_count(wr_label, natoms, gradient.size());
    try {
        io::open_unit(grad_unit, jobfile(".grad"), io::Status::Renew);
        io::write_line(grad_unit, "$gradient");
        for (std::int64_t atom = 0; atom < natoms; ++atom) {
            const std::size_t k = std::size_t(3 * atom);
            io::write_line(grad_unit, triple_line(gradient[k], gradient[k + 1], gradient[k + 2]));
        }
        io::write_line(grad_unit, "$end");
        io::close_unit(grad_unit);
        // Set after the close, so a write that failed part way is not taken for this run's
        // gradient.
        this_run().gradient_written = true;
    } catch (const io::IoError& error) {
        fatalerr(1, wr_label, error.what(), natoms, 0);
    }
}

void forget_earlier_gradient()
{
    const std::string path = jobfile(".grad");
    ReuseRecord file;
    file.bytes = io::file_exists(path) ? JobFileBytes::intact : JobFileBytes::missing;
    file.this_run = this_run().gradient_written;
    if (reuse_verdict(ReuseKind::gradient, file, ReuseRecord{}).action != ReuseAction::remove)
        return;
    // The error code keeps remove from throwing; the existence test below decides whether the
    // removal worked.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
    if (io::file_exists(path))
        fatalerr(1, wr_label, "Unable to remove the gradient file of an earlier run " + path, 0, 0);
}

void adopt_gradient()
{
    this_run().gradient_written = true;
}

void RdGRAD(std::int64_t natoms, std::span<double> gradient, std::string_view mode)
{
    check_count(rd_label, natoms, gradient.size());
    const std::string path = jobfile(".grad");
    if (!io::try_open_unit(grad_unit, path, io::Status::Old))
        fatalerr(1, rd_label, "Unable to find <grad> file!", 0, 0);
    try {
        std::string line;
        // Nine characters are compared, so text behind the keyword is accepted, and lines before
        // the section are skipped.
        do {
            if (!io::read_line(grad_unit, line))
                fatalerr(2, rd_label, "No $gradient section found on <grad> file!", 0, 0);
        } while (line.substr(0, 9) != "$gradient");

        for (std::int64_t atom = 0; atom < natoms; ++atom) {
            if (!io::read_line(grad_unit, line))
                fatalerr(3, rd_label, "Unexpected end of <grad> file, atom", atom + 1, natoms);
            // A short section would otherwise read its end line as a zero
            // gradient.
            if (!line.empty() && line.front() == '$')
                fatalerr(3, rd_label, "Too few atoms on <grad> file, atom", atom + 1, natoms);
            const auto values = read_triple_line(line);
            if (!values)
                fatalerr(3, rd_label, "Unreadable gradient on <grad> file, atom", atom + 1, natoms);
            // Atom index 1 fills elements 3 to 5; check_count has ensured that the last triple
            // fits.
            std::copy(values->begin(), values->end(), gradient.begin() + 3 * atom);
        }

        // A section with more than natoms lines fails here, since the next line must begin with
        // '$'.
        if (!io::read_line(grad_unit, line) || line.empty() || line.front() != '$')
            fatalerr(4, rd_label, "No End-Of-File marker ($end) found on <grad> file", 0, 0);
        // Deletion waits until the whole section has been read and its end line seen.
        io::close_unit(grad_unit, delete_requested(mode));
    } catch (const io::IoError& error) {
        fatalerr(3, rd_label, error.what(), natoms, 0);
    }
}

} // namespace zam
