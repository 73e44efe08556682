// The cosm card handler and the solvent table.
#include "cosmo/cosmo_init.hpp"

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/options.hpp"
#include "core/params.hpp"
#include "core/scratch.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "cosmo/radii.hpp"
#include "cosmo/scfsteps.hpp"
#include "cosmo/sphgrid.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <array>
#include <string>

namespace zam {

namespace {

struct Solvent {
    std::array<std::string_view, 3> names; // name and aliases
    double eps;
    double radius; // angstrom
};

constexpr std::array<Solvent, 19> kSolvents{{
    {{"water", "h2o", ""}, 78.39, 1.385},
    {{"methanol", "ch3oh", ""}, 32.63, 1.855},
    {{"ethanol", "c2h5oh", "ch3ch2oh"}, 24.55, 2.18},
    {{"acetone", "ch3coch3", ""}, 20.7, 2.38},
    {{"ether", "ch3ch2och2ch3", ""}, 4.335, 2.785},
    {{"acetonitrile", "ch3cn", ""}, 36.64, 2.155},
    {{"nitromethane", "ch3no2", ""}, 38.2, 2.155},
    {{"carbontetrachloride", "ccl4", ""}, 2.228, 2.685},
    {{"chloroform", "chcl3", ""}, 4.9, 2.48},
    {{"dichloromethane", "ch2cl2", ""}, 8.93, 2.27},
    {{"dichloroethane", "ch2clch2cl", ""}, 10.36, 2.505},
    {{"dimethylsulfoxide", "dmso", ""}, 46.7, 2.455},
    {{"aniline", "c6h5nh2", ""}, 6.89, 2.8},
    {{"benzene", "c6h6", ""}, 2.247, 2.63},
    {{"toluene", "c6h5ch3", ""}, 2.379, 2.82},
    {{"chlorobenzene", "c6h5cl", ""}, 5.621, 2.805},
    {{"tetrahydrofuran", "thf", ""}, 7.58, 2.56},
    {{"cyclohexane", "c6h12", ""}, 2.023, 2.815},
    {{"n-heptane", "heptane", "c7h16"}, 1.92, 3.125},
}};

std::string left_justified(std::string_view text)
{
    const std::size_t first = text.find_first_not_of(' ');
    return first == std::string_view::npos ? std::string() : trimmed(text.substr(first));
}

enum Opt { epsi, rsol, rout, dise, lcav, nppa, nspa, ampr, phsr, radi, solv, onel, gran, off, nopt };
constexpr std::array<std::string_view, nopt> kWords{"epsi", "rsol", "rout", "dise", "lcav", "nppa", "nspa",
                                                     "ampr", "phsr", "radi", "solv", "onel", "gran", "off "};
constexpr std::array<int, nopt> kTypes{11, 11, 11, 11, 1, 1, 1, 11, 11, 21, 21, 0, 1, 0};

// The densest grids a run may ask for. The A matrix and its factor grow with
// the square and the cube of the segment count: 1082 segments per atom (the
// densest grid the fixed basis table gives) already take seconds for water,
// the next grid allowed (1442) takes four times as long. The basis grid only
// adds per-point sums; 10242 points (a 32-fold split of the icosahedron
// edges) keep a small molecule within seconds. Larger values fail on
// allocation or run for hours, so they are refused before anything is made.
constexpr std::int64_t max_nspa = 1082;
constexpr std::int64_t max_nppa = 10242;

// A count of the sphere grids: 10*3**k*4**l+2.
bool grid_count(std::int64_t n)
{
    if (n < 12 || (n - 2) % 10 != 0)
        return false;
    std::int64_t q = (n - 2) / 10;
    while (q % 3 == 0)
        q /= 3;
    while (q % 4 == 0)
        q /= 4;
    return q == 1;
}

void free_line(int unit, std::string_view text)
{
    const std::array<io::FmtValue, 1> items{io::FmtValue(text)};
    io::write_line(unit, io::list_directed(items));
}

} // namespace

void cosmo_sol(std::string_view name, double& eps, double& rsolv)
{
    const std::string key = trimmed(name);
    for (const Solvent& s : kSolvents)
        for (std::string_view n : s.names)
            if (!n.empty() && n == key) {
                eps = s.eps;
                rsolv = s.radius * rgetrval("angs");
                return;
            }
    io::write_line(igetival("iout"), "");
    std::string names;
    for (const Solvent& s : kSolvents)
        names += (names.empty() ? "" : ", ") + std::string(s.names[0]);
    fatalerr_remedy(1, "cosmo_sol", "solvent " + key + " not found", 0, 0,
                    option_remedy("cosm", "solv", key, "one of the solvents known by name: " + names));
}

void cosmo_init(std::string_view job, std::int64_t length)
{
    const int iout = igetival("iout");
    const int icond = igetival("icond");
    const double angs = rgetrval("angs");
    const std::string jobname(job.substr(0, static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, static_cast<std::int64_t>(job.size())))));
    std::string scrf;
    getchval("scrf", scrf);
    scrf = trimmed(scrf);

    double eps = -1.0, routf = 0.85, disex = 10.0, ampran = 1.0e-5, phsran = 0.0;
    double rsolv = 1.3 * angs;
    std::int64_t nppa_value = 1082, nspa_value = 92, lcavit = 1, granularity = 5;
    std::string solvent = "unknown", cradt = "cosmo", cradi = scrf + ".cosmo_radi";
    std::string onel_file = scrf + ".cosmo_onel";

    const std::string rule(61, '=');
    io::write_line(iout, rule);
    io::write_line(iout, std::string(20, ' ') + "COSMO initialization");
    io::write_line(iout, "");

    std::array<std::int64_t, 3 * nopt> ival{};
    std::array<double, 3 * nopt> rval{};
    std::array<std::string, nopt> cval{};
    std::array<int, nopt> found{};
    // A bare rout keeps the default outer-sphere factor.
    static constexpr std::array<std::string_view, 1> bare{"rout"};
    // Any nonzero lcav closed the cavity; a cutoff factor of 0 or below
    // cuts every interaction; the shift's amplitude is a size.
    static constexpr std::array<OptionRule, 5> rules{{
        {"lcav", 0, 1, false, {}, "lcav takes 0 (an open cavity) or 1 (closed, the default)"},
        {"dise", 0, std::numeric_limits<double>::max(), true, {}, "the cutoff factor must lie above 0"},
        {"ampr", 0, std::numeric_limits<double>::max(), false, {}, "the amplitude must lie in 0 to 1e-5"},
        {"phsr", -1.0e6, 1.0e6, false, {}, "the phase offset must lie in -1000000 to 1000000"},
        {"gran", 1, 2147483647, false, {}, "the granularity must be 1 or more"},
    }};
    readopt(igetival("inp"), nopt, kWords, kTypes, ival, rval, cval, found, bare, {}, rules);
    // The surface data of an earlier SCF do not belong to these parameters:
    // forces and shieldings need a new COSMO SCF first.
    setival(cosmo_current_key, 0);

    if (found[off] == 1) {
        free_line(iout, "Switching Off COSMO");
        free_line(icond, "Switching off COSMO");
        setival("cosmo", 0);
        return;
    }

    const auto refuse = [&](Opt o, std::string_view range, double value) {
        option_out_of_range("cosmo_init", "cosm", kWords[o], value, range);
    };
    // A value that is not a number reads as 0 (after the reader's warning),
    // which for most options is a value of its own: none is taken.
    for (std::size_t o = 0; o < nopt; ++o)
        if (found[o] == 1 && kTypes[o] != 21 && !cval[o].empty())
            option_out_of_range("cosmo_init", "cosm", kWords[o], cval[o], "the value must be a number");
    auto echo_real = [&](Opt o, double value) {
        io::write_line(iout, io::fstr("(6X,'Option ',A4,' is on, value=',F10.4)", kWords[o], value));
    };
    auto echo_exp = [&](Opt o, double value) {
        io::write_line(iout, io::fstr("(6X,'Option ',A4,' is on, value=',E10.4)", kWords[o], value));
    };
    auto echo_int = [&](Opt o, std::int64_t value) {
        io::write_line(iout, io::fstr("(6X,'Option ',A4,' is on, value=',I6)", kWords[o], value));
    };
    auto echo_text = [&](Opt o, std::string_view value) {
        io::write_line(iout, "      Option " + std::string(kWords[o]) + " is on, value=" + std::string(value));
    };

    if (found[rout] == 1) {
        // A bare rout reads as 0, an outer sphere on the inner one, which
        // makes the outlying-charge correction singular: it keeps the default.
        if (rval[3 * rout] != 0.0)
            routf = rval[3 * rout];
        if (!(std::isfinite(routf) && routf > 0.0))
            refuse(rout, "the outer-sphere factor must be a finite number above 0", routf);
        echo_real(rout, routf);
    }
    if (found[dise] == 1) {
        disex = rval[3 * dise];
        if (!std::isfinite(disex))
            refuse(dise, "the cutoff factor must be a finite number", disex);
        echo_real(dise, disex);
    }
    if (found[lcav] == 1) {
        // Stored as 0 or 1: the seam gradient is added only for 1, while any
        // nonzero value closes the cavity.
        lcavit = ival[3 * lcav] != 0 ? 1 : 0;
        echo_int(lcav, ival[3 * lcav]);
    }
    if (found[nppa] == 1) {
        nppa_value = ival[3 * nppa];
        echo_int(nppa, nppa_value);
    }
    if (found[nspa] == 1) {
        nspa_value = ival[3 * nspa];
        echo_int(nspa, nspa_value);
    }
    if (found[ampr] == 1) {
        ampran = rval[3 * ampr];
        if (!std::isfinite(ampran))
            refuse(ampr, "the randomisation amplitude must be a finite number up to 1.0d-5", ampran);
        echo_exp(ampr, ampran);
    }
    if (found[phsr] == 1) {
        phsran = rval[3 * phsr];
        if (!std::isfinite(phsran))
            refuse(phsr, "the phase offset must be a finite number", phsran);
        echo_exp(phsr, phsran);
    }
    if (found[radi] == 1) {
        std::string head = cval[radi].substr(0, 5);
        head.resize(5, ' ');
        lowcase(head, 5);
        if (head == "cosmo" || head == "bondi" || head == "user " || head == "userb") {
            cradt = head;
            echo_text(radi, head);
        } else {
            cradt = "file ";
            cradi = left_justified(cval[radi]);
            echo_text(radi, cradi);
            if (!io::file_exists(cradi))
                fatalerr_remedy(1, "cosmo_init", "COSMO: file " + cradi + " not found", 0, 0,
                                option_remedy("cosm", "radi", cradi,
                                              "cosmo, bondi, user, userb or the name of a radii file"));
        }
        if (cradt == "user " || cradt == "userb") {
            const int unit = io::free_unit(20);
            if (unit > 99)
                fatalerr(1, "cosmo_init", "cannot find a free channel", 0, 0);
            // Replaced, not appended to: lines of an earlier card must not
            // survive into this one's radii. A scratch file: this user's
            // alone, never written through a link.
            io::open_unit(unit, cradi, io::Status::PrivateReplace);
            // Read by every COSMO SCF of this run and by none after it.
            register_scratch(cradi);
            const int inp = igetival("inp");
            std::string line;
            while (io::read_line(inp, line)) {
                if (line.compare(0, 5, "$radi") != 0) {
                    io::backspace_unit(inp);
                    break;
                }
                line.resize(128, ' ');
                io::write_line(unit, line.substr(5, 123));
            }
            io::close_unit(unit);
        }
    }
    if (found[solv] == 1) {
        solvent = left_justified(cval[solv]);
        lowcase(solvent, static_cast<std::int64_t>(solvent.size()));
        echo_text(solv, solvent);
        cosmo_sol(solvent, eps, rsolv);
    }
    if (found[epsi] == 1) {
        eps = rval[3 * epsi];
        // Between 0 and 1 the screening factor (eps - 1)/(eps + 0.5) turns
        // negative: no medium screens less than the vacuum. The report's
        // field holds up to 99999.
        if (!std::isfinite(eps) || (eps > 0.0 && eps < 1.0) || eps > 99999.0)
            refuse(epsi, "the permittivity must lie in 1 to 99999 (0 or below for infinity)", eps);
        echo_real(epsi, eps);
    }
    if (found[rsol] == 1) {
        const double given = rval[3 * rsol];
        if (!(std::isfinite(given) && given > 0.0 && given <= 100.0))
            refuse(rsol, "the probe radius must be above 0 and at most 100 Angstrom", given);
        echo_real(rsol, given);
        rsolv = given * angs;
    }
    if (found[onel] == 1) {
        onel_file = "direct";
        io::write_line(iout, "      Option onel is on");
    }
    if (found[gran] == 1) {
        granularity = ival[3 * gran];
        echo_int(gran, granularity);
    }

    if (ampran > 1.0e-5)
        fatalerr_remedy(1, "cosmo_init", "ampran must be <= 1.0d-5", 0, 0,
                        option_remedy("cosm", "ampr", fmt::format("{}", ampran), "an amplitude in 0 to 1e-5"));
    const double fepsi = eps > 0.0 ? (eps - 1.0) / (eps + 0.5) : 1.0;
    // Counts the surface grids cannot be built with stop here, naming the
    // option, before the parameters are published.
    if (nspa_value <= 5)
        fatalerr_remedy(1, "cosmo_init", trimmed(cosmo_grid_message()), nspa_value, 0,
                        option_remedy("cosm", "nspa", std::to_string(nspa_value), "a count such as 92 (at most 1082)"));
    // Rounding never raises a count, so a value cut to ten times the limit
    // still rounds above it (and cannot overflow the rounding).
    const SegmentCounts counts = cosmo_segment_counts(std::min<std::int64_t>(nspa_value, 10 * max_nspa));
    if (nppa_value > max_nppa)
        refuse(nppa, "at most " + std::to_string(max_nppa) + " basis grid points per atom", double(nppa_value));
    if (!grid_count(nppa_value))
        fatalerr_remedy(1, "cosmo_init", trimmed(cosmo_grid_message()), nppa_value, 0,
                        option_remedy("cosm", "nppa", std::to_string(nppa_value),
                                      "a count 10*3**k*4**l+2 such as 362 or 1082 (at most 10242)"));
    if (counts.nspa > max_nspa || (nppa_value > 0 && counts.nspa > nppa_value))
        refuse(nspa,
               "at most " + std::to_string(std::min(max_nspa, std::max<std::int64_t>(nppa_value, 0))) +
                   " segments per atom (no more than nppa, and at most " + std::to_string(max_nspa) + ")",
               double(nspa_value));

    auto block_text = [&](std::string_view label, std::string_view value) {
        io::write_line(iout, std::string(9, ' ') + std::string(label) + std::string(value));
    };
    auto block_real = [&](std::string_view label, double value) {
        io::write_line(iout, io::fstr("(9X,A31,F11.4)", label, value));
    };
    auto block_exp = [&](std::string_view label, double value) {
        io::write_line(iout, io::fstr("(9X,A31,E11.4)", label, value));
    };
    auto block_int = [&](std::string_view label, std::int64_t value) {
        io::write_line(iout, io::fstr("(9X,A31,I6)", label, value));
    };
    io::write_line(iout, "      COSMO parameters:");
    if (solvent != "unknown")
        block_text("solvent                       = ", solvent);
    if (eps <= 0.0)
        block_text("electric permittivity         = ", "infinity");
    else
        block_real("electric permittivity         =", eps);
    block_real("scaling factor f(epsi)        =", fepsi);
    block_text("type of cavity                = ", lcavit != 0 ? "closed" : "open");
    block_text("type of atomic radii          = ", cradt);
    if (cradt == "file ")
        block_text("User defined radii file       = ", cradi);
    block_real("distance of solvent sphere (A)=", rsolv / angs);
    block_real("factor for outer sphere       =", routf);
    block_real("cutoff factor                 =", disex);
    block_exp("phase offset for randomization=", phsran);
    block_exp("amplitude factor for randomiz.=", ampran);
    block_text("one electron integrals        = ", onel_file == "direct" ? "direct" : "save");
    if (ampran > 1.0e-5)
        fatalerr(1, "cosmo_init", "ampran must be <= 1.0d-5", 0, 0);
    block_int("no. of points per atom        =", nppa_value);
    block_int("no. of segments per atom      =", counts.nspa);
    block_int("No. of segments for hydrogen  =", counts.nsph);
    std::int32_t nslv = 0;
    int have_nslv = 0;
    tstival("nslv", have_nslv);
    if (have_nslv != 0)
        nslv = igetival("nslv");
    if (nslv != 0) {
        block_int("granularity                   =", granularity);
        if (granularity < 1)
            fatalerr(1, "cosmo_init", "granularity is less than 1", 0, 0);
    }
    io::write_line(iout, "");

    setival("cosmo", 1);
    setrval("c_eps", eps);
    setrval("c_fepsi", fepsi);
    setrval("c_disex", disex);
    setrval("c_routf", routf);
    setrval("c_phsran", phsran);
    setrval("c_ampran", ampran);
    setrval("c_rsolv", rsolv);
    setival("c_nppa", static_cast<std::int32_t>(nppa_value));
    setival("c_nspa", counts.nspa);
    setival("c_nsph", counts.nsph);
    setival("c_lcavit", static_cast<std::int32_t>(lcavit));
    setival("c_gran", static_cast<std::int32_t>(granularity));
    setchval("c_outfil", jobname + ".cosmo");
    setchval("c_onel", onel_file);
    setchval("c_data", scrf + ".cosmo_data");
    setchval("c_sude", scrf + ".cosmo_sude");
    setchval("c_info", "ZAM COSMO module - Implementation of 2 Feb. 2004");
    setchval("c_cradt", cradt);
    setchval("c_cradi", cradi);
    setchval("c_csol", solvent);
    io::write_line(icond, "");
    free_line(icond, "Using COSMO Solvation Model");
    io::write_line(iout, rule);
}

} // namespace zam
