// Nuclear charges of ECP atoms (see psp.hpp).
#include "jobfiles/psp.hpp"

#include "core/elements.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/control.hpp"
#include "jobfiles/jobident.hpp"
#include "jobfiles/neighbours.hpp"

#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace zam {

namespace {

constexpr std::string_view label = "File IO routine <PspCharges>";

// The ECP centres and core electrons of the table in memory.
struct EcpTable {
    std::vector<std::int64_t> centres;
    std::vector<std::int64_t> cores;

    // The core electrons of the last record that names the atom.
    std::int64_t core_of(std::int64_t atom) const
    {
        std::int64_t core = 0;
        for (std::size_t n = 0; n < centres.size(); ++n)
            if (centres[n] == atom)
                core = cores[n];
        return core;
    }
};

void set_charge(const NucTable& nuc, const EcpTable& ecp, std::int64_t atom)
{
    // A ghost (0.0) has no nucleus to lower or give back, and a fractional
    // charge was never a lowered one: an old basis file listing the atom
    // must not turn either into the element.
    const double charge = nuc.charge(atom);
    if (charge == 0.0 || charge != std::round(charge))
        return;
    std::string symbol = nuc.name(atom).substr(0, 2);
    std::int32_t z = -1;
    elemnum(symbol, z);
    if (z < 0)
        fatalerr(1, label, "Unidentified atomic symbol of atom", atom, 0);
    const std::int64_t core = ecp.core_of(atom);
    if (core > z)
        fatalerr(1, label, "More core electrons than the nuclear charge of atom", atom, core);
    nuc.set_charge(atom, double(z - core));
}

// The atoms of the $npseud section of a basis file; the file's own core
// counts are not used, the table in memory decides.
void apply_basis_file(int unit, const std::string& path, const NucTable& nuc, const EcpTable& ecp,
                      std::int64_t natoms)
{
    if (!io::file_exists(path) || !io::try_open_unit(unit, path, io::Status::Old))
        return;
    try {
        io::rewind_unit(unit);
        std::string line;
        bool found = false;
        for (;;) {
            if (!io::read_line(unit, line)) {
                // A basis file cut short (copied in part, edited by hand)
                // holds no basis to pair with anything: the next basi card
                // writes a whole one.
                io::close_unit(unit);
                set_aside(label, path, "it ends before its $end line",
                          path == jobfile(".basis2") ? "the orbitals of the last run are not read"
                                                     : "a basi card has to give the basis");
                return;
            }
            if (line.substr(0, 7) == "$npseud") {
                found = true;
                break;
            }
            if (line.substr(0, 4) == "$end")
                break;
        }
        if (found) {
            std::int64_t count = 0;
            double rval = 0.0;
            std::string cval;
            rdcntrl(unit, 7, "$npseud", cntrl::integer, count, rval, cval);
            for (std::int64_t n = 1; n <= count; ++n) {
                if (!io::read_line(unit, line))
                    fatalerr(1, label, "Unexpected end of $npseud section in " + path, n, count);
                const std::vector<std::string> tokens = io::split_list(line);
                const std::optional<long long> atom =
                    tokens.empty() ? std::optional<long long>{} : io::parse_int(tokens.front());
                if (!atom)
                    fatalerr(1, label, "Unreadable $npseud line in " + path, n, count);
                if (*atom >= 1 && *atom <= natoms)
                    set_charge(nuc, ecp, *atom);
            }
        }
        io::close_unit(unit);
    } catch (const io::IoError& error) {
        fatalerr(1, label, error.what(), unit, 0);
    }
}

} // namespace

void PspCharges(int unit, const NucTable& nuc, std::int64_t natoms)
{
    if (natoms < 0 || natoms > nuc.natoms())
        fatalerr(1, label, "Atom count beyond the nuclear table", natoms, nuc.natoms());

    int present = 0;
    tstival("npsp", present);
    if (present == 0)
        setival("npsp", 0);
    const std::int64_t npsp = igetival("npsp");

    EcpTable ecp;
    if (npsp != 0) {
        const std::int64_t maxlpsp = igetival("maxlpsp");
        const I4View table = i4view(igetival("iiecpdat"), npsp * (maxlpsp + 6));
        for (std::int64_t n = 1; n <= npsp; ++n) {
            const std::int64_t centre = get_psp_centre(table, maxlpsp, npsp, n);
            if (centre < 1 || centre > natoms)
                fatalerr(1, label, "ECP centre outside the atoms", n, centre);
            ecp.centres.push_back(centre);
            ecp.cores.push_back(get_psp_core(table, maxlpsp, npsp, n));
        }
        for (std::int64_t centre : ecp.centres)
            set_charge(nuc, ecp, centre);
    }

    apply_basis_file(unit, jobfile(".basis"), nuc, ecp, natoms);
    apply_basis_file(unit, jobfile(".basis2"), nuc, ecp, natoms);

    int have_ndum = 0;
    int have_mass = 0;
    tstival("ndum", have_ndum);
    tstival("mass", have_mass);
    if (have_ndum == 1 && have_mass == 1) {
        const std::int64_t nreal = natoms - igetival("ndum");
        if (nreal < 0)
            fatalerr(1, label, "More dummy centres than atoms", natoms, igetival("ndum"));
        nucparam(nreal, nuc, work_span(igetival("mass"), nreal));
    }
}

} // namespace zam
