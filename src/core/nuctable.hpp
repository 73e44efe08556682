// Typed access to the nuclear table: one record of five 8-byte words per atom
// in the work array, located by the named integer `inuc` (a 1-based word
// index): the nuclear charge, x, y, z in bohr, and the atom's 8-character
// name held in the bytes of the fifth word. The geometry input builds the
// table; this view only reads and writes its records.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zam {

inline constexpr std::int64_t nuc_record_words = 5;

// A view of the records of atoms 1..natoms; an atom outside them is fatal.
class NucTable {
public:
    NucTable() = default;
    explicit NucTable(std::span<double> words);

    std::int64_t natoms() const { return static_cast<std::int64_t>(words_.size()) / nuc_record_words; }

    double charge(std::int64_t atom) const;
    void set_charge(std::int64_t atom, double charge) const;
    std::array<double, 3> xyz(std::int64_t atom) const;
    void set_xyz(std::int64_t atom, std::span<const double, 3> xyz) const;
    // The 8 characters of the name word.
    std::string name(std::int64_t atom) const;
    // A longer name is cut to 8 characters, a shorter one blank-padded.
    void set_name(std::int64_t atom, std::string_view name) const;

private:
    std::span<double> record(std::int64_t atom) const;

    std::span<double> words_;
};

// The first natoms records of the table at `inuc`; a missing `inuc` and a
// table reaching past the work array are fatal.
NucTable nuctable(std::int64_t natoms);

} // namespace zam
