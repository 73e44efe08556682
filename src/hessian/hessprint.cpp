// The screening record and the Hessian print (see hessprint.hpp).
#include "hessian/hessprint.hpp"

#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "cphf/cphfscreen.hpp"
#include "cphf/direct.hpp"

#include <array>

namespace zam {

namespace {

void free_form(int unit, std::span<const io::FmtValue> items)
{
    io::write_line(unit, io::list_directed(items));
}

// The table of one spin into S, from the blocks named by the keys.
void spin_table(const InxTable& inx, std::int64_t ncf, std::int64_t ncs, std::string_view vec, std::string_view val,
                std::int64_t nocc, std::span<double> S)
{
    // vec and val are names of published integers, not data: each gives the place in the work pool
    // of the orbitals (ncf x ncf) or of their energies (ncf).
    cphfscreen(inx, ncs, ncf, nocc, work_span(igetival(vec), ncf * ncf), work_span(igetival(val), ncf), S);
}

} // namespace

// Builds the alpha table in pool scratch, adds the beta table to it element by element when there
// is one, and writes a single record of ncs x ncs numbers, so the record has the same length for
// closed and open shells.
void wrscreen(bool rhf, const InxTable& inx, std::int64_t ncf, std::int64_t ncs)
{
    const std::int64_t n = ncs * ncs;
    const std::int64_t at_a = getmem(n);
    const std::span<double> Sa = work_span(at_a, n);
    spin_table(inx, ncf, ncs, "lvec", "lval", igetival("nocc"), Sa);
    if (!rhf) {
        // A doublet without beta electrons has no beta orbital to occupy:
        // that spin adds nothing (and has no orbital energy at position 0).
        const std::int64_t noccB = igetival("noccB");
        if (noccB >= 1) {
            // The beta table lies above the alpha table in the pool and is given back as soon as
            // it is added; the alpha block must stay until the record is written.
            const std::span<double> Sb = work_span(getmem(n), n);
            spin_table(inx, ncf, ncs, "lvecB", "lvalB", noccB, Sb);
            for (std::int64_t k = 0; k < n; ++k)
                Sa[std::size_t(k)] += Sb[std::size_t(k)];
            retmem(1);
        }
    }
    wrdirect(69, 1, n, Sa);
    retmem(1);
}

// Prints all N x N atom pairs, (A,B) as well as (B,A), so both triangles of H must be filled
// beforehand. Three atoms give nine blocks. The factor touches only the printed numbers.
void prthess(std::span<const double> H, std::int64_t N, double factor, std::string_view caption)
{
    const int iout = igetival("iout");
    const std::int64_t M = 3 * N;
    io::writef(iout, "(/,61('-'))");
    const std::array<io::FmtValue, 1> title{"            The Analytical Hessian Matrix "};
    free_form(iout, title);
    const std::array<io::FmtValue, 1> head{"                 " + std::string(caption)};
    free_form(iout, head);
    const std::array<io::FmtValue, 1> gap{"  "};
    free_form(iout, gap);
    static constexpr std::array<std::string_view, 3> labels{"xx xy xz : ", "yx yy yz : ", "zx zy zz : "};
    for (std::int64_t A = 1; A <= N; ++A)
        for (std::int64_t B = 1; B <= N; ++B) {
            const std::array<io::FmtValue, 3> atoms{"Atoms =", A, B};
            free_form(iout, atoms);
            for (std::int64_t i = 0; i < 3; ++i) {
                // Zero-based row of direction i of atom A. With N = 2, A = 2, B = 1 and i = 0 the
                // row is 3, and h(1) reads H[3 + 6 * 1], element 9.
                const std::int64_t row = 3 * (A - 1) + i;
                const auto h = [&](std::int64_t j) {
                    return factor * H[std::size_t(row + M * (3 * (B - 1) + j))];
                };
                io::writef(iout, "(A10,3(F15.3,1X))", labels[std::size_t(i)], h(0), h(1), h(2));
            }
        }
    io::writef(iout, "(/,61('-'))");
}

} // namespace zam
