// Core Hamiltonian of the semi-empirical methods: one-centre energies on the
// diagonal, resonance integrals S(beta_A + beta_B)/2 (NDDO) or
// B_AB S (I_A + I_B) (MINDO/3) between atoms, and the electron-core
// attractions of every partner added into each atom's diagonal block.
#include "scf/semi/semi_hcore.hpp"

#include "core/format.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "scf/semi/semi_overlap.hpp"
#include "scf/semi/semi_pairint.hpp"
#include "scf/semi/semipar.hpp"

#include <vector>

namespace zam {

namespace {

// Packed position (0-based) of element (mu, nu), mu >= nu, 1-based.
std::int64_t packed(std::int64_t mu, std::int64_t nu) { return mu * (mu - 1) / 2 + nu - 1; }

// Adds the ten packed s/p attractions into the diagonal block of an atom, and
// the s-s attraction to each d diagonal element.
void add_attraction(std::span<double> h, int first, int mid, int last, const std::array<double, 10>& v)
{
    // v is read in packed order, so an atom with an s function alone takes just v[0] and one with
    // s and p takes all ten. The block must already hold its one-centre energies, because this
    // adds.
    int k = 0;
    for (int mu = first; mu <= mid; ++mu)
        for (int nu = first; nu <= mu; ++nu)
            h[packed(mu, nu)] += v[k++];
    for (int mu = mid + 1; mu <= last; ++mu)
        h[packed(mu, mu)] += v[0];
}

void print_w(std::span<const double> w)
{
    const int unit = igetival2("iout");
    io::writef(unit, "(//10X,'WHOLE OF TWO-ELECTRON MATRIX IN HCORE'/)");
    if (w.empty())
        return;
    std::vector<io::FmtValue> values(w.begin(), w.end());
    for (const std::string& record : io::format_records("(8F9.4)", values))
        io::write_line(unit, record);
}

} // namespace

SemiResonance& semi_resonance()
{
    // One area serves the whole program and holds the factors of the pair filled last; a reference
    // to it changes content with the next pair.
    static SemiResonance area;
    return area;
}

void semi_pair_resonance(int za, int zb, std::string_view method, SemiResonance& factors)
{
    const SemiParamSet& set = semiparm();
    const bool mindo = semi_is_mindo(method);
    const double pair_beta = mindo ? mindo_pair_beta(semi_pair_index(za, zb)) : 0.0;
    const auto fill = [&](std::array<double, 9>& f, int z) {
        if (mindo) {
            // The area still holds the previous pair, so the d slots, which MINDO/3 does not set,
            // have to be cleared here.
            f.fill(0.0);
            f[0] = pair_beta * mindo_ionisation_s(z);
            for (int k = 1; k < 4; ++k)
                f[k] = pair_beta * mindo_ionisation_p(z);
            return;
        }
        // Halving each atom's beta lets the sum a[k] + b[l] give the mean: betas of -10 and -20
        // become -5 and -10, and S is multiplied by -15.
        f[0] = set.beta_s[z - 1] / 2.0;
        for (int k = 1; k < 4; ++k)
            f[k] = set.beta_p[z - 1] / 2.0;
        for (int k = 4; k < 9; ++k)
            f[k] = set.beta_d[z - 1] / 2.0;
    };
    fill(factors.a, za);
    fill(factors.b, zb);
}

std::int64_t semi_wcount(std::int64_t natoms, std::span<const int> zat, std::string_view method)
{
    // The pairs and their argument order, later atom first, are those of semiint, so the count
    // fits what it stores.
    std::int64_t count = 0;
    for (std::int64_t i = 1; i < natoms; ++i)
        for (std::int64_t j = 0; j < i; ++j)
            count += semi_pair_wcount(zat[i], zat[j], method);
    return count;
}

void semi_pair_core(int za, int zb, std::span<const double, 3> xa, std::span<const double, 3> xb,
                    std::string_view method, SemiOrbitalRange ra, SemiOrbitalRange rb, std::span<double> h,
                    std::span<double> w, std::int64_t& nw, double& epair)
{
    // The shared area is refilled for this pair before the resonance block reads it. That block is
    // assigned, not added to, so it needs no clearing beforehand. The overlap block has 9 rows per
    // column whatever the atoms hold, hence s[l * 9 + k].
    SemiResonance& factors = semi_resonance();
    SemiOverlapBlock s;
    diatovl(za, zb, xa, xb, s);
    semi_pair_resonance(za, zb, method, factors);
    const int na = ra.last - ra.first + 1;
    const int nb = rb.last - rb.first + 1;
    for (int k = 0; k < na; ++k)
        for (int l = 0; l < nb; ++l)
            h[packed(ra.first + k, rb.first + l)] = s[l * 9 + k] * (factors.a[k] + factors.b[l]);

    std::array<double, 10> va{};
    std::array<double, 10> vb{};
    // The W span starts at the current nw, and pairint moves nw on, so the next pair is stored
    // directly behind this one.
    pairint(za, zb, xa, xb, method, w.subspan(nw), nw, va, vb, epair);
    add_attraction(h, ra.first, ra.mid, ra.last, va);
    add_attraction(h, rb.first, rb.mid, rb.last, vb);
}

void semiint(std::int64_t natoms, std::span<const int> zat, std::span<const double> xyz, std::string_view method,
             int print_level, std::span<const int> aofirst, std::span<const int> aomid, std::span<const int> aolast,
             std::span<const double> uao, std::span<double> h, std::span<double> w, double& ecore)
{
    ecore = 0.0;
    std::int64_t nw = 0;
    for (std::int64_t i = 0; i < natoms; ++i) {
        // The diagonal block of atom i must be set before its pairs are run, since they add
        // attractions to it. Partners have j < i, so their blocks were set in earlier passes.
        // Together with the assigned resonance blocks this writes the whole packed triangle, and h
        // may come in with old contents.
        for (int mu = aofirst[i]; mu <= aolast[i]; ++mu) {
            for (int nu = aofirst[i]; nu < mu; ++nu)
                h[packed(mu, nu)] = 0.0;
            h[packed(mu, mu)] = uao[mu - 1];
        }
        const std::span<const double, 3> xa(xyz.data() + 3 * i, 3);
        for (std::int64_t j = 0; j < i; ++j) {
            const std::span<const double, 3> xb(xyz.data() + 3 * j, 3);
            double epair = 0.0;
            semi_pair_core(zat[i], zat[j], xa, xb, method, {aofirst[i], aomid[i], aolast[i]},
                           {aofirst[j], aomid[j], aolast[j]}, h, w, nw, epair);
            ecore += epair;
        }
    }
    // Only the first nw values were stored; w itself may be longer.
    if (print_level > 4)
        print_w(w.first(nw));
}

} // namespace zam
