// Basis-table layouts and small services of the basis-set, initial-guess and
// geometry modules that the job-file routines stand on: the shell table
// `INX`, the primitive table `BASDAT`, the ECP record table with
// `get_psp_centre`, `buildinx`, and `nucparam`.
//
// They belong to the data of those modules (basis sets and ECP input,
// initial guess, geometry input) and move there when the modules arrive;
// until then they live here so that the job files can be read and written.
//
// Shells, primitives, words and atoms are numbered from 1, as in the tables'
// own descriptions.
#pragma once

#include "core/nuctable.hpp"
#include "core/pool.hpp"

#include <cstdint>
#include <span>

namespace zam {

// Shell-type codes 1..13 (s p l d d6 f f10 g15 h21 i28 g h i) and the number
// of functions per component of each.
inline constexpr std::int32_t max_shell_type = 13;
std::int32_t functions_per_component(std::int32_t type);

// `INX` (located by the named integer `ictr`): 12 four-byte integers per
// contracted shell. Word 1 primitives before the shell, 2 centre atom, 3
// functions per component, 4 extra general contractions, 5 last primitive,
// 6-9 further bookkeeping, 10 last basis function, 11 first basis function
// - 1, 12 shell-type code.
inline constexpr std::int64_t inx_words = 12;

class InxTable {
public:
    InxTable() = default;
    explicit InxTable(I4View words) : words_(words) {}

    std::int64_t nshells() const { return words_.size() / inx_words; }
    // A shell or word outside the table is fatal.
    std::int32_t get(std::int64_t shell, std::int64_t word) const;
    void set(std::int64_t shell, std::int64_t word, std::int32_t value) const;

private:
    std::int64_t index(std::int64_t shell, std::int64_t word) const;

    I4View words_;
};

// `BASDAT` (located by the named integer `ibas`): 13 reals per primitive
// shell. Word 1 exponent, 2-10 contraction coefficients (an L shell: 2 the s
// and 3 the p coefficient), 11-13 the x, y, z of the shell's centre (bohr).
inline constexpr std::int64_t basdat_words = 13;

class BasdatTable {
public:
    BasdatTable() = default;
    explicit BasdatTable(std::span<double> words) : words_(words) {}

    std::int64_t nprims() const { return std::int64_t(words_.size()) / basdat_words; }
    // A primitive or word outside the table is fatal.
    double get(std::int64_t prim, std::int64_t word) const;
    void set(std::int64_t prim, std::int64_t word, double value) const;
    // The rows of primitives 1..nprim; more than the table holds is fatal.
    BasdatTable first(std::int64_t nprim) const;

private:
    std::size_t index(std::int64_t prim, std::int64_t word) const;

    std::span<double> words_;
};

// Shell records, the exchange form between the basis-file reader and
// `buildinx`: four integers per contracted shell (type code, number of
// primitives, centre atom, extra general contractions).
inline constexpr std::int64_t shell_record_words = 4;

// ECP record table (located by `iiecpdat`): npsp records of maxlpsp + 6
// four-byte integers; word 2 the core electrons the ECP replaces, word 3 the
// centre atom. Returns the centre atom of record n; n outside 1..npsp is
// fatal ("n is out of range").
std::int32_t get_psp_centre(const I4View& ecp_table, std::int64_t maxlpsp, std::int64_t npsp, std::int64_t n);
// Word 2 of record n: the core electrons.
std::int32_t get_psp_core(const I4View& ecp_table, std::int64_t maxlpsp, std::int64_t npsp, std::int64_t n);

// Builds `INX` for ncs shells from their shell records, in record order; the
// primitive counts of the records become running totals (the shell's last
// primitive). Words 6-9 stay zero. An unknown type code, a negative count,
// or tables too short for ncs shells are fatal. natoms is not used.
void buildinx(std::int64_t natoms, std::int64_t ncs, const I4View& shell_records, const InxTable& inx);

// Over atoms 1..n of the nuclear table: the named reals `qtot` (sum of the
// charges), `weig` (sum of the masses) and `eapr` (minus the sum of
// Z(Z - 0.6)(0.038 Z + 1)). Every pair closer than the named real `10-8` is
// reported on unit 6, and any such pair then ends the run.
void nucparam(std::int64_t n, const NucTable& nuc, std::span<const double> masses);

} // namespace zam
