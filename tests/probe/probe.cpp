// zam_probe: a test-only program that drives the two-electron integral
// package the way a consumer does, on a deck of the program's own cards,
// and prints what it finds, so that integral stages can be checked from
// outside the SCF.
//
//   zam_probe [-m words] [-nosym] [-walk] [-forc | -hess | -shif] [-ovl] [-mp2 [-batch n] [-every n]] deck.inp [workdir]
//
// It runs the deck's `geom`, `basi`, `inte`, `cpu`, `titl` and `text` cards
// through the program's own card handlers; `stop` ends the deck, every other
// card is skipped. It then sets up an SCF integral task with the threshold
// in force (without symmetry under -nosym) and prints the integral report
// (blocking banner, blocking statistics) and a summary of the task on
// standard output. The module reports of the cards go to
// <workdir>/<job>.out, the job files next to it.
//
// With -walk it then asks calcint2 for every quartet block of every
// super-block, as the Fock build does, and prints the basis it used and
// every integral as returned (scaled by 8/t, the permutational weight and
// the symmetry factor of its quartet), with the four function numbers:
//   " atom"  atom, x, y, z (bohr)
//   " shell" shell, type code, atom, first and last function
//   " prim"  shell, exponent, coefficients as the basis tables hold them
//            (s and p of an sp shell, else one per contraction)
//   " I"     i, j, k, l, value
// With -forc the walk runs a gradient task (kind 3, set up after the SCF
// task, "forc" screening with a table of ones) and prints, instead of the
// " I" lines, the nine derivatives of every function quartet in the order
// the block holds them, Ax Bx Cx Ay By Cy Az Bz Cz for the centres of the
// first three functions, scaled as above:
//   " D"     i, j, k, l, nine values
// With -hess the walk runs a second-derivative task (kind 4, screened as
// with -forc) and prints for every function quartet the " D" line of its
// first derivatives as above and the 45 second derivatives in the order the block holds them (centre pairs AA, AB, AC,
// BB, BC, CC; xx xy xz yy yz zz within one centre, the nine direction
// pairs with the first centre's direction slowest across two):
//   " H"     i, j, k, l, 45 values
// With -shif the walk runs a GIAO task (kind 2, "shif" screening with a
// table of ones) and prints the six field-derivative values of every
// function quartet in the order the block holds them, a_x b_x a_y b_y a_z
// b_z (a the derivative of (ij|kl), b that of (ji|kl)), scaled as above:
//   " G"     i, j, k, l, six values
// It ends with the counts of survivors kept in the fixed recursion order
// and of those whose order the precision test chose. With -ovl (instead of
// the walk) it prints the basis as above and the overlap matrix of inton,
// kind 0, element by element of its lower triangle:
//   " S"     i, j (i >= j), value A super-block that
// leaves the work-array pool with another number of open requests than it
// found ends the run.
//
// With -mp2 it sets up the MP2 task instead (intinit_mp2, kind 5, no
// symmetry) with a screening table of ones and walks every shell pair
// ics >= kcs through the pair lists: " P ics kcs", then every quartet block
// that calcint2_n returns for the pair ("lmp2"; with -forc "forc" under the
// screening kind "mp2d") as " I" (" D") lines of the values as returned
// (integrals over the threshold, no weight), and " F" with the first free
// word of the work array before and after each block. -every n prints only
// the pairs whose running number is a multiple of n (all are computed).
// With -batch n it calls mp2batch instead, the functions of ics in n
// batches, and prints for each (i, k) every row of the columns in list_j,
// then int_lmp2b's matrices of the same pair (-cap n: a value stream of n
// values; -zero: a screening table of zeros, and " U" says whether the
// buffers kept their fill; -planes: the matrices may stay in the value
// stream, and are printed from there when they do):
//   " B"     i, j, k, l, value
//   " X"     i, j, k, l, value
#include "probe_job.hpp"

#include "basis/shells.hpp"
#include "core/format.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/calcint2.hpp"
#include "integrals/oneel/oneint.hpp"
#include "integrals/pairlist/calcint2n.hpp"
#include "integrals/pairlist/mp2ints.hpp"
#include "integrals/pairlist/pairscreen.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/int_state.hpp"
#include "integrals/setup/recindex.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "jobfiles/neighbours.hpp"
#include "scf/fockfin.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr int report_unit = 26; // module reports: <job>.out
constexpr int probe_out = 6;    // the probe's own lines and the integral report

struct ProbeOptions {
    fs::path deck;
    fs::path workdir;
    std::int64_t lcore = 2000000;
    bool symmetry = true;
    bool walk = false;
    bool gradient = false;
    bool hessian = false;
    bool giao = false;
    bool overlap = false;
    bool mp2 = false;
    std::int64_t batches = 0; // -batch n: mp2batch in n batches
    std::int64_t every = 1;
    std::int64_t cap = 0; // -cap n: int_lmp2b's value stream holds n values
    bool zero = false;    // -zero: a screening table of zeros
    bool planes = false;  // -planes: int_lmp2b may leave its matrices in the value stream
};

[[noreturn]] void usage(std::string_view problem)
{
    std::cerr << "zam_probe: " << problem
              << "\nusage: zam_probe [-m words] [-nosym] [-walk] [-forc | -hess | -shif] [-ovl] [-mp2 [-batch n] [-every n]] "
                 "deck.inp [workdir]\n";
    std::exit(2);
}

ProbeOptions parse_arguments(int argc, char** argv)
{
    ProbeOptions options;
    std::vector<std::string_view> positional;
    for (int k = 1; k < argc; ++k) {
        const std::string_view arg = argv[k];
        if (arg == "-m") {
            if (k + 1 >= argc)
                usage("-m needs a number of words");
            const std::optional<long long> words = zam::io::parse_int(argv[++k]);
            if (!words || *words < 100000 || *words > 2000000000)
                usage("-m needs 100000 to 2000000000 words");
            options.lcore = *words;
        } else if (arg == "-nosym") {
            options.symmetry = false;
        } else if (arg == "-walk") {
            options.walk = true;
        } else if (arg == "-forc") {
            options.gradient = true;
        } else if (arg == "-hess") {
            options.hessian = true;
        } else if (arg == "-shif") {
            options.giao = true;
        } else if (arg == "-ovl") {
            options.overlap = true;
        } else if (arg == "-mp2") {
            options.mp2 = true;
        } else if (arg == "-zero") {
            options.zero = true;
        } else if (arg == "-planes") {
            options.planes = true;
        } else if (arg == "-batch" || arg == "-every" || arg == "-cap") {
            const std::optional<long long> n = k + 1 < argc ? zam::io::parse_int(argv[k + 1]) : std::nullopt;
            if (!n || *n < 1)
                usage(std::string(arg) + " needs a positive number");
            ++k;
            (arg == "-batch" ? options.batches : arg == "-every" ? options.every : options.cap) = *n;
        } else if (!arg.empty() && arg.front() == '-') {
            usage("unknown option " + std::string(arg));
        } else {
            positional.push_back(arg);
        }
    }
    if (int(options.gradient) + int(options.hessian) + int(options.giao) > 1)
        usage("-forc, -hess and -shif exclude each other");
    if (positional.empty() || positional.size() > 2)
        usage("one deck and at most one work directory");
    options.deck = fs::absolute(fs::path(positional[0]));
    options.workdir = positional.size() == 2 ? fs::absolute(fs::path(positional[1])) : options.deck.parent_path();
    return options;
}

void say(const std::string& line)
{
    zam::io::write_line(probe_out, line);
}

void print_setup(const zam::TwoIntSetup& setup, double threshold)
{
    const zam::IntTask& task = zam::inttask();
    const zam::IntCtl& ctl = zam::intctl();
    const zam::RecIndex& tables = zam::recindex();
    say(zam::io::fstr("(' probe: atoms',I6,'  shells',I6,'  functions',I6,'  primitive shells',I6)", task.na,
                      ctl.ncs, task.ncf, task.nsh));
    say(zam::io::fstr("(' probe: task kind',I3,'  threshold',1PE10.2,'  route',I2,'  nsym',I2)", ctl.iforwhat,
                      threshold, zam::intopt().iroute, zam::blksym().nsym));
    say(zam::io::fstr("(' probe: recursion tables to class',I3,' (',I5,' monomials)')", tables.lclass,
                      tables.nmonos));
    say(zam::io::fstr("(' probe: shell blocks',I6,'  pair blocks',I6,'  super-blocks',I8)", zam::igetival("nbl1"),
                      ctl.nbl2, setup.nsuper));
    say(zam::io::fstr("(' probe: largest block: integrals',I10,'  memory',I10,' words')", setup.maxint_blk,
                      setup.maxmem_blk));
    say(zam::io::fstr("(' probe: storage ',A)", setup.scftype));
}

void print_basis(const zam::InxTable& inx, const zam::BasdatTable& basdat)
{
    const zam::IntTask& task = zam::inttask();
    const zam::NucTable nuc(zam::work_span(task.inuc, zam::nuc_record_words * task.na));
    for (std::int64_t a = 1; a <= task.na; ++a) {
        const std::array<double, 3> xyz = nuc.xyz(a);
        say(" atom" + zam::io::edit_i(a, 5) + zam::io::edit_es(xyz[0], 25, 16) + zam::io::edit_es(xyz[1], 25, 16) +
            zam::io::edit_es(xyz[2], 25, 16));
    }
    for (std::int64_t shell = 1; shell <= zam::intctl().ncs; ++shell) {
        say(" shell" + zam::io::edit_i(shell, 5) + zam::io::edit_i(inx.get(shell, 12), 5) +
            zam::io::edit_i(inx.get(shell, 2), 5) + zam::io::edit_i(inx.get(shell, 11) + 1, 6) +
            zam::io::edit_i(inx.get(shell, 10), 6));
        // Coefficient columns: s and p of an sp shell, else one per
        // contraction.
        const std::int64_t ncol = inx.get(shell, 12) == 3 ? 2 : inx.get(shell, 4) + 1;
        for (std::int64_t p = inx.get(shell, 1) + 1; p <= inx.get(shell, 5); ++p) {
            std::string line = " prim" + zam::io::edit_i(shell, 5) + zam::io::edit_es(basdat.get(p, 1), 25, 16);
            for (std::int64_t c = 0; c < ncol; ++c)
                line += zam::io::edit_es(basdat.get(p, 2 + c), 25, 16);
            say(line);
        }
    }
}

// Every quartet block of every super-block, the way the Fock build asks
// for them, each integral printed with its four function numbers.
void walk(double threshold, const std::string& code)
{
    const bool giao = code == "shif";
    const bool gradient = code == "forc" || code == "hess";
    const bool hessian = code == "hess";
    const std::int64_t per_quartet = giao ? 6 : gradient ? 9 : 1;
    probejob::Consumer consumer;
    // The derivative consumers screen with the gradient kind, the GIAO one
    // with its own.
    if (gradient)
        zam::intctl().screen = "forc";
    if (giao)
        zam::intctl().screen = "shif";
    const zam::BasdatTable basdat(zam::work_span(zam::igetival("ibas"), zam::basdat_words * zam::inttask().nsh));
    print_basis(consumer.inx(), basdat);

    std::int64_t nblocks = 0;
    std::int64_t nquartets = 0;
    std::int64_t nintegrals = 0;
    const zam::IntStats before = zam::intblk().stats;
    consumer.walk(threshold, [&](const probejob::BlockView& block) {
        ++nblocks;
        const zam::I4View& labels = *block.labels;
        const std::int64_t nq = block.nq;
        const std::int64_t ng = block.ngc;
        const std::array<std::int64_t, 3> pos = zam::labpos(nq, ng);
        std::array<std::int64_t, 4> nfun{};
        for (std::size_t p = 0; p < 4; ++p)
            nfun[p] = labels.get(pos[1] + std::int64_t(p));
        const std::int64_t nfunc = nfun[0] * nfun[1] * nfun[2] * nfun[3];
        const std::int64_t rows = per_quartet * nq;
        const std::int64_t slab = rows * block.ncomp;
        for (std::int64_t c = 0; c < ng; ++c)
            for (std::int64_t q = 1; q <= nq; ++q) {
                const std::int64_t group = pos[0] + 4 * ((q - 1) * ng + c);
                ++nquartets;
                for (std::int64_t f = 0; f < nfunc; ++f) {
                    std::int64_t rest = f;
                    std::array<std::int64_t, 4> fun{};
                    for (std::size_t p = 4; p-- > 0;) {
                        fun[p] = labels.get(group + std::int64_t(p)) + rest % nfun[p] + 1;
                        rest /= nfun[p];
                    }
                    std::string line = (giao ? " G" : gradient ? " D" : " I") + zam::io::edit_i(fun[0], 5) +
                                       zam::io::edit_i(fun[1], 5) + zam::io::edit_i(fun[2], 5) +
                                       zam::io::edit_i(fun[3], 5);
                    const std::string head = line.substr(2);
                    for (std::int64_t m = 0; m < per_quartet; ++m)
                        line += zam::io::edit_es(
                            block.values[std::size_t(c * slab + (q - 1) * per_quartet + m + rows * f)], 25, 16);
                    say(line);
                    if (hessian) {
                        std::string second = " H" + head;
                        for (std::int64_t m = 0; m < 45; ++m)
                            second += zam::io::edit_es(
                                block.second[std::size_t(45 * (c * nq * block.ncomp + (q - 1) + nq * f) + m)], 25, 16);
                        say(second);
                    }
                    ++nintegrals;
                }
            }
    }, code);
    say(zam::io::fstr("(' probe: walk: quartet blocks',I8,'  quartets',I10,'  integrals',I12)", nblocks, nquartets,
                      nintegrals));
    // How often the precision test let the fixed recursion order stand.
    const zam::IntStats& after = zam::intblk().stats;
    say(zam::io::fstr("(' probe: walk: recursion order fixed',I12,'  chosen',I12)", after.nstable - before.nstable,
                      after.nunstable - before.nunstable));
}

std::int64_t first_free_word()
{
    const std::int64_t index = zam::getmem(1);
    zam::retmem(1);
    return index;
}

std::string quad_head(const char* tag, std::int64_t i, std::int64_t j, std::int64_t k, std::int64_t l)
{
    return tag + zam::io::edit_i(i, 5) + zam::io::edit_i(j, 5) + zam::io::edit_i(k, 5) + zam::io::edit_i(l, 5);
}

// Every shell pair ics >= kcs through lmp2blks, dmax_find_4b and
// calcint2_n, as the MP2 integral routines walk them.
void walk_mp2(double threshold, bool gradient, std::int64_t every)
{
    zam::IntCtl& ctl = zam::intctl();
    const std::int64_t ncs = ctl.ncs;
    const zam::InxTable inx(zam::i4view(zam::igetival("ictr"), zam::inx_words * ncs));
    const zam::BasdatTable basdat(zam::work_span(zam::igetival("ibas"), zam::basdat_words * zam::inttask().nsh));
    print_basis(inx, basdat);
    const std::vector<double> dens(std::size_t(ncs * ncs), 1.0);
    const std::int64_t per_quartet = gradient ? 9 : 1;
    std::int64_t npair = 0, nblocks = 0, nintegrals = 0;
    for (std::int64_t ics = 1; ics <= ncs; ++ics)
        for (std::int64_t kcs = 1; kcs <= ics; ++kcs) {
            const bool show = ++npair % every == 0;
            if (show)
                say(" P" + zam::io::edit_i(ics, 5) + zam::io::edit_i(kcs, 5));
            const std::int64_t requests = zam::memstat().requests;
            zam::mp2scr() = {ics, kcs};
            zam::mmark();
            ctl.iforwhat = gradient ? 6 : 5;
            const zam::Lmp2Blocks lists = zam::lmp2blks(inx, ics, kcs);
            const std::int64_t nlab = std::max<std::int64_t>(lists.labels, 1);
            const zam::I4View labels = zam::i4view(zam::getimem(nlab), nlab);
            const std::string kind = gradient ? "mp2d" : "mp2 ";
            ctl.screen = kind;
            for (std::int64_t q = 1; q <= lists.nblocks; ++q) {
                zam::dmax_find_4b(q, dens, ncs, kind);
                std::string where = gradient ? "forc" : "lmp2";
                zam::Calcint2Result result;
                bool more = false;
                const std::int64_t before = first_free_word();
                zam::calcint2_n(q, inx, threshold, dens, where, labels, result, more);
                const std::int64_t after = first_free_word();
                if (show)
                    say(" F" + zam::io::edit_i(before, 12) + zam::io::edit_i(after, 12) + " " + where + " " +
                        zam::intblk().where0);
                if (result.ncomp < 1)
                    continue;
                ++nblocks;
                const std::int64_t nq = result.nq, ng = result.ngc;
                const std::array<std::int64_t, 3> pos = zam::labpos(nq, ng);
                std::array<std::int64_t, 4> nfun{};
                for (std::size_t p = 0; p < 4; ++p)
                    nfun[p] = labels.get(pos[1] + std::int64_t(p));
                const std::int64_t nfunc = nfun[0] * nfun[1] * nfun[2] * nfun[3];
                const std::int64_t rows = per_quartet * nq;
                const std::span<const double> values = zam::work_span(result.ibuf, rows * result.ncomp * ng);
                for (std::int64_t c = 0; c < ng; ++c)
                    for (std::int64_t qq = 1; qq <= nq; ++qq) {
                        // Combinations past the quartet's own count are left over.
                        if (c >= labels.get(pos[2] + qq - 1))
                            continue;
                        const std::int64_t group = pos[0] + 4 * ((qq - 1) * ng + c);
                        for (std::int64_t f = 0; f < nfunc; ++f) {
                            ++nintegrals;
                            if (!show)
                                continue;
                            std::int64_t rest = f;
                            std::array<std::int64_t, 4> fun{};
                            for (std::size_t p = 4; p-- > 0;) {
                                fun[p] = labels.get(group + std::int64_t(p)) + rest % nfun[p] + 1;
                                rest /= nfun[p];
                            }
                            std::string line = quad_head(gradient ? " D" : " I", fun[0], fun[1], fun[2], fun[3]);
                            for (std::int64_t m = 0; m < per_quartet; ++m)
                                line += zam::io::edit_es(
                                    values[std::size_t(c * rows * result.ncomp + (qq - 1) * per_quartet + m + rows * f)],
                                    25, 16);
                            say(line);
                        }
                    }
            }
            zam::retmark();
            if (zam::memstat().requests != requests)
                zam::fatalerr(1, "zam_probe", "open requests of the pool changed by shell pair", ics, kcs);
        }
    say(zam::io::fstr("(' probe: walk: quartet blocks',I8,'  quartets',I10,'  integrals',I12)", nblocks, npair,
                      nintegrals));
}

// Every shell pair ics >= kcs through mp2batch (the functions of ics in
// `batches` batches) and int_lmp2b.
void walk_batches(double threshold, std::int64_t batches, std::int64_t every, std::int64_t cap, bool zero,
                  bool planes)
{
    zam::IntCtl& ctl = zam::intctl();
    const std::int64_t ncs = ctl.ncs;
    const std::int64_t ncf = zam::inttask().ncf;
    const zam::InxTable inx(zam::i4view(zam::igetival("ictr"), zam::inx_words * ncs));
    const zam::BasdatTable basdat(zam::work_span(zam::igetival("ibas"), zam::basdat_words * zam::inttask().nsh));
    print_basis(inx, basdat);
    const std::vector<double> dens(std::size_t(ncs * ncs), zero ? 0.0 : 1.0);
    const std::size_t n = std::size_t(ncf);
    std::vector<std::int32_t> fmap(n), cols(n), rows(n), cleared(n), list_l(n), list_j(n), map_j(n), map_l(n);
    zam::mapfunsh(fmap, ncs, inx);
    std::int64_t npair = 0;
    for (std::int64_t ics = 1; ics <= ncs; ++ics)
        for (std::int64_t kcs = 1; kcs <= ics; ++kcs) {
            if (++npair % every != 0)
                continue;
            say(" P" + zam::io::edit_i(ics, 5) + zam::io::edit_i(kcs, 5));
            const std::int64_t i0 = inx.get(ics, 11) + 1, i1 = inx.get(ics, 10);
            const std::int64_t k0 = inx.get(kcs, 11) + 1, k1 = inx.get(kcs, 10);
            const std::int64_t ni = i1 - i0 + 1, nk = k1 - k0 + 1;
            const std::int64_t per = (ni + batches - 1) / batches;
            for (std::int64_t a = i0; a <= i1; a += per) {
                const std::int64_t b = std::min(i1, a + per - 1);
                std::vector<double> buffer(std::size_t((b - a + 1) * nk * ncf * ncf), 7.0);
                const zam::BatchResult r = zam::mp2batch(inx, threshold, ics, a, b, kcs, k0, k1, fmap, dens, 0, buffer,
                                                         {cols, rows, cleared});
                say(zam::io::fstr("(' N',3I10)", r.nint, r.nj, r.nl));
                if (zero)
                    say(std::string(" U B ") + (std::ranges::all_of(buffer, [](double v) { return v == 7.0; }) ? "kept" : "changed"));
                for (std::int64_t i = a; i <= b; ++i)
                    for (std::int64_t k = k0; k <= k1; ++k)
                        for (std::int64_t jp = 0; jp < r.nj; ++jp)
                            for (std::int64_t l = 1; l <= ncf; ++l) {
                                const std::int64_t j = cols[std::size_t(jp)];
                                const double v = buffer[std::size_t((l - 1) + ncf * ((j - 1) + ncf * ((k - k0) + nk * (i - a))))];
                                say(quad_head(" B", i, j, k, l) + zam::io::edit_es(v, 25, 16));
                            }
            }
            const std::int64_t room = ni * nk * ncf * ncf * 4 + 64;
            std::vector<std::int16_t> items(static_cast<std::size_t>(6 * room));
            std::vector<double> values(static_cast<std::size_t>(cap > 0 ? cap : room));
            std::vector<double> x(static_cast<std::size_t>(room), 7.0);
            std::ranges::fill(list_l, -1);
            const zam::Lmp2Result r = zam::int_lmp2b(inx, threshold, ics, kcs, fmap, dens, 0, x, list_l, list_j,
                                                     {items, values, map_j, map_l, true, planes});
            say(zam::io::fstr("(' M',5I10)", r.nint, r.nj, r.nl, r.nitems, r.nvalues));
            if (r.planes)
                say(" W planes");
            if (zero)
                say(std::string(" U X ") +
                    (std::ranges::all_of(x, [](double v) { return v == 7.0; }) &&
                             std::ranges::all_of(list_l, [](std::int32_t v) { return v == -1; })
                         ? "kept"
                         : "changed"));
            for (std::int64_t i = i0; i <= i1; ++i)
                for (std::int64_t k = k0; k <= k1; ++k)
                    for (std::int64_t jp = 0; jp < r.nj; ++jp)
                        for (std::int64_t lp = 0; lp < r.nl; ++lp)
                            say(quad_head(" X", i, list_j[std::size_t(jp)], k, list_l[std::size_t(lp)]) +
                                zam::io::edit_es(r.planes ? values[std::size_t(jp + ncf * (lp + ncf * ((k - k0) + nk * (i - i0))))]
                                                          : x[std::size_t(lp + r.nl * (jp + r.nj * ((k - k0) + nk * (i - i0))))],
                                                 25, 16));
        }
}

// The overlap matrix of the basis as the one-electron package makes it.
void print_overlap()
{
    const zam::InxTable inx = zam::published_inx();
    const zam::BasdatTable basdat = zam::published_basdat();
    print_basis(inx, basdat);
    const std::int64_t na = zam::igetival("na");
    const std::int64_t ncf = zam::igetival("ncf");
    std::vector<double> packed(std::size_t(ncf * (ncf + 1) / 2));
    zam::inton(zam::kind_overlap, na, packed, inx, 0, 0, basdat, zam::nuctable(na), zam::igetival("ncs"));
    std::size_t at = 0;
    for (std::int64_t i = 1; i <= ncf; ++i)
        for (std::int64_t j = 1; j <= i; ++j)
            say(" S" + zam::io::edit_i(i, 5) + zam::io::edit_i(j, 5) + zam::io::edit_es(packed[at++], 25, 16));
}

} // namespace

int main(int argc, char** argv)
{
    const ProbeOptions options = parse_arguments(argc, argv);
    try {
        // The integral report comes to standard output with the probe's lines.
        probejob::start_job(options.deck, options.workdir, options.lcore, report_unit, probe_out);
        probejob::read_deck([](const std::string& word) { say(zam::io::fstr("(' probe: card not used: ',A)", word)); });
        const double threshold = zam::rgetrval("ithr");
        if (options.mp2) {
            // The MP2 codes run without symmetry.
            zam::setival("nsym", 0);
            const zam::TwoIntSetup setup = zam::intinit_mp2(threshold, 5);
            print_setup(setup, threshold);
            if (options.batches > 0)
                walk_batches(threshold, options.batches, options.every, options.cap, options.zero, options.planes);
            else
                walk_mp2(threshold, options.gradient, options.every);
            zam::io::flush_unit(probe_out);
            zam::io::close_unit(report_unit);
            zam::io::close_unit(zam::job_units().icond);
            zam::io::close_unit(zam::job_units().inp);
            return 0;
        }
        const zam::TwoIntSetup setup = probejob::setup_task(options.symmetry);
        print_setup(setup, threshold);
        if (options.gradient) {
            const zam::IntPrep prep = zam::intprep(zam::igetival("ictr"), 1, 0, threshold, 3, 0);
            say(zam::io::fstr("(' probe: gradient task: task kind',I3,'  super-blocks',I8)", zam::intctl().iforwhat,
                              prep.nblocks));
        }
        if (options.hessian) {
            const zam::IntPrep prep = zam::intprep(zam::igetival("ictr"), 1, 0, threshold, 4, 0);
            say(zam::io::fstr("(' probe: second-derivative task: task kind',I3,'  super-blocks',I8)",
                              zam::intctl().iforwhat, prep.nblocks));
        }
        if (options.giao) {
            const zam::IntPrep prep = zam::intprep(zam::igetival("ictr"), 1, 0, threshold, 2, 0);
            say(zam::io::fstr("(' probe: GIAO task: task kind',I3,'  super-blocks',I8)", zam::intctl().iforwhat,
                              prep.nblocks));
        }
        if (options.overlap)
            print_overlap();
        else if (options.walk)
            walk(threshold, options.hessian ? "hess" : options.gradient ? "forc" : options.giao ? "shif" : "fock");
        else
            say(" probe: stopped after the set-up");
        zam::io::flush_unit(probe_out);
        zam::io::close_unit(report_unit);
        zam::io::close_unit(zam::job_units().icond);
        zam::io::close_unit(zam::job_units().inp);
    } catch (const std::exception& failure) {
        zam::fatalerr(1, "zam_probe", failure.what(), 0, 0);
    }
    return 0;
}
