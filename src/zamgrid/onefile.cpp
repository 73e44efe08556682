// Reader of the single-file molecule form <job>.zmm. A section starts at
// the first line that holds its key and ends at the next line that holds a
// "$". Basis functions are numbered atom by atom, shells in the order they
// are made; nothing is reordered.
#include "zamgrid/onefile.hpp"

#include "zamgrid/jobfiles.hpp"
#include "zamgrid/messages.hpp"
#include "zamgrid/wordfile.hpp"

#include <fmt/core.h>

#include <cctype>
#include <cstdlib>

namespace zamgrid {

namespace {

// Builds a Molecule from one text file in stages: electron counts, atoms, shells, then orbital
// sets. Each stage after the counts opens the file anew and searches for its own key, so the
// sections may stand in any order in the file. The calls may not: shells point at the atoms read
// before them, and orbital sets take their size from the nbasis that the shells give. Atoms and
// shells are gathered in local lists and handed to the molecule once their section is complete, so
// a broken section leaves that part empty and does not fail the whole read.
std::vector<std::string> tokens_of(std::string_view line, std::string_view separators)
{
    std::vector<std::string> tokens;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const std::size_t start = line.find_first_not_of(separators, pos);
        if (start == std::string_view::npos)
            break;
        // A token that runs to the end of the line gives npos here, the largest value; the minimum
        // turns it into the line length, which also ends the loop. With blanks and commas as
        // separators, "h 2, 3" gives h, 2 and 3, with no empty token between the comma and the
        // blank.
        const std::size_t end = std::min(line.find_first_of(separators, start), line.size());
        tokens.emplace_back(line.substr(start, end - start));
        pos = end;
    }
    return tokens;
}

constexpr std::string_view blanks = " \t";

// Opens the file and moves past the first line that holds the key.
bool find_section(WordFile& file, const std::string& path, std::string_view key)
{
    if (!file.open(path))
        return false;
    std::string line;
    while (file.next_line(line))
        if (line.find(key) != std::string::npos)
            return true;
    return false;
}

bool starts_with_digit(const std::string& token)
{
    // The cast matters for bytes above 127: isdigit is undefined for a negative char.
    return !token.empty() && std::isdigit(static_cast<unsigned char>(token[0])) != 0;
}

// The number directly after a marker word of a header line.
std::optional<double> real_after(const std::string& line, std::string_view marker)
{
    const std::size_t at = line.find(marker);
    if (at == std::string::npos)
        return std::nullopt;
    // strtod needs a terminated string and skips leading blanks, so "eigenvalue= -0.5" reads as
    // well as "eigenvalue=-0.5". Text after the number is ignored.
    const std::string rest = line.substr(at + marker.size());
    char* end = nullptr;
    const double value = std::strtod(rest.c_str(), &end);
    // An unmoved end pointer means that no digits were read, which a returned 0.0 alone could not
    // tell from a real zero.
    if (end == rest.c_str())
        return std::nullopt;
    return value;
}

} // namespace

std::unique_ptr<Molecule> read_onefile(const std::string& job)
{
    check_job_name(job);
    WordFile file;
    if (!file.open(job + ".zmm"))
        return nullptr;
    auto molecule = std::make_unique<Molecule>();
    molecule->name = job;
    // Both counts are searched from the top, so the two keys may stand in either order.
    file.rewind();
    const int nalpha = file.read_key_int("$nalpha");
    file.rewind();
    const int nbeta = file.read_key_int("$nbeta");
    molecule->nalpha = nalpha == key_absent ? 0 : nalpha;
    molecule->nbeta = nbeta == key_absent ? 0 : nbeta;
    // A missing $nbeta and a written 0 both become 0 and so mark the molecule as closed shell.
    molecule->closed = molecule->nbeta == 0 ? 1 : 0;
    read_coord(*molecule, job);
    // Without atoms a shell has no centre and an orbital no length. The caller still gets the
    // molecule, with its name and electron counts.
    if (!molecule->atoms.empty()) {
        read_basis_sect(*molecule, job);
        read_mo_sections(*molecule, job);
    }
    return molecule;
}

void read_coord(Molecule& molecule, const std::string& job)
{
    molecule.atoms.clear();
    molecule.natoms = 0;
    WordFile file;
    const std::string path = job + ".zmm";
    if (!find_section(file, path, "$coord"))
        return;
    std::vector<Atom> atoms;
    std::string line;
    while (file.next_line(line)) {
        // The atoms are handed over at this closing line, which may be the header of the next
        // section. If the file ends before one comes, the molecule keeps no atoms.
        if (line.find('$') != std::string::npos) {
            molecule.natoms = static_cast<int>(atoms.size());
            molecule.atoms = std::move(atoms);
            return;
        }
        const std::vector<std::string> tokens = tokens_of(line, blanks);
        if (tokens.empty())
            continue;
        Atom atom;
        double* xyz[] = {&atom.x, &atom.y, &atom.z};
        // A usable line is "0.0 0.0 1.4 h": three coordinates, then the symbol. One with fewer
        // than four words is refused at c = 0. One bad line drops the whole list, because skipping
        // it would shift the atom numbers that $atoms refers to.
        for (int c = 0; c < 3; ++c) {
            const std::optional<double> value = c < static_cast<int>(tokens.size()) ? parse_real(tokens[c]) : std::nullopt;
            if (!value || tokens.size() < 4) {
                grid_notice(fmt::format("Moldata read_coord: {}: unreadable atom line: {}", path, line));
                return;
            }
            *xyz[c] = *value;
        }
        atom.name = tokens[3].substr(0, max_atom_name);
        atom.atno = atomic_number(atom.name);
        atom.charge = atom.atno;
        atom.molecule = 1;
        atoms.push_back(std::move(atom));
    }
}

// Joins two sections: $atoms gives each atom the name of a basis set, $basis lists the shells
// under each name, and make_shell brings the two together. An early return leaves the shells empty
// and the counts as they were. Shells keep pointers into molecule.atoms, so that vector must not
// change afterwards without running this again.
void read_basis_sect(Molecule& molecule, const std::string& job)
{
    molecule.shells.clear();
    const int natoms = static_cast<int>(molecule.atoms.size());
    if (natoms == 0)
        return;
    const std::string path = job + ".zmm";
    WordFile file;
    if (!find_section(file, path, "$atoms"))
        return;
    // Indexed by atom number minus 1. An atom that $atoms does not list keeps an empty name.
    std::vector<std::string> names(static_cast<std::size_t>(natoms));
    std::vector<int> collected;
    std::string line;
    for (;;) {
        if (!file.next_line(line))
            return;
        if (line.find('$') != std::string::npos)
            break;
        // The name applies to the numbers gathered from the lines before it; numbers on this line
        // itself are not read. After "h 2,3" the line "basis=h sto-3g" sets names[1] and names[2]
        // to "h sto-3g". The name is cut to the same length as the one read from $basis.
        if (const std::size_t at = line.find("basis="); at != std::string::npos) {
            const std::string name = line.substr(at + 6, max_atom_name);
            for (const int atom : collected)
                names[atom - 1] = name;
            collected.clear();
            continue;
        }
        const std::vector<std::string> tokens = tokens_of(line, " \t,");
        std::vector<int> numbers;
        bool usable = true;
        // A first word that does not start with a digit is taken as the element symbol and
        // skipped. After the numbers, the first other word, such as a trailing backslash, ends the
        // list.
        for (std::size_t t = tokens.empty() || starts_with_digit(tokens[0]) ? 0 : 1; t < tokens.size(); ++t) {
            if (!starts_with_digit(tokens[t]))
                break;
            const std::optional<int> atom = parse_int(tokens[t]);
            if (!atom || *atom < 1 || *atom > natoms) {
                usable = false;
                break;
            }
            numbers.push_back(*atom);
        }
        if (!usable) {
            grid_notice(fmt::format("Moldata read_basis_sect: {}: atom number out of range, line skipped: {}", path, line));
            continue;
        }
        collected.insert(collected.end(), numbers.begin(), numbers.end());
    }

    if (!find_section(file, path, "$basis"))
        return;
    std::vector<Shell> shells;
    std::string current;
    // Each line with a star flips the mode. In the sequence star, name, star, shells, star, name,
    // the first star must turn shell mode off so that the name line follows; hence the start value
    // true.
    bool shell_mode = true;
    int nfirst = 1;
    for (;;) {
        if (!file.next_line(line))
            return;
        if (line.find('$') != std::string::npos)
            break;
        if (line.find('*') != std::string::npos) {
            shell_mode = !shell_mode;
            continue;
        }
        if (!shell_mode) {
            current = line.substr(0, max_atom_name);
            continue;
        }
        const std::vector<std::string> header = tokens_of(line, blanks);
        if (header.empty())
            continue;
        const std::string type_word = header.size() > 1 ? header[1] : std::string();
        const int type = shell_type_code(type_word);
        // Unknown words describe no function, and spherical i functions
        // cannot be evaluated on the grid: the molecule gets no shells.
        if (type == 0 || type == max_shell_type) {
            grid_notice(fmt::format("Moldata: shell type {} not supported", type_word));
            return;
        }
        const std::optional<int> nprim = parse_int(header[0]);
        if (!nprim || *nprim < 1) {
            grid_notice(fmt::format("Moldata read_basis_sect: {}: unreadable shell header: {}", path, line));
            return;
        }
        // The values of all primitive lines go into one flat list, in file order. Whether they
        // suffice for the shell is left to make_shell, which is told the primitive count.
        std::vector<double> values;
        for (int k = 0; k < *nprim; ++k) {
            if (!file.next_line(line))
                return;
            for (const std::string& token : tokens_of(line, blanks)) {
                const std::optional<double> value = parse_real(token);
                if (!value) {
                    grid_notice(fmt::format("Moldata read_basis_sect: {}: unreadable value {}", path, token));
                    return;
                }
                values.push_back(*value);
            }
        }
        if (!make_shell(shells, type, *nprim, molecule.atoms, names, current, nfirst, values)) {
            grid_notice(fmt::format("Moldata read_basis_sect: {}: incomplete {} shell of {}", path, type_word, current));
            return;
        }
    }
    // A function is counted once per component and contraction, so a shell of size 5 with two
    // contractions adds 10. Its primitives are counted once, however many contractions share them.
    int nbasis = 0;
    int nprim = 0;
    for (const Shell& shell : shells) {
        nbasis += shell.size * shell.ngc;
        nprim += shell.nprim;
    }
    // Sets the final numbers, while the shells stay in the order they were made. If the file lists
    // the hydrogen set first but oxygen is atom 1, the list may be H s, O s, O p, and their nfirst
    // become 5, 1 and 2.
    int counter = 1;
    for (const Atom& atom : molecule.atoms)
        for (Shell& shell : shells)
            if (shell.center == &atom) {
                shell.nfirst = counter;
                counter += shell.size * shell.ngc;
            }
    molecule.nshell = static_cast<int>(shells.size());
    molecule.nbasis = nbasis;
    molecule.nprim = nprim;
    molecule.shells = std::move(shells);
}

// Needs the nbasis that read_basis_sect sets. A section that is not found gives a null pointer,
// which differs from a set that is present but holds no complete orbital.
void read_mo_sections(Molecule& molecule, const std::string& job)
{
    molecule.mo_alpha = read_orbital_text(job, "$scfmo", molecule.nbasis);
    molecule.mo_beta = read_orbital_text(job, "$betamo", molecule.nbasis);
    molecule.lo_alpha = read_orbital_text(job, "$scflo", molecule.nbasis);
    molecule.lo_beta = read_orbital_text(job, "$betalo", molecule.nbasis);
    molecule.natural = read_orbital_text(job, "$betano", molecule.nbasis);
}

std::unique_ptr<OrbitalSet> read_orbital_text(const std::string& job, const std::string& key, int nbasis)
{
    const std::string path = job + ".zmm";
    WordFile file;
    if (nbasis < 0 || !find_section(file, path, key))
        return nullptr;
    auto set = std::make_unique<OrbitalSet>();
    set->kind = 1;
    set->coef.reset(alloc_dmat(nbasis, nbasis), nbasis);
    if (!set->coef)
        return nullptr;
    // An orbital may announce fewer than nbasis coefficients, and some may be absent altogether;
    // their entries must then read as zero.
    for (int i = 0; i < nbasis; ++i)
        for (int mu = 0; mu < nbasis; ++mu)
            set->coef[i][mu] = 0.0;
    set->energy.assign(static_cast<std::size_t>(nbasis), 0.0);
    const auto skip = [&](const char* why, const std::string& line) {
        grid_notice(fmt::format("Moldata read_orbital_text: {} {}: {}, line skipped: {}", path, key, why, line));
    };
    int orbital = 0; // 1-based; 0 before a usable header
    int ncoefs = 0;
    int count = 0;
    std::string line;
    while (set->norb < nbasis && file.next_line(line) && line.find('$') == std::string::npos) {
        if (line.find("eigenvalue=") != std::string::npos) {
            // Cleared before the header is checked, so that coefficients after a refused header
            // are skipped and do not land in the previous orbital.
            orbital = 0;
            const std::vector<std::string> tokens = tokens_of(line, blanks);
            std::optional<int> number;
            if (!tokens.empty())
                number = parse_int(tokens[0]);
            const std::optional<double> energy = real_after(line, "eigenvalue=");
            const std::optional<double> coefs = real_after(line, "ncoefs=");
            if (!number || *number < 1 || *number > nbasis) {
                skip("orbital number out of range", line);
                continue;
            }
            // ncoefs is read as a real and must be whole: 7.5 differs from its cast 7 and is
            // refused. The range test comes first, so the cast gets a value that fits an int.
            if (!energy || !coefs || *coefs < 1 || *coefs > nbasis || *coefs != static_cast<int>(*coefs)) {
                skip("unreadable orbital header", line);
                continue;
            }
            orbital = *number;
            set->energy[orbital - 1] = *energy;
            ncoefs = static_cast<int>(*coefs);
            count = 0;
            continue;
        }
        const std::vector<std::string> tokens = tokens_of(line, blanks);
        if (tokens.empty())
            continue;
        if (orbital == 0) {
            skip("coefficients without an orbital", line);
            continue;
        }
        // With 7 announced and 4 stored, a line of 4 would make 8 and is refused whole, which also
        // keeps the writes within the row.
        if (count + static_cast<long long>(tokens.size()) > ncoefs) {
            skip("more coefficients than announced", line);
            continue;
        }
        std::vector<double> values;
        for (const std::string& token : tokens)
            if (const std::optional<double> value = parse_real(token))
                values.push_back(*value);
        if (values.size() != tokens.size()) {
            skip("unreadable coefficient", line);
            continue;
        }
        for (const double value : values)
            set->coef[orbital - 1][count++] = value;
        // Reached once per header, since the test above refuses further values when count equals
        // ncoefs. An orbital cut short is not counted in norb.
        if (count == ncoefs)
            ++set->norb;
    }
    return set;
}

} // namespace zamgrid
