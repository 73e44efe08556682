// The COSMO steps of an SCF run.
#include "cosmo/scfsteps.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "cosmo/amat.hpp"
#include "cosmo/datafile.hpp"
#include "cosmo/onel.hpp"
#include "cosmo/radii.hpp"
#include "cosmo/result.hpp"
#include "cosmo/sphgrid.hpp"

#include <array>
#include <string>

namespace zam {

namespace {

using i64 = std::int64_t;

// Adds the CPU and elapsed seconds of a COSMO step to the run's sums.
class StepClock {
public:
    // Takes the start times; the destructor adds the differences when the scope ends, so a step is
    // timed by declaring one local object at its start.
    explicit StepClock(CosmoScf& c) : c_(c), cpu_(cputime()), wall_(walltime()) {}
    ~StepClock()
    {
        c_.cpu += cputime() - cpu_;
        c_.wall += walltime() - wall_;
    }
    // A copy would add the same interval a second time when it is destroyed.
    StepClock(const StepClock&) = delete;
    StepClock& operator=(const StepClock&) = delete;

private:
    // Held by reference, so the CosmoScf object must outlive the clock.
    CosmoScf& c_;
    double cpu_;
    double wall_;
};

// Turns a refused point count into a fatal error, so callers can use the directions without a
// check.
void grid(i64 n, std::span<double> directions)
{
    std::int32_t flag = 0;
    std::string message;
    cosmo_sphgrid(n, directions, flag, message);
    if (flag != 0)
        fatalerr(1, "cosmo_surf", trimmed(message), 0, 0);
}

} // namespace

// Builds the cavity and publishes its sizes. The copied coordinates, the extended radii and the
// fine directions are handed back because setamat needs the same ones the cavity was made from.
void cosmo_surf(std::span<const double> xyz, std::span<const std::int32_t> charges, std::span<const double> radii,
                i64 maxnps, Cavity& cavity, std::vector<double>& perturbed, std::vector<double>& rext,
                std::vector<double>& dirvec)
{
    const i64 nspa = igetival("c_nspa");
    const i64 nsph = igetival("c_nsph");
    const i64 nppa = igetival("c_nppa");
    // At least one point is allocated, so a zero count reaches the grid check with a valid buffer.
    std::vector<double> dirsm(static_cast<std::size_t>(3 * std::max<i64>(nspa, 1)));
    std::vector<double> dirsmh(static_cast<std::size_t>(3 * std::max<i64>(nsph, 1)));
    dirvec.assign(static_cast<std::size_t>(3 * std::max<i64>(nppa, 1)), 0.0);
    grid(nspa, dirsm);
    grid(nsph, dirsmh);
    // The 1082-point grid comes from its own routine; every other count has to be one that
    // cosmo_sphgrid accepts.
    if (nppa == 1082)
        cosmo_grid1082(dirvec);
    else
        grid(nppa, dirvec);

    const double rsolv = rgetrval("c_rsolv");
    // The cavity is built on a copy, which leaves xyz untouched for the nuclear potentials and the
    // result file.
    perturbed.assign(xyz.begin(), xyz.end());
    rext.resize(radii.size());
    // Both terms are in bohr: cosmo_radii has converted the radii, and c_rsolv is stored in bohr,
    // as cosmo_write divides it by angs for printing.
    for (std::size_t i = 0; i < radii.size(); ++i)
        rext[i] = radii[i] + rsolv;

    CavitySettings s;
    s.maxnps = maxnps;
    s.nspa = nspa;
    s.nsph = nsph;
    s.nppa = nppa;
    s.disex = rgetrval("c_disex");
    s.rsolv = rsolv;
    s.routf = rgetrval("c_routf");
    s.phsran = rgetrval("c_phsran");
    s.ampran = rgetrval("c_ampran");
    s.lcavit = igetival("c_lcavit");
    std::string message;
    if (consts(perturbed, charges, rext, dirsm, dirsmh, dirvec, s, cavity, message) != 0)
        fatalerr(1, "cosmo_surf", trimmed(message), 0, 0);

    setival("c_nps", static_cast<std::int32_t>(cavity.nps));
    setival("c_npsphe", static_cast<std::int32_t>(cavity.npsphe));
    setival("c_npsd", static_cast<std::int32_t>(cavity.nps + cavity.npsphe));
    setrval("c_disex2", cavity.disex2);
    setrval("c_area", cavity.area);
    setrval("c_volume", cavity.volume);
    const int iout = igetival("iout");
    io::writef(iout, "(6X,'No. of surface segments =',I10)", cavity.nps);
    io::writef(iout, "(6X,'Surface area (au)       =',F15.4)", cavity.area);
    io::writef(iout, "(6X,'Cavity volume (au)      =',F15.4)", cavity.volume);
    io::write_line(iout, "");
}

// First of the steps: radii give the segment bound, the bound and radii give the cavity, and the
// cavity gives the matrix factor. cosmo_scf_integrals, the cycles and cosmo_scf_close then rely on
// what is stored in c.
void cosmo_scf_setup(CosmoScf& c, i64 natoms)
{
    const int iout = igetival("iout");
    const std::array<io::FmtValue, 1> title{"COSMO Solvation Model Calculation"};
    io::write_line(iout, io::list_directed(title));
    StepClock clock(c);

    c.xyz.assign(static_cast<std::size_t>(3 * natoms), 0.0);
    c.radii.assign(static_cast<std::size_t>(natoms), 0.0);
    c.charges.assign(static_cast<std::size_t>(natoms), 0);
    i64 count = 0;
    cosmo_radii(natoms, c.radii, c.xyz, c.charges, c.maxnps, count);
    c.natoms = count;

    std::vector<double> perturbed, rext, dirvec;
    cosmo_surf(c.xyz, c.charges, c.radii, c.maxnps, c.cavity, perturbed, rext, dirvec);
    c.nps = c.cavity.nps;
    c.npsphe = c.cavity.npsphe;

    std::string message;
    if (setamat(c.cavity, perturbed, rext, dirvec, rgetrval("c_rsolv"), rgetrval("c_routf"), igetival("c_nppa"),
                c.factor, jobfile(""), message) != 0) {
        io::write_line(iout, message);
        fatalerr(1, "SCF Module", "Error in COSMO A-matrix initialization", 0, 0);
    }
    const auto n = static_cast<std::size_t>(c.nps);
    c.phi.assign(n, 0.0);
    c.phin.assign(n, 0.0);
    c.q.assign(n, 0.0);
    c.fepsi = rgetrval("c_fepsi");
    // The nuclear part of the potential depends on the geometry alone, so it is computed once here
    // and each cycle only adds the electrons to it.
    cosmo_nucpot(c.xyz, c.charges, c.phin, c.cavity.cosurf, c.natoms, c.nps);
}

// Needs the segments of cosmo_scf_setup and must run before the first cycle, which uses the sizes,
// h0c and buffer set here.
void cosmo_scf_integrals(CosmoScf& c, const InxTable& inx, const BasdatTable& basdat)
{
    StepClock clock(c);
    c.ncf = igetival("ncf");
    c.ncs = igetival("ncs");
    // Length of a packed triangle: four functions give 10 elements. The buffer has room for one
    // such matrix, the integrals of a single segment.
    c.ntri = c.ncf * (c.ncf + 1) / 2;
    c.h0c.assign(static_cast<std::size_t>(c.ntri), 0.0);
    c.buffer.assign(static_cast<std::size_t>(c.ntri), 0.0);
    cosmo_surfrep(c.buffer, c.cavity.cosurf, inx, basdat, c.nps, c.ncs, c.ncf, c.ntri);
}

// One pass from density to potential, from potential to charges, and from charges to the
// Hamiltonian term and energy. Each call reads what the one before it stored in c, so the order
// can't be changed.
double cosmo_scf_cycle(CosmoScf& c, std::span<const double> density, const InxTable& inx,
                       const BasdatTable& basdat)
{
    StepClock clock(c);
    cosmo_pot(density, inx, basdat, c.phin, c.phi, c.cavity.cosurf, c.buffer, c.nps, c.ncf, c.ncs, c.ntri);
    // The charges are solved without fepsi; the factor enters afterwards, in cosmo_h0 and in
    // cosmo_ener. Scaling q here as well would count it twice.
    cosmo_solve(c.factor, c.q, c.phi, c.nps, -1.0);
    c.fepsi = rgetrval("c_fepsi");
    cosmo_h0(c.h0c, c.buffer, inx, basdat, c.cavity.cosurf, c.q, c.fepsi, c.nps, c.ncf, c.ncs, c.ntri);
    c.ediel = cosmo_ener(c.phi, c.q, c.fepsi, c.nps);
    setrval("c_ediel", c.ediel);
    return c.ediel;
}

// Runs once after the last cycle, whose q and ediel it corrects for the outlying charge. The
// correction needs the potentials on the outer points, obtained with the same routines as for the
// cavity segments.
void cosmo_scf_close(CosmoScf& c, std::span<const double> density, double energy, const InxTable& inx,
                     const BasdatTable& basdat, int iout)
{
    {
        // The inner block ends the clock before cosmo_results is called, so the printed times
        // include this step.
        StepClock clock(c);
        const auto m = static_cast<std::size_t>(c.npsphe);
        // The outer points follow the nps cavity segments in cosurf, three numbers each: with nps
        // = 100 they start at index 300.
        const std::span<const double> outer = std::span<const double>(c.cavity.cosurf).subspan(3 * c.nps);
        // Unless the integrals are direct, this replaces records of the cavity segments in c_onel
        // by those of the outer points. Another cycle would need cosmo_scf_integrals to be run
        // again first.
        cosmo_surfrep(c.buffer, outer, inx, basdat, c.npsphe, c.ncs, c.ncf, c.ntri);
        std::vector<double> phino(m, 0.0), phio(m, 0.0);
        cosmo_nucpot(c.xyz, c.charges, phino, outer, c.natoms, c.npsphe);
        cosmo_pot(density, inx, basdat, phino, phio, outer, c.buffer, c.npsphe, c.ncf, c.ncs, c.ntri);

        OutlyingCorrection oc;
        std::string message;
        if (cosmo_oc(c.ediel, c.q, c.factor, phio, c.fepsi, c.nps, c.npsphe, oc, jobfile(""), message) != 0) {
            io::write_line(iout, "Error in COSMO outlying charge correction");
            io::write_line(iout, message);
            fatalerr(1, "rhfmain", "error in COSMO OC correction", 0, 0);
        }
        // These three must be set before cosmo_write and cosmo_results, which read them as
        // parameters instead of taking arguments.
        setrval("c_de", oc.de);
        setrval("c_dq", oc.dq);
        setrval("c_qsum", oc.qsum);

        // The spans point into c and oc without copying, so both must stay alive and unresized
        // until cosmo_write returns.
        CosmoResultArrays arrays{c.xyz, c.charges, c.radii, c.cavity.cosurf, c.cavity.ar, c.cavity.iatsp, oc.qc,
                                 oc.phic};
        if (cosmo_write(arrays, energy, c.natoms, message) != 0) {
            io::write_line(iout, "Error in COSMO output");
            io::write_line(iout, message);
            fatalerr(1, "rhfmain", "error in COSMO output", 0, 0);
        }
        // The stored charges are the uncorrected c.q, unlike the result file, which gets oc.qc.
        cosmo_store(c.xyz, c.cavity.cosurf, c.cavity.ar, c.q, c.cavity.iatsp, c.charges, c.natoms, c.nps);
        // Set last, so the mark appears only after the correction, the result file and the store
        // call have been passed.
        setival(cosmo_current_key, 1);
    }
    cosmo_results(iout, energy, c.cpu, c.wall);
}

// Removes the integral file, so it belongs after the last use of the integrals, including the
// outer ones of cosmo_scf_close.
void cosmo_scf_end(CosmoScf& /*c*/)
{
    cosmo_del("c_onel");
}

// Takes the corrections from the parameters, so cosmo_scf_close must have set them. The times
// arrive in seconds and are printed in minutes: 90 seconds appear as 1.50.
void cosmo_results(int iout, double energy, double cpu_seconds, double wall_seconds)
{
    const double de = rgetrval("c_de");
    const double dq = rgetrval("c_dq");
    const double qsum = rgetrval("c_qsum");
    const double ediel = rgetrval("c_ediel");
    io::write_line(iout, "");
    io::write_line(iout, "====================== COSMO RESULTS =========================");
    io::write_line(iout, "");
    io::writef(iout, "(1X,'  Screening charge:')");
    io::writef(iout, "(1X,'       Cosmo      =',F12.6)", qsum);
    io::writef(iout, "(1X,'       Correction =',F12.6)", dq);
    io::writef(iout, "(1X,'       Total      =',F12.6)", qsum + dq);
    io::write_line(iout, "");
    io::writef(iout, "(1X,'  Total energy                 =',F20.9,' Eh')", energy);
    io::writef(iout, "(1X,'  Total energy + OC corr.      =',F20.9)", energy + de);
    io::writef(iout, "(1X,'  Dielectric energy            =',F20.9)", ediel);
    io::writef(iout, "(1X,'  Dielectric energy + OC corr. =',F20.9)", ediel + de);
    io::write_line(iout, "");
    io::writef(iout, "('Master CPU time for COSMO = ',F7.2,' Elapsed = ',F7.2,' min')", cpu_seconds / 60.0,
               wall_seconds / 60.0);
}

} // namespace zam
