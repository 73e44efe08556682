// Element data of the geometry input (see elementdata.hpp). Owns the symbol
// tables, the two atomic-weight tables and the formula order.
//
// The weights are the standard atomic weights of the mid-1990s tables, with
// the historical carbon value 12.01115 that earlier runs' coordinate files
// carry; for the elements without a stable isotope the mass number of the
// longest-lived isotope stands in. Tables A and B agree wherever both are
// defined.
#include "geometry/elementdata.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/units.hpp"

#include <array>
#include <cmath>
#include <string>

namespace zam {

namespace {

constexpr std::array<std::string_view, 100> symbols_by_z{
    "x ", "h ", "he", "li", "be", "b ", "c ", "n ", "o ", "f ", "ne", "na", "mg", "al", "si", "p ", "s ",
    "cl", "ar", "k ", "ca", "sc", "ti", "v ", "cr", "mn", "fe", "co", "ni", "cu", "zn", "ga", "ge", "as",
    "se", "br", "kr", "rb", "sr", "y ", "zr", "nb", "mo", "tc", "ru", "rh", "pd", "ag", "cd", "in", "sn",
    "sb", "te", "i ", "xe", "cs", "ba", "la", "ce", "pr", "nd", "pm", "sm", "eu", "gd", "tb", "dy", "ho",
    "er", "tm", "yb", "lu", "hf", "ta", "w ", "re", "os", "ir", "pt", "au", "hg", "tl", "pb", "bi", "po",
    "at", "rn", "fr", "ra", "ac", "th", "pa", "u ", "np", "pu", "am", "cm", "bk", "cf", "es"};

// Elements that the readers of foreign files know.
constexpr std::int32_t max_table_element = 94;

// Atomic weights of atomic numbers 0 to 103.
constexpr std::array<double, 104> weights{
    0.0,      1.00794,   4.0026,   6.941,     9.012182, 10.811,    12.01115, 14.00674,  15.9994,  18.9984032,
    20.1797,  22.989768, 24.3050,  26.981539, 28.0855,  30.973762, 32.066,   35.4527,   39.948,   39.0983,
    40.078,   44.955910, 47.88,    50.9415,   51.9961,  54.93805,  55.847,   58.93320,  58.6934,  63.546,
    65.39,    69.723,    72.61,    74.92159,  78.96,    79.904,    83.80,    85.4678,   87.62,    88.90585,
    91.224,   92.90638,  95.94,    98.9063,   101.07,   102.90550, 106.42,   107.8682,  112.411,  114.82,
    118.710,  121.757,   127.60,   126.90447, 131.29,   132.90543, 137.327,  138.9055,  140.115,  140.90765,
    144.24,   146.9151,  150.36,   151.965,   157.25,   158.92534, 162.50,   164.93032, 167.26,   168.93421,
    173.04,   174.967,   178.49,   180.9479,  183.85,   186.207,   190.2,    192.22,    195.08,   196.96654,
    200.59,   204.3833,  207.2,    208.98037, 208.9824, 209.9871,  222.0176, 223.0197,  226.0254, 227.0278,
    232.0381, 231.0359,  238.0289, 237.0482,  244.0642, 243.0614,  247.0703, 247.0703,  251.0796, 252.0829,
    257.0951, 258.0986,  259.1009, 262.11};

constexpr std::int64_t last_weight_b = 92;

// Symbols in the order of the formula: carbon and hydrogen first (Hill
// order for the organic part), then the rest of the light elements, then
// by atomic number up to fermium.
constexpr std::array<std::string_view, 100> formula_order = [] {
    constexpr std::array<std::string_view, 100> symbols{
        "X",  "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",  "S",
        "Cl", "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge", "As",
        "Se", "Br", "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn",
        "Sb", "Te", "I",  "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho",
        "Er", "Tm", "Yb", "Lu", "Hf", "Ta", "W",  "Re", "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po",
        "At", "Rn", "Fr", "Ra", "Ac", "Th", "Pa", "U",  "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es"};
    std::array<std::string_view, 100> order{};
    // Atomic numbers in formula order; Fm (100) is not in `symbols`.
    std::size_t next = 0;
    for (const std::size_t z : {6, 1, 7, 8, 9, 2, 3, 4, 5})
        order[next++] = symbols[z];
    for (std::size_t z = 10; z < symbols.size(); ++z)
        order[next++] = symbols[z];
    order[next] = "Fm";
    return order;
}();

// Atomic numbers in the order of `formula_order`.
constexpr std::array<std::int32_t, 100> formula_z = [] {
    std::array<std::int32_t, 100> z{};
    std::size_t next = 0;
    for (const std::int32_t first : {6, 1, 7, 8, 9, 2, 3, 4, 5})
        z[next++] = first;
    for (std::int32_t k = 10; k <= 100; ++k)
        z[next++] = k;
    return z;
}();

constexpr std::int32_t max_formula_z = 100;

char lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

std::string_view elemsymbol(std::int64_t z)
{
    if (z < 0 || z >= static_cast<std::int64_t>(symbols_by_z.size()))
        return "  ";
    return symbols_by_z[static_cast<std::size_t>(z)];
}

std::int32_t elemtable(std::string_view symbol)
{
    const char key[2] = {lower(symbol.size() > 0 ? symbol[0] : ' '), lower(symbol.size() > 1 ? symbol[1] : ' ')};
    const std::string_view wanted(key, 2);
    if (wanted == "d ")
        return 1;
    for (std::int32_t z = 0; z <= max_table_element; ++z)
        if (symbols_by_z[static_cast<std::size_t>(z)] == wanted)
            return z;
    return -1;
}

double atwtA(std::int64_t z)
{
    if (z < 0 || z >= static_cast<std::int64_t>(weights.size()))
        return 0.0;
    return weights[static_cast<std::size_t>(z)];
}

double atwtB(std::int64_t z)
{
    if (z < 1 || z > last_weight_b)
        return 0.0;
    return weights[static_cast<std::size_t>(z)];
}

std::string formula_text(std::int64_t n, const NucTable& nuc)
{
    std::array<std::int64_t, max_formula_z + 1> count{};
    for (std::int64_t atom = 1; atom <= n; ++atom) {
        const double rounded = std::round(nuc.charge(atom));
        if (rounded >= 1.0 && rounded <= max_formula_z)
            ++count[static_cast<std::size_t>(rounded)];
    }
    std::string formula;
    for (std::size_t k = 0; k < formula_order.size(); ++k) {
        const std::int64_t c = count[static_cast<std::size_t>(formula_z[k])];
        if (c == 0)
            continue;
        formula += formula_order[k];
        if (c > 1)
            formula += std::to_string(c);
    }
    return formula;
}

void empformula(std::int64_t n, const NucTable& nuc, std::int64_t print_level)
{
    if (print_level < 1)
        return;
    // The whole formula is printed, however long: a cut one would name
    // another molecule.
    const std::string line = " Empirical Formula: " + formula_text(n, nuc);
    const auto write = [&](int unit) {
        try {
            io::write_line(unit, "");
            io::write_line(unit, line);
        } catch (const io::IoError& error) {
            fatalerr(1, "empformula", error.what(), unit, 0);
        }
    };
    write(igetival("iout"));
    if (print_level >= 2)
        write(igetival("icond"));
}

} // namespace zam
