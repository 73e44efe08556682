// Typed access to the nuclear table (see nuctable.hpp). The name shares its
// word with the reals, so it is copied byte by byte, never read as a double.
#include "core/nuctable.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"

#include <cstring>

namespace zam {

// Trailing words that do not fill a record are cut off: 12 words give a view of 10, two atoms. The
// division in natoms() is therefore exact.
NucTable::NucTable(std::span<double> words) : words_(words.first(words.size() - words.size() % nuc_record_words)) {}

// The accessors all reach their words through here, so this one check bounds them. Atom 2 gets
// words 5 to 9 of the view, counted from 0; an empty view refuses every atom.
std::span<double> NucTable::record(std::int64_t atom) const
{
    if (atom < 1 || atom > natoms())
        fatalerr(1, "nuctable", "atom number outside the nuclear table", atom, natoms());
    return words_.subspan(static_cast<std::size_t>(nuc_record_words * (atom - 1)), nuc_record_words);
}

double NucTable::charge(std::int64_t atom) const
{
    return record(atom)[0];
}

// Const because only the view stays unchanged: the write goes through the span into the table
// itself.
void NucTable::set_charge(std::int64_t atom, double charge) const
{
    record(atom)[0] = charge;
}

std::array<double, 3> NucTable::xyz(std::int64_t atom) const
{
    const std::span<double> words = record(atom);
    return {words[1], words[2], words[3]};
}

void NucTable::set_xyz(std::int64_t atom, std::span<const double, 3> xyz) const
{
    const std::span<double> words = record(atom);
    words[1] = xyz[0];
    words[2] = xyz[1];
    words[3] = xyz[2];
}

std::string NucTable::name(std::int64_t atom) const
{
    std::string name(8, ' ');
    std::memcpy(name.data(), &record(atom)[4], 8);
    return name;
}

void NucTable::set_name(std::int64_t atom, std::string_view name) const
{
    char field[8];
    std::memset(field, ' ', sizeof field);
    // Copying at most 8 bytes over a blanked field cuts or pads the name, so no character of an
    // earlier, longer name survives in the word.
    std::memcpy(field, name.data(), name.size() < 8 ? name.size() : 8);
    std::memcpy(&record(atom)[4], field, 8);
}

NucTable nuctable(std::int64_t natoms)
{
    if (natoms < 0)
        fatalerr(1, "nuctable", "negative atom count", natoms, 0);
    // Looked up on each call. A view already handed out keeps its old position if `inuc` changes
    // later.
    const std::int64_t first = igetival("inuc");
    return NucTable(work_span(first, nuc_record_words * natoms));
}

} // namespace zam
