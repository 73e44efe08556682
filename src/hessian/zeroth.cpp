// Zeroth-order data of the Hessian (see zeroth.hpp).
#include "hessian/zeroth.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/tapes.hpp"
#include "gradient/forchelp.hpp"

#include <string_view>

namespace zam {

namespace {

// Loads the converged SCF data into named work-array blocks and forms the energy-weighted density
// from them. Before reading, a tape's directory is asked for the first record wanted, and the tape
// is scanned when that record is not listed. The closed-shell road reads one set of orbitals and
// returns; the open-shell road reads two, and both contribute to the same W.
bool listed(std::int64_t tape, std::string_view name)
{
    std::int64_t where = tape;
    std::int64_t position = 0;
    tapefind(where, name, position);
    return position != 0;
}

std::span<double> block(std::string_view key, std::int64_t n)
{
    return work_span(igetival(key), n);
}

} // namespace

void read_dfeig(bool rhf, std::int64_t ncf, std::int64_t nalpha, std::int64_t nbeta)
{
    // Symmetric matrices are stored as triangles, the orbitals as full squares: ncf = 3 gives 6
    // and 9 words.
    const std::int64_t ntri = ncf * (ncf + 1) / 2;
    const std::int64_t nsq = ncf * ncf;
    // The second lookup, after the scan, decides whether the overlap is really absent.
    if (!listed(1, "s matrix")) {
        tapescan(1, 0);
        if (!listed(1, "s matrix"))
            fatalerr(1, "In <read_dfeig>", "Program cannot find the 0th-order overlap on <jobname>.14", 0, 0);
    }
    rea(block("lsmat", ntri), ntri, 1, "s matrix");

    // Both roads look for their first record before reading: a directory
    // that lost its tape-4 entries is rebuilt from the file either way.
    if (!listed(4, rhf ? "den0_rhf" : "dena_uhf"))
        tapescan(4, 0);
    const std::span<double> W = block("ldewsi", ntri);
    if (rhf) {
        rea(block("ldensi", ntri), ntri, 4, "den0_rhf");
        rea(block("lfock0", ntri), ntri, 4, "fock_rhf");
        rea(block("lvec", nsq), nsq, 4, "evec_rhf");
        rea(block("lval", ncf), ncf, 4, "eval_rhf");
        // The orbitals and their energies must already be in their blocks, since W is formed from
        // them.
        dmxwgt(ncf, nalpha, block("lvec", nsq), block("lval", ncf), W, true);
        return;
    }
    rea(block("ldensi", ntri), ntri, 4, "dena_uhf");
    rea(block("lfock0", ntri), ntri, 4, "foca_uhf");
    rea(block("ldensB", ntri), ntri, 4, "denb_uhf");
    rea(block("lfock0B", ntri), ntri, 4, "focb_uhf");
    rea(block("lvec", nsq), nsq, 4, "evea_uhf");
    rea(block("lval", ncf), ncf, 4, "evaa_uhf");
    dmxwgt(ncf, nalpha, block("lvec", nsq), block("lval", ncf), W, false);
    rea(block("lvecB", nsq), nsq, 4, "eveb_uhf");
    rea(block("lvalB", ncf), ncf, 4, "evab_uhf");
    // The beta call follows the alpha call and passes the same W, which ends as the sum over both
    // spins. Its orbital count is passed negated, unlike the alpha count.
    dmxwgt(ncf, -nbeta, block("lvecB", nsq), block("lvalB", ncf), W, false);
}

} // namespace zam
