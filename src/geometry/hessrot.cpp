// Hessian orientation helpers (see hessrot.hpp).
#include "geometry/hessrot.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/printing.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/hessfile.hpp"
#include "jobfiles/jobident.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

constexpr int hess_unit = 40;
constexpr std::string_view hess_label = "OPTIMIZE module";
// Hartree per bohr squared.
constexpr double max_hessian_element = 1.0e5;

// The messages name the file; the report holds 80 characters of them.
[[noreturn]] void hess_error(int number, const std::string& message)
{
    fatalerr(number, hess_label, std::string_view(message).substr(0, 80), 0, 0);
}

// Closes the file before the run ends, so that nothing of it stays locked
// in a half-read state.
[[noreturn]] void unreadable(std::string_view path)
{
    io::close_unit(hess_unit);
    hess_error(45, "Unreadable data on Hessian file " + std::string(path));
}

} // namespace

int ChkROT(const Mat3& rotation, int print, double tol)
{
    if (print >= 7) {
        io::writef(6, "(/,' Rotation Matrix is:')");
        printmat(3, 3, 3, rotation);
    }
    for (std::size_t col = 0; col < 3; ++col)
        for (std::size_t row = 0; row < 3; ++row) {
            const double unit_element = row == col ? 1.0 : 0.0;
            if (!(std::fabs(rotation[col * 3 + row] - unit_element) <= tol))
                return -1;
        }
    return 0;
}

int RdHESS(std::string_view path, std::int64_t n, int print, std::span<double> h)
{
    if (n < 0 || static_cast<std::int64_t>(h.size()) < n * n)
        fatalerr(1, "RdHESS", "Hessian array shorter than its dimension", n, static_cast<std::int64_t>(h.size()));
    const std::string name(path);
    if (!io::try_open_unit(hess_unit, name, io::Status::Old))
        return -1;
    std::string line;
    for (;;) {
        if (!io::read_line(hess_unit, line)) {
            io::close_unit(hess_unit);
            hess_error(44, "No $hess marker found on Hessian file" + name);
        }
        if (line.starts_with("$hess"))
            break;
    }
    if (!io::read_line(hess_unit, line))
        unreadable(name);
    const auto dimension = io::read_formatted(line, "(11X,I5)");
    if (!dimension)
        unreadable(name);
    if ((*dimension)[0].as_int() != n) {
        io::close_unit(hess_unit);
        hess_error(42, "Hessian dimension on file <" + name + "> incompatible with current system");
    }
    // The rows are read into a copy, so that a file that breaks off leaves
    // the caller's matrix as it was.
    std::vector<double> full(static_cast<std::size_t>(n * n), 0.0);
    for (std::int64_t i = 1; i <= n; ++i) {
        std::int64_t got = 0;
        while (got < i) {
            if (!io::read_line(hess_unit, line))
                unreadable(name);
            for (const std::string& token : io::split_list(line)) {
                if (got == i)
                    break;
                const auto value = io::parse_real(token);
                if (!value)
                    unreadable(name);
                // No force constant comes near the bound; a value beyond it
                // (or none at all) is damage, and would pass on as
                // frequencies that cannot be printed.
                if (!(std::fabs(*value) <= max_hessian_element)) {
                    io::close_unit(hess_unit);
                    hess_error(45, "Non-finite or absurd element on Hessian file " + name);
                }
                ++got;
                full[static_cast<std::size_t>((got - 1) * n + i - 1)] = *value;
                full[static_cast<std::size_t>((i - 1) * n + got - 1)] = *value;
            }
        }
    }
    if (!io::read_line(hess_unit, line) || !line.starts_with("$end")) {
        io::close_unit(hess_unit);
        hess_error(43, "No End-of-File $end found on Hessian file" + name);
    }
    std::copy(full.begin(), full.end(), h.begin());
    if (print > 1) {
        const std::array<io::FmtValue, 2> text{io::FmtValue("Hessian read from file "), io::FmtValue(name)};
        io::write_line(igetival("iout"), io::list_directed(text));
    }
    io::close_unit(hess_unit);
    return 0;
}

bool job_hess_usable(std::string_view user, std::string& why)
{
    why.clear();
    const std::string path = jobfile(".hess");
    if (!io::file_exists(path))
        return false;
    // The optimisation and the path start from the Hessian the deck has put
    // there: one without an identity is the deck's to vouch for.
    if (unvouched_job_file(hess_label, path, JobFileAsk::named,
                           "the " + std::string(user) + " starts from it as it is") == Unvouched::taken)
        return true;
    bool earlier = false;
    why = job_hess_mismatch(earlier);
    if (!why.empty()) {
        set_aside(hess_label, path, why, std::string("the ") + std::string(user) + " does not start from it");
        return false;
    }
    if (earlier)
        io::writef(igetival("iout"), "(/,' Hessian file ',A,' of an earlier run taken: ',A)", path,
                   "it belongs to this molecule and geometry");
    return true;
}

namespace {

[[noreturn]] void hprim_error(int unit, std::string_view format)
{
    if (unit >= 0)
        io::close_unit(unit);
    io::writef(igetival("iout"), format);
    progexit(9);
}

constexpr std::string_view hprim_problem =
    "(/,2X,'***ERROR*** Problems Reading Primitive Hessian Data',' in <RdHPRIM>')";

} // namespace

std::int64_t RdHPRIM(std::int64_t n, std::span<double> h, std::vector<std::int32_t>& list)
{
    if (n < 0 || static_cast<std::int64_t>(h.size()) < n * n)
        fatalerr(1, "RdHPRIM", "Hessian array shorter than its dimension", n, static_cast<std::int64_t>(h.size()));
    const std::string name = jobfile(".hprim");
    if (!io::try_open_unit(hess_unit, name, io::Status::Old))
        hprim_error(-1, "(/,2X,'***ERROR*** Unable to find HPRIM file in <RdHPRIM>')");
    std::string line;
    do {
        if (!io::read_line(hess_unit, line))
            hprim_error(hess_unit, hprim_problem);
    } while (!line.starts_with("$hessprim"));
    if (!io::read_line(hess_unit, line))
        hprim_error(hess_unit, hprim_problem);
    const auto dimension = io::read_formatted(line, "(11X,I5)");
    if (!dimension)
        hprim_error(hess_unit, hprim_problem);
    if ((*dimension)[0].as_int() != n)
        hprim_error(hess_unit, "(/,2X,'***ERROR*** Primitive Hessian on HPRIM file',' Incompatible with Current System')");
    std::vector<double> full(static_cast<std::size_t>(n * n), 0.0);
    for (std::int64_t i = 1; i <= n; ++i) {
        std::int64_t got = 0;
        while (got < i) {
            if (!io::read_line(hess_unit, line))
                hprim_error(hess_unit, hprim_problem);
            for (const std::string& token : io::split_list(line)) {
                if (got == i)
                    break;
                const auto value = io::parse_real(token);
                if (!value)
                    hprim_error(hess_unit, hprim_problem);
                ++got;
                full[static_cast<std::size_t>((got - 1) * n + i - 1)] = *value;
                full[static_cast<std::size_t>((i - 1) * n + got - 1)] = *value;
            }
        }
    }
    if (!io::read_line(hess_unit, line) || !line.starts_with("$end") || !io::read_line(hess_unit, line))
        hprim_error(hess_unit, hprim_problem);
    const auto count = io::read_formatted(line, "(18X,I5)");
    if (!count || (*count)[0].as_int() < 0)
        hprim_error(hess_unit, hprim_problem);
    const std::int64_t m = (*count)[0].as_int();
    std::vector<std::int32_t> entries;
    while (static_cast<std::int64_t>(entries.size()) < m) {
        if (!io::read_line(hess_unit, line))
            hprim_error(hess_unit, hprim_problem);
        const auto values = io::read_formatted(line, "(10I5)");
        if (!values)
            hprim_error(hess_unit, hprim_problem);
        for (const io::FmtValue& value : *values)
            if (static_cast<std::int64_t>(entries.size()) < m)
                entries.push_back(static_cast<std::int32_t>(value.as_int()));
    }
    if (!io::read_line(hess_unit, line) || !line.starts_with("$end"))
        hprim_error(hess_unit, hprim_problem);
    io::close_unit(hess_unit);
    std::copy(full.begin(), full.end(), h.begin());
    entries.push_back(-1);
    list = std::move(entries);
    return m;
}

void RotHESS(std::int64_t natoms, const Mat3& rotation, std::span<double> h)
{
    const std::int64_t n = 3 * natoms;
    if (natoms < 0 || static_cast<std::int64_t>(h.size()) < n * n)
        fatalerr(1, "RotHESS", "Hessian array shorter than its dimension", natoms, static_cast<std::int64_t>(h.size()));
    auto at = [&](std::int64_t row, std::int64_t col) -> double& {
        return h[static_cast<std::size_t>(col * n + row)];
    };
    const Mat3 transposed = transpose3(rotation);
    for (std::int64_t a = 0; a < natoms; ++a)
        for (std::int64_t b = 0; b < natoms; ++b) {
            Mat3 block{};
            for (std::int64_t col = 0; col < 3; ++col)
                for (std::int64_t row = 0; row < 3; ++row)
                    block[static_cast<std::size_t>(col * 3 + row)] = at(3 * a + row, 3 * b + col);
            const Mat3 turned = matmul3(matmul3(rotation, block), transposed);
            for (std::int64_t col = 0; col < 3; ++col)
                for (std::int64_t row = 0; row < 3; ++row)
                    at(3 * a + row, 3 * b + col) = turned[static_cast<std::size_t>(col * 3 + row)];
        }
}

} // namespace zam
