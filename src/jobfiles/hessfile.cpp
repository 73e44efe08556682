// The Hessian file writer (see hessfile.hpp).
#include "jobfiles/hessfile.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/coord.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

namespace zam {

namespace {

constexpr int hess_unit = 40;
constexpr std::string_view label = "File IO routine <WrHESS>";

constexpr std::array<std::string_view, 5> headers{"$hessian", "$hessian approximate", "$hessint", "$hessprim",
                                                   "$hessian forcefield"};

// Three list-directed values make a line of 75 characters: readers that take
// lines of 80 characters see every value whole.
constexpr std::int64_t values_per_line = 3;

// The I5 field of the dimension line.
constexpr std::int64_t max_dimension = 99999;

std::string trimmed_right(std::string text)
{
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// An atom's name as the owner record holds it: one word, lower case.
std::string owner_name(std::string name)
{
    name = trimmed_right(name);
    lowcase(name, std::int64_t(name.size()));
    std::replace(name.begin(), name.end(), ' ', '_');
    return name.empty() ? std::string("_") : name;
}

// Module-wide: whether this run has written <job>.hess. A card of this run
// hands its Hessian on to the next one; one of an earlier run is used only
// where it records the molecule and geometry at hand.
bool& job_hess_made_this_run()
{
    static bool made = false;
    return made;
}

void check_dimension(int type, std::int64_t n, std::span<const double> h)
{
    if (type < 0 || type >= std::int64_t(headers.size()))
        fatalerr(42, "OPTIMIZE module", "Unknown Hessian Type in routine <WrHESS>", 0, 0);
    if (n < 0 || n > max_dimension)
        fatalerr(1, label, "Hessian dimension out of range", n, 0);
    if (std::size_t(n) * std::size_t(n) > h.size())
        fatalerr(1, label, "Hessian dimension does not fit the matrix", n, std::int64_t(h.size()));
}

void write_hessian(std::string_view path, int type, std::int64_t n, std::span<const double> h,
                   const HessOwner* owner)
{
    // Checked before the file is opened, so that a refused call does not
    // leave an emptied Hessian file behind.
    check_dimension(type, n, h);
    try {
        io::open_unit(hess_unit, std::string(path), io::Status::Renew);
        io::write_line(hess_unit, headers[std::size_t(type)]);
        io::writef(hess_unit, "('Dimension  ',I5)", n);
        std::vector<io::FmtValue> values;
        for (std::int64_t i = 0; i < n; ++i) {
            for (std::int64_t first = 0; first <= i; first += values_per_line) {
                values.clear();
                for (std::int64_t j = first; j <= std::min(i, first + values_per_line - 1); ++j)
                    values.emplace_back(h[std::size_t(j * n + i)]);
                io::write_line(hess_unit, io::list_directed(values));
            }
        }
        io::write_line(hess_unit, "$end");
        if (owner != nullptr) {
            io::write_line(hess_unit, "$owner");
            io::writef(hess_unit, "('Atoms  ',I5)", std::int64_t(owner->names.size()));
            for (std::size_t a = 0; a < owner->names.size(); ++a) {
                const std::array<io::FmtValue, 4> atom{io::FmtValue(owner->charges[a]),
                                                       io::FmtValue(owner->xyz[3 * a]),
                                                       io::FmtValue(owner->xyz[3 * a + 1]),
                                                       io::FmtValue(owner->xyz[3 * a + 2])};
                io::write_line(hess_unit, owner_name(owner->names[a]) + " " + io::list_directed(atom));
            }
            io::write_line(hess_unit, "$end");
        }
        io::close_unit(hess_unit);
    } catch (const io::IoError& error) {
        fatalerr(1, label, error.what(), n, 0);
    }
}

// The first na atoms of <job>.coord.
HessOwner coord_owner(std::int64_t na)
{
    HessOwner o;
    o.names.assign(std::size_t(na), std::string(8, ' '));
    o.xyz.assign(std::size_t(3 * na), 0.0);
    o.charges.assign(std::size_t(na), 0.0);
    std::vector<double> masses(std::size_t(na), 0.0);
    std::array<std::int64_t, 2> boundaries{};
    io::open_unit(hess_unit, jobfile(".coord"), io::Status::Old);
    RdCoordF(hess_unit, na, o.names, o.xyz, 1, boundaries, o.charges, masses);
    for (std::string& name : o.names)
        name = owner_name(name);
    return o;
}

// What <job>.hess holds beside its matrix: the header, and the owner when it
// records one. False when there is no file or its tail cannot be read (its
// matrix reader names what is wrong with it).
struct JobHessTail {
    std::string header;
    std::optional<HessOwner> owner;
    bool damaged = false; // an owner record that breaks off or holds no numbers
};

std::optional<JobHessTail> read_tail()
{
    if (!io::try_open_unit(hess_unit, jobfile(".hess"), io::Status::Old))
        return std::nullopt;
    JobHessTail tail;
    bool whole = true;
    try {
        std::string line;
        whole = io::read_line(hess_unit, tail.header);
        while (whole && (whole = io::read_line(hess_unit, line)) && !line.starts_with("$end")) {
        }
        if (whole && io::read_line(hess_unit, line) && line.starts_with("$owner")) {
            tail.damaged = true;
            const auto count = io::read_line(hess_unit, line) ? io::read_formatted(line, "(7X,I5)") : std::nullopt;
            whole = count.has_value() && (*count)[0].as_int() >= 0;
            HessOwner o;
            for (std::int64_t a = 0; whole && a < (whole ? (*count)[0].as_int() : 0); ++a) {
                const std::vector<std::string> words = whole && io::read_line(hess_unit, line)
                                                           ? io::split_list(line)
                                                           : std::vector<std::string>();
                whole = words.size() == 5;
                std::array<double, 4> v{};
                for (std::size_t k = 0; whole && k < 4; ++k) {
                    const auto value = io::parse_real(words[k + 1]);
                    whole = value.has_value() && std::isfinite(*value);
                    v[k] = value.value_or(0.0);
                }
                if (!whole)
                    break;
                o.names.push_back(owner_name(words[0]));
                o.charges.push_back(v[0]);
                o.xyz.insert(o.xyz.end(), v.begin() + 1, v.end());
            }
            whole = whole && io::read_line(hess_unit, line) && line.starts_with("$end");
            if (whole) {
                tail.owner = std::move(o);
                tail.damaged = false;
            }
        }
    } catch (const io::IoError&) {
        whole = false;
    }
    io::close_unit(hess_unit);
    if (!whole && tail.owner)
        tail.owner.reset();
    return tail;
}

// The same atoms in the same shape: every distance as it was (a geometry
// card may since have turned the molecule, and the Hessian with it).
bool same_shape(const HessOwner& a, const HessOwner& b)
{
    const std::size_t na = a.names.size();
    const auto distance = [](const std::vector<double>& x, std::size_t i, std::size_t j) {
        return std::hypot(x[3 * i] - x[3 * j], x[3 * i + 1] - x[3 * j + 1], x[3 * i + 2] - x[3 * j + 2]);
    };
    for (std::size_t i = 0; i < na; ++i)
        for (std::size_t j = 0; j < i; ++j)
            if (!(std::fabs(distance(a.xyz, i, j) - distance(b.xyz, i, j)) <= 1.0e-6))
                return false;
    return true;
}

} // namespace

void WrHESS(std::string_view path, int type, std::int64_t n, std::span<const double> h)
{
    write_hessian(path, type, n, h, nullptr);
}

void WrJobHESS(int type, std::int64_t n, std::span<const double> h)
{
    check_dimension(type, n, h);
    const HessOwner owner = coord_owner(n / 3);
    write_hessian(jobfile(".hess"), type, n, h, &owner);
    job_hess_made_this_run() = true;
}

void RewriteJobHESS(std::int64_t n, std::span<const double> h)
{
    const std::optional<JobHessTail> tail = read_tail();
    int type = 0;
    if (tail) {
        const std::string header = trimmed_right(tail->header);
        for (std::size_t k = 0; k < headers.size(); ++k)
            if (header == headers[k])
                type = static_cast<int>(k);
    }
    write_hessian(jobfile(".hess"), type, n, h, tail && tail->owner ? &*tail->owner : nullptr);
}

std::string job_hess_mismatch(std::int64_t na, bool& from_earlier_run)
{
    from_earlier_run = !job_hess_made_this_run();
    if (!from_earlier_run)
        return std::string();
    const std::optional<JobHessTail> tail = read_tail();
    if (tail && tail->damaged)
        return "an owner record that cannot be read";
    if (!tail || !tail->owner)
        return std::string();
    const HessOwner& kept = *tail->owner;
    const HessOwner now = coord_owner(na);
    if (kept.names != now.names)
        return "another molecule";
    for (std::size_t a = 0; a < kept.charges.size(); ++a)
        if (!(std::fabs(kept.charges[a] - now.charges[a]) <= 1.0e-8))
            return "another molecule";
    if (!same_shape(kept, now))
        return "another geometry";
    return std::string();
}

std::string job_hess_header()
{
    const std::optional<JobHessTail> tail = read_tail();
    return tail ? trimmed_right(tail->header) : std::string();
}

} // namespace zam
