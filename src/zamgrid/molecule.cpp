// Shells and their normalisation, element symbols, the release and the
// diagnostic dumps of the molecule record.
#include "zamgrid/molecule.hpp"

#include "zamgrid/messages.hpp"

#include <fmt/core.h>
#include <fmt/printf.h>

#include <cctype>
#include <cmath>
#include <new>

namespace zamgrid {

namespace {

// Turns basis blocks into normalised shells placed on atoms, translates between element symbols
// and atomic numbers, and prints the record for diagnosis. A shell type code is the common index
// of the name, size and normalisation tables here, so their entries must stay in step. make_shell
// checks a block against its type, has normalize_shell scale a copy of it, and lets the shells of
// all matching atoms share that copy. The shells keep pointers into the caller's atoms, which
// therefore must not move while the shells are in use.
constexpr std::array<std::string_view, 14> type_names{"", "s", "p", "l", "d", "d6", "f", "f10", "g15", "h21", "i28", "g", "h", "i"};
// Size 4 belongs to the sp code alone; make_shell recognises sp blocks by it.
constexpr std::array<int, 14> type_sizes{0, 1, 3, 4, 5, 6, 7, 10, 15, 21, 28, 9, 11, 13};

// Per code: 2l+3, l/2, 2^(l+3/2) and the factor D that turns a primitive
// normalised as a whole into the stored coefficient of the code's angular
// factors. Code 3 (sp) has its own rule.
struct NormConstants {
    double a, b, c, d;
};
constexpr std::array<NormConstants, 14> norm_constants{{
    {0, 0, 0, 0},
    {3, 0, 2.8284271247461903, 1},
    {5, 0.5, 5.656854249492381, 2},
    {0, 0, 0, 0},
    {7, 1, 11.313708498984761, 4},
    {7, 1, 11.313708498984761, 4},
    {9, 1.5, 22.627416997969522, 1.2649110640673518},
    {9, 1.5, 22.627416997969522, 1.632993161855452},
    {11, 2, 45.254833995939045, 4.131182235954578},
    {13, 2.5, 90.50966799187809, 3.1228802334353065},
    {15, 3, 181.01933598375618, 2.0819201556235374},
    {11, 2, 45.254833995939045, 1},
    {13, 2.5, 90.50966799187809, 1},
    {15, 3, 181.01933598375618, 1},
}};

// The index is the atomic number. Entry 0 is the answer for numbers out of range, and symbols have
// at most two letters, which atomic_number relies on.
constexpr std::array<std::string_view, 106> element_table{
    "Xx", "H",  "He", "Li", "Be", "B",  "C",  "N",  "O",  "F",  "Ne", "Na", "Mg", "Al", "Si", "P",  "S",  "Cl",
    "Ar", "K",  "Ca", "Sc", "Ti", "V",  "Cr", "Mn", "Fe", "Co", "Ni", "Cu", "Zn", "Ga", "Ge", "As", "Se", "Br",
    "Kr", "Rb", "Sr", "Y",  "Zr", "Nb", "Mo", "Tc", "Ru", "Rh", "Pd", "Ag", "Cd", "In", "Sn", "Sb", "Te", "I",
    "Xe", "Cs", "Ba", "La", "Ce", "Pr", "Nd", "Pm", "Sm", "Eu", "Gd", "Tb", "Dy", "Ho", "Er", "Tm", "Yb", "Lu",
    "Hf", "Ta", "W",  "Re", "Os", "Ir", "Pt", "Au", "Hg", "Tl", "Pb", "Bi", "Po", "At", "Rn", "Fr", "Ra", "Ac",
    "Th", "Pa", "U",  "Np", "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm", "Md", "No", "Lr", "Rf", "Ha"};

// Self-overlap of one contraction in primitives normalised to 1.
double self_overlap(std::span<const double> basdat, int stride, int column, int nprim, double a, double c)
{
    double s = 0.0;
    for (int j = 0; j < nprim; ++j)
        for (int k = 0; k < nprim; ++k) {
            const double aj = basdat[static_cast<std::size_t>(j) * stride];
            const double ak = basdat[static_cast<std::size_t>(k) * stride];
            const double cj = basdat[static_cast<std::size_t>(j) * stride + column];
            const double ck = basdat[static_cast<std::size_t>(k) * stride + column];
            // For a primitive with itself the powers reduce to 2^(-a/2), which c cancels: with a =
            // 3, c is 2^1.5 = 2.828. A single primitive with coefficient 0.5 thus gives 0.25,
            // whatever its exponent.
            s += cj * ck * c * std::pow(aj * ak, a / 4.0) * std::pow(aj + ak, -a / 2.0);
        }
    return s;
}

} // namespace

// The match is exact and case-sensitive: l gives the sp code 3, while the word sp gives 0.
int shell_type_code(std::string_view word)
{
    for (int code = 1; code <= max_shell_type; ++code)
        if (word == type_names[code])
            return code;
    return 0;
}

int type_size(int code)
{
    // Codes outside 1 to 13 give 0 instead of an index past the table, and make_shell takes 0 as a
    // refusal.
    return code >= 1 && code <= max_shell_type ? type_sizes[code] : 0;
}

void normalize_shell(std::span<double> basdat, int type, int nprim, int ngc)
{
    if (type < 1 || type > max_shell_type || nprim < 1)
        return;
    if (type == 3) {
        // Both sums are taken before a coefficient changes, since they must see the unscaled
        // contraction. The s and p columns share the exponents but are normalised separately.
        const double ss = self_overlap(basdat, 3, 1, nprim, 3.0, 2.8284271247461903);
        const double sp = self_overlap(basdat, 3, 2, nprim, 5.0, 5.656854249492381);
        for (int k = 0; k < nprim; ++k) {
            double* row = &basdat[static_cast<std::size_t>(k) * 3];
            row[1] = row[1] / std::sqrt(ss);
            // The p column takes an extra factor 2 * sqrt(exponent), because prefact covers only
            // the s part of the norm. One primitive with exponent 4 and coefficient 1 has sp = 1
            // and is stored as 4.
            row[2] = row[2] * std::pow(row[0], 0.5) * 2.0 / std::sqrt(sp);
        }
        return;
    }
    const NormConstants& n = norm_constants[type];
    const int stride = 1 + ngc;
    for (int g = 0; g < ngc; ++g) {
        // Each contraction has its own sum, completed before its column is scaled. Column 0 holds
        // the exponents and is never written.
        const double s = self_overlap(basdat, stride, g + 1, nprim, n.a, n.c);
        for (int k = 0; k < nprim; ++k) {
            double* row = &basdat[static_cast<std::size_t>(k) * stride];
            row[g + 1] = row[g + 1] * std::pow(row[0], n.b) * n.d / std::sqrt(s);
        }
    }
}

bool make_shell(std::vector<Shell>& shells, int type, int nprim, std::span<const Atom> atoms,
                std::span<const std::string> tags, std::string_view tag, int& nfirst, std::span<const double> values)
{
    // This comes before the type check, so an empty block of an unknown type also succeeds.
    if (values.empty())
        return true;
    const int size = type_size(type);
    if (size == 0 || nprim < 1)
        return false;
    const long long nvalues = static_cast<long long>(values.size());
    // The number of contractions follows from the block length: 9 values for 3 primitives of type
    // d give (9 - 3) / 3 = 2 contractions and rows of 3. Ten values also divide down to 2, but 3 *
    // 3 is not 10, so the next test refuses them. An sp block counts as one contraction although
    // its rows carry two coefficients.
    const int ngc = size == 4 ? 1 : static_cast<int>((nvalues - nprim) / nprim);
    const int stride = size == 4 ? 3 : 1 + ngc;
    // Every row must be complete: a short block would be read past its end,
    // a long one would lose values without a word.
    if (ngc < 1 || nvalues != static_cast<long long>(nprim) * stride)
        return false;
    std::shared_ptr<std::vector<double>> basdat;
    std::shared_ptr<std::vector<double>> prefact;
    try {
        basdat = std::make_shared<std::vector<double>>(values.begin(), values.end());
        prefact = std::make_shared<std::vector<double>>(static_cast<std::size_t>(nprim));
    } catch (const std::bad_alloc&) {
        grid_fatal("Moldata make_shell cannot allocate prefact");
    }
    normalize_shell(*basdat, type, nprim, ngc);
    // The exponents are still those of the file here, since normalisation changes only the
    // coefficients.
    for (int k = 0; k < nprim; ++k)
        (*prefact)[k] = std::pow((*basdat)[static_cast<std::size_t>(k) * stride], 0.75) * 0.7127054703549901;
    // Atoms beyond the end of tags get no shell. A tag that matches no atom is no error: nothing
    // is added and nfirst stays as it was.
    for (std::size_t a = 0; a < atoms.size() && a < tags.size(); ++a) {
        if (tags[a] != tag)
            continue;
        Shell shell;
        shell.type = type;
        shell.size = size;
        shell.ngc = ngc;
        shell.nprim = nprim;
        shell.nfirst = nfirst;
        shell.basdat = basdat;
        shell.prefact = prefact;
        shell.center = &atoms[a];
        shells.push_back(std::move(shell));
        // The functions of all contractions on this atom are numbered before the next atom starts.
        // A p block with 2 contractions on two atoms, starting at 1, gets nfirst 1 and 7 and
        // leaves 13 for the next block.
        nfirst += size * ngc;
    }
    return true;
}

std::string symbol_m(std::string_view name)
{
    // The limit applies to the whole name, digits included.
    if (name.size() > max_atom_name)
        grid_fatal(fmt::format("Atomic symbol {} is  longer than 8 characters", name));
    std::string symbol;
    for (const char c : name)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            symbol += c;
    // A name made of digits alone ends up empty, for which atomic_number returns 0.
    return symbol;
}

int atomic_number(std::string_view symbol)
{
    const auto is_letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
    const auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    if (symbol.empty())
        return 0;
    // A digit ends the symbol, so numbered names (C12, He2, Cl3) find their
    // element.
    std::string key(1, lower(symbol[0]));
    if (symbol.size() > 1 && is_letter(symbol[1])) {
        key += lower(symbol[1]);
        // A third letter is kept so that the search fails: no table entry has three letters, so
        // Car gives 0 and is not taken for Ca.
        if (symbol.size() > 2 && is_letter(symbol[2]))
            key += symbol[2];
    }
    // The table spells element 105 as Ha, so this second symbol needs its own test;
    // element_symbol(105, 0) gives Ha back.
    if (key == "db")
        return 105;
    for (int z = 1; z < static_cast<int>(element_table.size()); ++z) {
        std::string entry(element_table[z]);
        for (char& c : entry)
            c = lower(c);
        if (entry == key)
            return z;
    }
    return 0;
}

std::string element_symbol(int z, int letter_case)
{
    // The letter case is applied to the fallback too, so an unknown number with letter_case below
    // 0 gives xx.
    std::string symbol(element_table[z >= 1 && z <= 105 ? z : 0]);
    for (char& c : symbol) {
        if (letter_case < 0)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        else if (letter_case > 0)
            c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return symbol;
}

void free_orbitalset(std::unique_ptr<OrbitalSet>& set)
{
    set.reset();
}

void free_molecule(std::unique_ptr<Molecule>& molecule)
{
    // The atoms go with the record, so a Shell copied out of it beforehand keeps its shared
    // coefficients but has a dangling center.
    molecule.reset();
}

void print_shells(const Molecule& molecule)
{
    int number = 0;
    for (const Shell& shell : molecule.shells) {
        fmt::printf("Shell: %d\n", ++number);
        fmt::printf("type: %d\n", shell.type);
        fmt::printf("size: %d\n", shell.size);
        fmt::printf("ngc: %d\n", shell.ngc);
        fmt::printf("nprim: %d\n", shell.nprim);
        fmt::printf("nfirst: %d\n", shell.nfirst);
        fmt::printf("center: %s\n", shell.center ? shell.center->name : std::string());
        fmt::printf("basdat: %p\n", static_cast<const void*>(shell.basdat ? shell.basdat->data() : nullptr));
        // An sp shell has ngc 1 but two coefficients per row, so its stride is 3. The coefficients
        // printed are the normalised ones, not those of the file.
        const int ncoef = shell.type == 3 ? 2 : shell.ngc;
        const int stride = 1 + ncoef;
        for (int k = 0; k < shell.nprim && shell.basdat; ++k) {
            const int at = k * stride;
            fmt::printf("Exp:  %d %lf ", at, (*shell.basdat)[at]);
            for (int c = 1; c <= ncoef; ++c)
                fmt::printf("Coef: %d %lf ", at + c, (*shell.basdat)[at + c]);
            fmt::printf("\n");
        }
        fmt::printf("\n");
    }
}

void print_orbitals(const OrbitalSet& set, std::span<const Shell> shells, std::span<const Atom> atoms)
{
    for (int i = 0; i < set.norb; ++i) {
        // A set without energies (a cut file) still shows its coefficients.
        if (static_cast<std::size_t>(i) < set.energy.size())
            fmt::printf("\nOrbital %d energy: %f \n", i, set.energy[i]);
        else
            fmt::printf("\nOrbital %d\n", i);
        for (std::size_t a = 0; a < atoms.size(); ++a) {
            fmt::printf("  Atom: %d %s %f %f %f\n", static_cast<int>(a), atoms[a].name, atoms[a].x, atoms[a].y,
                        atoms[a].z);
            for (std::size_t j = 0; j < shells.size(); ++j) {
                const Shell& shell = shells[j];
                // Atoms are matched by address, not by name or position. The span must be the very
                // atoms the shells were made on; with a copy of them no shell would be printed.
                if (shell.center != &atoms[a])
                    continue;
                fmt::printf("    Shell %d type %d nprim %d\n", static_cast<int>(j), shell.type, shell.nprim);
                for (int f = shell.nfirst; f < shell.nfirst + shell.size; ++f)
                    fmt::printf("      function %d  coeff %f\n", f, set.coef[i][f - 1]);
            }
        }
    }
}

void print_mo_alpha(const Molecule& molecule)
{
    // Shells and atoms come from the same record, as the address comparison in print_orbitals
    // requires. Without an alpha set nothing is printed.
    if (molecule.mo_alpha)
        print_orbitals(*molecule.mo_alpha, molecule.shells, molecule.atoms);
}

} // namespace zamgrid
