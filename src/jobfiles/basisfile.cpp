// The basis file <job>.basis (see basisfile.hpp): its writer, its section
// reader and the reload of the basis tables from it.
#include "jobfiles/basisfile.hpp"

#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/coord.hpp"
#include "jobfiles/copyfile.hpp"
#include "jobfiles/orbfiles.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace zam {

namespace {

// The control, coordinate and basis files take turns on this one unit, so a step has to close it
// before the next step opens its own file.
constexpr int job_unit = 1;
constexpr std::string_view wr_label = "File IO routine <WrBASIS>";
constexpr std::string_view rd_label = "File IO routine <RdBASIS>";
constexpr std::string_view load_label = "File IO routine <LoadBASIS>";

// The position in this table is the type code less one: "d6 " at index 4 is code 5. The order
// therefore has to agree with the codes in the shell table, and each entry is padded to three
// characters because type_code compares whole fields.
constexpr std::array<std::string_view, max_shell_type> type_names{"s  ", "p  ", "l  ", "d  ", "d6 ", "f  ", "f10",
                                                                 "g15", "h21", "i28", "g  ", "h  ", "i  "};
// This must stay the code of "l  " in type_names. Such a shell has two coefficients per primitive
// but no extra contraction, which is why both the writer and the reader treat it separately.
constexpr std::int32_t l_shell = 3;
constexpr std::int64_t max_extra_contractions = 8; // BASDAT words 3-10

// 17 significant digits read back to the same double.
std::string number_field(double value)
{
    return io::edit_es(value, 24, 16, 3);
}

// Cuts or pads with blanks to exactly width characters, so that names can be compared with ==. "C"
// at width 8 becomes "C" and seven blanks.
std::string fixed(std::string_view text, std::size_t width)
{
    std::string field(text.substr(0, std::min(text.size(), width)));
    field.resize(width, ' ');
    return field;
}

// first counts from zero. The test is needed because substr throws when it starts beyond the end,
// and short lines are normal here once trailing blanks are gone. The result points into line and
// lives no longer than it.
std::string_view columns(std::string_view line, std::size_t first, std::size_t count)
{
    return first < line.size() ? line.substr(first, count) : std::string_view{};
}

void close_kept(int unit, std::string_view label)
{
    try {
        io::close_unit(unit);
    } catch (const io::IoError& error) {
        fatalerr(1, label, error.what(), unit, 0);
    }
}

// ---- WrBASIS --------------------------------------------------------------

// $natoms, the two dummy counts and $nmol of <job>.control, after writing
// the basis name there. Returns the number of real atoms and nmol.
std::pair<std::int64_t, std::int64_t> control_counts(std::string_view basis_name)
{
    if (!io::try_open_unit(job_unit, jobfile(".control"), io::Status::Old))
        fatalerr(1, wr_label, "Unable to find <control> file!", 0, 0);
    std::int64_t natoms = 0;
    std::int64_t nmol = 0;
    // rdcntrl has one output slot per kind of value, and only the slot of the requested kind is
    // used here. The number passed before a key is the length of that key, so the two have to be
    // changed together.
    double rval = 0.0;
    std::string cval;
    rdcntrl(job_unit, 7, "$natoms", cntrl::integer, natoms, rval, cval);
    std::int64_t ndum1 = 0;
    std::int64_t ndum2 = 0;
    // The $ndummy line is optional: without it both dummy counts stay zero. When present, its
    // counts are taken from columns 10-13 and 16-19.
    if (const std::optional<std::string> line = find_key_line(job_unit, "$ndummy")) {
        const auto counts = io::read_formatted(*line, "(9X,I4,2X,I4)");
        if (!counts)
            fatalerr(1, wr_label, "Unreadable $ndummy line in <control> file", 0, 0);
        ndum1 = (*counts)[0].as_int();
        ndum2 = (*counts)[1].as_int();
    }
    rdcntrl(job_unit, 5, "$nmol", cntrl::integer, nmol, rval, cval);
    const std::string_view name20 = basis_name.substr(0, std::min<std::size_t>(basis_name.size(), 20));
    wrcntrl(job_unit, 6, "$basis", cntrl::text, 0, 0.0, name20);
    close_kept(job_unit, wr_label);

    const std::int64_t nreal = natoms - ndum1 - ndum2;
    // The dummy counts are tested one by one because a negative one would raise nreal and slip
    // past the last test. With 12 atoms and dummy counts 2 and 1, nreal is 9.
    if (natoms < 0 || ndum1 < 0 || ndum2 < 0 || nreal < 0)
        fatalerr(1, wr_label, "Inconsistent $natoms and $ndummy in <control> file", natoms, ndum1 + ndum2);
    check_job_count("$natoms", natoms, jobfile(".control"), jobfile(".coord"), wr_label);
    check_job_count("$nmol", nmol, jobfile(".control"), jobfile(".coord"), wr_label);
    return {nreal, nmol};
}

// The names of the first nreal atoms of <job>.coord.
std::vector<std::string> coord_names(std::int64_t nreal, std::int64_t nmol)
{
    if (!io::try_open_unit(job_unit, jobfile(".coord"), io::Status::Old))
        fatalerr(1, wr_label, "Unable to find <coord> file!", 0, 0);
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    rdcntrl(job_unit, 12, "$coordinates", cntrl::key_only, ival, rval, cval);

    std::vector<std::string> names;
    std::string line;
    try {
        // With one molecule the names form a single run, so reading stops at nreal names or at the
        // first "$" line. Otherwise "$" lines may separate the molecules and are skipped until
        // "$end". A file that ends early is fatal at once in the second case, and is left to the
        // count check below in the first.
        if (nmol == 1) {
            while (std::int64_t(names.size()) < nreal) {
                if (!io::read_line(job_unit, line) || (!line.empty() && line.front() == '$'))
                    break;
                names.push_back(fixed(line, 8));
            }
        } else {
            for (;;) {
                if (!io::read_line(job_unit, line))
                    fatalerr(4, wr_label, "No End-Of-File marker ($end) found on <coord> file", 0, 0);
                // This test has to come before the general "$" test, which would skip the end
                // marker like a separator and read on to the end of the file.
                if (line.substr(0, 4) == "$end")
                    break;
                if (!line.empty() && line.front() == '$')
                    continue;
                // Lines beyond the real atoms are dummy centres, which carry
                // no basis.
                if (std::int64_t(names.size()) < nreal)
                    names.push_back(fixed(line, 8));
            }
        }
    } catch (const io::IoError& error) {
        fatalerr(1, wr_label, error.what(), 0, 0);
    }
    close_kept(job_unit, wr_label);
    if (std::int64_t(names.size()) < nreal)
        fatalerr(4, wr_label, "Too few atoms on <coord> file: found, expected", std::int64_t(names.size()), nreal);
    // Strips in place, after the count check has made sure that nreal names exist. Atoms such as
    // "C1" and "C2" then carry equal names and count as one kind.
    stripdig(nreal, names, names);
    return names;
}

// (atom, core electrons) of each ECP centre of the ECP scratch file.
std::vector<std::pair<std::int64_t, std::int64_t>> ecp_centres(int ecp_unit, std::int64_t npsp, std::int64_t natoms)
{
    std::vector<std::pair<std::int64_t, std::int64_t>> centres;
    try {
        // The unit belongs to the caller and may stand anywhere, so reading starts again from the
        // top. It is left open afterwards.
        io::rewind_unit(ecp_unit);
        std::string line;
        for (int header = 0; header < 3; ++header)
            if (!io::read_line(ecp_unit, line))
                fatalerr(1, wr_label, "Unexpected end of the ECP file", header + 1, 0);
        for (std::int64_t n = 1; n <= npsp; ++n) {
            if (!io::read_line(ecp_unit, line))
                fatalerr(1, wr_label, "Unexpected end of the ECP file, centre", n, npsp);
            const std::vector<std::string> tokens = io::split_list(line);
            // The first three items of a record must be integers, though only the second and third
            // are used. A record "2 10 5" gives the pair (5, 10): atom 5 with 10 core electrons.
            std::array<long long, 3> values{};
            for (std::size_t k = 0; k < 3; ++k) {
                const std::optional<long long> value =
                    k < tokens.size() ? io::parse_int(tokens[k]) : std::optional<long long>{};
                if (!value)
                    fatalerr(1, wr_label, "Unreadable record of the ECP file, centre", n, npsp);
                values[k] = *value;
            }
            // The caller passes the number of real atoms as natoms, so a centre on a dummy atom is
            // refused here as well.
            if (values[2] < 1 || values[2] > natoms || values[1] < 0)
                fatalerr(1, wr_label, "ECP centre outside the atoms", n, values[2]);
            centres.emplace_back(values[2], values[1]);
        }
    } catch (const io::IoError& error) {
        fatalerr(1, wr_label, error.what(), ecp_unit, 0);
    }
    return centres;
}

// The lines of the $basis section.
std::vector<std::string> basis_lines(std::span<const std::string> stripped, std::int64_t ncs, const InxTable& inx,
                                     const BasdatTable& basdat)
{
    const std::int64_t nreal = std::int64_t(stripped.size());
    // The first atom of every kind, kinds in order of first occurrence.
    std::vector<std::int64_t> first_atoms;
    // Names are compared with the first atom of each kind found so far. For the stripped names O,
    // H, H the result is atoms 1 and 2, and atom 3 adds nothing.
    for (std::int64_t atom = 1; atom <= nreal; ++atom) {
        const bool seen = std::any_of(first_atoms.begin(), first_atoms.end(), [&](std::int64_t first) {
            return stripped[std::size_t(first - 1)] == stripped[std::size_t(atom - 1)];
        });
        if (!seen)
            first_atoms.push_back(atom);
    }

    std::vector<std::string> lines;
    for (std::int64_t first : first_atoms) {
        bool head_written = false;
        for (std::int64_t shell = 1; shell <= ncs; ++shell) {
            // Word 2 of a shell is its atom. Shells on later atoms of the same kind are left out,
            // because the reader puts them back by copying the shells of the block to each
            // matching atom.
            if (inx.get(shell, 2) != first)
                continue;
            // The head waits for the first shell found, so a kind whose first atom has no shells
            // leaves no block in the file.
            if (!head_written) {
                // Without trailing blanks, so that the line-by-line copy
                // into <job>.basis2 (which trims them) keeps every line.
                std::string head = "for       " + stripped[std::size_t(first - 1)];
                // The name starts at index 10, where block_head looks for it and pads it again to
                // eight characters. The search finds at least the "r" of "for", so the erase
                // position is valid even for a blank name.
                head.erase(head.find_last_not_of(' ') + 1);
                lines.push_back(std::move(head));
                head_written = true;
            }
            const std::int32_t type = inx.get(shell, 12);
            if (type < 1 || type > max_shell_type)
                fatalerr(1, wr_label, "Unknown basis function type code, shell", shell, type);
            const std::int64_t extra = inx.get(shell, 4);
            if (extra < 0 || extra > max_extra_contractions)
                fatalerr(1, wr_label, "Count of general contractions out of range, shell", shell, extra);
            // Coefficients start at word 2 of the primitive row. With extra 2 there are three,
            // from words 2, 3 and 4; an L shell has its s and p coefficients in words 2 and 3.
            const std::int64_t ncoef = type == l_shell ? 2 : 1 + extra;
            // Word 1 holds the last primitive before the shell and word 5 its own last one. Values
            // 6 and 9 mean primitives 7 to 9, and equal values mean an empty shell, which is
            // refused.
            const std::int64_t first_prim = std::int64_t(inx.get(shell, 1)) + 1;
            const std::int64_t last_prim = inx.get(shell, 5);
            if (last_prim < first_prim)
                fatalerr(1, wr_label, "Shell without primitives", shell, last_prim);
            for (std::int64_t prim = first_prim; prim <= last_prim; ++prim) {
                // The reader tells the lines apart by their first character: a type name opens a
                // shell, a blank continues it. The six blanks also keep the numbers aligned with
                // those of the first line.
                std::string line =
                    prim == first_prim ? std::string(shell_type_name(type)) + "   " : std::string(6, ' ');
                line += number_field(basdat.get(prim, 1));
                for (std::int64_t c = 0; c < ncoef; ++c)
                    line += "  " + number_field(basdat.get(prim, 2 + c));
                lines.push_back(std::move(line));
            }
        }
    }
    return lines;
}

// ---- RdBASIS --------------------------------------------------------------

std::int32_t type_code(std::string_view name3)
{
    // The comparison is exact in case and padding. Zero is no valid code and tells the caller that
    // the name is unknown.
    for (std::size_t k = 0; k < type_names.size(); ++k)
        if (type_names[k] == name3)
            return std::int32_t(k + 1);
    return 0;
}

// Builds shells and primitives line by line. The primitives of a shell are stored for the first
// atom of the block as they are read; when the shell closes, they are copied to the other atoms
// and the shell records are added. A shell therefore has to be closed before the block, the type
// or the counts it depends on change. The spans are not owned, so the caller's arrays must outlive
// the reader.
class SectionReader {
public:
    SectionReader(std::span<const std::string> stripped, std::span<const double> xyz, const I4View& records,
                  const BasdatTable& basdat)
        : stripped_(stripped), xyz_(xyz), records_(records), basdat_(basdat)
    {
    }

    // The counting mode: every check of the loading mode, no tables filled
    // and none to overflow.
    explicit SectionReader(std::span<const std::string> stripped) : stripped_(stripped), counting_(true) {}

    void block_head(std::string_view line)
    {
        // The open shell still belongs to the atoms of the previous block, so it is closed before
        // atoms_ is replaced.
        close_shell();
        const std::string name = fixed(columns(line, 10, 8), 8);
        atoms_.clear();
        for (std::size_t atom = 0; atom < stripped_.size(); ++atom)
            if (stripped_[atom] == name)
                atoms_.push_back(std::int64_t(atom) + 1);
        if (atoms_.empty())
            fatalerr(1, rd_label, "No atom of the molecule for the basis block " + name, 0, 0);
    }

    void new_shell(std::string_view line)
    {
        // Closing reads type_ and first_prim_ of the previous shell and may add copied primitives,
        // so it has to happen before any of these are set anew.
        close_shell();
        const std::string name = fixed(columns(line, 0, 3), 3);
        type_ = type_code(name);
        if (type_ == 0)
            fatalerr(1, rd_label, "Unknown basis function type: " + name, 0, 0);
        if (atoms_.empty())
            fatalerr(1, rd_label, "Basis shell before the first block head", 0, 0);
        open_ = true;
        first_prim_ = counts_.nprims + 1;
        // -1 means that no line of this shell has been read, so the first one sets the number of
        // contractions and later ones are compared with it.
        extra_ = -1;
        primitive(line);
    }

    void further_primitive(std::string_view line)
    {
        if (!open_)
            fatalerr(1, rd_label, "Primitive line outside a shell on <basis> file", 0, 0);
        primitive(line);
    }

    void close_shell()
    {
        // Makes the call harmless when no shell is open, as at the first block head or in a
        // section without shells.
        if (!open_)
            return;
        open_ = false;
        const std::int64_t nprim = counts_.nprims - first_prim_ + 1;
        // An L shell line has three values, which leaves extra_ at 1. Its second coefficient is
        // the p part and not a further contraction, so the record gets 0.
        const std::int64_t extra = type_ == l_shell ? 0 : extra_;
        // The exponent and 1 + extra coefficients fill extra + 2 words. The minimum of 3 is for
        // the L shell, whose p coefficient in word 3 would otherwise be lost in the copies.
        const std::int64_t copied_words = std::max<std::int64_t>(3, extra + 2);
        // With three atoms and extra 1, the functions of one contraction count six times. An L
        // shell counts once per atom, since its two coefficients belong to one contraction.
        counts_.nfunctions +=
            std::int64_t(atoms_.size()) * functions_per_component(type_) * (type_ == l_shell ? 1 : 1 + extra);
        // A record holds the number of primitives but not where they start, so records must be
        // added in the same order as the primitive rows: first atom, then the copies.
        append_record(atoms_.front(), nprim, extra);
        for (std::size_t k = 1; k < atoms_.size(); ++k) {
            const std::int64_t atom = atoms_[k];
            if (counting_) {
                counts_.nprims += nprim;
                append_record(atom, nprim, extra);
                continue;
            }
            // Copies come right behind the originals. A shell read into rows 1 to 3 for atoms 2
            // and 5 gets rows 4 to 6 for atom 5, equal except for the centre.
            for (std::int64_t prim = first_prim_; prim < first_prim_ + nprim; ++prim) {
                const std::int64_t copy = take_primitive();
                for (std::int64_t word = 1; word <= copied_words; ++word)
                    basdat_.set(copy, word, basdat_.get(prim, word));
                set_centre(copy, atom);
            }
            append_record(atom, nprim, extra);
        }
    }

    BasisCounts counts() const { return counts_; }

private:
    // The numbers of a primitive line stand behind its type-name columns.
    void primitive(std::string_view line)
    {
        // Starting at index 4 keeps the type name out of the number parsing; on further lines that
        // part is blank.
        const std::vector<std::string> tokens = io::split_list(columns(line, 4, std::string_view::npos));
        std::vector<double> values;
        for (const std::string& token : tokens) {
            const std::optional<double> value = io::parse_real(token);
            if (!value)
                fatalerr(1, rd_label, "Unreadable number on <basis> file: " + token, counts_.nprims + 1, 0);
            values.push_back(*value);
        }
        // The exponent and the first coefficient are not extra, so four values give 2. The signed
        // cast matters: a blank line gives -2 and is refused instead of wrapping to a huge count.
        const std::int64_t extra = std::int64_t(values.size()) - 2;
        if (type_ == l_shell ? values.size() != 3 : (extra < 0 || extra > max_extra_contractions))
            fatalerr(1, rd_label, "Wrong number of values on a primitive line of <basis> file", counts_.nprims + 1,
                     std::int64_t(values.size()));
        // Every line of a shell carries every contraction of it.
        if (extra_ >= 0 && extra != extra_)
            fatalerr(1, rd_label, "Primitive lines of one shell differ in their contractions", counts_.nprims + 1,
                     extra);
        extra_ = extra;

        // The row is taken only after the line has passed its checks. The counting mode stops
        // right after it, having no table to fill.
        const std::int64_t prim = take_primitive();
        if (counting_)
            return;
        for (std::size_t k = 0; k < values.size(); ++k)
            basdat_.set(prim, std::int64_t(k) + 1, values[k]);
        set_centre(prim, atoms_.front());
    }

    std::int64_t take_primitive()
    {
        if (counting_)
            return ++counts_.nprims;
        // The test comes before the increment, so a returned row number, counted from 1, stays
        // within the table.
        if (counts_.nprims >= basdat_.nprims())
            fatalerr(1, rd_label, "More primitives on <basis> file than expected", counts_.nprims + 1,
                     basdat_.nprims());
        return ++counts_.nprims;
    }

    void set_centre(std::int64_t prim, std::int64_t atom)
    {
        // Words 11 to 13 of a primitive row are its centre. Atom 2 takes elements 3 to 5 of the
        // coordinates.
        for (std::int64_t c = 0; c < 3; ++c)
            basdat_.set(prim, 11 + c, xyz_[std::size_t(3 * (atom - 1) + c)]);
    }

    void append_record(std::int64_t atom, std::int64_t nprim, std::int64_t extra)
    {
        if (counting_) {
            ++counts_.nshells;
            return;
        }
        // Room for the whole record is checked before its first word is written, so a full table
        // never gets part of one.
        if ((counts_.nshells + 1) * shell_record_words > records_.size())
            fatalerr(1, rd_label, "More shells on <basis> file than expected", counts_.nshells + 1,
                     records_.size() / shell_record_words);
        // set counts words from 1. With two shells already stored and four words per record, base
        // is 8 and the new record fills words 9 to 12.
        const std::int64_t base = counts_.nshells * shell_record_words;
        records_.set(base + 1, type_);
        records_.set(base + 2, std::int32_t(nprim));
        records_.set(base + 3, std::int32_t(atom));
        records_.set(base + 4, std::int32_t(extra));
        ++counts_.nshells;
    }

    std::span<const std::string> stripped_;
    std::span<const double> xyz_;
    I4View records_;
    BasdatTable basdat_;
    std::vector<std::int64_t> atoms_;
    bool open_ = false;
    std::int32_t type_ = 0;
    std::int64_t first_prim_ = 0;
    std::int64_t extra_ = -1;
    // nprims and nshells are also the write positions: the next primitive row and the next record
    // follow directly behind them.
    BasisCounts counts_;
    bool counting_ = false;
};

// The $basis section on unit up to its closing "$" line, as the reader of
// the given mode takes it.
BasisCounts read_section(int unit, SectionReader& reader)
{
    std::string line;
    try {
        for (;;) {
            if (!io::read_line(unit, line))
                fatalerr(1, rd_label, "No End-Of-File marker ($end) found on <basis> file", 0, 0);
            // This test must precede the last branch, which would take a block head for a shell
            // line. An f shell is not mistaken for a head, as its name is "f  " or "f10".
            if (line.substr(0, 3) == "for") {
                reader.block_head(line);
            } else if (line.empty() || line.front() == ' ') {
                // A blank line lands here too. It holds no values, so it is fatal both inside and
                // outside a shell.
                reader.further_primitive(line);
            } else if (line.front() == '$') {
                // No further head or shell follows to close the last shell, and without this call
                // its record and its copies would be missing from the counts.
                reader.close_shell();
                return reader.counts();
            } else {
                reader.new_shell(line);
            }
        }
    } catch (const io::IoError& error) {
        fatalerr(1, rd_label, error.what(), unit, 0);
    }
}

} // namespace

std::string_view shell_type_name(std::int32_t type)
{
    // The check guards the table access below, which has no bounds check of its own. Code 1 is at
    // index 0.
    if (type < 1 || type > max_shell_type)
        fatalerr(1, wr_label, "Unknown basis function type code", type, 0);
    return type_names[std::size_t(type - 1)];
}

void WrBASIS(std::int64_t ncf, std::int64_t ncs, std::int64_t nsh, std::int64_t npsp, const InxTable& inx,
             const BasdatTable& basdat, std::string_view basis_name, int ecp_unit)
{
    if (ncs < 0 || ncs > inx.nshells() || nsh < 0 || npsp < 0)
        fatalerr(1, wr_label, "Basis dimensions beyond the shell table", ncs, inx.nshells());
    const auto [nreal, nmol] = control_counts(basis_name);
    const std::vector<std::string> stripped = coord_names(nreal, nmol);

    std::vector<std::string> lines;
    // The blanks in these formats make up for the key lengths, so that the counts stand in columns
    // 9 to 14 on all of these lines. ncf = 25 gives "$nbasis", five blanks and "25".
    lines.push_back(io::fstr("('$nbasis',1X,I6)", ncf));
    lines.push_back(io::fstr("('$nshell',1X,I6)", ncs));
    lines.push_back(io::fstr("('$nprim',2X,I6)", nsh));
    if (npsp > 0) {
        lines.push_back(io::fstr("('$npseud',1X,I6)", npsp));
        // Passing nreal limits the ECP centres to atoms that have a name in the coordinate list.
        for (const auto& [atom, core] : ecp_centres(ecp_unit, npsp, nreal))
            lines.push_back(io::fstr("(2(1X,I4))", atom, core));
    }
    lines.push_back("$basis");
    for (std::string& line : basis_lines(stripped, ncs, inx, basdat))
        lines.push_back(std::move(line));
    lines.push_back("$end");

    const std::string path = jobfile(".basis");
    // <job>.basis2 is the basis of the orbitals in <job>.mos: the old basis
    // moves there unless those orbitals were made in what it holds already.
    if (io::file_exists(path) && basis2_follows_basis())
        copyfile(path, jobfile(".basis2"));
    try {
        // The copy to <job>.basis2 has to be finished by now, because this open starts the file
        // afresh.
        io::open_unit(job_unit, path, io::Status::Renew);
        for (const std::string& line : lines)
            io::write_line(job_unit, line);
        io::close_unit(job_unit);
    } catch (const io::IoError& error) {
        fatalerr(1, wr_label, error.what(), 0, 0);
    }
}

namespace {

// The section of a job.basis file on the unit, from its $basis key on.
BasisCounts read_basis_section(int unit, SectionReader& reader)
{
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    // Only the position behind the key matters here; the three value slots are there to satisfy
    // the call.
    rdcntrl(unit, 6, "$basis", cntrl::key_only, ival, rval, cval);
    return read_section(unit, reader);
}

// The atom names and coordinates of <job>.coord (`label` names the reader
// in a fatal error).
struct CoordAtoms {
    std::vector<std::string> names;
    std::vector<double> xyz;
};

CoordAtoms coord_atoms(std::int64_t natoms, std::string_view label)
{
    // The callers refuse a negative natoms first, since the cast would turn it into an enormous
    // size. The coordinates lie three in a row per atom.
    CoordAtoms atoms{std::vector<std::string>(static_cast<std::size_t>(natoms)),
                     std::vector<double>(3 * std::size_t(natoms))};
    std::array<std::int64_t, 1> boundaries{};
    if (!io::try_open_unit(job_unit, jobfile(".coord"), io::Status::Old))
        fatalerr(1, label, "Unable to find <coord> file!", 0, 0);
    RdCoord(job_unit, natoms, atoms.names, atoms.xyz, -1, boundaries);
    close_kept(job_unit, label);
    return atoms;
}

} // namespace

BasisCounts RdBASIS(int unit, std::int64_t natoms, std::span<const std::string> names, std::span<const double> xyz,
                    const I4View& shell_records, const BasdatTable& basdat)
{
    // Dividing the size by 3 avoids an overflow in 3 * natoms for a huge atom count. The arrays
    // may be longer than needed; the surplus is ignored.
    if (natoms < 0 || std::size_t(natoms) > names.size() || std::size_t(natoms) > xyz.size() / 3)
        fatalerr(1, rd_label, "Atom count does not fit the arrays", natoms, std::int64_t(names.size()));
    // The reader keeps a span of this vector, so it has to live until the section has been read.
    std::vector<std::string> stripped(static_cast<std::size_t>(natoms));
    stripdig(natoms, names, stripped);
    SectionReader reader(stripped, xyz.first(3 * std::size_t(natoms)), shell_records, basdat);
    return read_basis_section(unit, reader);
}

BasisHeld basis_file_holds(const std::string& path, std::int64_t natoms)
{
    constexpr std::string_view label = "File IO routine <basis_file_holds>";
    if (natoms < 0)
        fatalerr(1, label, "Negative atom count", natoms, 0);
    // This opens and closes job_unit for the coordinates, so it must be finished before the basis
    // file is opened on the same unit.
    const CoordAtoms atoms = coord_atoms(natoms, label);
    std::vector<std::string> stripped(static_cast<std::size_t>(natoms));
    stripdig(natoms, atoms.names, stripped);

    if (!io::try_open_unit(job_unit, path, io::Status::Old))
        fatalerr(1, label, "Unable to open the basis file " + path, 0, 0);
    SectionReader reader(stripped);
    const BasisCounts counts = read_basis_section(job_unit, reader);
    close_kept(job_unit, label);
    // The order differs from that of BasisCounts: functions come first here.
    return {counts.nfunctions, counts.nshells, counts.nprims};
}

void LoadBASIS(std::int64_t natoms, std::int64_t ncs, std::int64_t nsh, const InxTable& inx,
               const BasdatTable& basdat)
{
    if (natoms < 0 || ncs < 0 || nsh < 0 || ncs > inx.nshells() || nsh > basdat.nprims())
        fatalerr(1, load_label, "Basis dimensions beyond the basis tables", ncs, nsh);
    const CoordAtoms atoms = coord_atoms(natoms, load_label);

    // Room for exactly ncs shells and nsh primitives: a file giving more is
    // refused while it is read, one giving fewer below.
    std::vector<std::int32_t> records(std::size_t(ncs) * shell_record_words);
    // The view points into records, which must stay alive and unresized until buildinx has used
    // it.
    const I4View record_view(reinterpret_cast<std::byte*>(records.data()), std::int64_t(records.size()));
    if (!io::try_open_unit(job_unit, jobfile(".basis"), io::Status::Old))
        fatalerr(1, load_label, "Unable to find <basis> file!", 0, 0);
    // Cutting basdat to nsh rows makes the reader's own capacity check enforce the expected number
    // of primitives, even when the table is larger.
    const BasisCounts counts = RdBASIS(job_unit, natoms, atoms.names, atoms.xyz, record_view, basdat.first(nsh));
    close_kept(job_unit, load_label);
    // INX is built only from a basis of the right size. The primitive rows have already been
    // overwritten by this point, so a mismatch has to end the run.
    if (counts.nshells != ncs || counts.nprims != nsh)
        fatalerr(1, load_label, "Basis on <basis> file differs from the basis tables: shells, primitives",
                 counts.nshells, counts.nprims);
    buildinx(natoms, ncs, record_view, inx);
}

void set_basis_sources(std::string_view files)
{
    std::string text(files);
    // Three characters are given up for the dots, so a list that is cut comes out at exactly the
    // permitted length.
    if (text.size() > char_param_length)
        text = text.substr(0, char_param_length - 3) + "...";
    setchval("basfiles", text);
}

std::string basis_sources_note()
{
    int present = 0;
    // The presence test comes first, so the text is fetched only when a basis card has set it in
    // this run.
    tstchval("basfiles", present);
    if (present == 0)
        return {};
    std::string files;
    getchval("basfiles", files);
    // Trailing blanks are dropped. For a text of blanks only, the search gives npos, which wraps
    // to length 0 when 1 is added, and the note stays empty.
    files = files.substr(0, files.find_last_not_of(' ') + 1);
    return files.empty() ? std::string() : " (basis files read: " + files + ")";
}

} // namespace zam
