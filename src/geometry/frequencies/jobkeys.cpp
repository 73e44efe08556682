// Key access of <job>.control (see jobkeys.hpp).
#include "geometry/frequencies/jobkeys.hpp"

#include "geometry/symdriver.hpp"
#include "geometry/symtypes.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/symfile.hpp"

#include <algorithm>

#include <string>

namespace zam {

namespace {

std::int64_t key_length(std::string_view key)
{
    return static_cast<std::int64_t>(key.size());
}

// A flag of 0 from fdcntrl counts as found.
bool present(int unit, std::string_view key)
{
    int flag = 0;
    fdcntrl(unit, key_length(key), key, flag);
    return flag == 0;
}

} // namespace

// rdcntrl has one output per value type; with cntrl::integer the result is taken from ival, and
// the other two are placeholders.
std::int64_t control_int(int unit, std::string_view key)
{
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    rdcntrl(unit, key_length(key), key, cntrl::integer, ival, rval, cval);
    return ival;
}

double control_real(int unit, std::string_view key)
{
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    rdcntrl(unit, key_length(key), key, cntrl::real, ival, rval, cval);
    return rval;
}

// The key is looked up first because reading an absent one ends the run; a stored 0 thus stays
// distinct from no value.
std::optional<std::int64_t> control_int_if(int unit, std::string_view key)
{
    if (!present(unit, key))
        return std::nullopt;
    return control_int(unit, key);
}

std::optional<double> control_real_if(int unit, std::string_view key)
{
    if (!present(unit, key))
        return std::nullopt;
    return control_real(unit, key);
}

void put_control_int(int unit, std::string_view key, std::int64_t value)
{
    wrcntrl(unit, key_length(key), key, cntrl::integer, value, 0.0, "");
}

void put_control_real(int unit, std::string_view key, double value)
{
    wrcntrl(unit, key_length(key), key, cntrl::real, 0, value, "");
}

void drop_control_key(int unit, std::string_view key)
{
    wrcntrl(unit, key_length(key), key, cntrl::remove, 0, 0.0, "");
}

JobSymmetry read_job_symmetry(std::int64_t natoms)
{
    JobSymmetry sym;
    const auto n = static_cast<std::size_t>(natoms);
    // The buffers take the largest group because the order is known only once RdSYM has read the
    // file.
    const auto capacity = static_cast<std::size_t>(max_group_order);
    sym.rotation.assign(9, 0.0);
    sym.ops.assign(9 * capacity, 0.0);
    sym.unique.assign(n, 0);
    std::vector<std::int64_t> eq(n * capacity, 0);
    std::int64_t count = natoms;
    RdSYM(true, count, sym.rotation, sym.group, sym.nops, sym.ndeg, sym.nuniq, sym.unique, sym.ops, eq);
    // With fewer than two operations the c1 data are built here whatever was read: for three atoms
    // the first images and the unique atoms both become 1, 2, 3, and nuniq 3. Group name, ndeg and
    // rotation stay as read.
    if (sym.nops < 2) {
        sym.nops = 1;
        std::copy(unit_mat3.begin(), unit_mat3.end(), sym.ops.begin());
        for (std::size_t a = 0; a < n; ++a) {
            eq[a] = static_cast<std::int64_t>(a) + 1;
            sym.unique[a] = static_cast<std::int64_t>(a) + 1;
        }
        sym.nuniq = natoms;
    }
    // The map keeps its full capacity, not nops * natoms: numhess.cpp writes it whole to its
    // checkpoint and checks the record size against max_group_order.
    sym.map.resize(eq.size());
    std::transform(eq.begin(), eq.end(), sym.map.begin(), [](std::int64_t v) { return static_cast<std::int32_t>(v); });
    return sym;
}

} // namespace zam
