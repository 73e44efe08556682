// Symmetry set-up from the symmetry file (see symsetup.hpp). Owns `symcnt`
// and the record of the blocks that hold the published tables. Atom,
// operation and code numbers are 1-based throughout this file.
#include "geometry/symsetup.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "geometry/symdriver.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/geomkeys.hpp"
#include "jobfiles/neighbours.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <optional>
#include <vector>

namespace zam {

namespace {

// Three axes that each keep or flip their sign give 2 x 2 x 2 = 8 diagonal operations; without the
// identity 7 remain, which also fixes the 7 columns of the published tables.
constexpr int max_codes = 7;
constexpr std::string_view label = "GEOMETRY module";

// The blocks behind SymNuPr, SymNuPr1 and nsyo as this module last left
// them, with the rows their columns can hold. A later molecule with more
// atoms, or with dummy centres where the first had none, gets blocks of its
// own instead of writing past the old ones.
struct SymTableBlocks {
    // Index 0 means that no block is held. The row counts are capacities, so they can exceed the
    // atom count of the current molecule after a larger one.
    std::int64_t table = 0;
    std::int64_t table_rows = 0;
    std::int64_t real = 0;
    std::int64_t real_rows = 0;
    std::int64_t codes = 0;
};

// One record serves the whole run. It starts with zeros, so published nonzero indices cannot match
// it before SymSetup has stored its own.
SymTableBlocks& table_blocks()
{
    static SymTableBlocks blocks;
    return blocks;
}

// Diagonal sign patterns of the codes 1 to 7.
constexpr std::array<std::array<double, 3>, max_codes> patterns = {{{-1.0, 1.0, 1.0},
                                                                    {1.0, -1.0, 1.0},
                                                                    {1.0, 1.0, -1.0},
                                                                    {-1.0, -1.0, 1.0},
                                                                    {-1.0, 1.0, -1.0},
                                                                    {1.0, -1.0, -1.0},
                                                                    {-1.0, -1.0, -1.0}}};

// Work-array indices are 64-bit here but are published as 32-bit integers; an index above
// INT32_MAX ends the run instead of being cut to a wrong one.
std::int32_t as_param(std::int64_t index)
{
    if (index > INT32_MAX)
        fatalerr(1, "SymSetup", "work-array index beyond the parameter range", index, 0);
    return static_cast<std::int32_t>(index);
}

// At least one entry, so that an empty table is still a block of its own.
std::int64_t new_block(std::int64_t entries)
{
    entries = std::max<std::int64_t>(entries, 1);
    const std::int64_t index = getimem(entries);
    const I4View view = i4view(index, entries);
    for (std::int64_t k = 1; k <= entries; ++k)
        view.set(k, 0);
    return index;
}

// Tests for the name first, so that igetival is asked only for names that exist. An absent name
// and a stored 0 give the same answer, which suits indices and counts where 0 means nothing is
// there.
std::int64_t named_or_zero(std::string_view name)
{
    int present = 0;
    tstival(name, present);
    return present == 1 ? igetival(name) : 0;
}

// What the symmetry file holds of the group.
struct SymFileData {
    std::string group;
    std::array<std::int64_t, max_codes> slot{}; // operation number of each code, 0 when absent
    std::vector<std::int32_t> images;           // nreal per operation
};

// Wraps the unit so that end of file or an unreadable line ends the run at once; callers get a
// line or its fields and need no status check of their own.
class SymFileReader {
public:
    explicit SymFileReader(int unit) : unit_(unit) {}

    std::string line()
    {
        std::string text;
        if (!io::read_line(unit_, text))
            fatalerr(5, label, "Unexpected End of <sym> file!", 0, 0);
        return text;
    }

    std::vector<io::FmtValue> fields(std::string_view fmt)
    {
        const std::string text = line();
        const auto values = io::read_formatted(text, fmt);
        if (!values)
            fatalerr(5, label, "Unreadable line on <sym> file", 0, 0);
        return *values;
    }

private:
    int unit_;
};

// Reads strictly in file order: the control entries, the operation matrices, then the image lists.
// Each part starts where the previous one stopped, so these steps cannot be swapped. All counts
// are checked before they are used as sizes.
SymFileData read_sym_file(std::int64_t nreal)
{
    const int unit = io::free_unit(1);
    if (!io::try_open_unit(unit, jobfile(".sym"), io::Status::Old))
        fatalerr(1, label, "Unable to find <sym> file", 0, 0);
    SymFileData data;
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string text;
    rdcntrl(unit, 6, "$group", cntrl::text, ival, rval, text);
    // Cut or padded to exactly 4 characters, so "d2h" becomes "d2h " and a longer entry loses its
    // tail.
    data.group = text.substr(0, std::min<std::size_t>(4, text.size()));
    data.group.resize(4, ' ');
    rdcntrl(unit, 7, "$ntrans", cntrl::integer, ival, rval, text);
    const std::int64_t ntrans = ival;
    if (ntrans < 1 || ntrans > max_group_order)
        fatalerr(5, label, "Number of symmetry operations out of range on <sym> file", ntrans, 0);
    rdcntrl(unit, 7, "$natoms", cntrl::integer, ival, rval, text);
    // The image lists are read and later indexed with nreal entries per operation, so a different
    // count in the file would shift every operation after the first.
    if (ival != nreal)
        fatalerr(5, label, "Atom count on <sym> file differs from the molecule", ival, nreal);

    int flag = 0;
    fdcntrl(unit, 18, "symmetry_operation", flag);
    if (flag != 0)
        fatalerr(1, label, "No Symmetry Operations found on <sym> file!", 0, 0);
    // Steps back one line because the loop reads a heading line before the three matrix rows of
    // each operation, the first one included.
    io::backspace_unit(unit);
    SymFileReader reader(unit);
    for (std::int64_t op = 1; op <= ntrans; ++op) {
        (void)reader.line();
        std::array<double, 3> diagonal{};
        // Row r contributes only its r-th number. The diagonal is enough: in an orthogonal matrix
        // a diagonal entry of 1 or -1 forces the rest of its row and column to 0.
        for (std::size_t row = 0; row < 3; ++row)
            diagonal[row] = reader.fields("(3F20.14)")[row].as_real();
        // The comparison is exact. The identity (1, 1, 1) and operations that mix axes match no
        // pattern and get no slot. For example, the diagonal (-1, -1, 1) found as operation 5 sets
        // slot[3] = 5, which is code 4.
        for (std::size_t code = 0; code < patterns.size(); ++code)
            if (diagonal == patterns[code])
                data.slot[code] = op;
    }
    if (!reader.line().starts_with("$equivalent_atoms_ar"))
        fatalerr(1, label, "Equivalent atoms array missing from <sym> file!", 0, 0);
    data.images.reserve(static_cast<std::size_t>(ntrans * nreal));
    for (std::int64_t op = 1; op <= ntrans; ++op) {
        // Without real atoms each operation still takes up one line, which has to be consumed
        // although it gives no images.
        if (nreal == 0) {
            (void)reader.line();
            continue;
        }
        // Each line holds up to 20 atoms, so 45 atoms take three lines with 20, 20 and 5 entries.
        // Images are appended operation by operation, which puts atom a of operation op at (op -
        // 1) * nreal + a - 1.
        for (std::int64_t first = 0; first < nreal; first += 20) {
            const std::vector<io::FmtValue> values = reader.fields("(20I4)");
            for (std::int64_t k = first; k < std::min(nreal, first + 20); ++k) {
                const long long image = values[static_cast<std::size_t>(k - first)].as_int();
                if (image < 1 || image > nreal)
                    fatalerr(5, label, "Atom number out of range on <sym> file", op, k + 1);
                data.images.push_back(static_cast<std::int32_t>(image));
            }
        }
    }
    io::close_unit(unit);
    return data;
}

// Reloads the oriented geometry; only the nuclear table is kept.
void reload_geometry(std::int64_t natoms)
{
    // RdGEOM takes its arguments as variables it can fill, so it gets locals here. They vanish on
    // return, and the caller's atom count stays untouched.
    std::int64_t count = natoms;
    std::int64_t ndum1 = 0;
    std::int64_t ndum2 = 0;
    std::vector<double> masses(static_cast<std::size_t>(natoms));
    std::int64_t nmol = -1;
    std::vector<std::int64_t> boundaries(2, 0);
    double charge = 0.0;
    std::int64_t multiplicity = 1;
    RdGEOM(count, ndum1, ndum2, nuctable(natoms), masses, nmol, boundaries, charge, multiplicity);
}

// A basis of an earlier molecule may hang on atoms the new one does not
// have; its images are rebuilt by the basis card that must follow.
bool basis_fits(std::int64_t natoms)
{
    // The cheap test on the atom count comes first. With equal counts the shells are still checked
    // one by one, since a single centre outside 1 to natoms rules the basis out.
    if (named_or_zero("na") != natoms)
        return false;
    const std::int64_t ncs = igetival("ncs");
    const InxTable inx(i4view(igetival("ictr"), inx_words * ncs));
    for (std::int64_t shell = 1; shell <= ncs; ++shell) {
        const std::int32_t centre = inx.get(shell, 2);
        if (centre < 1 || centre > natoms)
            return false;
    }
    return true;
}

} // namespace

// Codes 1 to 3 flip one axis (mirror planes), 4 to 6 flip two (twofold axes) and 7 flips all three
// (inversion). Because the codes ascend, the first two settle every group of three: 1, 2, 4 is
// c2v, 1, 6, 7 is c2h and 4, 5, 6 is d2.
std::string SymAbelian(std::int64_t count, std::span<const std::int32_t> codes, const std::string& group)
{
    // The count guards the access, so an empty span is fine when count is 0; the name then stays
    // "c1 ".
    const std::int32_t a = count >= 1 ? codes[0] : 0;
    const std::int32_t b = count >= 2 ? codes[1] : 0;
    std::string name = "c1 ";
    if (count == 7) {
        name = "d2h";
    } else if (count == 3) {
        if (a <= 3 && b > 3)
            name = "c2h";
        else if (a <= 3 && b <= 3)
            name = "c2v";
        else if (a > 3 && b < 7)
            name = "d2 ";
    } else if (count == 1) {
        name = a <= 3 ? "cs " : a <= 6 ? "c2 " : "ci ";
    }
    // Only the printed copy gets a capital letter, as in "D2h"; the stored and returned name stays
    // in lower case.
    std::string shown = name;
    shown[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(shown[0])));
    io::writef(igetival("iout"), "('   Largest Abelian subgroup of the molecular',' point group is ',A3)", shown);
    setchval("Sflies", group);
    setchval("Abelian", name);
    return name;
}

// The single shared instance, created at the first call; the returned reference stays valid for
// the rest of the run, so changes made through it are seen by all users.
SymCnt& symcnt()
{
    static SymCnt area;
    return area;
}

// The file is read and checked completely and the table is built in local memory before any
// published block is touched. The named values are set only after their blocks are filled.
void SymSetup(std::int64_t natoms, std::int64_t nreal, const std::function<void(int)>& sympairs)
{
    if (natoms < 1 || nreal < 0 || nreal > natoms)
        fatalerr(1, "SymSetup", "atom counts out of range", natoms, nreal);
    reload_geometry(natoms);
    const SymFileData file = read_sym_file(nreal);

    // Dummy centres keep the 0 set here, because the loop below fills only atoms 1 to nreal. This
    // relies on the real atoms coming before the dummies in the numbering.
    std::vector<std::int32_t> table(static_cast<std::size_t>(max_codes * natoms), 0);
    SymCnt& sym = symcnt();
    sym.codes.fill(0);
    std::int32_t nsym = 0;
    // Going through the codes rather than the operations gives ascending order and closes the
    // gaps. If codes 1, 2 and 4 are present, they fill columns 0, 1 and 2, and sym.codes becomes
    // 1, 2, 4, 0, 0, 0, 0.
    for (std::int32_t code = 1; code <= max_codes; ++code) {
        const std::int64_t op = file.slot[static_cast<std::size_t>(code - 1)];
        if (op == 0)
            continue;
        sym.codes[static_cast<std::size_t>(nsym)] = code;
        for (std::int64_t atom = 1; atom <= nreal; ++atom)
            table[static_cast<std::size_t>(nsym * natoms + atom - 1)] =
                file.images[static_cast<std::size_t>((op - 1) * nreal + atom - 1)];
        ++nsym;
    }
    sym.nsym = nsym;

    (void)SymAbelian(nsym, sym.codes, file.group);
    // A group of 2^n operations has n generators, and nsym leaves out the identity: 1, 3 and 7
    // give 1, 2 and 3.
    const std::int32_t ngener = nsym == 0 ? 0 : nsym == 1 ? 1 : nsym == 3 ? 2 : nsym == 7 ? 3 : nsym;

    // The blocks: this module's own when they hold the molecule, those of the
    // nuclear-symmetry step of this geometry card (made for this molecule)
    // when it published newer ones, new ones otherwise.
    SymTableBlocks& blocks = table_blocks();
    SymTableBlocks use;
    if (named_or_zero("nsyo") != 0) {
        use.codes = igetival("nsyo");
        use.table = igetival("SymNuPr");
        use.real = igetival("SymNuPr1");
        // All three indices must match the record before its capacities are trusted. Otherwise the
        // blocks came from elsewhere and are taken to hold just the current molecule.
        if (use.codes == blocks.codes && use.table == blocks.table && use.real == blocks.real) {
            use.table_rows = blocks.table_rows;
            use.real_rows = blocks.real_rows;
        } else {
            use.table_rows = natoms;
            use.real_rows = use.real == use.table ? natoms : nreal;
        }
    }
    if (use.codes == 0)
        use.codes = new_block(max_codes);
    if (use.table == 0 || use.table_rows < natoms) {
        use.table = new_block(max_codes * natoms);
        use.table_rows = natoms;
    }
    // Without dummy centres both tables are identical, so both names can point to one block. With
    // dummies the block must be separate, since its columns are nreal long instead of natoms.
    if (nreal == natoms) {
        use.real = use.table;
        use.real_rows = use.table_rows;
    } else if (use.real == 0 || use.real == use.table || use.real_rows < nreal) {
        use.real = new_block(max_codes * nreal);
        use.real_rows = nreal;
    }
    blocks = use;

    // The view is packed with natoms entries per column even if the block could hold more rows.
    // Writing all seven columns also clears whatever an earlier molecule left in the unused ones.
    const I4View full = i4view(use.table, max_codes * natoms);
    for (std::int64_t k = 1; k <= max_codes * natoms; ++k)
        full.set(k, table[static_cast<std::size_t>(k - 1)]);
    if (use.real != use.table) {
        const I4View real = i4view(use.real, max_codes * nreal);
        // Repacks the columns. With natoms = 5 and nreal = 3, the second column starts at entry 6
        // of the full table but at entry 4 here.
        for (std::int64_t col = 0; col < max_codes; ++col)
            for (std::int64_t atom = 1; atom <= nreal; ++atom)
                real.set(col * nreal + atom, table[static_cast<std::size_t>(col * natoms + atom - 1)]);
    }
    const I4View codes = i4view(use.codes, max_codes);
    for (std::int64_t k = 1; k <= max_codes; ++k)
        codes.set(k, sym.codes[static_cast<std::size_t>(k - 1)]);

    setival("nsym", nsym);
    setival("ngener", ngener);
    setival("SymNuPr", as_param(use.table));
    setival("SymNuPr1", as_param(use.real));
    setival("nsyo", as_param(use.codes));

    // Comes last, so that the tables and counts of the new geometry are in place when sympairs
    // runs. The test on ncs also keeps basis_fits from asking for a basis that was never set up.
    if (named_or_zero("ncs") > 0 && basis_fits(natoms))
        sympairs(-1);
}

} // namespace zam
