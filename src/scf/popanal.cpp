// Mulliken and Lowdin population analyses, the CHELP step and the charges
// from dipole derivatives of the pop card.
#include "scf/popanal.hpp"

#include "core/lapack.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "jobfiles/derivfile.hpp"
#include "scf/runchelp.hpp"

#include <vector>

namespace zam {

namespace {

using i64 = std::int64_t;

// Prints atomic charges, bond orders and valencies from one n x n population matrix P. popanal
// asks pop_selection what to run, builds P for each chosen analysis in the caller's buffers and
// passes it to analyse, whose sums are the same for either P. The order of the steps counts: the
// Mulliken product leaves the density in d intact, while the Lowdin step overwrites it. dipchg
// stands apart and works from the derivative file alone.
struct Units {
    int iout;
    int icon;
};

template <class... A>
void both(const Units& u, std::string_view fmt, const A&... a)
{
    io::writef(u.iout, fmt, a...);
    io::writef(u.icon, fmt, a...);
}

// Gross populations, charges, bond orders and valencies of the matrix p
// (P = DS for Mulliken, S^1/2 D S^1/2 for Lowdin).
void analyse(const Units& u, std::span<const double> p, i64 n, i64 natoms, std::span<const std::string> names,
             std::span<const double> z, std::span<const std::int32_t> nbf, bool open_shell, double threshold,
             bool gross)
{
    // P = DS is not symmetric in general, so row and column must not be swapped in a single
    // element.
    const auto at = [&](i64 r, i64 c) { return p[std::size_t(c * n + r)]; };
    // Running offsets: nbf of 5, 1, 1 gives 0, 5, 6, 7, so atom a owns functions first[a] to
    // first[a+1] - 1. This holds only for a basis grouped by atom.
    std::vector<i64> first(std::size_t(natoms) + 1, 0);
    for (i64 a = 0; a < natoms; ++a)
        first[std::size_t(a + 1)] = first[std::size_t(a)] + nbf[std::size_t(a)];

    if (gross) {
        io::write_line(u.iout, "");
        io::write_line(u.iout, "  gross orbital occupancies");
        for (i64 mu = 0; mu < n; ++mu)
            io::writef(u.iout, "(1X,I5,2X,F12.6)", mu + 1, at(mu, mu));
    }

    both(u, "(/18X,'atomic charges')");
    for (i64 a = 0; a < natoms; ++a) {
        double population = 0.0;
        for (i64 mu = first[std::size_t(a)]; mu < first[std::size_t(a + 1)]; ++mu)
            population += at(mu, mu);
        both(u, "(1X,I5,1X,A8,2X,F12.6)", a + 1, names[std::size_t(a)], z[std::size_t(a)] - population);
    }

    // Each atom pair once; the block of an atom with itself serves the free
    // valence.
    std::vector<double> bond(std::size_t(natoms * natoms), 0.0);
    std::vector<double> self(static_cast<std::size_t>(natoms), 0.0);
    for (i64 a = 0; a < natoms; ++a)
        for (i64 b = 0; b <= a; ++b) {
            // The sum of P(mu,nu) P(nu,mu) over two blocks is the same with the atoms exchanged,
            // so one pass fills both halves. Closed-shell H2 with one function per atom has every
            // element of P equal to 1, hence a bond order of 1.
            double sum = 0.0;
            for (i64 mu = first[std::size_t(a)]; mu < first[std::size_t(a + 1)]; ++mu)
                for (i64 nu = first[std::size_t(b)]; nu < first[std::size_t(b + 1)]; ++nu)
                    sum += at(mu, nu) * at(nu, mu);
            if (a == b) {
                // Kept out of bond, whose diagonal stays zero, so that the row sum for the valence
                // needs no test for b == a.
                self[std::size_t(a)] = sum;
            } else {
                bond[std::size_t(a * natoms + b)] = sum;
                bond[std::size_t(b * natoms + a)] = sum;
            }
        }

    both(u, "(/'  Bond Orders of magnitude greater than ',F7.4)", threshold);
    for (i64 a = 1; a < natoms; ++a) {
        std::vector<io::FmtValue> values;
        for (i64 b = 0; b < a; ++b) {
            const double order = bond[std::size_t(a * natoms + b)];
            // The threshold limits the printing only; the valencies below still add the small bond
            // orders.
            if (std::abs(order) > threshold) {
                values.emplace_back(a + 1);
                values.emplace_back(b + 1);
                values.emplace_back(order);
            }
        }
        for (const std::string& record : io::format_records("(1X,3(I4,'  -',I4,1X,F8.4,2X))", values)) {
            io::write_line(u.iout, record);
            io::write_line(u.icon, record);
        }
    }

    both(u, open_shell ? "(/18X,'atomic and free valencies')" : "(/18X,'atomic valencies')");
    for (i64 a = 0; a < natoms; ++a) {
        double valence = 0.0;
        for (i64 b = 0; b < natoms; ++b)
            valence += bond[std::size_t(a * natoms + b)];
        if (!open_shell) {
            both(u, "(1X,I5,1X,A8,2X,F12.6)", a + 1, names[std::size_t(a)], valence);
            continue;
        }
        double twice_population = 0.0;
        for (i64 mu = first[std::size_t(a)]; mu < first[std::size_t(a + 1)]; ++mu)
            twice_population += 2.0 * at(mu, mu);
        // A lone hydrogen atom with P = 1 gives 2 - 1 - 0 = 1, one unpaired electron; H2 as above
        // would give 2 - 1 - 1 = 0.
        const double free_valence = twice_population - self[std::size_t(a)] - valence;
        both(u, "(1X,I5,1X,A8,2(2X,F12.6))", a + 1, names[std::size_t(a)], valence, free_valence);
    }
}

// c := a b. c must not share storage with a or b, since dgemm writes it while still reading them.
void product(i64 n, std::span<const double> a, std::span<const double> b, std::span<double> c)
{
    la::dgemm('N', 'N', la::Int(n), la::Int(n), la::Int(n), 1.0, a.data(), la::Int(n), b.data(), la::Int(n), 0.0,
              c.data(), la::Int(n));
}

} // namespace

// substr stops at the end of a short word, and trailing blanks do no harm. The match is
// case-sensitive, and a word such as "none" selects nothing.
PopSelection pop_selection(std::string_view method, int print_level)
{
    const auto begins = [&](std::string_view word) { return method.substr(0, word.size()) == word; };
    PopSelection s;
    s.mulliken = begins("mulliken") || begins("standard") || begins("full");
    s.lowdin = begins("lowdin") || begins("standard") || begins("full");
    s.chelp = begins("chelp") || begins("full");
    s.gross = begins("full") || print_level >= 3;
    return s;
}

void popanal(std::string_view method, std::int64_t natoms, std::span<const std::string> names,
             std::span<const double> z, std::int64_t ncf, bool open_shell, double threshold, int print_level,
             std::span<const std::int32_t> nbf, std::span<double> d, std::span<const double> db,
             std::span<const double> s, std::span<const double> sroot, std::span<double> work)
{
    const Units u{igetival("iout"), igetival("icon")};
    const PopSelection selected = pop_selection(method, print_level);
    const i64 n = ncf;
    const std::size_t nn = std::size_t(n * n);
    // db is touched only here, under the test, so a closed shell may pass an empty span.
    if (open_shell)
        for (std::size_t k = 0; k < nn; ++k)
            d[k] += db[k];

    if (selected.mulliken && n > 0) {
        product(n, d, s, work);
        both(u, "(/' ---- MULLIKEN POPULATION ANALYSIS ----')");
        analyse(u, work, n, natoms, names, z, nbf, open_shell, threshold, selected.gross);
    }
    if (selected.lowdin && n > 0) {
        // Two steps through work, because a product cannot be formed in place; afterwards d holds
        // S^1/2 D S^1/2 and the density is gone.
        product(n, d, sroot, work);
        product(n, sroot, work, d);
        both(u, "(/' ---- LOWDIN POPULATION ANALYSIS ----')");
        analyse(u, d, n, natoms, names, z, nbf, open_shell, threshold, selected.gross);
    }
    if (selected.chelp) {
        std::string job;
        getchval("jobname", job);
        runchelp(job, names.subspan(0, std::size_t(natoms)), u.iout, u.icon);
    }
}

void dipchg(std::int64_t natoms, std::span<const std::string> names, int iout, int icon, std::span<double> dipoles,
            std::span<double> polarizabilities)
{
    const i64 n = 3 * natoms;
    bool dipoles_found = false;
    bool polarizabilities_found = false;
    RdDERIV(n, dipoles, polarizabilities, dipoles_found, polarizabilities_found);
    if (!dipoles_found)
        return;
    const Units u{iout, icon};
    both(u, "(/' ---- Atomic charges from DIPOLE DERIVATIVES ----'/)");
    for (i64 a = 0; a < natoms; ++a) {
        // Component c at coordinate 3a + c, column by column (n rows).
        double trace = 0.0;
        // With two atoms n is 6, and the second atom (a = 1) takes elements 3, 10 and 17, the
        // diagonal of its block.
        for (i64 c = 0; c < 3; ++c)
            trace += dipoles[std::size_t(c * n + 3 * a + c)];
        both(u, "(1X,I5,1X,A8,2X,F12.6)", a + 1, names[std::size_t(a)], trace / 3.0);
    }
}

} // namespace zam
