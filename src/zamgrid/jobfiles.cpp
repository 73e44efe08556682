// Readers of the job files that zam writes, into the molecule record.
#include "zamgrid/jobfiles.hpp"

#include "zamgrid/messages.hpp"
#include "zamgrid/shells.hpp"
#include "zamgrid/wordfile.hpp"

#include <fmt/core.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <new>

// Builds a molecule record from a family of files that share the job name and differ in extension.
// The control and basis files first supply the counts, and the later readers check their data
// against them or size their storage by them, so the order in read_jobfiles matters. Text files
// are read word by word, orbital files as length-marked binary records. The readers collect into
// local objects and move them into the record once complete, so rejected data leaves an empty
// list, a missing set or plain c1 symmetry behind.
static_assert(std::endian::native == std::endian::little, "the orbital files are little-endian");

namespace zamgrid {

namespace {

// Starts from the top of the file for each key, so the keys may stand in any order. A stored value
// equal to key_absent counts as missing.
int key_or(WordFile& file, std::string_view key, int absent)
{
    file.rewind();
    const int value = file.read_key_int(key);
    return value == key_absent ? absent : value;
}

// The symmetry data of a molecule without usable symmetry.
std::unique_ptr<SymmetryData> no_symmetry(int n)
{
    auto sym = std::make_unique<SymmetryData>();
    // One operation and n unique atoms describe the identity alone; the unique and equiv tables
    // are not filled here.
    sym->ntrans = 1;
    sym->nunique = n;
    sym->group = "c1";
    return sym;
}

// One binary record frame: its 4-byte length marker.
bool read_marker(std::ifstream& in, std::uint32_t& marker)
{
    return static_cast<bool>(in.read(reinterpret_cast<char*>(&marker), sizeof marker));
}

} // namespace

void check_job_name(const std::string& job)
{
    if (job.size() > max_job_name)
        grid_fatal(fmt::format("Moldata: job name of {} characters is longer than {}", job.size(), max_job_name));
}

// Returns null only when the control data cannot be used. Without atoms the remaining readers are
// skipped, since symmetry and basis both refer to the atom list; orbitals come last because their
// rows are measured by $nbasis.
std::unique_ptr<Molecule> read_jobfiles(const std::string& job)
{
    std::unique_ptr<Molecule> molecule = read_control(job);
    if (!molecule)
        return nullptr;
    Read_atomdata(*molecule, job);
    if (!molecule->atoms.empty()) {
        read_symdata(*molecule, job);
        read_basis(*molecule, job);
        sort_shells(*molecule);
        read_orbitals(*molecule, job);
    }
    return molecule;
}

// Requires the control file and its $natoms; other keys fall back to defaults.
std::unique_ptr<Molecule> read_control(const std::string& job)
{
    check_job_name(job);
    WordFile control;
    if (!control.open(job + ".control"))
        return nullptr;
    auto molecule = std::make_unique<Molecule>();
    molecule->name = job;
    molecule->nmol = key_or(control, "$nmol", 1);
    molecule->natoms = key_or(control, "$natoms", key_absent);
    if (molecule->natoms == key_absent)
        return nullptr;
    molecule->multiplicity = key_or(control, "$multiplicity", 1);
    molecule->charge = key_or(control, "$charge", 0);
    molecule->nalpha = key_or(control, "$nalpha", 0);
    molecule->nbeta = key_or(control, "$nbeta", 0);
    control.read_key_int2("$ndummy", molecule->ndummy1, molecule->ndummy2);
    // A closed shell is recognised by the absence of beta electrons in the file together with
    // multiplicity 1. With $nalpha 5 and no $nbeta the result is 1; with $nbeta 4 it is 0, and
    // beta orbitals are looked for later.
    molecule->closed = molecule->nbeta == 0 && molecule->multiplicity == 1 ? 1 : 0;
    molecule->nbits = key_or(control, "$nbits", 32);
    molecule->intsize = key_or(control, "$intsize", 2);

    WordFile basis;
    // These counts are what read_basis later compares its shells with. Without a basis file they
    // are not set here.
    if (basis.open(job + ".basis")) {
        molecule->nbasis = key_or(basis, "$nbasis", 0);
        molecule->nshell = key_or(basis, "$nshell", 0);
        molecule->nprim = key_or(basis, "$nprim", 0);
    }
    return molecule;
}

// The atoms reach the molecule only when $end is met, so the other ways out leave the list empty.
void Read_atomdata(Molecule& molecule, const std::string& job)
{
    molecule.atoms.clear();
    if (molecule.natoms <= 0)
        return;
    WordFile coord;
    if (!coord.open(job + ".coord"))
        return;
    if (!coord.skip_past("$coordinates"))
        return;
    std::optional<std::string> word;
    // The atoms are kept as they come and the record is filled up to
    // natoms at the end, so that a wrong $natoms costs no more memory than
    // the file holds.
    std::vector<Atom> atoms;
    // Counting starts at 1 because $molecule separates molecules: a file with one such word holds
    // two.
    int nmolecule = 1;
    while ((word = coord.next_word())) {
        if (*word == "$end") {
            if (nmolecule != molecule.nmol)
                fmt::print("Read_atondata warning: expected {} molecule(s), got {}\n", molecule.nmol, nmolecule);
            if (static_cast<int>(atoms.size()) != molecule.natoms)
                fmt::print("Read_atomdata warning: expected {} atom(s), got {}\n", molecule.natoms, atoms.size());
            try {
                // Fills a short list with default atoms: 3 atoms read and a $natoms of 5 leave two
                // such records at the end.
                atoms.resize(static_cast<std::size_t>(molecule.natoms));
            } catch (const std::bad_alloc&) {
                return; // no room for $natoms atoms: none
            }
            molecule.atoms = std::move(atoms);
            return;
        }
        if (*word == "$molecule") {
            ++nmolecule;
            continue;
        }
        // Tested before a further atom is read, so a file with exactly $natoms atoms passes.
        if (static_cast<int>(atoms.size()) >= molecule.natoms)
            grid_fatal("Read_atomdata: number of atoms exceeded");
        Atom atom;
        atom.name = word->substr(0, max_atom_name);
        atom.molecule = nmolecule;
        // Derived from the name after it was cut to max_atom_name.
        atom.atno = atomic_number(atom.name);
        // The order of the pointers is the order of the words after the name, so one atom takes
        // six words.
        double* fields[] = {&atom.x, &atom.y, &atom.z, &atom.charge, &atom.mass};
        for (double* field : fields) {
            const std::optional<std::string> number = coord.next_word();
            // A missing word and an unreadable one both end without a value; only the unreadable
            // one causes a notice.
            const std::optional<double> value = number ? parse_real(*number) : std::nullopt;
            if (!value) {
                // A coordinate that cannot be read would place the atom
                // anywhere: no atoms rather than wrong ones.
                if (number)
                    grid_notice(fmt::format("Moldata Read_atomdata: unreadable value {} for atom {}", *number,
                                            atom.name));
                return;
            }
            *field = *value;
        }
        atoms.push_back(std::move(atom));
    }
}

// Leaves sym null when there are no real atoms or no file, and sets c1 symmetry when the file is
// there but cannot be used.
void read_symdata(Molecule& molecule, const std::string& job)
{
    molecule.sym.reset();
    // zam writes the symmetry file over the real atoms only: point charges
    // and dummy atoms follow them in the atom list.
    const int n = molecule.real_atoms();
    if (n <= 0)
        return;
    WordFile file;
    const std::string path = job + ".sym";
    if (!file.open(path))
        return;
    // A file without $ntrans is treated like one that states a single operation.
    const int ntrans = key_or(file, "$ntrans", 1);
    if (ntrans == 1) {
        molecule.sym = no_symmetry(n);
        return;
    }
    const auto refuse = [&] {
        grid_notice(fmt::format("Moldata read_symdata: {} does not fit the molecule, symmetry not used", path));
        // Replaces the whole symmetry, so the partly filled local tables are dropped and never
        // reach the molecule.
        molecule.sym = no_symmetry(n);
    };
    // No point group has more than 120 operations.
    if (ntrans < 1 || ntrans > 120)
        return refuse();
    auto sym = std::make_unique<SymmetryData>();
    sym->unique.assign(static_cast<std::size_t>(n), 0);
    // One row per atom and one column per operation; reset is also told the number of rows.
    sym->equiv.reset(alloc_imat(n, ntrans), n);
    if (!sym->equiv) {
        molecule.sym = no_symmetry(n);
        return;
    }
    for (int i = 0; i < n; ++i)
        for (int k = 0; k < ntrans; ++k)
            sym->equiv[i][k] = 0;

    std::string word;
    file.rewind();
    file.skip_past("$group");
    const int last = file.read_word(word);
    // A group name that is missing or longer than 8 characters becomes c1, while the operations
    // are still read.
    sym->group = last >= 0 && word.size() <= 8 ? word : "c1";

    file.rewind();
    const int nuniq = file.read_key_int("$sym_unique_atoms");
    // When no atom is the image of another the unique list is simply 1 to n. The equiv table keeps
    // its zeros, which are not atom numbers since those start at 1.
    if (nuniq == key_absent || nuniq == n) {
        for (int i = 0; i < n; ++i)
            sym->unique[i] = i + 1;
        sym->nunique = n;
        sym->ntrans = ntrans;
        molecule.sym = std::move(sym);
        return;
    }
    if (nuniq < 1 || nuniq > n)
        return refuse();
    // The rest of the count's line, then the atom numbers over any lines.
    const auto next_number = [&]() -> std::optional<int> {
        // Passes over line ends, so the numbers may be spread over lines in any way.
        while (file.read_word(word) < 0) {
        }
        const std::optional<int> value = parse_int(word);
        // Readers of these tables may use the entries as 1-based atom numbers, so anything outside
        // 1 to n makes the whole file refused.
        if (!value || *value < 1 || *value > n)
            return std::nullopt;
        return value;
    };
    // Uses up the line of the count, so that next_number begins with the line after it.
    while (file.read_word(word) >= 0) {
    }
    for (int i = 0; i < nuniq; ++i) {
        const std::optional<int> atom = next_number();
        if (!atom)
            return refuse();
        sym->unique[i] = *atom;
    }
    file.rewind();
    file.skip_past("$equivalent_atoms_array:");
    // The product is formed in 64 bits because the number of atoms comes from a file and 120
    // operations could take it past the range of int.
    for (long long k = 0; k < static_cast<long long>(ntrans) * n; ++k) {
        const std::optional<int> image = next_number();
        if (!image)
            return refuse();
        // The atom runs fastest in the file: with n = 3 the entry k = 4 goes to equiv[1][1], the
        // second atom under the second operation.
        sym->equiv[static_cast<int>(k % n)][static_cast<int>(k / n)] = *image;
    }
    sym->nunique = nuniq;
    sym->ntrans = ntrans;
    molecule.sym = std::move(sym);
}

// Gathers numbers until a word ends the block, which may be another shell type, the next "for" or
// $end; close_block then turns them into shells. Any failure leaves the molecule without shells.
void read_basis(Molecule& molecule, const std::string& job)
{
    molecule.shells.clear();
    if (molecule.atoms.empty() || molecule.nshell <= 0)
        return;
    std::vector<std::string> tags;
    // One tag per atom in the order of the atom list, handed to make_shell together with the tag
    // of the block.
    for (const Atom& atom : molecule.atoms)
        tags.push_back(symbol_m(atom.name));
    WordFile file;
    const std::string path = job + ".basis";
    if (!file.open(path))
        return;
    if (!file.skip_past("$basis"))
        return;

    std::vector<Shell> shells;
    std::string tag;
    std::string type_word;
    int type = 0;
    int lines = 0;
    std::vector<double> values;
    int nfirst = 1;
    const auto refuse = [&](const std::string& why) {
        grid_notice(fmt::format("Moldata read_basis: {}: {}, no basis functions", path, why));
        molecule.shells.clear();
    };
    // False when the block cannot become shells.
    const auto close_block = [&]() -> bool {
        // Nothing collected is no error: this happens when a shell type directly follows the "for"
        // line.
        if (values.empty())
            return true;
        // The type is 0 between a "for" and its first shell type, where numbers have no shell to
        // belong to.
        if (type == 0) {
            refuse("values outside a shell");
            return false;
        }
        if (type == max_shell_type) {
            // Spherical i functions cannot be evaluated on the grid.
            grid_notice(fmt::format("Moldata: shell type {} not supported", type_word));
            molecule.shells.clear();
            return false;
        }
        // lines starts at 1 on the type word and grows at each line end, so three line ends bring
        // it to 4 and 3 is handed over.
        if (!make_shell(shells, type, lines - 1, molecule.atoms, tags, tag, nfirst, values)) {
            refuse(fmt::format("incomplete {} shell for {}", type_word, tag));
            return false;
        }
        return true;
    };
    std::string word;
    for (;;) {
        const int last = file.read_word(word);
        if (last < 0) {
            ++lines;
            continue;
        }
        if (word == "$end") {
            // The last shell has no following type word to close it, so it is closed here.
            if (!close_block())
                return;
            break;
        }
        if (word == "for") {
            if (!close_block())
                return;
            file.read_word(word);
            // Cut to the same length as the atom names, so that long names remain comparable.
            tag = word.substr(0, max_atom_name);
            lines = 0;
            values.clear();
            type = 0;
            type_word.clear();
            continue;
        }
        // Tested before the word is taken as a number, since a type word would otherwise be
        // refused as an unreadable value.
        if (const int code = shell_type_code(word); code != 0) {
            if (!close_block())
                return;
            type = code;
            type_word = word;
            lines = 1;
            values.clear();
            continue;
        }
        const std::optional<double> value = parse_real(word);
        if (!value)
            return refuse(fmt::format("unreadable value {}", word));
        values.push_back(*value);
    }
    // The orbital rows are laid out over $nbasis functions of $nshell
    // shells: a basis that differs from them would shift every row.
    long long functions = 0;
    for (const Shell& shell : shells)
        functions += static_cast<long long>(shell.size) * shell.ngc;
    if (static_cast<long long>(shells.size()) != molecule.nshell || functions != molecule.nbasis)
        return refuse(fmt::format("{} shells of {} functions, expected {} of {}", shells.size(), functions,
                                  molecule.nshell, molecule.nbasis));
    molecule.shells = std::move(shells);
}

// Clears the sets before reading, so nothing from an earlier read survives. A file that cannot be
// read leaves its set null, which select_mos reports as not available.
void read_orbitals(Molecule& molecule, const std::string& job)
{
    const auto read = [&](const char* extension) { return read_mofile(job + extension, molecule.nbasis, molecule.intsize); };
    molecule.mo_alpha = read(".mos");
    molecule.mo_beta.reset();
    molecule.lo_alpha.reset();
    molecule.lo_beta.reset();
    molecule.natural.reset();
    if (!molecule.closed)
        molecule.mo_beta = read(".mob");
    // The .los file has precedence; .loc is tried when it gives no set.
    molecule.lo_alpha = read(".los");
    if (!molecule.lo_alpha)
        molecule.lo_alpha = read(".loc");
    if (molecule.closed)
        return;
    molecule.lo_beta = read(".lob");
    molecule.natural = read(".nos");
}

// Expects a header record, a record with the coefficient rows and one with the energies, each
// framed by 4-byte lengths. A file cut short still yields the complete rows it holds.
std::unique_ptr<OrbitalSet> read_mofile(const std::string& path, int nbasis, int intsize)
{
    std::ifstream in(path, std::ios::binary);
    if (!in || nbasis <= 0)
        return nullptr;
    in.seekg(0, std::ios::end);
    const long long file_size = static_cast<long long>(in.tellg());
    in.seekg(0, std::ios::beg);

    // zam writes two 4-byte integers whatever $intsize says: the header
    // record's own length tells their width.
    std::uint32_t marker = 0;
    if (!read_marker(in, marker))
        return nullptr;
    // A length of 16 means two 8-byte integers and 8 means two 4-byte ones; for any other length
    // $intsize decides.
    const bool wide = marker == 16 || (marker != 8 && intsize == 1);
    std::int32_t nmo = 0;
    std::int32_t kind = 0;
    if (wide) {
        std::int64_t header[2] = {0, 0};
        if (!in.read(reinterpret_cast<char*>(header), sizeof header))
            return nullptr;
        // The low 32 bits are kept, as the counts are held in 32 bits from here on.
        nmo = static_cast<std::int32_t>(header[0] & 0xffffffff);
        kind = static_cast<std::int32_t>(header[1] & 0xffffffff);
    } else {
        std::int32_t header[2] = {0, 0};
        if (!in.read(reinterpret_cast<char*>(header), sizeof header))
            return nullptr;
        nmo = header[0];
        kind = header[1];
    }
    std::uint32_t end_marker = 0;
    std::uint32_t coef_marker = 0;
    // The first marker closes the header record, the second opens the coefficients and gives their
    // length in bytes. For 10 orbitals over 20 functions it must be 8 * 10 * 20 = 1600.
    if (!read_marker(in, end_marker) || !read_marker(in, coef_marker))
        return nullptr;
    // Orbitals of another basis (a basi card after the SCF) would be read
    // as shifted rows.
    if (nmo < 0 || static_cast<std::uint64_t>(coef_marker) != 8ull * static_cast<std::uint64_t>(nmo) * nbasis) {
        grid_notice(fmt::format("Moldata: {} does not match the basis", path));
        return nullptr;
    }
    // A cut file holds fewer rows than announced; no more are made than it
    // can hold.
    const long long row_bytes = 8ll * nbasis;
    // Whole rows that fit in the rest of the file: with 20 functions a row has 160 bytes, so 500
    // remaining bytes give 3 rows even if 10 are announced.
    const long long rows_in_file = std::max(0ll, (file_size - static_cast<long long>(in.tellg())) / row_bytes);
    const int rows = static_cast<int>(std::min<long long>(nmo, rows_in_file));
    auto set = std::make_unique<OrbitalSet>();
    set->kind = kind;
    set->coef.reset(alloc_dmat(rows, nbasis), rows);
    if (!set->coef)
        return nullptr;
    int read_rows = 0;
    // A row counts after it was read in full, so a failed read leaves its partial data outside
    // read_rows.
    while (read_rows < rows && in.read(reinterpret_cast<char*>(set->coef[read_rows]), row_bytes))
        ++read_rows;
    // Energies follow the last announced row, so they can be found only if no row is missing. A
    // failure here keeps the orbitals and leaves the energies unset, which select_mos turns into
    // weight 0 for natural orbitals.
    if (read_rows == nmo) {
        std::uint32_t skip = 0;
        std::uint32_t energy_marker = 0;
        if (read_marker(in, skip) && read_marker(in, energy_marker)) {
            std::vector<double> energy(static_cast<std::size_t>(nmo));
            if (in.read(reinterpret_cast<char*>(energy.data()), static_cast<std::streamsize>(8ll * nmo)))
                set->energy = std::move(energy);
        }
    }
    if (read_rows < rows) {
        // The matrix leaves its owner for the resizing and is taken back below with the smaller
        // row count.
        double** kept = resize_dmat(set->coef.release(), read_rows, nbasis, rows);
        if (kept == nullptr)
            return nullptr;
        set->coef.reset(kept, read_rows);
    }
    // The number of rows really present, which may be below the announced one; select_mos limits
    // its orbital numbers by it.
    set->norb = read_rows;
    return set;
}

} // namespace zamgrid
