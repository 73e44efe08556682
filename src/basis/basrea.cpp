// The basis card `basrea` (see basrea.hpp).
//
// The shells are first collected in growing tables off the work array, so
// any basis that the input describes fits; only the finished tables go onto
// the work-array stack, at their exact size, where they stay for the rest of
// the run.
#include "basis/basrea.hpp"

#include "basis/basis_library.hpp"
#include "basis/basis_text.hpp"
#include "basis/ecp_input.hpp"
#include "basis/ecp_tables.hpp"
#include "basis/library_files.hpp"
#include "basis/shell_ops.hpp"
#include "basis/shells.hpp"
#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/nuctable.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/basisfile.hpp"
#include "jobfiles/psp.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace zam {

namespace {

constexpr std::size_t max_path_length = 256;

// The job files a basis card rewrites, as they were before it wrote any
// (module-wide; armed only while the card runs). The checks that follow the
// writing of <job>.basis (the ECP tables of symmetry-equivalent atoms, the
// electron counts the ECPs leave) can still end the run: these contents are
// then put back at exit, so that a failed card leaves the job files as they
// were.
struct BasisFilesBefore {
    std::vector<std::pair<std::string, std::optional<std::string>>> files;
    bool armed = false;
    bool handler_registered = false;
};

BasisFilesBefore& basis_files_before()
{
    static BasisFilesBefore before;
    return before;
}

void put_back_basis_files()
{
    BasisFilesBefore& before = basis_files_before();
    if (!before.armed)
        return;
    before.armed = false;
    for (const auto& [path, text] : before.files) {
        if (!text) {
            ::unlink(path.c_str());
            continue;
        }
        // Written beside the file and renamed over it, as job files are.
        try {
            const int unit = io::free_unit(40);
            if (!io::try_open_unit(unit, path, io::Status::Renew))
                continue;
            std::istringstream lines(*text);
            for (std::string line; std::getline(lines, line);)
                io::write_line(unit, line);
            io::close_unit(unit);
        } catch (const io::IoError&) {
            // The run is ending already; its report names the failure that
            // ended it.
        }
    }
}

void keep_basis_files()
{
    BasisFilesBefore& before = basis_files_before();
    before.files.clear();
    for (const char* ext : {".basis", ".basis2", ".coord", ".control"}) {
        const std::string path = jobfile(ext);
        std::optional<std::string> text;
        if (std::ifstream in{path, std::ios::binary}) {
            std::ostringstream contents;
            contents << in.rdbuf();
            text = contents.str();
        }
        before.files.emplace_back(path, std::move(text));
    }
    before.armed = true;
    if (!before.handler_registered) {
        std::atexit(put_back_basis_files);
        before.handler_registered = true;
    }
}

void release_basis_files()
{
    BasisFilesBefore& before = basis_files_before();
    before.armed = false;
    before.files.clear();
}

struct CardOptions {
    std::string basis;  // basi=, trimmed
    std::string file;   // file=, trimmed
    bool next = false;
    bool dummy = false;
    bool segment = false;
    int print_level = 0;
};

// `file` is a card of its own as well as the option file=: a line that
// begins with it and no "=" (file keep, file save=name) is the file card.
constexpr std::array<std::string_view, 1> card_forms{"file"};

// Deck lines that begin with an option word continue a card (the option
// reader's rule), so a second basis card directly after this one is read as
// a line of it, and the basis it names replaces the one named before. The
// lines the reader will take are counted first, and the deck is stepped back
// to the card line: the number of them that name a basis.
std::int64_t basis_lines_of_card(int input_unit, std::span<const std::string_view> words)
{
    constexpr std::int64_t deck_columns = 300;
    std::int64_t lines = 0;
    std::int64_t basis = 0;
    std::string line;
    for (;;) {
        if (!io::read_line(input_unit, line)) {
            io::backspace_unit(input_unit); // off the end of the deck
            break;
        }
        ++lines;
        line.resize(std::size_t(deck_columns), ' ');
        std::int64_t pos = 1;
        std::int64_t count = 0;
        int equals = 0;
        std::string word;
        Rdword(line, pos, deck_columns, word, 4, count, equals);
        lowcase(word, 4);
        if (count == 0)
            continue;
        const bool card_form = equals == 0 && std::find(card_forms.begin(), card_forms.end(), word) != card_forms.end();
        if (lines > 1 && (card_form || std::find(words.begin(), words.end(), word) == words.end())) {
            io::backspace_unit(input_unit);
            --lines;
            break;
        }
        if (word == "basi")
            ++basis;
    }
    for (std::int64_t k = 0; k < lines; ++k)
        io::backspace_unit(input_unit);
    return basis;
}

CardOptions read_card(int input_unit)
{
    constexpr std::int64_t n = 6;
    const std::array<std::string_view, n> words{"basi", "file", "next", "dumm", "prin", "segm"};
    const std::array<int, n> types{21, 21, 0, 0, 1, 0};
    std::array<std::int64_t, 3 * n> ival{};
    std::array<double, 3 * n> rval{};
    std::array<std::string, n> cval;
    cval.fill(std::string(max_path_length, ' '));
    std::array<int, n> found{};
    const std::int64_t basis_lines = basis_lines_of_card(input_unit, words);
    readop1(input_unit, n, words, types, ival, rval, cval, found, card_forms);
    if (basis_lines > 1)
        warnmsg("basrea", "  Basis card directly after another: the two are one card, and the first basis is ignored",
                basis_lines, 0);

    CardOptions options;
    if (found[0] != 0)
        options.basis = trimmed(cval[0]);
    if (found[1] != 0)
        options.file = trimmed(cval[1]);
    options.next = found[2] != 0;
    options.dummy = found[3] != 0;
    options.segment = found[5] != 0;
    if (found[4] != 0)
        options.print_level = int(std::max<std::int64_t>(ival[12], 1));
    return options;
}

void say(int iout, std::initializer_list<io::FmtValue> values)
{
    io::write_line(iout, io::list_directed(std::span<const io::FmtValue>(values.begin(), values.size())));
}

// Opens a basis file on the basis-file unit after the checks of
// library_files.hpp; a file that cannot be read, or a library file that is
// not what the library tool wrote, stops the run with what is wrong.
// `files_read` gathers the files of the card, for a refusal that follows.
void open_basis_file(const std::string& path, std::string& files_read)
{
    files_read += (files_read.empty() ? "" : ", ") + path;
    check_basis_file(path);
    check_library_file(path);
    if (!io::try_open_unit(basis_file_unit, path, io::Status::Old))
        fatalerr(1, "basrea", "basis set file " + path + " exists but cannot be opened", 0, 0);
}

void rewind_basis_file()
{
    try {
        io::rewind_unit(basis_file_unit);
    } catch (const io::IoError& error) {
        fatalerr(1, "basrea", error.what(), basis_file_unit, 0);
    }
}

// Reads one basis file: its shells (for atom_word, blank for all atoms),
// then its ECP section. True when it gave the molecule a shell or an ECP.
bool read_basis_file(std::string_view atom_word, int print_level, const NucTable& nuc, BasisBuild& tables,
                     EcpCounts& ecp, std::int64_t na)
{
    const std::int64_t shells = tables.ncs;
    const std::int64_t potentials = ecp.npsp;
    rewind_basis_file();
    basin(basis_file_unit, atom_word, print_level, nuc, tables, ecp);
    rewind_basis_file();
    Rpsplib(basis_file_unit, atom_word, na, ecp, print_level);
    // An atom whose potential the section promises and lacks would run with
    // all its electrons on a basis made for the valence ones.
    rewind_basis_file();
    const std::vector<std::string> lacking = ecp_section_lacks(basis_file_unit, atom_word, na);
    // Damage named with the elements it touches.
    const auto damaged = [&](const std::vector<std::string>& elements, const std::string& what) {
        std::string names;
        for (const std::string& element : elements)
            names += " " + element;
        fatalerr(1, "basrea", "basis set file " + io::unit_path(basis_file_unit) + " is damaged: " + what + names,
                 std::int64_t(elements.size()), 0);
    };
    if (!lacking.empty())
        damaged(lacking, "its effective core potential section lists, but holds no potential for,");
    rewind_basis_file();
    const std::vector<std::string> outside = ecp_blocks_outside_section(basis_file_unit, atom_word, na);
    if (!outside.empty())
        damaged(outside, "it holds a core potential outside an \"effective core potential\" section, which is never "
                         "read, for");
    return tables.ncs != shells || ecp.npsp != potentials;
}

// P(P+1)/2 with P = ncf(ncf+1)/2, exact for any basis the tables can hold.
std::string integral_count(std::int64_t ncf)
{
    const unsigned __int128 p = (unsigned __int128)(ncf) * (ncf + 1) / 2;
    unsigned __int128 count = p * (p + 1) / 2;
    std::string digits;
    do {
        digits.insert(digits.begin(), char('0' + int(count % 10)));
        count /= 10;
    } while (count != 0);
    return digits;
}

void print_caution(int iout, std::int32_t nl, std::int32_t ngc)
{
    io::write_line(iout, std::string(46, ' '));
    io::write_line(iout, "               *** CAUTION ***               ");
    io::write_line(iout, "");
    io::writef(iout, "('   There are ',I0,' l-shells and ',I0,' gc-shells')", nl, ngc);
    io::write_line(iout, "   program cannot handle a basis set containing");
    io::write_line(iout, "   both: L-shells and General Contracted shells");
    io::write_line(iout, "   L-shells have been segmented into S,P-shells");
}

struct Published {
    std::int32_t ictr, ibas, ncs, nsh;
};

Published published()
{
    return {igetival("ictr"), igetival("ibas"), igetival("ncs"), igetival("nsh")};
}

// The ECP tables of the card, the nuclear charges they imply and what
// follows from the charges. A card without ECPs still restores the atoms
// that had one in the previous basis (<job>.basis2).
void ecp_step(const EcpCounts& ecp, std::int64_t na, const NucTable& nuc, const NuclearFns& nuclear, int iout)
{
    std::vector<double> before(static_cast<std::size_t>(na));
    for (std::int64_t atom = 1; atom <= na; ++atom)
        before[std::size_t(atom - 1)] = nuc.charge(atom);

    std::int64_t inrrad = 0, iarad = 0, icrad = 0;
    if (ecp.npsp > 0) {
        const std::int64_t words = maxlpsp_default + 6;
        const std::int64_t records = getimem(words * ecp.npsp);
        inrrad = getimem(ecp.nradp);
        iarad = getmem(ecp.nradp);
        icrad = getmem(ecp.nradp);
        const I4View record_view = i4view(records, words * ecp.npsp);
        const I4View power_view = i4view(inrrad, ecp.nradp);
        Psptmpread(psp_scratch_unit, radp_scratch_unit, ecp.npsp, ecp.nradp, ecp.nelpsp, record_view, power_view,
                   work_span(iarad, ecp.nradp), work_span(icrad, ecp.nradp), maxlpsp_default);
        check_ecp_symmetry(na, ecp.npsp, record_view, power_view, work_span(iarad, ecp.nradp),
                           work_span(icrad, ecp.nradp), maxlpsp_default);
        setival("npsp", std::int32_t(ecp.npsp));
        setival("iiecpdat", std::int32_t(records));
        setival("maxlpsp", std::int32_t(maxlpsp_default));
    } else {
        setival("npsp", 0);
    }
    PspCharges(io::free_unit(20), nuc, na);

    bool changed = false;
    for (std::int64_t atom = 1; atom <= na; ++atom)
        changed = changed || nuc.charge(atom) != before[std::size_t(atom - 1)];
    if (ecp.npsp == 0 && !changed)
        return;
    if (!nuclear.nucrep || !nuclear.chk_charge_mult)
        fatalerr(1, "basrea", "no nuclear-repulsion or electron-count routine given", 0, 0);

    Pspupdatech(na, nuc);
    const std::int64_t nreal = na - igetival("ndum");
    const double repulsion = nuclear.nucrep(nreal, nuc);
    if (ecp.npsp > 0) {
        io::writef(iout,
                   "(/,' Pseudopotentials will be used:',/,I5,' electrons simulated by ',I5,' pseudopotentials (',"
                   "I5,' radial terms)',/)",
                   ecp.nelpsp, ecp.npsp, ecp.nradp);
        io::writef(iout, "(' Nuclear repulsion energy after psp correction: ',F16.9,' au',/)", repulsion);
    }
    const auto [nalpha, nbeta] = nuclear.chk_charge_mult(nreal, nuc, rgetrval("charge"), igetival("Multip"));
    Pspupdateab(nalpha, nbeta);
    setival("NAlpha", nalpha);
    setival("NBeta", nbeta);
    if (ecp.npsp > 0) {
        setival("nelpsp", std::int32_t(ecp.nelpsp));
        setival("nradp", std::int32_t(ecp.nradp));
        setival("inrrad", std::int32_t(inrrad));
        setival("iarad", std::int32_t(iarad));
        setival("icrad", std::int32_t(icrad));
    }
}

// Whether a library file of that path is there; a path that cannot be
// looked at (a directory without search permission) stops the card rather
// than passing for a missing file.
bool library_file_present(const std::string& path)
{
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (std::filesystem::exists(status))
        return true;
    if (ec && ec != std::errc::no_such_file_or_directory && ec != std::errc::not_a_directory)
        fatalerr(1, "basrea",
                 "library file " + path + " cannot be looked at (" + ec.message() +
                     "): the library directory exists but cannot be read",
                 0, 0);
    return false;
}

// A source line gives a file's records of one element to the atoms of a
// label: the element itself, or the element with special characters (h*),
// which the records' element word takes on. Any other label would pick out
// no atom, and the line would be passed over without a word.
void check_source_label(const NextSource& source, const NucTable& nuc, std::int64_t na)
{
    const std::string label = trimmed(source.word);
    const std::string line = "for " + label + (source.name.empty() ? " file=" + source.path : " basis=" + source.name);
    const auto refuse = [&](const std::string& why, const std::string& remedy) {
        fatalerr_remedy(1, "basrea", "the basis source line \"" + line + "\" is refused: " + why, 0, 0, remedy);
    };
    if (std::ranges::any_of(label, [](char c) { return c >= '0' && c <= '9'; }))
        refuse("the label " + label + " holds digits, which number atoms and do not pick them out",
               "write the element (for " + std::string(1, label.front()) +
                   " ...) for all its atoms, or label the atoms with special characters (H*) and write that label");
    std::string element;
    for (const char c : label)
        if (std::string_view("~!@#$%^&*+=<>?\"").find(c) == std::string_view::npos)
            element += c;
    bool is_element = false;
    for (std::int32_t z = 1; z <= max_element && !is_element; ++z) {
        std::string symbol = element_symbol(z);
        lowcase(symbol, std::int64_t(symbol.size()));
        is_element = symbol == element;
    }
    if (!is_element)
        refuse("the label " + label + " is no element symbol, with or without special characters (~!@#$%^&*+=<>?\"): "
                   "a source line reads the records of an element",
               "label the atoms with the element and special characters (H* rather than Hw) and write that label, "
               "or give their shells as basis text after basi=... next");
    std::string padded = label;
    padded.resize(8, ' ');
    bool matched = false;
    for (std::int64_t atom = 1; atom <= na && !matched; ++atom)
        matched = cleaned_name(nuc.name(atom)) == padded;
    if (!matched)
        refuse("no atom of the molecule is labelled " + label,
               "write the label as the geometry names the atoms (the element, or the element and the special "
               "characters of its label)");
}

} // namespace

void basrea(int input_unit, const SymPairsFn& sympairs, const NuclearFns& nuclear)
{
    // 1. Settings every basis card resets, the atoms, empty tables.
    const int iout = igetival("iout");
    setival("stab", 1);
    setrval("ithr", 1e-10);
    setrval("ith1", 1e-7);
    setival("iprn", 0);
    const std::int64_t na = igetival("na");
    const NucTable nuc = nuctable(na);
    BasisBuild tables;
    EcpCounts ecp;

    // 2. Card options; the ECP readers collect their records from here on.
    const CardOptions options = read_card(input_unit);
    std::string files_read;
    Psptmpopen(psp_scratch_unit, radp_scratch_unit, maxlpsp_default);
    std::string basis_name;

    // 3. A named set: library file first, then the built-in library.
    const bool named = nblen(options.basis, 4) > 0;
    if (named) {
        std::string lower = options.basis;
        lowcase(lower, std::int64_t(lower.size()));
        const std::string stem = basfname(lower);
        // A library name stays inside the library; a file elsewhere is
        // named with file=.
        if (stem.find('/') != std::string::npos)
            fatalerr(1, "basrea",
                     "basis set name " + options.basis +
                         " contains a path separator: a library name may not; give a basis file with file=",
                     0, 0);
        std::string basdir;
        getchval("BASDIR", basdir);
        basdir = trimmed(basdir);
        if (basdir.size() + stem.size() + 4 > max_path_length)
            fatalerr(1, "basrea", "basis set full pathname exceeds 256 characters", std::int64_t(basdir.size()),
                     std::int64_t(stem.size()));
        const std::string path = basdir + stem + ".bas";
        if (library_file_present(path)) {
            open_basis_file(path, files_read);
            read_basis_file(std::string(8, ' '), options.print_level, nuc, tables, ecp, na);
            say(iout, {"Basis set ", stem, " from library"});
            io::close_unit(basis_file_unit);
            basis_name = stem;
        } else {
            read_builtin_basis(options.basis, options.print_level, nuc, tables, ecp, path);
            basis_name = builtin_set_name(options.basis);
        }
    }

    // 4. A basis file adds its shells.
    if (!options.file.empty()) {
        open_basis_file(options.file, files_read);
        const bool used = read_basis_file(std::string(8, ' '), options.print_level, nuc, tables, ecp, na);
        io::close_unit(basis_file_unit);
        if (!used)
            fatalerr(1, "basrea",
                     "basis set file " + options.file + " holds no basis set records for the elements of this molecule",
                     0, 0);
        say(iout, {"Basis set augmented from file ", options.file});
    }

    // 5. Sources on the lines after the card.
    if (options.next) {
        while (true) {
            const NextSource source = basnext(input_unit, iout);
            if (source.word == "Finish  ")
                break;
            if (nblen(source.word, 8) == 0) {
                basin(input_unit, source.word, options.print_level, nuc, tables, ecp);
                say(iout, {"Basis set augmented from input"});
                continue;
            }
            check_source_label(source, nuc, na);
            if (!source.name.empty() && !library_file_present(source.path)) {
                // As on the card: a name without a library file is a built-in set.
                read_builtin_basis(source.name, options.print_level, nuc, tables, ecp, source.path, source.word);
                continue;
            }
            open_basis_file(source.path, files_read);
            read_basis_file(source.word, options.print_level, nuc, tables, ecp, na);
            io::close_unit(basis_file_unit);
        }
    }

    set_basis_sources(files_read);

    // 6. The tables at their final size on the work array.
    {
        const std::int64_t ibas = getmem(basdat_words * tables.nsh);
        const std::int64_t ictr = getimem(inx_words * tables.ncs);
        std::ranges::copy(tables.basdat, work_span(ibas, basdat_words * tables.nsh).begin());
        const I4View shell_words = i4view(ictr, inx_words * tables.ncs);
        for (std::int64_t k = 1; k <= shell_words.size(); ++k)
            shell_words.set(k, tables.inx[std::size_t(k - 1)]);
        setival("ibas", std::int32_t(ibas));
        setival("ictr", std::int32_t(ictr));
        setival("ncs", std::int32_t(tables.ncs));
        setival("nbf", std::int32_t(tables.nbf));
        setival("ncf", std::int32_t(tables.ncf));
        setival("nsh", std::int32_t(tables.nsh));
        tables = BasisBuild();
    }

    // 7. Every charged atom needs shells.
    if (!options.dummy)
        chkbasis(na, igetival("ncs"), published_inx(), nuc, files_read);

    // 8-10. l shells and general contractions.
    const SpecialShells special = gencount(igetival("ncs"), published_inx());
    const std::int32_t nl = special.nlshells;
    const std::int32_t ngc = special.ngcshells;
    std::int32_t ictr = igetival("ictr");
    if (nl >= 1 && ngc >= 1) {
        print_caution(iout, nl, ngc);
        split_lsh(true, ictr, "basiss", sympairs);
    }
    if (options.segment && (nl >= 1 || ngc >= 1)) {
        if (ngc >= 1) {
            split_gcsh(true, ictr, "basiss", sympairs);
            io::write_line(iout, "");
            io::write_line(iout, "   General Contracted shells have been segmented");
        } else {
            split_lsh(true, ictr, "basiss", sympairs);
            io::write_line(iout, "");
            io::write_line(iout, "   L-shells have been segmented into S,P-shells");
        }
    }

    // 11. Size of the basis.
    const Published now = published();
    const std::int64_t ncf = igetival("ncf");
    const std::int64_t nbf = igetival("nbf");
    io::write_line(iout, "");
    io::writef(iout, "(1X,I0,' gaussians ',I0,' shells ',I0,' contr. gaussians ',I0,' contr. shells')", nbf,
               std::int64_t(now.nsh), ncf, std::int64_t(now.ncs));
    io::writef(iout, "(1X,A,' integrals (less symmetry or',' neglect)')", integral_count(ncf));
    io::write_line(iout, "");

    // 12. Function map, shell permutation and table copy of the reordering.
    const std::int64_t reor = getimem(ncf);
    setival("reor", std::int32_t(reor));
    const std::int64_t perm = getimem(now.ncs);
    const std::int64_t copy = getimem(inx_words * now.ncs);
    if (!options.file.empty() || options.next)
        basis_name = "nonstandard";

    // 13-14. The job files, and the tables as the job files hold them.
    const InxTable inx = inx_at(now.ictr, now.ncs);
    const BasdatTable basdat = basdat_at(now.ibas, now.nsh);
    keep_basis_files();
    WrBASIS(ncf, now.ncs, now.nsh, ecp.npsp, inx, basdat, basis_name, psp_scratch_unit);
    LoadBASIS(na, now.ncs, now.nsh, inx, basdat);

    // 15-16. Normalisation and the shell order of the integral code.
    basnorm(now.ncs, inx, basdat);
    {
        std::vector<double> xyz(std::size_t(3 * na));
        std::vector<std::int32_t> atomic_numbers(static_cast<std::size_t>(na));
        getnucxyz(na, xyz, atomic_numbers);
        reorder(now.ncs, inx, i4view(reor, ncf), i4view(perm, now.ncs), i4view(copy, inx_words * now.ncs),
                atomic_numbers);
    }

    // 17. Numerical stability.
    int stab = basstab(na, now.ncs, inx, basdat, nuc);
    if (stab == 0) {
        say(iout, {"Basis might be numerically unstable", " - check results carefully"});
        stab = 1;
    } else if (stab == -1) {
        say(iout, {"Basis may be numerically unstable", " - integral stability switched on"});
    }
    setival("stab", stab);

    // 18. Symmetry images of the new shells and functions.
    if (!sympairs)
        fatalerr(1, "basrea", "no symmetry-image builder given", 0, 0);
    sympairs(0);

    // 19-20. ECP tables, charges and electron counts.
    ecp_step(ecp, na, nuc, nuclear, iout);
    io::close_unit(psp_scratch_unit, true);
    io::close_unit(radp_scratch_unit, true);
    setival("npsp", std::int32_t(ecp.npsp));
    release_basis_files();
}

} // namespace zam
