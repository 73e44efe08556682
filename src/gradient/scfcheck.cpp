// The SCF-result checks of the derivative modules (see scfcheck.hpp).
#include "gradient/scfcheck.hpp"

#include "core/errors.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/control.hpp"

#include <optional>
#include <string>
#include <vector>

namespace zam {

namespace {

// The lines of a job file; nothing when it cannot be opened.
std::optional<std::vector<std::string>> job_file_lines(const std::string& path)
{
    constexpr int unit = 2;
    if (!io::try_open_unit(unit, path, io::Status::Old))
        return std::nullopt;
    std::vector<std::string> lines;
    for (std::string line; io::read_line(unit, line);)
        lines.push_back(line);
    io::close_unit(unit);
    return lines;
}

std::optional<std::int64_t> optional_int(int unit, std::string_view key)
{
    int flag = 0;
    fdcntrl(unit, std::int64_t(key.size()), key, flag);
    if (flag != 0)
        return std::nullopt;
    std::int64_t ival = 0;
    double rval = 0.0;
    std::string cval;
    rdcntrl(unit, std::int64_t(key.size()), key, cntrl::integer, ival, rval, cval);
    return ival;
}

} // namespace

bool semiempirical_wavefunction(std::string_view wavefunc)
{
    return wavefunc.starts_with("semi") || wavefunc.starts_with("Semi");
}

std::string scf_wavefunction(int control_unit, std::string_view label, std::string_view card)
{
    int flag = 0;
    fdcntrl(control_unit, 9, "$wavefunc", flag);
    if (flag != 0)
        fatalerr_remedy(2, label, "Unable to find Keyword $wavefunc in <control> file", 0, 0,
                        std::string(card) + " needs an scf card (Hartree-Fock or DFT) before it");
    std::int64_t nchar = 0;
    double unused = 0.0;
    std::string wavefunc;
    rdcntrl(control_unit, 9, "$wavefunc", cntrl::text, nchar, unused, wavefunc);
    return wavefunc;
}

void check_scf_results(int control_unit, std::string_view label, std::string_view card, bool converged)
{
    const std::string word(card);
    // After Fermi smearing the density has fractional occupations while the
    // energy-weighted density would use integer ones: the derivatives would
    // be wrong.
    if (optional_int(control_unit, "$anneal").value_or(0) != 0)
        fatalerr(1, label, "the SCF used Fermi smearing (anne): run an scf without anne before " + word, 0, 0);
    // Every SCF copies the basis of its orbitals to <job>.basis2, and a basis
    // card copies the old basis there before writing the new one. Two
    // different files mean a basis card since the last SCF: its density
    // would be paired with other functions (3-21G and 6-31G have the same
    // counts), giving wrong derivatives without a word.
    if (const auto orbitals_basis = job_file_lines(jobfile(".basis2")))
        if (orbitals_basis != job_file_lines(jobfile(".basis")))
            fatalerr(1, label, "the basis set changed after the last scf: run scf before " + word, 0, 0);
    // Response equations about a point that is not stationary in the
    // orbitals describe no state at all.
    if (converged && optional_int(control_unit, "$scfconv").value_or(1) == 0)
        fatalerr(1, label, "the last scf did not converge: run a converged scf before " + word, 0, 0);
}

} // namespace zam
