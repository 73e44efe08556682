// The COSMO parts of the SCF stages: the segment integrals before the first
// cycle, the screening term of every cycle, and the closing step after the
// last one. The term is kept apart from the Fock matrices so that the
// incremental builds and the first-cycle damping treat only the
// two-electron part as their own.
#include "scf/scfrhf.hpp"

#include "basis/shells.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/matrices.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "scf/denssymm.hpp"

#include <vector>

namespace zam {

namespace {

std::span<double> values_of(std::string_view name)
{
    return matdetail::values(matdetail::lookup(name));
}

std::vector<double> whole_density(const RhfRun& run)
{
    std::vector<double> d(static_cast<std::size_t>(run.nt), 0.0);
    total_density(run, d);
    return d;
}

} // namespace

void cosmo_integral_step(RhfRun& run)
{
    cosmo_scf_integrals(run.solvent, published_inx(), published_basdat());
}

void cosmo_cycle_step(RhfRun& run)
{
    const std::vector<double> density = whole_density(run);
    cosmo_scf_cycle(run.solvent, density, published_inx(), published_basdat());
    // The screening term inherits the symmetry of the density; a term that
    // breaks it is reported and used symmetrised.
    const std::int64_t ngener = igetival("ngener");
    if (ngener < 1)
        return;
    double deviation = 0.0;
    denssymm(ngener, run.ncf, run.solvent.h0c, i4view(igetival("SymFunPr"), 7 * run.ncf), deviation);
    if (deviation > 1.0e-4) {
        std::string message(256, ' ');
        const std::string_view text = "COSMO H0 matrix  breaks symmetry - maximum deviation: ";
        message.replace(0, text.size(), text);
        message.replace(59, 10, io::edit_e(deviation, 10, 4, 0, 'D'));
        warnmsg("**WARNING** from SCF module", message.substr(0, message.find_last_not_of(' ') + 1), 0, 0);
    }
}

void cosmo_add_term(RhfRun& run, std::string_view matrix, double factor)
{
    const std::span<double> m = values_of(matrix);
    const std::vector<double>& h = run.solvent.h0c;
    for (std::int64_t i = 0; i < run.nt; ++i)
        m[static_cast<std::size_t>(i)] += factor * h[static_cast<std::size_t>(i)];
}

void cosmo_closing_step(RhfRun& run)
{
    const std::vector<double> density = whole_density(run);
    cosmo_scf_close(run.solvent, density, run.energy, published_inx(), published_basdat(), run.iout);
}

} // namespace zam
