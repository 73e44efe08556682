// The ECP matrix of whole molecules: psp_mat_drv against libecpint 1.0.7 on
// the same Cartesian shells, centres and potentials, one thread, in one run
// (CH2I2 with def2-TZVP, AuH with LANL2DZ; one molecule per run, named as
// the first argument, CH2I2 by default). libecpint is the peer of this
// comparison only and is linked into nothing else. Before timing, each
// molecule's matrix is compared element by element and the largest
// difference (relative to the largest element) is printed.
//
// Library files: ZAM_BASDIR (the repository's BASDIR); they are copied
// with the spherical type words made Cartesian, since the peer works in
// Cartesian functions.
#include "../tests/integrals/ecp_library_text.hpp"
#include "../tests/probe/probe_job.hpp"
#include "basis/shells.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "integrals/ecp/ecp_deriv.hpp"
#include "integrals/ecp/ecp_matrix.hpp"
#include "integrals/oneel/gauss_hermite.hpp"

#include <benchmark/benchmark.h>
#include <libecpint.hpp>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
constexpr int report_unit = 6;
constexpr int quiet_unit = 88;

// One benchmark case. deck is the complete input text, and library is the stem of the .bas file
// that set_up copies for it, so it must name the same basis as the deck's basi card.
struct Molecule {
    std::string deck;
    std::string library;
};

// Built once on first use. The keys are the names main accepts on the command line, and a new
// molecule needs just an entry here, plus its name in main's error text.
const std::map<std::string, Molecule>& molecules()
{
    static const std::map<std::string, Molecule> m{
        {"CH2I2", {"geom=zam bohr\nc 0.0 0.0 0.0\nh 1.05 1.62 0.31\nh -1.71 0.43 -1.22\ni -0.52 -1.93 3.71\n"
                   "i 2.41 -2.62 -2.13\n\nbasi=def2-tzvp\nstop\n",
                   "def2-tzvp"}},
        {"AuH", {"geom=zam bohr\nau 0.0 0.0 0.0\nh 0.3 -0.2 2.88\n\nbasi=lanl2dz\nstop\n", "lanl2dz"}},
    };
    return m;
}

// What both sides of the comparison share after set_up: the program's sizes and the peer's copies
// of the same shells and potentials. shells and first run in parallel, so the program's shell s
// (from 1) is entry s - 1 in both.
struct Job {
    std::int64_t na = 0, ncs = 0, ncf = 0, npsp = 0;
    // libecpint's side.
    std::vector<libecpint::GaussianShell> shells;
    // One entry per centre that carries a core potential, in the order of the program's records.
    std::vector<libecpint::ECP> ecps;
    std::vector<int> first; // first function of each shell, 0-based
    // Highest angular momentum over the shells, and highest potential channel counting the local
    // one. The peer's engine is constructed from both, so they must cover every shell and
    // potential in the lists.
    int maxl = 0, maxlu = 0;
};

// The single job of the process. set_up has to fill it before compare or a benchmark body runs,
// since these take their array sizes from it.
Job& job()
{
    static Job j;
    return j;
}

// Runs the deck through the program's own geometry and basis cards, then rebuilds the resulting
// shells and potentials as libecpint objects. Both sides therefore start from the same numbers,
// not from two readings of the library.
void set_up(const std::string& name)
{
    const Molecule& m = molecules().at(name);
    const fs::path dir = fs::temp_directory_path() / ("zam_bench_ecp_" + std::to_string(getpid()));
    fs::create_directories(dir / "lib");
    const char* basdir = std::getenv("ZAM_BASDIR");
    const std::string source = std::string(basdir ? basdir : "BASDIR") + "/" + m.library + ".bas";
    std::ifstream in(source);
    std::ostringstream text;
    text << in.rdbuf();
    // The temporary stream closes at the end of this statement, so the copy is complete on disk
    // before the basis card reads it. The deck below is written the same way.
    std::ofstream(dir / "lib" / (m.library + ".bas")) << zam::testing::cartesian_library_text(text.str());
    // Points the library lookup at the Cartesian copy. This has to come before read_deck, which
    // processes the basi card.
    setenv("ZAM_BASDIR", (dir / "lib").c_str(), 1);
    const fs::path deck = dir / (name + ".inp");
    std::ofstream(deck) << m.deck;
    probejob::start_job(deck, dir, 20000000, report_unit, quiet_unit);
    probejob::read_deck([](const std::string&) {});
    if (basdir != nullptr)
        setenv("ZAM_BASDIR", basdir, 1);
    // The deck and the library copy serve just the reading above; what follows works from the
    // tables in memory.
    fs::remove_all(dir);
    // psp_hess_drv takes no threshold argument, so its value is set through this shared record,
    // while zam_gradient hands 1e-12 to its driver directly.
    zam::rspthr().thr1 = 1e-10; // the Hessian's threshold 1e-12, the gradient's

    Job& j = job();
    // Starts from an empty job, because the lists below are appended to and the two maxima only
    // grow.
    j = Job{};
    j.na = zam::igetival("na");
    j.ncs = zam::igetival("ncs");
    j.ncf = zam::igetival("ncf");
    j.npsp = zam::igetival("npsp");
    const zam::InxTable inx = zam::published_inx();
    const zam::BasdatTable bas = zam::published_basdat();
    const zam::NucTable nuc = zam::nuctable(j.na);
    // Angular momentum for each shell type word (column 12 of inx). Different words can share a
    // momentum: 4 and 5 both give 2, 8 and 11 both give 4. The table covers words 0 to 13, so a
    // new type word needs an entry.
    static const std::array<int, 14> momentum{0, 0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 4, 5, 6};
    for (std::int64_t s = 1; s <= j.ncs; ++s) {
        const int l = momentum[std::size_t(inx.get(s, 12))];
        libecpint::GaussianShell shell(nuc.xyz(inx.get(s, 2)), l);
        // Column 1 holds the number of the primitive before the shell's first, column 5 that of
        // its last. With 3 and 6 there, the shell takes primitives 4, 5 and 6.
        for (std::int64_t p = inx.get(s, 1) + 1; p <= inx.get(s, 5); ++p) {
            const double a = bas.get(p, 1);
            // The peer gets its coefficient with the factor (2a/pi)^(3/4) multiplied in, the norm
            // of an s Gaussian of exponent a. For a = 8 pi it is 16^0.75 = 8. The same factor is
            // used for every momentum.
            shell.addPrim(a, bas.get(p, 2) * std::pow(2.0 * a / std::numbers::pi, 0.75));
        }
        j.shells.push_back(shell);
        // Column 11 counts the functions before this shell, so function p (from 0) of the shell
        // has the 1-based number first + p + 1 used in the packed matrices.
        j.first.push_back(inx.get(s, 11));
        j.maxl = std::max(j.maxl, l);
    }
    const std::int64_t maxlpsp = zam::igetival("maxlpsp");
    // One record of maxlpsp + 6 words per potential: word 1 the highest projector, word 3 the
    // atom, word 4 the first term, words 5 onward the first term of each projector, and the last
    // word the final term.
    const zam::I4View records = zam::i4view(zam::igetival("iiecpdat"), j.npsp * (maxlpsp + 6));
    const std::int64_t nradp = zam::igetival("nradp");
    const zam::I4View powers = zam::i4view(zam::igetival("inrrad"), nradp);
    const std::span<double> zeta = zam::work_span(zam::igetival("iarad"), nradp);
    const std::span<double> coef = zam::work_span(zam::igetival("icrad"), nradp);
    for (std::int64_t k = 0; k < j.npsp; ++k) {
        // w counts from 1 inside the record, while k counts from 0.
        auto word = [&](std::int64_t w) { return records.get(k * (maxlpsp + 6) + w); };
        const int lpmax = word(1);
        const auto centre = nuc.xyz(word(3));
        libecpint::ECP ecp(centre.data());
        // Term t belongs to the projector whose first term is the last one
        // at or before it; the local part (lpmax + 1) comes first.
        for (std::int64_t t = word(4); t <= word(maxlpsp + 6); ++t) {
            // Example with lpmax = 2, word 4 = 1 and words 5 to 7 = 3, 5, 8: terms 1 and 2 are
            // local (l = 3), 3 and 4 have l = 0, 5 to 7 have l = 1, and from 8 on l = 2. The loop
            // runs on without a break so that the last matching start wins, which also passes over
            // a projector without terms, whose start equals the next one's.
            int l = lpmax + 1;
            for (int q = 0; q <= lpmax; ++q)
                if (t >= word(5 + q))
                    l = q;
            // Term numbers count from 1 but the two spans from 0, hence t - 1. The final false
            // puts off the peer's sorting, so the sort after the loop is required before the
            // potential is used.
            ecp.addPrimitive(powers.get(t), l, zeta[std::size_t(t - 1)], coef[std::size_t(t - 1)], false);
        }
        ecp.sort();
        // The local part was given channel lpmax + 1, so that is the highest one the engine has to
        // handle.
        j.maxlu = std::max(j.maxlu, lpmax + 1);
        j.ecps.push_back(ecp);
    }
}

// The peer orders a shell's functions by descending x, then y power; ours
// differ for d only. peer_index(a)[p]: the peer's position of our
// function p of shell a.
std::vector<int> peer_index(std::size_t a)
{
    const libecpint::GaussianShell& A = job().shells[a];
    // The argument is a type word, not a momentum: momenta 0, 1, 2, 3 give 1, 2, 4, 5, with 3 left
    // out.
    const auto powers = zam::cart_powers(A.am() + 1 + (A.am() >= 2 ? 1 : 0));
    std::vector<int> index;
    for (const auto& e : powers) {
        // at walks through the peer's order. For a d shell this is xx, xy, xz, yy, yz, zz, so our
        // function with powers (0, 2, 0) gets position 3.
        int at = 0;
        for (int x = A.am(); x >= 0; --x)
            for (int y = A.am() - x; y >= 0; --y, ++at)
                if (x == e[0] && y == e[1])
                    index.push_back(at);
    }
    return index;
}

// libecpint's matrix, packed like ours, Cartesian functions in our order.
void peer_matrix(const libecpint::ECPIntegral& engine, std::vector<double>& h)
{
    const Job& j = job();
    std::fill(h.begin(), h.end(), 0.0);
    libecpint::TwoIndex<double> values;
    for (std::size_t a = 0; a < j.shells.size(); ++a)
        for (std::size_t b = 0; b <= a; ++b) {
            const libecpint::GaussianShell &A = j.shells[a], &B = j.shells[b];
            const int na = A.ncartesian(), nb = B.ncartesian();
            // Sum over all potentials for this shell pair, still in the peer's function order;
            // values holds one potential's share at a time.
            std::vector<double> block(std::size_t(na * nb), 0.0);
            for (const libecpint::ECP& U : j.ecps) {
                values.assign(na, nb, 0.0);
                engine.compute_shell_pair(U, A, B, values);
                for (int p = 0; p < na; ++p)
                    for (int q = 0; q < nb; ++q)
                        block[std::size_t(p * nb + q)] += values(p, q);
            }
            const std::vector<int> pa = peer_index(a), pb = peer_index(b);
            for (int p = 0; p < na; ++p)
                for (int q = 0; q < nb; ++q) {
                    // 1-based row and column in the whole matrix. The lower triangle is packed by
                    // rows, so r = 3, c = 2 lands at 3 + 2 - 1 = 4.
                    const std::int64_t r = j.first[a] + p + 1, c = j.first[b] + q + 1;
                    // Can happen only when a and b are the same shell; the mirrored element with r
                    // and c exchanged is stored instead.
                    if (c > r)
                        continue;
                    // Row and column go to our numbering on the left, while the block is read
                    // through the peer's positions on the right.
                    h[std::size_t(r * (r - 1) / 2 + c - 1)] = block[std::size_t(pa[std::size_t(p)] * nb + pb[std::size_t(q)])];
                }
        }
}

// A fixed symmetric density (packed) for the derivative terms.
const std::vector<double>& density()
{
    static std::vector<double> d;
    // Packed length of the lower triangle. The values come from a fixed formula rather than from
    // an SCF, which is enough here: both sides contract with the same numbers, so their derivative
    // terms can be compared.
    const std::size_t n = std::size_t(job().ncf * (job().ncf + 1) / 2);
    if (d.size() != n) {
        d.resize(n);
        for (std::size_t k = 0; k < n; ++k)
            d[k] = std::sin(0.37 * double(k) + 0.11);
    }
    return d;
}

// Calls f(p, q, weight) for the function pairs of shells a >= b in the
// peer's block positions, weight the packed density doubled off the
// diagonal (pairs above the diagonal of a diagonal block skipped).
template <class F>
void weighted_pairs(std::size_t a, std::size_t b, F f)
{
    const Job& j = job();
    const std::vector<double>& d = density();
    const std::vector<int> pa = peer_index(a), pb = peer_index(b);
    for (std::size_t p = 0; p < pa.size(); ++p)
        for (std::size_t q = 0; q < pb.size(); ++q) {
            const std::int64_t r = j.first[a] + std::int64_t(p) + 1, c = j.first[b] + std::int64_t(q) + 1;
            if (c > r)
                continue;
            // A packed off-diagonal element stands for two equal elements of the full matrix.
            // Element (3, 2) therefore enters as 2 d[4], the diagonal element (3, 3) as d[5] once.
            const double w = d[std::size_t(r * (r - 1) / 2 + c - 1)] * (r == c ? 1.0 : 2.0);
            f(pa[p], pb[q], w);
        }
}

// Finds the atom by exact comparison of coordinates, which works because set_up copied the shell
// centres from this same table. The result counts from 0, with -1 for no match; the callers use it
// directly as an index.
int atom_of(const libecpint::GaussianShell& s)
{
    const Job& j = job();
    const zam::NucTable nuc = zam::nuctable(j.na);
    for (std::int64_t a = 1; a <= j.na; ++a) {
        const auto r = nuc.xyz(a);
        if (r[0] == s.center()[0] && r[1] == s.center()[1] && r[2] == s.center()[2])
            return int(a - 1);
    }
    return -1;
}

// The same lookup for the centre of a potential.
int atom_of(const libecpint::ECP& U)
{
    const Job& j = job();
    const zam::NucTable nuc = zam::nuctable(j.na);
    for (std::int64_t a = 1; a <= j.na; ++a) {
        const auto r = nuc.xyz(a);
        if (r[0] == U.center()[0] && r[1] == U.center()[1] && r[2] == U.center()[2])
            return int(a - 1);
    }
    return -1;
}

// The peer's ECP gradient (dE/dR) with the same density.
void peer_gradient(const libecpint::ECPIntegral& engine, std::vector<double>& g)
{
    const Job& j = job();
    // Contributions are added below, and the benchmark passes the same array on each iteration, so
    // it has to be cleared first.
    std::fill(g.begin(), g.end(), 0.0);
    // Nine matrices, the x, y and z derivatives for the centres of shell a, shell b and the
    // potential in turn. Matrix 5 is thus the z derivative for shell b: 5 / 3 = 1 and 5 % 3 = 2.
    std::array<libecpint::TwoIndex<double>, 9> values;
    for (std::size_t a = 0; a < j.shells.size(); ++a)
        for (std::size_t b = 0; b <= a; ++b)
            for (const libecpint::ECP& U : j.ecps) {
                const int atoms[3]{atom_of(j.shells[a]), atom_of(j.shells[b]), atom_of(U)};
                engine.compute_shell_pair_derivative(U, j.shells[a], j.shells[b], values);
                weighted_pairs(a, b, [&](int p, int q, double w) {
                    for (int k = 0; k < 9; ++k)
                        g[std::size_t(3 * atoms[k / 3] + k % 3)] += w * values[std::size_t(k)](p, q);
                });
            }
}

// The peer's ECP Hessian with the same density: blocks AA AB AC BB BC CC.
void peer_hessian(const libecpint::ECPIntegral& engine, std::vector<double>& H)
{
    const Job& j = job();
    const std::size_t n = std::size_t(3 * j.na);
    std::fill(H.begin(), H.end(), 0.0);
    // 45 matrices: three blocks with the same centre twice hold 6 each, three mixed blocks hold 9
    // each, 18 + 27 in all.
    std::array<libecpint::TwoIndex<double>, 45> values;
    // Position of a direction pair in a six-entry block stored as xx, xy, xz, yy, yz, zz; (2, 1)
    // and (1, 2) both give 4.
    static constexpr int sym[3][3]{{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
    for (std::size_t a = 0; a < j.shells.size(); ++a)
        for (std::size_t b = 0; b <= a; ++b)
            for (const libecpint::ECP& U : j.ecps) {
                const int atoms[3]{atom_of(j.shells[a]), atom_of(j.shells[b]), atom_of(U)};
                engine.compute_shell_pair_second_derivative(U, j.shells[a], j.shells[b], values);
                weighted_pairs(a, b, [&](int p, int q, double w) {
                    // (first block, centres, symmetric)
                    static constexpr int blocks[6][3]{{0, 0, 1}, {6, 0, 0}, {15, 0, 0}, {24, 1, 1}, {30, 1, 0}, {39, 2, 1}};
                    static constexpr int pairs[6][2]{{0, 0}, {0, 1}, {0, 2}, {1, 1}, {1, 2}, {2, 2}};
                    for (int k = 0; k < 6; ++k) {
                        const int x = atoms[pairs[k][0]], y = atoms[pairs[k][1]];
                        for (int d = 0; d < 3; ++d)
                            for (int e = 0; e < 3; ++e) {
                                const bool symmetric = pairs[k][0] == pairs[k][1];
                                // In the BC block, d = 2 and e = 0 give 30 + 6 = 36; in the BB
                                // block, d = 2 and e = 1 give 24 + 4 = 28.
                                const int at = blocks[k][0] + (symmetric ? sym[d][e] : 3 * d + e);
                                const double v = w * values[std::size_t(at)](p, q);
                                H[std::size_t(3 * x + d) + n * std::size_t(3 * y + e)] += v;
                                // A mixed block is supplied once, so its transpose is added here.
                                // The test is on the centres' roles, not on the atoms: if two of
                                // them sit on one atom, its diagonal block needs both AB and BA
                                // along with AA and BB.
                                if (!symmetric)
                                    H[std::size_t(3 * y + e) + n * std::size_t(3 * x + d)] += v;
                            }
                    }
                });
            }
}

void zam_matrix(std::vector<double>& h)
{
    const Job& j = job();
    zam::psp_mat_drv(j.na, j.npsp, j.ncf, j.ncs, zam::published_inx(), zam::nuctable(j.na), zam::published_basdat(),
                     0.01 * zam::rgetrval("ithr"), h);
}

// Leaves minus the gradient in g; compare changes the sign before setting it against the peer's.
void zam_gradient(std::vector<double>& g)
{
    const Job& j = job();
    std::fill(g.begin(), g.end(), 0.0);
    zam::psp_forc_drv(j.na, j.npsp, j.ncf, j.ncs, zam::published_inx(), zam::nuctable(j.na), zam::published_basdat(),
                      density(), 1e-12, g);
}

void zam_hessian(std::vector<double>& H)
{
    const Job& j = job();
    std::fill(H.begin(), H.end(), 0.0);
    zam::psp_hess_drv(j.na, j.npsp, j.ncf, j.ncs, zam::published_inx(), zam::nuctable(j.na), zam::published_basdat(),
                      density(), H);
}

// Returns the largest absolute difference and sets largest to the greatest magnitude in b, the
// peer's array, as the scale to judge it by. Both arrays must have the same length.
double worst_difference(const std::vector<double>& a, const std::vector<double>& b, double& largest)
{
    double worst = 0.0;
    largest = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        largest = std::max(largest, std::abs(b[i]));
        worst = std::max(worst, std::abs(a[i] - b[i]));
    }
    return worst;
}

// Prints the agreement of matrix, gradient and Hessian before anything is timed. It sets no limit
// and returns nothing, so the printed numbers have to be read.
void compare(const std::string& name)
{
    const Job& j = job();
    std::vector<double> ours(std::size_t(j.ncf * (j.ncf + 1) / 2)), theirs(ours.size());
    zam_matrix(ours);
    // Built for second derivatives so that this one engine serves all three comparisons below.
    libecpint::ECPIntegral engine(j.maxl, j.maxlu, 2);
    peer_matrix(engine, theirs);
    double largest = 0.0, worst = 0.0;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        largest = std::max(largest, std::abs(theirs[i]));
        worst = std::max(worst, std::abs(ours[i] - theirs[i]));
    }
    std::printf("%s: %lld functions, largest |H| %.3e, largest |difference| %.3e\n", name.c_str(),
                static_cast<long long>(j.ncf), largest, worst);
    // The derivative terms: ours hold minus the gradient.
    std::vector<double> g(std::size_t(3 * j.na)), peer_g(g.size());
    zam_gradient(g);
    for (double& x : g)
        x = -x;
    peer_gradient(engine, peer_g);
    worst = worst_difference(g, peer_g, largest);
    std::printf("%s gradient: largest |g| %.3e, largest |difference| %.3e\n", name.c_str(), largest, worst);
    std::vector<double> H(std::size_t(9 * j.na * j.na)), peer_H(H.size());
    zam_hessian(H);
    peer_hessian(engine, peer_H);
    worst = worst_difference(H, peer_H, largest);
    std::printf("%s Hessian: largest |H| %.3e, largest |difference| %.3e\n", name.c_str(), largest, worst);
}

// The derivative terms, ours and the peer's integrals with the same
// density contraction.
void BM_ecp_gradient_zam(benchmark::State& state)
{
    std::vector<double> g(std::size_t(3 * job().na));
    for (auto _ : state) {
        zam_gradient(g);
        benchmark::DoNotOptimize(g.data());
    }
}

void BM_ecp_gradient_libecpint(benchmark::State& state)
{
    std::vector<double> g(std::size_t(3 * job().na));
    // Built outside the timed loop, so its set-up does not count; 1 asks for first derivatives,
    // where the Hessian benchmark asks for 2 and the matrix benchmark for none.
    libecpint::ECPIntegral engine(job().maxl, job().maxlu, 1);
    for (auto _ : state) {
        peer_gradient(engine, g);
        benchmark::DoNotOptimize(g.data());
    }
}

void BM_ecp_hessian_zam(benchmark::State& state)
{
    std::vector<double> H(std::size_t(9 * job().na * job().na));
    for (auto _ : state) {
        zam_hessian(H);
        benchmark::DoNotOptimize(H.data());
    }
}

void BM_ecp_hessian_libecpint(benchmark::State& state)
{
    std::vector<double> H(std::size_t(9 * job().na * job().na));
    libecpint::ECPIntegral engine(job().maxl, job().maxlu, 2);
    for (auto _ : state) {
        peer_hessian(engine, H);
        benchmark::DoNotOptimize(H.data());
    }
}

void BM_ecp_zam(benchmark::State& state)
{
    std::vector<double> h(std::size_t(job().ncf * (job().ncf + 1) / 2));
    for (auto _ : state) {
        zam_matrix(h);
        benchmark::DoNotOptimize(h.data());
    }
}

void BM_ecp_libecpint(benchmark::State& state)
{
    std::vector<double> h(std::size_t(job().ncf * (job().ncf + 1) / 2));
    libecpint::ECPIntegral engine(job().maxl, job().maxlu);
    for (auto _ : state) {
        peer_matrix(engine, h);
        benchmark::DoNotOptimize(h.data());
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::string name = "CH2I2";
    // A first argument without a leading dash is the molecule. Dropping it moves argv on by one,
    // so the name takes the place of the program name and the benchmark library sees just its own
    // options after it.
    if (argc > 1 && argv[1][0] != '-') {
        name = argv[1];
        --argc;
        ++argv;
    }
    // Has to come before set_up, whose lookup with at() would throw for an unknown name.
    if (molecules().count(name) == 0) {
        std::fprintf(stderr, "unknown molecule %s (CH2I2, AuH)\n", name.c_str());
        return 1;
    }
    set_up(name);
    compare(name);
    // Registered at run time because the molecule, which is part of each benchmark's name, is
    // known only now.
    benchmark::RegisterBenchmark(("ecp_zam/" + name).c_str(), BM_ecp_zam)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ecp_libecpint/" + name).c_str(), BM_ecp_libecpint)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ecp_gradient_zam/" + name).c_str(), BM_ecp_gradient_zam)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ecp_gradient_libecpint/" + name).c_str(), BM_ecp_gradient_libecpint)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ecp_hessian_zam/" + name).c_str(), BM_ecp_hessian_zam)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("ecp_hessian_libecpint/" + name).c_str(), BM_ecp_hessian_libecpint)
        ->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
