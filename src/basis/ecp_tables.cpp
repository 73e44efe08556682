// ECP scratch files, tables and job-file updates (see ecp_tables.hpp).
#include "basis/ecp_tables.hpp"

#include "basis/basis_library.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/coord.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zam {

namespace {

// Pspupdatech tests its atom count against this limit before it sizes an array; 10000 atoms still
// pass, 10001 stop the run.
constexpr std::int64_t max_atoms = 10000;

// Psptmpread skips exactly these three lines behind a rewind, so a line more or less here would
// shift its first record or term.
void write_titles(int unit, const std::string& title)
{
    io::write_line(unit, "");
    io::write_line(unit, title);
    io::write_line(unit, "");
}

// The next line's free-format values, skipping nothing; fatal at the end.
std::vector<std::string> next_values(int unit, std::string_view what, std::int64_t n, std::int64_t count)
{
    // An empty line is not passed over: it comes back with too few values, and the caller then
    // reports it as unreadable.
    std::string line;
    if (!io::read_line(unit, line))
        fatalerr(1, "Psptmpread", "Unexpected end of the " + std::string(what) + " file", n, count);
    return io::split_list(line);
}

// As this does not return, Psptmpread may use the parsed values straight after its tests.
[[noreturn]] void unreadable(std::string_view what, std::int64_t n, std::int64_t count)
{
    fatalerr(1, "Psptmpread", "Unreadable line of the " + std::string(what) + " file", n, count);
}

// The first of units 20 to 99 that is not open.
int free_channel(std::string_view label)
{
    // The open test also steps over units 55 and 56 as long as the ECP scratch files hold them.
    for (int unit = 20; unit <= 99; ++unit)
        if (!io::is_open(unit))
            return unit;
    fatalerr(1, label, "Cannot find a free channel", 0, 0);
}

// Terms first .. last of a record as (n, zeta, c) triples, for comparison.
bool same_terms(const I4View& npow, std::span<const double> zeta, std::span<const double> coef, std::int64_t a,
                std::int64_t b, std::int64_t count)
{
    // Powers are counted from 1 and the spans from 0, hence a + k beside a + k - 1. Values must be
    // exactly equal and stand in the same order; a count of 0 gives true.
    for (std::int64_t k = 0; k < count; ++k)
        if (npow.get(a + k) != npow.get(b + k) || zeta[std::size_t(a + k - 1)] != zeta[std::size_t(b + k - 1)] ||
            coef[std::size_t(a + k - 1)] != coef[std::size_t(b + k - 1)])
            return false;
    return true;
}

} // namespace

// Each heading is 8 characters wide, the first 7, so that it stands over its I7 or 1X,I7 column.
// With maxlpsp = 6 that makes 31 + 7*8 + 8 = 95 characters; an l of two digits would widen its
// heading by one.
std::string psp_title(std::int64_t maxlpsp)
{
    std::string title = "   Lmax  Izcore  Center   Local";
    for (std::int64_t l = 0; l <= maxlpsp; ++l)
        title += "       " + std::to_string(l);
    return title + "     End";
}

std::string radp_title()
{
    return std::string(" ") + "   Nr   " + "         Exponent         " + "       Coefficient        ";
}

// Must run before any record or term is written, because the titles have to be the first lines of
// both files.
void Psptmpopen(int upsp, int uradp, std::int64_t maxlpsp)
{
    try {
        // Nameless files: a failing card leaves nothing behind in the
        // scratch directory, and two jobs sharing it never meet.
        io::open_unit(upsp, scratch_directory(), io::Status::Scratch);
        io::open_unit(uradp, scratch_directory(), io::Status::Scratch);
        write_titles(upsp, psp_title(maxlpsp));
        write_titles(uradp, radp_title());
    } catch (const io::IoError& error) {
        fatalerr(1, "Psptmpopen", error.what(), upsp, uradp);
    }
}

// Rewinds both files, skips their titles and fills the tables by position: word w of record n goes
// to (n-1)*(maxlpsp+6) + w. With maxlpsp = 6 the centre of record 2 is therefore element 15.
void Psptmpread(int upsp, int uradp, std::int64_t npsp, std::int64_t nradp, std::int64_t nelpsp,
                const I4View& records, const I4View& npow, std::span<double> zeta, std::span<double> coef,
                std::int64_t maxlpsp)
{
    // Four leading words, maxlpsp + 1 semi-local starts (l = 0 .. maxlpsp) and the last term.
    const std::int64_t words = maxlpsp + 6;
    // The room is tested before the first store, for the loops below write npsp*words and nradp
    // elements without looking again.
    if (records.size() < npsp * words || npow.size() < nradp || std::int64_t(zeta.size()) < nradp ||
        std::int64_t(coef.size()) < nradp)
        fatalerr(1, "Psptmpread", "ECP tables too short for the records", npsp, nradp);
    std::int64_t sum = 0;
    try {
        for (int unit : {upsp, uradp}) {
            // The units stand behind whatever was written last, so reading has to start over from
            // the top.
            io::rewind_unit(unit);
            std::string line;
            for (int k = 0; k < 3; ++k)
                if (!io::read_line(unit, line))
                    fatalerr(1, "Psptmpread", "Unexpected end of an ECP scratch file", unit, k + 1);
        }
        for (std::int64_t n = 1; n <= npsp; ++n) {
            const std::vector<std::string> values = next_values(upsp, "ECP record", n, npsp);
            // Values beyond the expected number are ignored; too few end the run.
            if (std::int64_t(values.size()) < words)
                unreadable("ECP record", n, npsp);
            for (std::int64_t w = 1; w <= words; ++w) {
                const std::optional<long long> value = io::parse_int(values[std::size_t(w - 1)]);
                if (!value)
                    unreadable("ECP record", n, npsp);
                records.set((n - 1) * words + w, std::int32_t(*value));
            }
            // Word 2 is the core electron count; the sum is compared with nelpsp at the end.
            sum += records.get((n - 1) * words + 2);
        }
        for (std::int64_t k = 1; k <= nradp; ++k) {
            const std::vector<std::string> values = next_values(uradp, "radial term", k, nradp);
            // A line with fewer than three values leaves all three empty, so the one test below
            // covers short lines and bad numbers alike.
            const std::optional<long long> n = values.size() >= 3 ? io::parse_int(values[0]) : std::nullopt;
            const std::optional<double> z = values.size() >= 3 ? io::parse_real(values[1]) : std::nullopt;
            const std::optional<double> c = values.size() >= 3 ? io::parse_real(values[2]) : std::nullopt;
            if (!n || !z || !c)
                unreadable("radial term", k, nradp);
            npow.set(k, std::int32_t(*n));
            zeta[std::size_t(k - 1)] = *z;
            coef[std::size_t(k - 1)] = *c;
        }
    } catch (const io::IoError& error) {
        fatalerr(1, "Psptmpread", error.what(), upsp, uradp);
    }
    // nelpsp was counted apart from the file, so a lost or altered record shows up here: cores of
    // 28 and 10 need nelpsp = 38, and no records need 0.
    if (sum != nelpsp)
        fatalerr(1, "Psptmpread", "Inconsistency detected", sum, nelpsp);
}

// Reads the whole coordinate file, exchanges the charges and writes everything back, which is how
// names, positions, masses and molecule boundaries survive.
void Pspupdatech(std::int64_t natoms, const NucTable& nuc)
{
    if (natoms > max_atoms)
        fatalerr(1, "Pspupdatech", "Too many atoms!", natoms, max_atoms);
    const std::int64_t nmol = igetival("NMol");
    const int unit = free_channel("Pspupdatech");
    std::vector<std::string> names(std::size_t(natoms), std::string(8, ' '));
    std::vector<double> xyz(std::size_t(3 * natoms));
    std::vector<double> charges(static_cast<std::size_t>(natoms));
    std::vector<double> masses(static_cast<std::size_t>(natoms));
    // One more entry than molecules, and at least two even when NMol is 0.
    std::vector<std::int64_t> boundaries(std::size_t(std::max<std::int64_t>(nmol, 1) + 1));
    try {
        io::open_unit(unit, jobfile(".coord"), io::Status::Old);
    } catch (const io::IoError& error) {
        fatalerr(1, "Pspupdatech", error.what(), unit, 0);
    }
    RdCoordF(unit, natoms, names, xyz, nmol, boundaries, charges, masses);
    io::close_unit(unit);
    // This has to follow RdCoordF, which fills the same array with the charges of the file.
    for (std::int64_t atom = 1; atom <= natoms; ++atom)
        charges[std::size_t(atom - 1)] = nuc.charge(atom);
    WrCoord(natoms, names, xyz, nmol, boundaries, charges, masses);
}

void Pspupdateab(std::int64_t nalpha, std::int64_t nbeta)
{
    const int unit = free_channel("Pspupdateab");
    try {
        io::open_unit(unit, jobfile(".control"), io::Status::Old);
    } catch (const io::IoError& error) {
        fatalerr(1, "Pspupdateab", error.what(), unit, 0);
    }
    // Keys are passed with a length of 7, so the six characters of $nbeta need their trailing
    // blank.
    wrcntrl(unit, 7, "$nalpha", cntrl::integer, nalpha, 0.0, {});
    wrcntrl(unit, 7, "$nbeta ", cntrl::integer, nbeta, 0.0, {});
    io::close_unit(unit);
}

// Takes each record's atom through every operation and compares its ECP with that of the image
// atom, by layout first and by terms second.
void check_ecp_symmetry(std::int64_t natoms, std::int64_t npsp, const I4View& records, const I4View& npow,
                        std::span<const double> zeta, std::span<const double> coef, std::int64_t maxlpsp)
{
    int present = 0;
    tstival("nsym", present);
    // The presence test comes first so that igetival is not asked for an nsym nobody set.
    if (present == 0 || igetival("nsym") < 1 || npsp == 0)
        return;
    const std::int64_t nsym = igetival("nsym");
    const std::int64_t words = maxlpsp + 6;
    const I4View images = i4view(igetival("SymNuPr"), 7 * natoms);
    // Record number by atom, 0 for an atom without an ECP; element 0 stays unused because atoms
    // count from 1.
    std::vector<std::int64_t> record_of(std::size_t(natoms + 1), 0);
    for (std::int64_t r = 1; r <= npsp; ++r)
        record_of[std::size_t(records.get((r - 1) * words + 3))] = r;

    for (std::int64_t r = 1; r <= npsp; ++r) {
        const std::int64_t atom = records.get((r - 1) * words + 3);
        const auto word = [&](std::int64_t rec, std::int64_t w) { return records.get((rec - 1) * words + w); };
        for (std::int64_t op = 1; op <= nsym; ++op) {
            const std::int64_t image = images.get((op - 1) * natoms + atom);
            if (image == 0 || image == atom)
                continue;
            // An image without a record, or outside the atoms, gives 0 and so counts as a
            // different ECP.
            const std::int64_t s = image >= 1 && image <= natoms ? record_of[std::size_t(image)] : 0;
            // Same core, same parts, same terms: the records differ only in
            // their centre and where their terms start.
            bool same = s != 0 && word(s, 1) == word(r, 1) && word(s, 2) == word(r, 2);
            // Two equal ECPs sit at different places in the term tables, so all their start words
            // must differ by one common shift. Starts 1, 4, 6 with last term 8 match starts 9, 12,
            // 14 with last term 16: the shift is 8 throughout.
            const std::int64_t offset = same ? word(s, 4) - word(r, 4) : 0;
            // A 0 marks a part that does not exist and must be 0 in both records. The loop runs
            // through the last-term word, which makes the term counts equal too.
            for (std::int64_t w = 4; same && w <= words; ++w)
                same = (word(r, w) == 0) == (word(s, w) == 0) && (word(r, w) == 0 || word(s, w) - word(r, w) == offset);
            if (same)
                same = same_terms(npow, zeta, coef, word(r, 4), word(s, 4), word(r, words) - word(r, 4) + 1);
            if (!same)
                fatalerr(1, "basrea", "symmetry-equivalent atoms carry different pseudopotentials", atom, image);
        }
    }
}

} // namespace zam
