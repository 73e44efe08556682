// The local MP2 amplitude iterations (see lmp2iter.hpp).
#include "mp2/local/lmp2iter.hpp"

#include "core/clocks.hpp"
#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/lapack.hpp"
#include "core/machine_memory.hpp"
#include "core/matrices.hpp"
#include "core/pool.hpp"
#include "core/tapes.hpp"
#include "core/params.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "integrals/setup/storage.hpp"
#include "jobfiles/control.hpp"
#include "mp2/local/lmp2kern.hpp"
#include "mp2/local/lmp2one.hpp"
#include "mp2/local/lmp2pairorb.hpp"
#include "mp2/local/lmp2say.hpp"
#include "mp2/local/lmp2store.hpp"
#include "mp2/local/lmp2weak.hpp"
#include "mp2/local/newtransloc.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <map>
#include <string>

namespace zam {

namespace {

using i64 = std::int64_t;
using i16 = std::int16_t;
using lmp2::say;

constexpr double bohr_angstrom = 0.529167;
constexpr i64 max_passes = 20;
// Level shift of the occupied space in the unprojected pair bases (SDS has
// eigenvalue 2 on occupied orbitals: +100 hartree).
constexpr double occupied_shift = 50.0;

std::size_t at(i64 row, i64 col, i64 ld)
{
    return std::size_t((col - 1) * ld + row - 1);
}

const std::string rule(49, '-');

// The doubles the iterations hold beside the stores they keep by choice:
// the matrices over all functions (the working one, in the unprojected
// formalism the shifted Fock matrix and with weak pairs the
// projected-function ones), the image table, the weak domains' bases, a
// pair's working blocks, and 512 KiB for the lists and tables of the pairs.
double lmp2_iteration_words(const Lmp2IterInput& in, i64 maxdom)
{
    const Lmp2PairTabs& tabs = in.tabs;
    const auto ncf = double(tabs.ncf);
    double ldimg = double(maxdom);
    double weak_bases = 0.0;
    if (tabs.weak)
        for (i64 i = 0; i < tabs.nval; ++i) {
            const auto nw = double(tabs.nwdom[std::size_t(i)]);
            ldimg = std::max(ldimg, nw);
            weak_bases += nw * nw + nw;
        }
    const double full = 1.0 + (in.unprojected ? 1.0 : 0.0) + (in.unprojected && tabs.weak ? 4.0 : 0.0);
    const double images = tabs.nsym >= 1 ? ldimg * double(tabs.nsym) * double(tabs.nstrong + tabs.nval) / 4.0 : 0.0;
    return full * ncf * ncf + images + weak_bases + 12.0 * ldimg * ldimg + 2.0 * ncf * ldimg +
           double(in.ncore + tabs.nval) * ncf + double(i64(1) << 16);
}

// The limit at which `short_words` more doubles fit beside the work
// array, as the remedy of a stop.
std::string beside_work_array_remedy(double short_words, bool incore)
{
    const MemoryLimits limits = memory_limits();
    constexpr double megabyte = 1024.0 * 1024.0;
    const double usable = double(usable_memory_bytes(limits).value_or(0));
    const auto needed = i64(std::ceil((usable + short_words * double(sizeof(double))) / megabyte));
    return std::string(incore ? "leave out the coro option (the amplitudes then go to disk) or " : "") +
           "run it in a process that may use at least " + std::to_string(needed) +
           " MB (ulimit -v, the control group's memory limit)";
}

// The amplitudes of representative strong pair p (n x n).
std::vector<double> strong_amplitudes(const Lmp2PairTabs& tabs, const Lmp2Amps& amps, i64 p, i64 n)
{
    std::vector<double> t(std::size_t(n * n));
    if (amps.incore) {
        gettsq(amps.tful, t, p, n, amps.to);
    } else {
        const i64 slot = tabs.uq[std::size_t(p - 1)];
        rddirrec(t, amps.tmax, n * n, amps.reclen, amps.record[std::size_t(slot - 1)],
                 amps.unit[std::size_t(slot - 1)]);
    }
    return t;
}

// Adds the increment r to the stored amplitudes of representative strong
// pair p.
void add_strong(const Lmp2PairTabs& tabs, Lmp2Amps& amps, i64 p, i64 n, std::span<const double> r)
{
    if (amps.incore) {
        tfuladd(amps.tful, r, p, n * n, amps.to);
        return;
    }
    std::vector<double> t = strong_amplitudes(tabs, amps, p, n);
    for (std::size_t k = 0; k < t.size(); ++k)
        t[k] += r[k];
    const i64 slot = tabs.uq[std::size_t(p - 1)];
    wrdirrec(t, amps.tmax, n * n, amps.reclen, amps.record[std::size_t(slot - 1)], amps.unit[std::size_t(slot - 1)]);
}

struct StrongPair {
    i64 p, i, j, q; // pair number, orbitals, off-diagonal number (0 diagonal)
};

// The representative strong pairs of one visit (diagonal or off-diagonal),
// numbered over all strong pairs in triangle order.
std::vector<StrongPair> strong_visit(const Lmp2PairTabs& tabs, bool diagonal)
{
    std::vector<StrongPair> out;
    i64 p = 0, q = 0;
    for (i64 i = 1; i <= tabs.nval; ++i)
        for (i64 j = 1; j <= i; ++j) {
            if (tabs.ns[at(i, j, tabs.nval)] != 0)
                continue;
            ++p;
            if (i != j)
                ++q;
            if ((i == j) == diagonal && tabs.uq[std::size_t(p - 1)] >= 1)
                out.push_back({p, i, j, i == j ? 0 : q});
        }
    return out;
}

struct WeakPair {
    i64 p, w, i, j;
};

std::vector<WeakPair> weak_visit(const Lmp2PairTabs& tabs)
{
    std::vector<WeakPair> out;
    if (!tabs.weak)
        return out;
    for (i64 i = 1; i <= tabs.nval; ++i)
        for (i64 j = 1; j <= i; ++j) {
            const i64 w = tabs.w[at(i, j, tabs.nval)];
            if (w >= 1 && tabs.uq[std::size_t(tabs.nstrong + w - 1)] >= 1)
                out.push_back({tabs.nstrong + w, w, i, j});
        }
    return out;
}

double distance(const Lmp2IterInput& in, i64 i, i64 j)
{
    const double r = in.rinv[at(i, j, in.tabs.nval)];
    // Coinciding centroids carry no inverse distance.
    return r > 0.0 ? bohr_angstrom / r : 0.0;
}

void both(int iout, int icond, const std::string& line)
{
    io::write_line(iout, line);
    if (icond > 0 && io::is_open(icond))
        io::write_line(icond, line);
}

// The update of a strong pair whose amplitudes are also held in its square
// pseudo-canonical basis X (X^T S X = 1, X^T F X = diag e, T = X Tt X^T):
// there X^T (F T S + S T F) X is (e_a + e_b) Tt, so the residual r comes
// without those four products and they are added here. With V = -(X^T r X
// + (e_a + e_b) Tt) / (e_a + e_b - shift): Tt += V, r := X V X^T (the
// increment of T), deltat raised to the largest |V|. Tt empty: the first
// amplitudes, Tt := V.
void pair_basis_update(std::span<double> r, const PairOrbitals& x, std::vector<double>& tt, double shift,
                       double& deltat)
{
    const i64 n = x.n;
    const la::Int ln = la::Int(n);
    std::vector<double> tmp(std::size_t(n * n)), v(std::size_t(n * n));
    la::dgemm('T', 'N', ln, ln, ln, 1.0, x.orbi.data(), ln, r.data(), ln, 0.0, tmp.data(), ln);
    la::dgemm('N', 'N', ln, ln, ln, 1.0, tmp.data(), ln, x.orbi.data(), ln, 0.0, v.data(), ln);
    const bool first = tt.empty();
    if (first)
        tt.assign(v.size(), 0.0);
    double largest = 0.0;
    for (i64 b = 0; b < n; ++b)
        for (i64 a = 0; a < n; ++a) {
            const std::size_t e = std::size_t(b * n + a);
            const double sum = x.eigi[std::size_t(a)] + x.eigi[std::size_t(b)];
            v[e] = -(v[e] + sum * tt[e]) / (sum - shift);
            largest = std::max(largest, std::abs(v[e]));
            tt[e] += v[e];
        }
    la::dgemm('N', 'N', ln, ln, ln, 1.0, x.orbi.data(), ln, v.data(), ln, 0.0, tmp.data(), ln);
    la::dgemm('N', 'T', ln, ln, ln, 1.0, tmp.data(), ln, x.orbi.data(), ln, 0.0, r.data(), ln);
    deltat = std::max(deltat, largest);
}

} // namespace

Lmp2Convergence::Lmp2Convergence(double clim)
    // A tighter clim is honoured; the default test stays at 1e-6.
    : energy_tol(clim > 0.0 ? std::min(1.0e-6, clim) : 1.0e-6)
{
}

void Lmp2Convergence::weak_energy(double eweak)
{
    if (std::abs(eweak - ewprev) <= 5.0e-6)
        weak_frozen = true;
}

void Lmp2Convergence::energy(double e)
{
    const double de = std::abs(eprev - e);
    if (once && de < energy_tol)
        twice = true;
    if (de < energy_tol)
        once = true;
    eprev = e;
}

void Lmp2Convergence::updates(double deltat, double deltatw, double criterion)
{
    if (deltat < criterion && deltatw < criterion)
        amplitudes = true;
}

void Lmp2Convergence::next_pass(double eweak)
{
    ewprev = eweak;
    ++pass;
    if (pass == max_passes)
        last = true;
}

std::string lmp2_iteration_line(std::int32_t pass, double estrong, double eweak, double deltat, double deltatw,
                                bool weak)
{
    if (weak)
        return io::fstr("(1X, I4, 5X, F12.7, 5X, F12.7, 5X, F9.7, 5X, F9.7)", pass, estrong, eweak, deltat, deltatw);
    return io::fstr("(1X, I4, 5X, F12.7, 5X, F9.7)", pass, estrong, deltat);
}

std::string lmp2_pair_line(i64 i, i64 j, double e, i64 m, double dist)
{
    return io::fstr("(1X, I6, I6, F13.8, 15X, I3, 2X, F7.4)", i, j, e, m, dist);
}

std::string lmp2_summary_line(double dist, double energy)
{
    return io::fstr("(1X, 'Average distance: ', F7.4, ' energy: ', F12.7)", dist, energy);
}

std::string lmp2_result_line(std::string_view label, double value)
{
    return std::string(label) + io::edit_f(value, 15, 8);
}

double lmp2_results(const Lmp2Convergence& conv, const Lmp2Totals& t)
{
    const int iout = igetival("iout");
    const int icond = igetival("icond");
    const double ecorr = t.eweak + t.neglected + t.estrong;
    io::write_line(iout, rule);
    io::write_line(iout, t.weak ? "                Final SCF/MP2 results " : "           SCF/MP2 results for strong pairs");
    io::write_line(iout, " ");
    io::write_line(iout, lmp2_result_line("        Total SCF Energy         =", t.escf));
    io::write_line(iout, rule);
    say(iout, t.nstrong, " Strong Pairs:");
    both(iout, icond, lmp2_result_line("        MP2 correlation Energy   =", t.estrong));
    if (t.weak) {
        say(iout, t.nweak, " Weak Pairs:");
        both(iout, icond, lmp2_result_line("        Weak pairs:              =", t.eweak));
        say(iout, t.nneglected, " Neglected Pairs:");
    } else {
        say(iout, t.nneglected + t.nweak, " Neglected Pairs:");
    }
    both(iout, icond, lmp2_result_line("        Neglected Pairs (est.):  =", t.neglected));
    io::write_line(iout, rule);
    both(iout, icond, lmp2_result_line("        MP2 correlation Energy   =", ecorr));
    io::write_line(iout, rule);
    both(iout, icond, lmp2_result_line("        Total MP2 Energy         =", t.escf + ecorr));
    io::write_line(iout, rule);
    if (conv.twice && !conv.amplitudes) {
        say(iout, "WARNING: The correlation energy seem to be converged");
        say(iout, "but not the amplitudes");
    }
    if (conv.amplitudes || conv.twice) {
        say(iout, "Convergence after ", conv.pass, "iterations");
    } else {
        say(iout, "No Convergence EMP2=", ecorr);
        // The energies above are not converged: the log and the terminal learn it too.
        const std::string warning = io::list_directed(std::array<io::FmtValue, 3>{
            io::FmtValue("local MP2 not converged after"), io::FmtValue(static_cast<long long>(conv.pass)),
            io::FmtValue("passes")});
        if (icond > 0 && io::is_open(icond))
            io::write_line(icond, warning);
        tell_terminal(warning);
    }
    return ecorr;
}

Lmp2IterResult mp2iter(const Lmp2IterInput& in)
{
    const int iout = igetival("iout");
    Lmp2PairTabs tabs = in.tabs;
    const i64 ncf = tabs.ncf, nval = tabs.nval;
    const i64 nvirt = ncf - nval - in.ncore;
    KijFiles& files = kij_files();
    const int kbase = files.kbase, obase = files.obase;
    const int t0 = obase + int(in.nfiles) + 1;

    // ---- set-up
    say(iout, "kij: ", kbase + 1);
    say(iout, "orb: ", obase + 1);
    say(iout, "Tij: ", t0);
    say(iout, "nfiles=", in.nfiles);
    i64 maxdom = 0;
    for (i64 i = 0; i < nval; ++i)
        maxdom = std::max<i64>(maxdom, tabs.nldom[std::size_t(i)]);
    say(iout, "max local domain: ", maxdom);
    for (i64 d = 0; d < in.nnd; ++d)
        maxdom = std::max<i64>(maxdom, tabs.npdom[std::size_t(d)]);
    say(iout, "max local domain: ", maxdom);

    // What the passes read again: the amplitudes, and on the per-pair path
    // each strong pair's K and pseudo-canonical basis and each weak pair's
    // K. Where all of it fits the run's share of memory it stays there.
    const std::vector<StrongPair> diagonal = strong_visit(tabs, true), offdiagonal = strong_visit(tabs, false);
    const std::vector<WeakPair> weak = weak_visit(tabs);
    double amplitude_words = 0.0, operator_words = 0.0;
    for (const bool diag : {true, false})
        for (const StrongPair& sp : diag ? diagonal : offdiagonal) {
            const auto n = double(strong_list(tabs, sp.p).size());
            amplitude_words += n * n;
            // K, the basis and its energies, the amplitudes in it
            operator_words += 3.0 * n * n + n;
        }
    // The weak pairs' amplitudes stay in memory on every path.
    double weak_amplitude_words = 0.0;
    for (const WeakPair& w : weak) {
        const double block = double(tabs.nwdom[std::size_t(w.i - 1)]) * double(tabs.nwdom[std::size_t(w.j - 1)]);
        operator_words += block;
        weak_amplitude_words += block;
    }
    // Under a limit the stores the iterations keep by their own choice take
    // only what it leaves beside the blocks they cannot do without.
    const double room = in.heap_words ? double(*in.heap_words) - lmp2_iteration_words(in, maxdom)
                                      : std::numeric_limits<double>::infinity();
    const double required = (in.incore ? amplitude_words : 0.0) + weak_amplitude_words;
    if (required > room)
        fatalerr_remedy(1, "mp2iter", "no room beside the work array for the local MP2 iterations", i64(required),
                        i64(std::max(0.0, room)), beside_work_array_remedy(required - room, in.incore));
    double shared_kept = 0.0;
    const SharedBasis shared =
        one_domain(tabs, in.unprojected, in.square, nvirt,
                   i64(std::min(double(in.shared_words), std::max(0.0, room - required))), &shared_kept);
    const bool one = shared != SharedBasis::none;
    bool hold = false;
    if (in.resident_words > 0) {
        const double words = in.incore ? 0.0 : amplitude_words;
        const double kept = words + (one ? 0.0 : operator_words);
        hold = kept <= std::min(double(in.resident_words), room - required - shared_kept);
        if (hold)
            say(iout, "amplitudes and pair operators kept in core: ", i64(kept), "words");
    }
    const bool incore = in.incore || hold;
    const bool hold_operators = hold && !one;
    // Held square bases keep each pair's amplitudes in its basis too, where
    // its own Fock terms are diagonal (not in the unprojected formalism,
    // whose bases diagonalise a shifted Fock matrix).
    const bool pair_basis = hold_operators && in.square && !in.unprojected;

    Lmp2Amps amps;
    amps.incore = incore;
    std::vector<std::int32_t> units, records;
    std::vector<double> tmax;
    if (!incore) {
        records = amp_open(in.munik, maxdom, t0, units).record;
        tmax.assign(std::size_t(std::max<i64>(maxdom * maxdom, 1)), 0.0);
    }
    // The image table's rows hold the weak domains too, which may be longer
    // than every strong domain.
    i64 ldimg = maxdom;
    if (tabs.weak)
        for (i64 i = 0; i < nval; ++i)
            ldimg = std::max<i64>(ldimg, tabs.nwdom[std::size_t(i)]);
    std::vector<i16> img(1, 0);
    if (tabs.nsym >= 1) {
        img.assign(std::size_t(std::max<i64>(ldimg * tabs.nsym * (tabs.nstrong + nval), 1)), 0);
        mkimglist(tabs.symfunpr, tabs.ldom, tabs.nldom, nval, ncf, img, ldimg, tabs.nsym, tabs.npdom, tabs.pdom,
                  tabs.wdom, tabs.nwdom, tabs.weak, tabs.ns, tabs.nstrong);
    }
    tabs.img = img;
    tabs.maxdom = ldimg;

    Lmp2IterResult result;
    const i64 nlisted = tabs.nstrong + (tabs.weak ? in.nweak : 0);
    result.to.assign(std::size_t(nlisted + 1), 0);
    const TfulLayout layout = tfulmap(nval, tabs.ns, tabs.nldom, result.to, in.iprint, tabs.uq, tabs.npdom,
                                      tabs.nwdom, tabs.w, tabs.weak, incore);
    if (in.iprint >= 2)
        say(iout, "tful", layout.length);
    result.tful.assign(std::size_t(incore ? layout.length : (tabs.weak ? layout.weak_length + 1 : 1)), 0.0);
    amps.tful = result.tful;
    amps.to = result.to;
    amps.unit = units;
    amps.record = records;
    amps.tmax = tmax;
    amps.reclen = maxdom * maxdom;

    // The pair bases of the unprojected formalism diagonalise F + shift SDS:
    // plain domains also span occupied orbitals, whose pseudo-canonical
    // energies would give vanishing or negative denominators; the shift
    // moves them far above the virtual ones (SDS vanishes on the virtual
    // space, so the virtual orbitals of a full domain keep their energies).
    std::vector<double> shifted;
    std::span<const double> basis_fock = in.mats.fck;
    if (in.unprojected) {
        shifted.assign(in.mats.fck.begin(), in.mats.fck.end());
        for (std::size_t k = 0; k < shifted.size(); ++k)
            shifted[k] += occupied_shift * in.mats.sds[k];
        basis_fock = shifted;
    }
    // The weak pairs work over projected functions (PAOs) in both
    // formalisms: their multipole operators are PAO operators, and a weak
    // domain of plain functions (a few atoms) also spans occupied space
    // that no projection within the domain removes, which left amplitudes
    // the iterations could not settle. In the unprojected formalism their
    // Fock and overlap matrices are therefore P^T F P and P^T S P, with no
    // S D S term (their functions have no occupied part), and a weak block
    // meets the plain functions of a strong one through P^T S and S P, in
    // the residuals of both.
    Lmp2Mats weak_mats = in.mats, strong_mats = in.mats;
    std::vector<double> pao_ovl, pao_fck, cross_row, cross_col;
    // No (S D S) term for weak pairs in either formalism (see above).
    const Lmp2ResidOpt weak_opt{in.s_inside, false, in.iprint};
    const bool pao_weak = tabs.weak && in.unprojected;
    if (pao_weak) {
        pao_ovl = pao_matrix(in.mats.ovl, in.mats.proj, ncf);
        pao_fck = pao_matrix(in.mats.fck, in.mats.proj, ncf);
        cross_col.assign(std::size_t(ncf * ncf), 0.0); // S P
        la::dgemm('N', 'N', la::Int(ncf), la::Int(ncf), la::Int(ncf), 1.0, in.mats.ovl.data(), la::Int(ncf),
                  in.mats.proj.data(), la::Int(ncf), 0.0, cross_col.data(), la::Int(ncf));
        cross_row.assign(std::size_t(ncf * ncf), 0.0); // P^T S = (S P)^T
        for (i64 c = 0; c < ncf; ++c)
            for (i64 r = 0; r < ncf; ++r)
                cross_row[std::size_t(c * ncf + r)] = cross_col[std::size_t(r * ncf + c)];
        weak_mats.ovl = pao_ovl;
        weak_mats.fck = pao_fck;
        weak_mats.cross_row = strong_mats.cross_row = cross_row;
        weak_mats.cross_col = strong_mats.cross_col = cross_col;
    }
    std::vector<std::int32_t> off_orb, off_eig;
    std::vector<double> morbs, meigs;
    if (tabs.weak) {
        off_orb.assign(std::size_t(nval + 1), 0);
        off_eig.assign(std::size_t(nval), 0);
        const WeakOffsets sizes = wdomoffs(nval, tabs.nwdom, off_orb, off_eig, ncf, in.ncore);
        morbs.assign(std::size_t(std::max<i64>(sizes.orbitals, 1)), 0.0);
        meigs.assign(std::size_t(std::max<i64>(sizes.energies, 1)), 0.0);
        mkweakorb(weak_mats.ovl, pao_weak ? std::span<const double>(weak_mats.fck) : basis_fock, ncf, nval,
                  tabs.wdom, tabs.nwdom, off_orb, off_eig, morbs, meigs);
    }
    std::vector<double> x1(std::size_t(ncf * ncf), 0.0);
    {
        i64 sum = 0;
        for (i64 i = 0; i < nval; ++i)
            sum += tabs.nldom[std::size_t(i)];
        for (i64 d = 0; d < in.nnd; ++d)
            sum += tabs.npdom[std::size_t(d)];
        const double average = (nval + in.nnd) > 0 ? double(sum) / double(nval + in.nnd) : 0.0;
        say(iout, "Average dimension of local domains: ", average);
        say(iout, nvirt > 0 ? 100.0 * average / double(nvirt) : 0.0, " % of full");
        io::flush_unit(iout);
    }
    const auto eps = [&](i64 i) { return in.eval[std::size_t(in.ncore + i - 1)]; };
    const auto list_of = [&](const StrongPair& s) { return strong_list(tabs, s.p); };
    const auto tful_index = [&](const WeakPair& w) { return incore ? w.p : w.w; };
    const auto weak_basis = [&](i64 k) {
        return weak_orbitals(morbs, meigs, off_orb, off_eig, tabs.nwdom[std::size_t(k - 1)], k);
    };
    std::vector<i16> nred_diag(std::size_t(nval), 0), nred_off(std::size_t(std::max<i64>(in.nnd, 1)), 0);
    const int reduced_unit = obase + int(in.nfiles);

    double t_construct = 0.0, t_update = 0.0;
    Lmp2Clocks clocks;
    i64 dropped = 0;
    double deltat = 0.0, deltatw = 0.0;

    // Where the strong domains span the whole virtual space (or all share
    // one list), one pseudo-canonical basis serves them and their
    // iterations run in it; where only some do, the others keep their own
    // functions beside it.
    if (in.iprint >= 2 && in.square)
        say(iout, "strong pairs over the whole virtual space: ", whole_domains(tabs, nvirt), tabs.nstrong);
    OneDomain od;
    if (one) {
        const double tc = cputime();
        od = one_domain_setup(tabs, in.overlap_source, basis_fock, in.square, shared, nvirt);
        t_construct += cputime() - tc;
        if (in.iprint >= 2)
            say(iout, shared == SharedBasis::all ? "one domain for all strong pairs: "
                                                 : "one domain for the whole-space strong pairs: ",
                od.n, od.m);
    }
    // Strong pair p's store entry, which holds zeros until then: its first
    // amplitudes, or in the shared basis its last ones.
    const auto store_entry = [&](i64 p, i64 n, std::span<const double> r) {
        if (amps.incore) {
            tfuladd(amps.tful, r, p, n * n, amps.to);
        } else {
            const i64 slot = tabs.uq[std::size_t(p - 1)];
            wrdirrec(r, amps.tmax, n * n, amps.reclen, amps.record[std::size_t(slot - 1)],
                     amps.unit[std::size_t(slot - 1)]);
        }
    };

    // The operators and bases held in memory (hold_operators): by strong
    // pair number, and by weak pair in visit order.
    std::vector<std::vector<double>> held_k(std::size_t(hold_operators ? tabs.nstrong + 1 : 0));
    // The held bases, one for each distinct square domain (pairs whose
    // domains coincide share it: the same list gives the same basis), and
    // which one each strong pair takes.
    std::vector<PairOrbitals> held_x;
    std::vector<std::size_t> basis_of(held_k.size());
    std::map<std::vector<i16>, std::size_t> basis_of_list;
    std::vector<std::vector<double>> held_t(pair_basis ? held_k.size() : 0);
    std::vector<std::vector<double>> held_weak(hold_operators ? weak.size() : 0);

    // ---- construction sweep
    kij_rewind();
    if (!in.square && io::is_open(reduced_unit))
        io::rewind_unit(reduced_unit);
    KijCursor cursor;
    cursor.limit = kij_doubles_per_file;
    for (const bool diag : {true, false}) {
        for (const StrongPair& s : diag ? diagonal : offdiagonal) {
            const std::span<const i16> list = list_of(s);
            const i64 n = i64(list.size());
            if (one) {
                std::vector<double> k(std::size_t(n * n));
                kij_read(cursor, strong_charge(n), k);
                const double tu = cputime();
                one_operator(od, tabs, s.p, k);
                if (!od.whole(s.p)) {
                    partial_first(od, s.p, k, eps(s.i) + eps(s.j), deltat);
                    t_update += cputime() - tu;
                    continue;
                }
                one_update(od, s.p, od.kp(s.p), eps(s.i) + eps(s.j), deltat);
                t_update += cputime() - tu;
                if (!in.square)
                    dropped += n - od.m;
                continue;
            }
            KijCursor reader = cursor;
            PairOrbitals x;
            bool shared_basis = false;
            if (in.square && hold_operators) {
                // Held, the basis needs no record; a domain met before has it.
                const double tc = cputime();
                const auto [where, fresh] =
                    basis_of_list.try_emplace(std::vector<i16>(list.begin(), list.end()), held_x.size());
                if (fresh)
                    held_x.push_back(pseudo_canonical(in.overlap_source, basis_fock, ncf, list));
                basis_of[std::size_t(s.p)] = where->second;
                shared_basis = true;
                cursor.advance(strong_charge(n));
                t_construct += cputime() - tc;
            } else if (in.square) {
                x = mkpairorb(in.overlap_source, basis_fock, ncf, list, cursor, t_construct);
            } else {
                x = mkpairorbr(in.overlap_source, basis_fock, ncf, list, s.i, s.j, reduced_unit, dropped,
                               t_construct);
                (s.q == 0 ? nred_diag[std::size_t(s.i - 1)] : nred_off[std::size_t(s.q - 1)]) = i16(x.m);
                cursor.advance(strong_charge(n));
            }
            std::vector<double> r(std::size_t(n * n));
            kij_read(reader, strong_charge(n), r);
            if (hold_operators)
                held_k[std::size_t(s.p)] = r;
            const double tu = cputime();
            if (in.unprojected)
                unprojected_virtual(r, in.mats.proj, ncf, list, list, true);
            const PairOrbitals& basis = shared_basis ? held_x[basis_of[std::size_t(s.p)]] : x;
            if (pair_basis)
                pair_basis_update(r, basis, held_t[std::size_t(s.p)], eps(s.i) + eps(s.j), deltat);
            else
                pairupd(r, basis, eps(s.i), eps(s.j), deltat);
            if (in.unprojected)
                unprojected_virtual(r, in.mats.proj, ncf, list, list, false);
            t_update += cputime() - tu;
            store_entry(s.p, n, r);
            if (hold_operators && !shared_basis) {
                basis_of[std::size_t(s.p)] = held_x.size();
                held_x.push_back(std::move(x));
            }
        }
        if (in.iprint >= 2)
            say(iout, "dtmax= ", deltat);
    }
    if (in.iprint >= 2)
        say(iout, "A total of ", dropped, "redundant basis functions ignored");
    if (tabs.weak) {
        i64 last = 0;
        for (std::size_t v = 0; v < weak.size(); ++v) {
            const WeakPair& w = weak[v];
            const i64 ni = tabs.nwdom[std::size_t(w.i - 1)], nj = tabs.nwdom[std::size_t(w.j - 1)];
            std::vector<double> r(std::size_t(ni * nj));
            kij_read(cursor, weak_charge(ni, nj), r);
            if (one)
                od.kweak.push_back(r);
            else if (hold_operators)
                held_weak[v] = r;
            const double tu = cputime();
            tupdate(r, weak_basis(w.i), weak_basis(w.j), eps(w.i), eps(w.j), deltatw);
            t_update += cputime() - tu;
            addrij(amps.tful, r, tful_index(w), ni * nj, amps.to);
            last = w.p;
        }
        if (in.iprint >= 2)
            say(iout, "dtmaxw= ", deltatw, last);
    }
    say(iout, "Construction of MO-basis: ", t_construct / 60.0, " min.");

    // ---- iterations
    say(iout, "Start MP2 - iterations ");
    say(iout, tabs.weak ? " ITER         ESTRONG            EWEAK       DELTAT     DELTATW"
                        : " ITER          EMP2         DELTAT ");
    io::flush_unit(iout);
    Lmp2Convergence conv(in.clim);
    double estrong = 0.0, eweak = 0.0;
    const Lmp2ResidOpt opt{in.s_inside, in.unprojected, in.iprint};
    for (;;) {
        const bool table = conv.table_on();
        const bool lines = table || in.iprint >= 3;
        if (table)
            say(iout, "      I    J    PAIR-ENERGY      MULTIPLICITY");
        kij_rewind();
        cursor = KijCursor{};
        double ediag = 0.0, eoff = 0.0, sumd = 0.0;
        i64 mdiag = 0;
        for (const bool diag : {true, false}) {
            for (const StrongPair& s : diag ? diagonal : offdiagonal) {
                const i64 m = tabs.ps[std::size_t(2 * (s.p - 1))];
                double e = 0.0;
                if (one && od.whole(s.p)) {
                    e = pener(od.kp(s.p), od.tp(s.p), od.m, s.i, s.j, s.p, 0);
                } else if (one) {
                    e = partial_energy(od, s.p, s.i, s.j);
                } else if (hold_operators) {
                    const i64 n = i64(list_of(s).size());
                    const std::span<const double> t =
                        std::span<const double>(amps.tful).subspan(std::size_t(amps.to[std::size_t(s.p - 1)]),
                                                                   std::size_t(n * n));
                    e = pener(held_k[std::size_t(s.p)], t, n, s.i, s.j, s.p, amps.to[std::size_t(s.p - 1)]);
                } else {
                    const i64 n = i64(list_of(s).size());
                    std::vector<double> k(std::size_t(n * n));
                    kij_read(cursor, strong_charge(n), k);
                    const std::vector<double> t = strong_amplitudes(tabs, amps, s.p, n);
                    e = pener(k, t, n, s.i, s.j, s.p, amps.incore ? amps.to[std::size_t(s.p - 1)] : 0);
                }
                const double d = diag ? 0.0 : distance(in, s.i, s.j);
                if (lines)
                    io::write_line(iout, lmp2_pair_line(s.i, s.j, e, m, d));
                if (diag) {
                    mdiag += m;
                    ediag += double(m) * e;
                } else {
                    eoff += double(m) * e;
                    sumd += double(m) * d;
                }
            }
            if (lines) {
                if (diag) {
                    say(iout, mdiag, " diagonal pairs");
                    io::write_line(iout, lmp2_summary_line(0.0, ediag));
                } else {
                    say(iout, in.nnd, " nondiagonal strong pairs");
                    // An average over no pairs is 0, not a division by zero.
                    io::write_line(iout, lmp2_summary_line(in.nnd > 0 ? sumd / double(in.nnd) : 0.0, eoff));
                }
            }
            io::flush_unit(iout);
        }
        estrong = ediag + eoff;
        eweak = 0.0;
        if (tabs.weak) {
            double sumw = 0.0;
            for (std::size_t v = 0; v < weak.size(); ++v) {
                const WeakPair& w = weak[v];
                const i64 ni = tabs.nwdom[std::size_t(w.i - 1)], nj = tabs.nwdom[std::size_t(w.j - 1)];
                const i64 m = tabs.ps[std::size_t(2 * (w.p - 1))];
                std::vector<double> read;
                if (!one && !hold_operators) {
                    read.resize(std::size_t(ni * nj));
                    kij_read(cursor, weak_charge(ni, nj), read);
                }
                const std::span<const double> k = one ? std::span<const double>(od.kweak[v])
                                                      : hold_operators ? std::span<const double>(held_weak[v])
                                                                       : std::span<const double>(read);
                const double e = rtdot4(amps.tful, k, tful_index(w), ni, nj, amps.to);
                const double d = distance(in, w.i, w.j);
                if (lines)
                    io::write_line(iout, lmp2_pair_line(w.i, w.j, e, m, d));
                eweak += double(m) * e;
                sumw += double(m) * d;
            }
            conv.weak_energy(eweak);
            if (lines) {
                say(iout, in.nweak, " weak pairs");
                io::write_line(iout, lmp2_summary_line(in.nweak > 0 ? sumw / double(in.nweak) : 0.0, eweak));
            }
        }
        conv.energy(estrong + eweak);
        io::write_line(iout, lmp2_iteration_line(conv.pass, estrong, eweak, deltat, deltatw, tabs.weak));
        io::flush_unit(iout);
        if (conv.finished())
            break;

        kij_rewind();
        if (!in.square && io::is_open(reduced_unit))
            io::rewind_unit(reduced_unit);
        cursor = KijCursor{};
        deltat = deltatw = 0.0;
        for (const bool diag : {true, false})
            for (const StrongPair& s : diag ? diagonal : offdiagonal) {
                if (one && od.whole(s.p)) {
                    const std::vector<double> r = one_residual(od, tabs, in.mats.floc, amps, s.p, clocks);
                    const double tu = cputime();
                    one_update(od, s.p, r, eps(s.i) + eps(s.j), deltat);
                    t_update += cputime() - tu;
                    continue;
                }
                if (one) {
                    const std::vector<double> r = partial_residual(od, tabs, in.mats.floc, amps, s.p, clocks);
                    const double tu = cputime();
                    partial_increment(od, s.p, r, eps(s.i) + eps(s.j), deltat);
                    t_update += cputime() - tu;
                    continue;
                }
                const i64 n = i64(list_of(s).size());
                std::vector<double> r =
                    hold_operators ? sresid(tabs, strong_mats, amps, opt, s.p, held_k[std::size_t(s.p)], x1, clocks,
                                            !pair_basis)
                                   : sresid(tabs, strong_mats, amps, opt, s.p, conv.pass, cursor, x1, clocks);
                const double tu = cputime();
                const i64 nred = s.q == 0 ? nred_diag[std::size_t(s.i - 1)] : nred_off[std::size_t(s.q - 1)];
                PairOrbitals read;
                if (!hold_operators)
                    read = in.square ? rdpairorb(n, obase, cursor.file) : rdpairorbr(n, nred, reduced_unit);
                const PairOrbitals& x = hold_operators ? held_x[basis_of[std::size_t(s.p)]] : read;
                if (in.unprojected)
                    unprojected_virtual(r, in.mats.proj, ncf, list_of(s), list_of(s), true);
                if (pair_basis)
                    pair_basis_update(r, x, held_t[std::size_t(s.p)], eps(s.i) + eps(s.j), deltat);
                else
                    pairupd(r, x, eps(s.i), eps(s.j), deltat);
                if (in.unprojected)
                    unprojected_virtual(r, in.mats.proj, ncf, list_of(s), list_of(s), false);
                t_update += cputime() - tu;
                add_strong(tabs, amps, s.p, n, r);
            }
        if (tabs.weak && !conv.weak_frozen)
            for (std::size_t v = 0; v < weak.size(); ++v) {
                const WeakPair& w = weak[v];
                std::vector<double> r;
                if (one) {
                    const double tr = cputime();
                    r = od.kweak[v];
                    weak_own_terms(tabs, weak_mats, amps, tful_index(w), w.i, w.j, r, clocks);
                    one_weak_coupling(od, tabs, in.mats.floc, w.i, w.j, r, clocks);
                    clocks.resid += cputime() - tr;
                } else if (hold_operators) {
                    r = lmp2res(tabs, weak_mats, amps, weak_opt, tful_index(w), w.i, w.j, held_weak[v], x1, clocks);
                } else {
                    r = lmp2res(tabs, weak_mats, amps, weak_opt, tful_index(w), w.i, w.j, cursor, x1, clocks);
                }
                const double tu = cputime();
                tupdate(r, weak_basis(w.i), weak_basis(w.j), eps(w.i), eps(w.j), deltatw);
                t_update += cputime() - tu;
                addrij(amps.tful, r, tful_index(w), i64(r.size()), amps.to);
            }
        conv.updates(deltat, deltatw, in.criterion);
        conv.next_pass(eweak);
    }

    // What the amplitude store holds for the caller: the strong blocks over
    // their domain functions, which the passes in the shared and the pair
    // bases never wrote.
    if (one)
        for (const bool diag : {true, false})
            for (const StrongPair& s : diag ? diagonal : offdiagonal) {
                const i64 n = i64(list_of(s).size());
                if (!od.whole(s.p))
                    store_entry(s.p, n, partial_amplitudes(od, s.p));
                else if (amps.incore)
                    tfuladd(amps.tful, one_domain_amplitudes(od, tabs, s.p), s.p, n * n, amps.to);
            }

    // ---- final results
    Lmp2Totals totals{estrong, eweak, in.escf, in.neglected, tabs.nstrong, in.nweak, in.nneglected, tabs.weak};
    const double ecorr = lmp2_results(conv, totals);
    if (!incore)
        amp_remove();
    if (in.iprint >= 2) {
        say(iout, "time generating orbitals: ", t_construct / 60.0, " min.");
        say(iout, "calculation of coupling terms:", clocks.coupling / 60.0, " min.");
        say(iout, "matrix multiplications", clocks.projection / 60.0);
        say(iout, "Generation of MP2-residua: ", clocks.resid / 60.0, " min.");
        say(iout, "Updating of amplitudes: ", t_update / 60.0, " min.");
    }
    io::flush_unit(iout);
    result.estrong = estrong;
    result.eweak = eweak;
    result.ecorr = ecorr;
    result.etotal = in.escf + ecorr;
    result.passes = conv.pass;
    result.amplitudes_converged = conv.amplitudes;
    result.energy_converged = conv.twice;
    return result;
}

namespace {

std::span<const double> named_matrix(std::string_view name, i64 count)
{
    return work_span(matinfo(name).address, count);
}

} // namespace

void lmp2iterations(Lmp2Run& run)
{
    const i64 ncf = run.ncf, nval = run.nval;
    const Lmp2Handover& h = run.handover;
    Lmp2IterInput in;
    Lmp2PairTabs& t = in.tabs;
    t.ncf = ncf;
    t.nval = nval;
    t.nstrong = run.pairs.nstrong;
    t.nsym = run.nsym;
    t.nldom = run.nldom;
    t.ldom = run.ldom;
    t.npdom = run.npdom;
    t.pdom = run.pdom;
    t.nwdom = h.nwdom;
    t.wdom = h.wdom;
    t.ns = run.notstrong;
    t.pi = run.invpair;
    t.sn = run.pairtype;
    t.ps = run.pairsym;
    t.uq = run.pairbin;
    t.ip = run.ilist;
    t.jp = run.jlist;
    t.ro = run.orbimg;
    t.symfunpr = run.symfunpr;
    t.w = run.weakno;
    t.odn = run.odcol;
    t.weak = h.weak;
    const std::span<const double> ovl = named_matrix("ovl", ncf * ncf);
    in.mats.floc = named_matrix("floc", nval * nval);
    in.mats.fck = named_matrix("fck", ncf * ncf);
    in.mats.ovl = ovl;
    if (run.opt.redu) {
        in.mats.sds = named_matrix("sds", ncf * ncf);
        in.mats.proj = named_matrix("proj", ncf * ncf);
    }
    in.overlap_source = ovl;
    std::vector<double> eval(std::size_t(run.nocc));
    {
        i64 where = 4, position = 0;
        tapefind(where, "eloc_rhf", position);
        if (position == 0)
            tapescan(4, 0);
        rea(eval, run.nocc, 4, "eloc_rhf");
        // In the module's numbering of the correlated orbitals.
        const std::vector<double> scf_order = eval;
        for (std::size_t p = 0; p < run.order.size(); ++p)
            eval[std::size_t(run.nbefore) + p] = scf_order[std::size_t(run.nbefore + run.order[p])];
    }
    in.eval = eval;
    in.rinv = named_matrix("dsijx", nval * nval);
    in.ncore = run.nbefore;
    in.nweak = run.pairs.nweak;
    in.nneglected = run.pairs.nneglected;
    in.nnd = run.pairs.nstrong - nval;
    in.munik = run.unique.munik;
    in.criterion = run.opt.clim;
    in.clim = run.opt.clim;
    in.escf = run.escf;
    in.neglected = run.pairs.eleft;
    in.s_inside = run.opt.tcou;
    in.unprojected = run.opt.redu;
    in.incore = run.opt.coro;
    in.square = run.opt.remove_redundant;
    in.iprint = run.opt.iprint;
    in.nfiles = h.nkij;
    // The share of the memory available at the start of the run that one
    // run of each core may keep, as the SCF sizes its in-core integrals.
    int known = 0;
    tstival(available_megabytes_key, known);
    if (known == 1)
        in.resident_words = resident_share_words(i64(igetival(available_megabytes_key)) * 1024 * 1024,
                                                 std::max<i64>(1, igetival("ncpus")));
    in.shared_words = std::max(in.shared_words, in.resident_words);
    if (const std::optional<std::int64_t> room = heap_room_bytes())
        in.heap_words = *room / i64(sizeof(double));
    const Lmp2IterResult result = mp2iter(in);
    if (!(result.amplitudes_converged || result.energy_converged))
        note_unconverged("local MP2 energy not converged");
    // The job file keeps whether the loop converged (the end line learns
    // it from note_unconverged above).
    constexpr int control_unit = 1;
    const std::string control = jobfile(".control");
    if (!io::try_open_unit(control_unit, control, io::Status::Old))
        fatalerr(1, "mp2iter", "Unable to open <control> file " + control, 0, 0);
    wrcntrl(control_unit, 9, "$lmp2conv", cntrl::integer,
            result.amplitudes_converged || result.energy_converged ? 1 : 0, 0.0, {});
    io::close_unit(control_unit);
    // $energy stays the SCF's, as the loops over lmp2 rely on: the end line
    // names the local MP2 energy all the same.
    name_uncarried_energy("local MP2", result.etotal);
}

} // namespace zam
