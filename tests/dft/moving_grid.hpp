// A small molecule with hand-made shells and a fixed density on the real
// atom-centred grids, for the XC Hessian kernels with weight derivatives:
// the XC energy and XC Fock matrices at fixed D with every grid rebuilt from
// the atom positions (points move with their centre, weights with every
// atom), and the kernels' derivatives of both, their centre-atom terms
// completed by translational invariance as the drivers do.
#pragma once

#include "core/pool.hpp"
#include "dft/aocomp.hpp"
#include "dft/densities.hpp"
#include "dft/functionals.hpp"
#include "dft/hessian/gridcomp.hpp"
#include "dft/hessian/hesswkern.hpp"
#include "dft/hessian/wgtder.hpp"
#include "dft/hessian/xcdrv2.hpp"
#include "grid_tables.hpp"
#include "hand_basis.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace dfttest {

// Integrates a fixed density over atom-centred grids in two ways that a test can compare: evaluate
// gives the energy and Fock matrices at the positions handed in, while derivatives runs the
// Hessian kernels at the stored positions. Both paths loop over the centres, let GridTables refill
// its points and weights, and send slices of at most 50 points through load, which evaluates and
// packs the shells, forms densities and calls the functional. add_fock or the kernels then consume
// that Batch. The density, shells and functional are shared by both paths and stay constant, so
// differences between two evaluate calls come from the positions alone.
struct MovingGridSystem {
    std::vector<double> xyz;        // bohr
    std::vector<std::int32_t> z;    // atomic numbers
    std::vector<HandShell> shells;  // atoms from 1
    std::vector<double> da, db;     // packed; closed: da is the total density
    // When set, da and db are the two spin densities and load adds their point values to get the
    // total. When clear, load reads da alone and add_fock puts the same matrix into va and vb.
    bool open = false;
    // Numbers from 4 upward switch on the gradient terms in add_fock; with the default of 2 the
    // Fock matrices hold just the value term.
    std::int32_t functional = 2;
    std::int32_t nrad = 10, nang = 2; // a coarse grid keeps the differences cheap
};

// The XC energy and Fock matrices (alpha, beta) at the given positions.
struct XcAtGeometry {
    double exc = 0.0;
    // Packed lower triangles of ntri() elements; functions mu >= nu, counted from 1, sit at
    // mu(mu-1)/2 + nu - 1. Both stay zero when evaluate is called without the Fock part.
    std::vector<double> va, vb;
};

// fda, fdb: (3, N, ntri); hxc: 3N x 3N, full and symmetric.
struct XcDerivatives {
    std::vector<double> fda, fdb, hxc;
};

class MovingGrid {
public:
    static constexpr std::int32_t batch = 50;

    // hand_basis must read s_.shells and not s.shells, because s has already been moved from by
    // then. It also draws its tables from the work array, which therefore has to exist before an
    // object is constructed.
    explicit MovingGrid(MovingGridSystem s) : s_(std::move(s)), basis_(hand_basis(s_.shells))
    {
        for (const HandShell& sh : s_.shells)
            for (std::int32_t k = 0; k < functions_of(sh.type) * std::int32_t(sh.coefficients.size()); ++k)
                atom_of_.push_back(sh.atom);
        double fraction = 0.0;
        zam::dftfunset(5, 6, s_.functional, fraction);
    }

    std::int32_t natoms() const { return std::int32_t(s_.z.size()); }
    std::int64_t ncf() const { return basis_.ncf; }
    // Diagonal included: 4 functions give 4 * 5 / 2 = 10 elements.
    std::int64_t ntri() const { return ncf() * (ncf() + 1) / 2; }
    const std::vector<double>& xyz() const { return s_.xyz; }

    // The argument replaces s_.xyz for the grid and for the shell centres alike, so a displaced
    // atom carries its points and functions along and changes the Becke weights. Switching
    // with_fock off skips the loop over function pairs, which suffices for energy differences.
    XcAtGeometry evaluate(const std::vector<double>& xyz, bool with_fock = true)
    {
        XcAtGeometry r;
        r.va.assign(std::size_t(ntri()), 0.0);
        r.vb.assign(std::size_t(ntri()), 0.0);
        GridTables t(xyz, s_.z);
        for (std::int32_t c = 1; c <= natoms(); ++c) {
            // grid takes nang by non-const reference, so every centre starts from a fresh copy and
            // a changed value cannot reach the next centre.
            std::int32_t nang = s_.nang;
            const std::int32_t npts = t.grid(c, s_.nrad, nang, 1.0, 0);
            // The last slice takes what is left: 120 points are handled as 50, 50 and 20.
            for (std::int32_t p = 0; p < npts; p += batch) {
                Batch b = load(xyz, t, p, std::min(batch, npts - p));
                r.exc += b.exc;
                if (with_fock)
                    add_fock(b, r);
            }
        }
        return r;
    }

    // passes: the atoms of each pass, in increasing order, together every
    // atom once. Kernel per pass and centre as the drivers choose it.
    XcDerivatives derivatives(const std::vector<std::vector<std::int32_t>>& passes, double thrsh)
    {
        const std::int64_t N = natoms(), n3 = 3 * N, nt = ntri();
        XcDerivatives d{std::vector<double>(std::size_t(3 * N * nt), 0.0),
                        std::vector<double>(std::size_t(3 * N * nt), 0.0), std::vector<double>(std::size_t(n3 * n3))};
        GridTables t(s_.xyz, s_.z);
        std::vector<double> wg, wh, cell(static_cast<std::size_t>(N)), tt(static_cast<std::size_t>(N * N)), uu(tt.size()), pv(3 * tt.size()),
            pt(15 * tt.size()), dist(tt.size()), mu(3 * tt.size());
        for (std::int32_t c = 1; c <= N; ++c) {
            std::int32_t nang = s_.nang;
            const std::int32_t npts = t.grid(c, s_.nrad, nang, 1.0, 0);
            // Hessian of this centre's grid alone, gathered over all passes. It cannot be shared
            // between centres, because complete_centre replaces the blocks of atom c, and c
            // differs from grid to grid.
            std::vector<double> hc(std::size_t(n3 * n3), 0.0);
            for (const auto& pass : passes) {
                // Only the ends of the pass are read, so a pass must be non-empty and its atoms
                // consecutive; a gap would still be counted in natb.
                const std::int32_t first = pass.front(), last = pass.back();
                const std::int64_t natb = last - first + 1;
                // These two flags choose the kernel. With three atoms, passes {1, 2} and {3} and
                // centre 2, the first pass has holds true and all false, and the second has both
                // false. A single pass {1, 2, 3} sets both for any centre.
                const bool all = natb == N, holds = c >= first && c <= last;
                std::vector<double> fa(std::size_t(3 * natb * nt), 0.0), fb(fa.size(), 0.0);
                for (std::int32_t p = 0; p < npts; p += batch) {
                    const std::int32_t m = std::min(batch, npts - p);
                    Batch b = load(s_.xyz, t, p, m);
                    std::int32_t nk = 0;
                    std::vector<std::int32_t> kept(static_cast<std::size_t>(m));
                    // Has to come before the weight derivatives and the kernels, since both take
                    // the kept list and its count nk from here.
                    if (s_.open)
                        zam::gridcompu(s_.functional, m, 0.0, b.open_rec(), kept, nk);
                    else
                        zam::gridcompc(s_.functional, m, 0.0, b.closed_rec(), kept, nk);
                    // Room for all m points even if fewer are kept: 3N first and 9N² second
                    // derivatives of the weight per point. assign also clears what the previous
                    // slice left behind.
                    wg.assign(std::size_t(3 * N * m), 0.0);
                    wh.assign(std::size_t(9 * N * N * m), 0.0);
                    const std::span<const double> pts(t.points.data() + 3 * p, std::size_t(3 * m));
                    const std::span<const double> wts(t.weights.data() + p, std::size_t(m));
                    // Second derivatives of the weights are formed just for a pass that holds the
                    // centre. The kernels of the other passes take wg but no wh, so the cheaper
                    // first-derivative routine serves them.
                    if (holds)
                        zam::wgtder2(nk, pts, wts, kept, c, natoms(), s_.xyz, t.aij, t.rdist, cell, tt, uu, pv, pt,
                                     b.edens, wg, wh);
                    else
                        zam::wgtder1(nk, pts, wts, kept, c, natoms(), s_.xyz, t.aij, t.rdist, dist, cell, tt, mu, wg);
                    std::vector<double> scratch(std::size_t(zam::hess_kernel_scratch(s_.open, ncf(), N)));
                    zam::HessKernelBatch kb = kernel_batch(b, kept, nk, first, last, c, thrsh, scratch);
                    zam::HessKernelOut out{fa, fb, hc, nullptr};
                    if (s_.open) {
                        if (all)
                            zam::cwmphfau(s_.functional, kb, b.open_rec(), wg, wh, out);
                        else if (holds)
                            zam::cwmphfu(s_.functional, kb, b.open_rec(), wg, wh, out);
                        else
                            zam::cwmpfu(s_.functional, kb, b.open_rec(), wg, out);
                    } else {
                        if (all)
                            zam::cwmphfa(s_.functional, kb, b.closed_rec(), wg, wh, out);
                        else if (holds)
                            zam::cwmphf(s_.functional, kb, b.closed_rec(), wg, wh, out);
                        else
                            zam::cwmpf(s_.functional, kb, b.closed_rec(), wg, out);
                    }
                }
                // The centre's Fock derivatives follow from those of the other atoms, which fa and
                // fb contain together only when one pass covers the whole molecule. It runs after
                // the batch loop because the sum is linear and one call per grid is enough.
                if (all) {
                    zam::fdertrans(fa, N, ncf(), c);
                    zam::fdertrans(fb, N, ncf(), c);
                }
                // Into the (3, N, ntri) layout.
                for (std::int64_t k = 0; k < nt; ++k)
                    for (std::int64_t a = 0; a < natb; ++a)
                        for (std::int64_t x = 0; x < 3; ++x) {
                            // Shifts the pass-local atom index to the molecular one. With N = 3
                            // and a pass of atoms 2 and 3, element k = 1, a = 0, x = 2 moves from
                            // (1*2 + 0)*3 + 2 = 8 to (1*3 + 1 + 0)*3 + 2 = 14.
                            const std::size_t from = std::size_t((k * natb + a) * 3 + x);
                            const std::size_t to = std::size_t((k * N + first - 1 + a) * 3 + x);
                            d.fda[to] += fa[from];
                            d.fdb[to] += fb[from];
                        }
            }
            // Must wait for the last pass, as the sums run over the blocks of all other atoms.
            complete_centre(hc, c);
            for (std::size_t k = 0; k < hc.size(); ++k)
                d.hxc[k] += hc[k];
        }
        return d;
    }

private:
    // What load hands on for m points. After packing, the entries of point i run from start[i] up
    // to but not including start[i + 1]; entry e has its function number, counted from 1, in
    // functions[e], its value in v[e], and 3, 6 and 10 derivative components in g, h and t3.
    struct Batch {
        std::int32_t m = 0;
        std::vector<std::int32_t> start, functions;
        std::vector<double> v, g, h, t3, pmax, rho, rhoa, rhob, grad_a, grad_b, edens, weights;
        std::array<std::vector<double>, zam::xc2o::size> store;
        double exc = 0.0;
        bool open = false;
        // load passes this record to xcdrv2c and add_fock later reads store, so the record has to
        // refer to the vectors in store, which must not be resized while it is in use.
        zam::ClosedXcArrays closed_rec()
        {
            zam::ClosedXcArrays r;
            for (std::size_t k = 0; k < r.size(); ++k)
                r[k] = store[k];
            return r;
        }
        zam::OpenXcArrays open_rec()
        {
            zam::OpenXcArrays r;
            for (std::size_t k = 0; k < r.size(); ++k)
                r[k] = store[k];
            return r;
        }
    };

    // p is the zero-based index of the first point in the current grid of t, and t must still hold
    // the grid of the centre being worked on. The steps depend on each other: packed functions
    // feed the densities, and these feed the functional.
    Batch load(const std::vector<double>& xyz, const GridTables& t, std::int32_t p, std::int32_t m)
    {
        Batch b;
        b.m = m;
        b.open = s_.open;
        // Dense size, every function at every point; the packed lists can never need more, which
        // is why they may reuse the same arrays.
        const std::size_t n = std::size_t(m) * std::size_t(ncf());
        b.v.assign(n, 0.0);
        b.g.assign(3 * n, 0.0);
        b.h.assign(6 * n, 0.0);
        b.t3.assign(10 * n, 0.0);
        const std::span<const double> pts(t.points.data() + 3 * p, std::size_t(3 * m));
        zam::AODer3(m, basis_.ncs, basis_.ncf, pts, xyz, basis_.factors, basis_.basdat, basis_.inx, 60.0,
                    basis_.amin, b.v, b.g, b.h, b.t3);
        b.start.assign(std::size_t(m + 1), 0);
        b.functions.assign(n, 0);
        b.pmax.assign(std::size_t(m), 0.0);
        // Source and destination are the same arrays, so from here on v, g, h and t3 are in packed
        // order and may be indexed only through start. The zero threshold drops a function at a
        // point only if its value and all its derivatives vanish there.
        zam::aocomp3(m, basis_.ncf, 0.0, b.v, b.g, b.h, b.t3, b.start, b.functions, b.v, b.g, b.h, b.t3, b.pmax);
        b.rho.assign(std::size_t(m), 0.0);
        // Sets sizes and zeros. For a closed system rhoa, rhob and grad_b keep these zeros, and
        // the density is found in rho.
        b.rhoa = b.rhob = b.rho;
        b.grad_a.assign(std::size_t(3 * m), 0.0);
        b.grad_b = b.grad_a;
        b.edens.assign(std::size_t(m), 0.0);
        for (auto& a : b.store)
            a.assign(std::size_t(m), 0.0);
        double electrons = 0.0;
        b.weights.assign(t.weights.begin() + p, t.weights.begin() + p + m);
        const std::span<const double> wts(b.weights);
        if (s_.open) {
            zam::densu(m, basis_.ncf, b.start, s_.da, s_.db, b.v, b.functions, b.rhoa, b.rhob);
            // The total is needed before graddenu, which takes rho as an input.
            for (std::int32_t i = 0; i < m; ++i)
                b.rho[std::size_t(i)] = b.rhoa[std::size_t(i)] + b.rhob[std::size_t(i)];
            zam::graddenu(m, basis_.ncf, 1e-30, b.start, s_.da, s_.db, b.v, b.g, b.functions, b.rho, b.grad_a,
                          b.grad_b);
            zam::xcdrv2o(s_.functional, m, 1e-14, b.rhoa, b.rhob, b.grad_a, b.grad_b, wts, b.open_rec(), b.exc,
                         electrons, b.edens, 1);
        } else {
            zam::densc(m, basis_.ncf, b.start, s_.da, b.v, b.functions, b.rho);
            zam::graddenc(m, basis_.ncf, 1e-30, b.start, s_.da, b.v, b.g, b.functions, b.rho, b.grad_a);
            zam::xcdrv2c(s_.functional, m, 1e-14, b.rho, b.grad_a, wts, b.closed_rec(), b.exc, electrons, b.edens,
                         1);
        }
        return b;
    }

    // V_s(mu, nu) += W [v_s phi phi + g_s . grad(phi phi)] over the batch.
    void add_fock(const Batch& b, XcAtGeometry& r) const
    {
        const bool gga = s_.functional >= 4;
        for (std::int32_t i = 0; i < b.m; ++i) {
            const std::size_t ii = std::size_t(i);
            double v[2], g[2][3] = {{0, 0, 0}, {0, 0, 0}};
            if (s_.open) {
                using namespace zam::xc2o;
                v[0] = b.store[vra][ii];
                v[1] = b.store[vrb][ii];
                // Without gradient terms the condition ends the loop at once and g keeps its
                // zeros, so the sum further down needs no case of its own.
                for (std::size_t c = 0; c < 3 && gga; ++c) {
                    const double ga = b.grad_a[3 * ii + c], gb = b.grad_b[3 * ii + c];
                    // Chain rule through the gradient products: ga.ga differentiates to 2 ga but
                    // ga.gb to gb, hence the factor 2 on the same-spin term only.
                    g[0][c] = 2.0 * b.store[vgaa][ii] * ga + b.store[vgab][ii] * gb;
                    g[1][c] = 2.0 * b.store[vgbb][ii] * gb + b.store[vgab][ii] * ga;
                }
            } else {
                using namespace zam::xc2c;
                v[0] = v[1] = b.store[vra][ii];
                // The open-shell expression with ga = gb, so one vector serves both spins. For
                // vgaa = 3, vgab = 2 and a gradient of 1 both forms give 8.
                for (std::size_t c = 0; c < 3 && gga; ++c)
                    g[0][c] = g[1][c] = 2.0 * (b.store[vgaa][ii] + 0.5 * b.store[vgab][ii]) * b.grad_a[3 * ii + c];
            }
            const double w = b.weights[ii];
            for (std::int32_t e = b.start[ii]; e < b.start[ii + 1]; ++e)
                for (std::int32_t f = b.start[ii]; f <= e; ++f) {
                    const std::int64_t mu = b.functions[std::size_t(e)], nu = b.functions[std::size_t(f)];
                    const std::size_t ij = std::size_t(mu * (mu - 1) / 2 + nu - 1);
                    const double pp = b.v[std::size_t(e)] * b.v[std::size_t(f)];
                    double fc[3];
                    // Product rule for the gradient of the two functions' product, symmetric in e
                    // and f.
                    for (std::size_t c = 0; c < 3; ++c)
                        fc[c] = b.v[std::size_t(e)] * b.g[3 * std::size_t(f) + c] +
                                b.v[std::size_t(f)] * b.g[3 * std::size_t(e) + c];
                    for (int s = 0; s < 2; ++s) {
                        const double x = w * (v[s] * pp + g[s][0] * fc[0] + g[s][1] * fc[1] + g[s][2] * fc[2]);
                        (s == 0 ? r.va : r.vb)[ij] += x;
                    }
                }
        }
    }

    // Gathers one slice for a kernel call; nk and kept must already come from gridcomp, and
    // scratch must have the length given by hess_kernel_scratch. first, last and centre count
    // atoms from 1.
    zam::HessKernelBatch kernel_batch(const Batch& b, const std::vector<std::int32_t>& kept, std::int32_t nk,
                                      std::int32_t first, std::int32_t last, std::int32_t centre, double thrsh,
                                      std::vector<double>& scratch) const
    {
        zam::HessKernelBatch k;
        k.nkept = nk;
        k.list_start = b.start;
        k.natom = natoms();
        k.first = first;
        k.last = last;
        k.centre = centre;
        k.atom_of = atom_of_;
        k.thrsh = thrsh;
        k.dens_a = s_.da;
        k.dens_b = s_.db;
        k.grad_a = b.grad_a;
        k.grad_b = b.grad_b;
        k.weights = b.weights;
        k.values = b.v;
        k.gradients = b.g;
        k.second = b.h;
        k.third = b.t3;
        k.functions = b.functions;
        k.pointmax = b.pmax;
        k.kept = kept;
        k.scratch = scratch;
        return k;
    }

    // The centre's blocks of a grid's Hessian from translational invariance:
    // every block row of the symmetric matrix sums to zero.
    void complete_centre(std::vector<double>& h, std::int32_t centre) const
    {
        const std::int64_t N = natoms(), n3 = 3 * N, c = centre - 1;
        const auto at = [&](std::int64_t row, std::int64_t col) -> double& { return h[std::size_t(col * n3 + row)]; };
        // Takes the elements with row <= col as the kernels left them and overwrites the rest with
        // their mirror image, so that the sums below may read either triangle.
        for (std::int64_t col = 0; col < n3; ++col)
            for (std::int64_t row = col + 1; row < n3; ++row)
                at(row, col) = at(col, row);
        for (std::int64_t a = 0; a < N; ++a) {
            if (a == c)
                continue;
            for (std::int64_t p = 0; p < 3; ++p)
                for (std::int64_t q = 0; q < 3; ++q) {
                    double sum = 0.0;
                    for (std::int64_t bb = 0; bb < N; ++bb)
                        if (bb != c)
                            sum += at(3 * a + p, 3 * bb + q);
                    // Assigned, not added: anything the kernels left in the centre's blocks is
                    // replaced. With two atoms, centre 2 and a 1-1 element of 5, the 1-2 and 2-1
                    // elements become -5 and the loop below then makes the 2-2 element 5.
                    at(3 * a + p, 3 * c + q) = -sum;
                    at(3 * c + q, 3 * a + p) = -sum;
                }
        }
        // The centre's diagonal block comes last because it sums the off-diagonal blocks that were
        // just written.
        for (std::int64_t p = 0; p < 3; ++p)
            for (std::int64_t q = 0; q < 3; ++q) {
                double sum = 0.0;
                for (std::int64_t a = 0; a < N; ++a)
                    if (a != c)
                        sum += at(3 * c + p, 3 * a + q);
                at(3 * c + p, 3 * c + q) = -sum;
            }
    }

    // Declared ahead of basis_ because members are initialised in declaration order and basis_ is
    // built from s_.shells.
    const MovingGridSystem s_;
    HandBasis basis_;
    std::vector<std::int32_t> atom_of_;
};

} // namespace dfttest
