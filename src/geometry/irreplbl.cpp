// The vibrational analysis's view of the point group (see irreplbl.hpp).
#include "geometry/irreplbl.hpp"

#include "core/errors.hpp"
#include "geometry/symdriver.hpp"
#include "jobfiles/symfile.hpp"

#include <cctype>
#include <string>

namespace zam {

namespace {

constexpr std::string_view label = "IrrepLBL";

bool blank(std::string_view rest)
{
    return rest.find_first_not_of(' ') == std::string_view::npos;
}

// Whether the 4-character name is one the tables build: a family letter,
// the order where the family has one, a suffix the family takes, blanks.
// Anything else (a damaged file, the unidentified "????", a linear name)
// would parse into a list that is no group.
bool is_point_group(std::string_view name)
{
    const char family = name[0];
    if (family == 't' || family == 'o' || family == 'i') {
        const std::string_view suffixes = family == 't' ? " hd" : " h";
        return suffixes.find(name[1]) != std::string_view::npos && blank(name.substr(2));
    }
    if (family != 'c' && family != 's' && family != 'd')
        return false;
    if (name[1] < '1' || name[1] > '9')
        return family == 'c' && (name[1] == 's' || name[1] == 'i') && blank(name.substr(2));
    std::size_t at = 2;
    if (std::isdigit(static_cast<unsigned char>(name[at])) != 0)
        ++at;
    const std::string_view suffixes = family == 'c' ? " vh" : family == 'd' ? " dh" : " ";
    return suffixes.find(name[at]) != std::string_view::npos && blank(name.substr(at + 1));
}

} // namespace

GroupIrreps IrrepTables(std::string_view group, std::int64_t order, std::int64_t limit)
{
    GroupIrreps out;
    out.group = std::string(group.substr(0, std::min<std::size_t>(4, group.size())));
    out.group.resize(4, ' ');
    if (out.group == "c*v ")
        out.group = "c6v ";
    else if (out.group == "d*h ")
        out.group = "d6h ";
    if (!is_point_group(out.group))
        fatalerr(1, label, "Not a point group: \"" + out.group + "\"", 0, 0);
    if (order < 1 || order > max_group_order)
        fatalerr(1, label, "Group order out of range for " + out.group, order, max_group_order);

    out.parsed = parsegrp(out.group, 0);
    if (pggener(out.parsed.family, out.parsed.order, out.parsed.suffix, out.generators, 0) != 0)
        fatalerr(1, label, "More than three generators for point group " + out.group, 0, 0);
    // The consumer labels modes from these elements: an overfull list, a
    // missing inverse or a group of another order than the molecule's must
    // not pass as a table.
    out.elements = grpclose(out.generators, order, 1.0e-5, 0);
    const auto nelem = static_cast<std::int64_t>(out.elements.elements.size());
    if (out.elements.flag != 0)
        fatalerr(1, label, "Incomplete element list of point group " + out.group, nelem, order);
    if (nelem != order)
        fatalerr(1, label, "Element count differs from the group order for " + out.group, nelem, order);

    out.reps = getrep(out.parsed.family, out.parsed.order, out.parsed.suffix, limit);
    out.generator_matrices =
        irrgens(out.parsed.family, out.parsed.order, out.parsed.suffix, out.generators, out.reps);
    out.matrices = irrmats(nelem, out.elements.left, out.elements.right, out.reps, out.generator_matrices);
    return out;
}

GroupIrreps IrrepLBL(std::int64_t natoms, std::int64_t limit)
{
    if (natoms < 1)
        fatalerr(1, label, "No atoms for the point group", natoms, 0);
    std::int64_t atoms = natoms;
    std::vector<double> rotation(9);
    std::string group;
    std::int64_t ntrans = 0;
    std::int64_t ndeg = 0;
    std::int64_t nuniq = 0;
    std::vector<std::int64_t> unique(static_cast<std::size_t>(natoms));
    std::vector<double> operations(static_cast<std::size_t>(9 * max_group_order));
    std::vector<std::int64_t> equivalences(static_cast<std::size_t>(natoms * max_group_order));
    RdSYM(true, atoms, rotation, group, ntrans, ndeg, nuniq, unique, operations, equivalences);
    std::int64_t order = ntrans;
    if (group == "c*v ")
        order = 12;
    else if (group == "d*h ")
        order = 24;
    return IrrepTables(group, order, limit);
}

} // namespace zam
