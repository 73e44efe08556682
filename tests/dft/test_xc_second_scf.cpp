// The derivative dispatchers on a converged SCF density: water (closed
// shell) and the OH doublet, each converged by the program's own BLYP SCF in
// this process, their densities and gradients formed on the atoms' grids by
// the quadrature's routines. The dispatchers' XC energy and electron count
// must be those of the SCF's XC drivers on the same points, for a local, a
// GGA, a hybrid and a B97-family functional.
#include "../ftc/ftc_deck.hpp"
#include "common/test_scratch.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/tapes.hpp"
#include "dft/aocomp.hpp"
#include "dft/aovalues.hpp"
#include "dft/densities.hpp"
#include "dft/functionals.hpp"
#include "dft/hessian/xcdrv2.hpp"
#include "dft/xcdrv.hpp"
#include "driver/cards.hpp"
#include "grid_tables.hpp"
#include "scf/scf_status.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using i64 = std::int64_t;

// What the converged run leaves: the molecule, its basis tables and the
// spin densities (beta empty for a closed shell).
struct Converged {
    std::vector<double> xyz;
    std::vector<std::int32_t> z;
    // c.ncf fixes the length of the packed triangular densities, ncf * (ncf + 1) / 2; c.ncs fixes
    // the length of amin.
    std::int32_t ncs = 0, ncf = 0;
    zam::BasdatTable basdat;
    zam::InxTable inx;
    std::vector<double> factors, amin;
    std::vector<double> da, db;
};

// Writes a deck from the geometry text plus a fixed BLYP/6-31g* SCF, runs it, and gathers
// everything on_grids() needs. The densities are read inside the deck callback, right after the
// SCF card; the geometry and basis tables are taken once begin() has returned but before finish()
// closes the run.
Converged converge(const std::string& geometry, bool open)
{
    const fs::path dir = zamtest::test_scratch_directory();
    const fs::path deck = dir / "scf.inp";
    std::ofstream(deck) << geometry << "basis=6-31g*\nscf dft=blyp thre=8\nstop\n";
    Converged c;
    ftcdeck::begin(deck, dir, [&](const std::string& word) {
        // The word carries a trailing blank and the match is exact, so "scf" without it would not
        // be taken here. Returning false leaves every other card unclaimed by this callback.
        if (word != "scf ")
            return false;
        // Set to the failing value first, so that the zero expected below can only come from the
        // SCF run and not from an earlier state. The second test runs in the same process as the
        // first.
        zam::scf_status().scfnconv = 1;
        zam::run_card(zam::Card::scf);
        EXPECT_EQ(zam::scf_status().scfnconv, 0);
        c.ncf = std::int32_t(zam::igetival("ncf"));
        // Length of a packed triangle, widened to 64 bits before multiplying: 19 functions give 19
        // * 20 / 2 = 190 elements.
        const i64 nt = i64(c.ncf) * (c.ncf + 1) / 2;
        c.da.resize(std::size_t(nt));
        zam::rea(c.da, nt, 4, open ? "dena_uhf" : "den0_rhf");
        if (open) {
            c.db.resize(std::size_t(nt));
            zam::rea(c.db, nt, 4, "denb_uhf");
        }
        return true;
    });
    const std::int32_t natoms = std::int32_t(zam::igetival("na") - zam::igetival("ndum"));
    const zam::NucTable nuc = zam::nuctable(natoms);
    // The nuclear table is indexed from 1, while xyz and z are filled from 0 in the same atom
    // order.
    for (std::int32_t a = 1; a <= natoms; ++a) {
        const auto p = nuc.xyz(a);
        c.xyz.insert(c.xyz.end(), p.begin(), p.end());
        // The charge is rounded rather than truncated, so a value such as 7.9999999 still gives 8.
        c.z.push_back(std::int32_t(std::lround(nuc.charge(a))));
    }
    c.ncs = std::int32_t(zam::igetival("ncs"));
    c.basdat = zam::published_basdat();
    c.inx = zam::published_inx();
    // Both arrays get their lengths before primnorm() and minexps() fill them.
    c.factors.resize(std::size_t(zam::igetival("nsh")));
    c.amin.resize(std::size_t(c.ncs));
    zam::primnorm(c.ncs, c.basdat, c.inx, c.factors);
    zam::minexps(c.ncs, c.basdat, c.inx, c.amin);
    ftcdeck::finish();
    return c;
}

// Densities and density gradients on every atom's grid, batch by batch:
// rho (total) and grad rho_a for the closed shell, the spin densities and
// their gradients for the open shell, and the weights.
struct GridDensity {
    std::vector<double> rho, grad, ra, rb, ga, gb, w;
};

// A non-empty beta density selects the open-shell path. Whichever path runs, values are appended
// in the same point order as the weights, so index i means one grid point in all the filled
// arrays, and gradients hold three values per point.
GridDensity on_grids(const Converged& c)
{
    dfttest::GridTables grids(c.xyz, c.z);
    GridDensity g;
    const bool open = !c.db.empty();
    for (std::int32_t centre = 1; centre <= std::int32_t(c.z.size()); ++centre) {
        // Declared inside the loop so that each atom's grid starts from 3, whatever the call
        // leaves in it.
        std::int32_t nang = 3;
        const std::int32_t npts = grids.grid(centre, 40, nang, 1.0, 1);
        constexpr std::int32_t batch = 50;
        for (std::int32_t first = 0; first < npts; first += batch) {
            // The last batch may be short: 120 points are taken as 50, 50 and 20.
            const std::int32_t m = std::min(batch, npts - first);
            const std::span<const double> pts(grids.points.data() + 3 * std::size_t(first), 3 * std::size_t(m));
            const std::size_t um = std::size_t(m);
            const std::size_t n = um * std::size_t(c.ncf);
            std::vector<double> vp(n, 0.0), gp(3 * n, 0.0), mx(um);
            std::vector<std::int32_t> idx(um + 1), lst(n);
            zam::AOGrad(m, c.ncs, c.ncf, pts, c.xyz, c.factors, c.basdat, c.inx, 60.0, c.amin, vp, gp);
            // vp and gp are both input and output, so the full tables are replaced by the screened
            // ones. From here on they must be read together with idx and lst.
            zam::aocompg(m, c.ncf, 1e-15, vp, gp, idx, lst, vp, gp, mx);
            // In the open-shell branch these two hold the alpha density and gradient.
            std::vector<double> rho(um), grad(3 * um);
            if (!open) {
                zam::densc(m, c.ncf, idx, c.da, vp, lst, rho);
                zam::graddenc(m, c.ncf, 1e-15, idx, c.da, vp, gp, lst, rho, grad);
                g.rho.insert(g.rho.end(), rho.begin(), rho.end());
                g.grad.insert(g.grad.end(), grad.begin(), grad.end());
            } else {
                std::vector<double> rb(um), gb(3 * um);
                zam::densu(m, c.ncf, idx, c.da, c.db, vp, lst, rho, rb);
                // graddenu() is given the sum of both spins, while the separate spin densities are
                // what gets stored.
                std::vector<double> total(um);
                for (std::size_t i = 0; i < total.size(); ++i)
                    total[i] = rho[i] + rb[i];
                zam::graddenu(m, c.ncf, 1e-15, idx, c.da, c.db, vp, gp, lst, total, grad, gb);
                g.ra.insert(g.ra.end(), rho.begin(), rho.end());
                g.rb.insert(g.rb.end(), rb.begin(), rb.end());
                g.ga.insert(g.ga.end(), grad.begin(), grad.end());
                g.gb.insert(g.gb.end(), gb.begin(), gb.end());
            }
            g.w.insert(g.w.end(), grids.weights.begin() + first, grids.weights.begin() + first + m);
        }
    }
    return g;
}

struct Functional {
    const char* name;
    std::int32_t number;
};
constexpr std::array<Functional, 7> functionals{{{"svwn", 2},
                                                 {"blyp", 9},
                                                 {"bp86", 7},
                                                 {"pbe", 18},
                                                 {"b3lyp", 20},
                                                 {"b97-1", 25},
                                                 {"hcth", 27}}};

// N zeroed arrays of n values, with one span over each in the form the second-derivative drivers
// take. The spans point into this object's data, so a copy would still refer to the source's
// arrays.
template <std::size_t N>
struct Arrays {
    std::vector<std::vector<double>> data;
    std::array<std::span<double>, N> spans;
    explicit Arrays(std::size_t n) : data(N, std::vector<double>(n))
    {
        for (std::size_t k = 0; k < N; ++k)
            spans[k] = data[k];
    }
};

TEST(XcSecondScf, WaterEnergyAndElectronsAreTheScfDrivers)
{
    const Converged c = converge("geom=zam symm=0 noor nocm\nO 0 0 0.1173\nH 0 0.7572 -0.4692\nH 0 -0.7572 -0.4692\n\n",
                                 false);
    // 19 functions are 15 on oxygen (three s, two p sets and one six-component d) and two on each
    // hydrogen; a five-component d would give 18.
    ASSERT_EQ(c.ncf, 19);
    const GridDensity g = on_grids(c);
    const std::int32_t n = std::int32_t(g.rho.size());
    // The BLYP density stays fixed while the functional changes, so both drivers see identical
    // input and no further SCF is needed.
    for (const Functional& f : functionals) {
        SCOPED_TRACE(f.name);
        double fraction = 0;
        // Selects the functional before either driver is called, and is repeated on every pass
        // because the number changes.
        zam::dftfunset(5, 6, f.number, fraction);
        std::vector<double> v(g.rho.size()), vg(g.grad.size()), ed(g.rho.size());
        double exc = 0, nel = 0, exc2 = 0, nel2 = 0;
        zam::xcdrvc(f.number, n, 1e-10, 1, g.rho, g.grad, g.w, v, vg, exc, nel, ed);
        Arrays<zam::xc2c::size> rec(g.rho.size());
        zam::xcdrv2c(f.number, n, 1e-10, g.rho, g.grad, g.w, rec.spans, exc2, nel2, ed, 0);
        // Water has 8 + 1 + 1 = 10 electrons. This looser bound leaves room for quadrature error,
        // whereas the driver comparisons below share the same points and weights and can be far
        // tighter.
        EXPECT_NEAR(nel, 10.0, 1e-3);
        // The exchange-correlation energy is negative, so without fabs the tolerance would be
        // negative and the check could not pass.
        EXPECT_NEAR(exc2, exc, 1e-10 * std::fabs(exc));
        EXPECT_NEAR(nel2, nel, 1e-10 * nel);
    }
}

TEST(XcSecondScf, HydroxylEnergyAndElectronsAreTheScfDrivers)
{
    // An off-axis hydrogen gives the density gradient components along both y and z. The
    // coordinates are in bohr, for a bond length of sqrt(0.3² + 1.8²), about 1.825.
    const Converged c =
        converge("geom=zam bohr symm=0 noor nocm mult=2\nO 0.0 0.0 0.0\nH 0.0 0.3 1.80\n\n", true);
    const GridDensity g = on_grids(c);
    const std::int32_t n = std::int32_t(g.ra.size());
    for (const Functional& f : functionals) {
        SCOPED_TRACE(f.name);
        double fraction = 0;
        zam::dftfunset(5, 6, f.number, fraction);
        std::vector<double> va(g.ra.size()), vb(g.ra.size()), vga(g.ga.size()), vgb(g.gb.size()), ed(g.ra.size());
        double exc = 0, nel = 0, exc2 = 0, nel2 = 0;
        zam::xcdrvo(f.number, n, 1e-10, g.ra, g.rb, g.ga, g.gb, g.w, va, vb, vga, vgb, exc, nel, ed);
        Arrays<zam::xc2o::size> rec(g.ra.size());
        zam::xcdrv2o(f.number, n, 1e-10, g.ra, g.rb, g.ga, g.gb, g.w, rec.spans, exc2, nel2, ed, 0);
        // Oxygen and hydrogen give 8 + 1 = 9 electrons, five alpha and four beta in the doublet;
        // nel counts both spins.
        EXPECT_NEAR(nel, 9.0, 1e-3);
        EXPECT_NEAR(exc2, exc, 1e-10 * std::fabs(exc));
        EXPECT_NEAR(nel2, nel, 1e-10 * nel);
    }
}

} // namespace
