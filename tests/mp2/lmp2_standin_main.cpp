// The zam program with a stand-in for the local MP2 phases that this build
// does not have yet: the lmp2 card runs its set-up, its integral phase and
// its bin sort and then writes "stand-in phase2" to the report and the set-up's tables to
// <job>.lmp2 (one table a line: its name, then its values), together with the
// tape-4 records the set-up read and wrote, so that a test can check them.
//
// It also writes every entry of the half-transformed integral files to
// <job>.htrdump, one a line: mu, lambda, j, i, the value in units of the
// threshold, and the file and record it came from. With
// ZAM_LMP2_DENSE_REFERENCE set it adds <job>.htrdense: the half-transformed
// integrals (mu i|lam j) in hartree of every lam <= mu and every strong pair
// (both orders), formed from every integral of the SCF integral path
// (calcint2, no screening to speak of) and the correlated orbitals:
// mu, lambda, j, i, value.
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/tapes.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "driver/startup.hpp"
#include "core/matrices.hpp"
#include "core/pool.hpp"
#include "integrals/blocks/calcint2.hpp"
#include "integrals/pairlist/mp2ints.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/int_state.hpp"
#include "integrals/setup/schwarz.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "jobfiles/neighbours.hpp"
#include "mp2/local/lmp2files.hpp"
#include "mp2/local/lmp2kij.hpp"
#include "mp2/local/lmp2screen.hpp"
#include "mp2/local/newtransloc.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

template <class T>
void table(std::ofstream& out, std::string_view name, std::span<const T> values)
{
    out << name;
    for (const T v : values)
        out << ' ' << static_cast<long long>(v);
    out << '\n';
}

void reals(std::ofstream& out, std::string_view name, std::span<const double> values)
{
    out << name;
    char text[40];
    for (const double v : values) {
        std::snprintf(text, sizeof text, " %.17e", v);
        out << text;
    }
    out << '\n';
}

void record(std::ofstream& out, std::string_view name, std::int64_t n)
{
    std::vector<double> values(static_cast<std::size_t>(n));
    zam::rea(values, n, 4, name);
    reals(out, std::string("rec_") + std::string(name), values);
}

// Every entry of the `.htr` records the integral phase wrote.
void dump_htr(const zam::Lmp2Run& run)
{
    std::ofstream out(zam::jobfile(".htrdump"));
    std::vector<std::int32_t> words(std::size_t(zam::htr_words));
    const auto low = [](std::int32_t w) { return std::int64_t(std::int16_t(std::uint32_t(w) & 0xffffu)); };
    const auto high = [](std::int32_t w) { return std::int64_t(std::int16_t(std::uint32_t(w) >> 16)); };
    for (std::int64_t g = 0; g < run.htr.records; ++g) {
        const std::int64_t file = g / run.htr.per_file, rec = g % run.htr.per_file + 1;
        const int unit = zam::htr_files().unit0 + int(file);
        if (!zam::io::read_direct(unit, rec, std::as_writable_bytes(std::span(words))))
            zam::fatalerr(1, "stand-in", "htr record missing", g, 0);
        std::size_t k = 0;
        for (; k + 2 < words.size() && words[k] != -1; k += 3) {
            // A value of 2^31 units or more: its two entries as one line.
            std::int64_t value = words[k + 2];
            if (zam::is_wide_entry(words[k])) {
                if (k + 5 >= words.size() || words[k + 3] != zam::wide_entry_label(words[k]))
                    zam::fatalerr(1, "stand-in", "wide htr entry without its second entry", g, std::int64_t(k));
                value = zam::wide_entry_value(words[k + 2], words[k + 5]);
                k += 3;
            }
            out << low(words[k]) << ' ' << high(words[k]) << ' ' << low(words[k + 1]) << ' ' << high(words[k + 1])
                << ' ' << value << ' ' << file << ' ' << rec << '\n';
        }
        if (words.at(k) != -1)
            zam::fatalerr(1, "stand-in", "htr record without end marker", g, std::int64_t(k));
    }
}

// Every two-electron integral of the basis through the SCF integral path,
// every permutation filled: (ij|kl) at ((i n + j) n + k) n + l, 0-based.
std::vector<double> dense_integrals(std::int64_t n)
{
    const double threshold = 1.0e-13;
    zam::TwoIntOptions options = zam::twoint_options();
    options.nsym = 0;
    zam::twoint_basis(options, threshold, 1, 0);
    zam::IntCtl& ctl = zam::intctl();
    const std::int64_t ncs = ctl.ncs;
    const zam::InxTable inx(zam::i4view(zam::igetival("ictr"), zam::inx_words * ncs));
    std::vector<std::int32_t> shell_of(static_cast<std::size_t>(n));
    zam::mapfunsh(shell_of, ncs, inx);
    const std::int64_t nlabels = std::max<std::int64_t>(1, ctl.maxlab_blk);
    const zam::I4View labels = zam::i4view(zam::getimem(nlabels), nlabels);
    const std::span<double> schwarz = zam::work_span(zam::igetival("schwarz"), ncs * ncs);
    if (std::ranges::all_of(schwarz, [](double x) { return x == 0.0; }))
        zam::schwpass(inx, schwarz, labels);
    const std::span<double> ones = zam::work_span(zam::getmem(ncs * ncs), ncs * ncs);
    std::ranges::fill(ones, 1.0);
    ctl.screen = "fock";
    ctl.dens_max2 = 1.0;
    std::vector<double> eri(static_cast<std::size_t>(n * n * n * n), 0.0);
    for (std::int64_t s = 1;; ++s) {
        std::int32_t more = 0, iend = 0;
        do {
            std::string where = "fock";
            zam::Calcint2Result r;
            zam::calcint2(s, inx, threshold, ones, where, labels, r, more, iend);
            if ((iend & 1) != 0)
                break;
            if (r.ncomp == 0)
                continue;
            const std::array<std::int64_t, 3> pos = zam::labpos(r.nq, r.ngc);
            std::array<std::int64_t, 4> nfun{};
            for (std::size_t p = 0; p < 4; ++p)
                nfun[p] = labels.get(pos[1] + std::int64_t(p));
            const std::int64_t nfunc = nfun[0] * nfun[1] * nfun[2] * nfun[3];
            const std::span<const double> values = zam::work_span(r.ibuf, r.nq * r.ncomp * r.ngc);
            for (std::int64_t c = 0; c < r.ngc; ++c)
                for (std::int64_t q = 1; q <= r.nq; ++q) {
                    const std::int64_t group = pos[0] + 4 * ((q - 1) * r.ngc + c);
                    for (std::int64_t f = 0; f < nfunc; ++f) {
                        std::int64_t rest = f;
                        std::array<std::int64_t, 4> fun{};
                        for (std::size_t p = 4; p-- > 0;) {
                            fun[p] = labels.get(group + std::int64_t(p)) + rest % nfun[p];
                            rest /= nfun[p];
                        }
                        // The block returns (ij|kl) w / (8 t) with the
                        // permutational weight w of its shell quartet.
                        std::array<std::int64_t, 4> sh{};
                        for (std::size_t p = 0; p < 4; ++p)
                            sh[p] = shell_of[std::size_t(fun[p])];
                        double weight = 8.0;
                        if (sh[0] == sh[1])
                            weight *= 0.5;
                        if (sh[2] == sh[3])
                            weight *= 0.5;
                        if (sh[0] == sh[2] && sh[1] == sh[3])
                            weight *= 0.5;
                        const double v =
                            values[std::size_t(c * r.nq * r.ncomp + (q - 1) + r.nq * f)] * threshold * 8.0 / weight;
                        const auto [i, j, k, l] = fun;
                        for (const auto& [a, b, cc, d] : std::array<std::array<std::int64_t, 4>, 8>{
                                 {{i, j, k, l}, {j, i, k, l}, {i, j, l, k}, {j, i, l, k}, {k, l, i, j}, {l, k, i, j},
                                  {k, l, j, i}, {l, k, j, i}}})
                            eri[std::size_t(((a * n + b) * n + cc) * n + d)] = v;
                    }
                }
        } while ((more & 1) != 0);
        if ((iend & 1) != 0)
            break;
    }
    zam::retmem(2);
    return eri;
}

// (mu i|lam j) = sum C(nu, i) C(sigma, j) (mu nu|lam sigma) of every lam <=
// mu and strong pair (i, j).
void dense_reference(const zam::Lmp2Run& run)
{
    const std::int64_t n = run.ncf, m = run.nval;
    const std::vector<double> eri = dense_integrals(n);
    const zam::MatInfo oc = zam::matinfo("occu");
    const std::span<const double> c = zam::work_span(oc.address, n * m);
    std::ofstream out(zam::jobfile(".htrdense"));
    out.precision(17);
    std::vector<double> half(static_cast<std::size_t>(n * m));
    std::vector<double> g(static_cast<std::size_t>(m * m));
    for (std::int64_t mu = 0; mu < n; ++mu)
        for (std::int64_t lam = 0; lam <= mu; ++lam) {
            // half(nu, j) = sum_sigma (mu nu|lam sigma) C(sigma, j)
            std::fill(half.begin(), half.end(), 0.0);
            for (std::int64_t nu = 0; nu < n; ++nu)
                for (std::int64_t sg = 0; sg < n; ++sg) {
                    const double x = eri[std::size_t(((mu * n + nu) * n + lam) * n + sg)];
                    for (std::int64_t j = 0; j < m; ++j)
                        half[std::size_t(j * n + nu)] += x * c[std::size_t(j * n + sg)];
                }
            for (std::int64_t i = 0; i < m; ++i)
                for (std::int64_t j = 0; j < m; ++j) {
                    if (run.notstrong[std::size_t(j * m + i)] != 0)
                        continue;
                    double v = 0.0;
                    for (std::int64_t nu = 0; nu < n; ++nu)
                        v += c[std::size_t(i * n + nu)] * half[std::size_t(j * n + nu)];
                    out << mu + 1 << ' ' << lam + 1 << ' ' << j + 1 << ' ' << i + 1 << ' ' << v << '\n';
                }
        }
}

// Every entry of the bin records, one a line: bin, value, low and high half
// of the index word, and the record's position among those written.
void dump_bins(const zam::Lmp2Run& run)
{
    std::ofstream out(zam::jobfile(".binsdump"));
    const zam::BinSort& sort = run.bins;
    std::vector<std::int32_t> words(static_cast<std::size_t>(sort.length));
    for (std::size_t n = 0; n < sort.recbin.size(); ++n) {
        const std::int64_t file = std::int64_t(n) / sort.per_file;
        if (!zam::io::read_direct(zam::bin_files().unit0 + int(file), std::int64_t(n) % sort.per_file + 1,
                                  std::as_writable_bytes(std::span(words))))
            zam::fatalerr(1, "stand-in", "bin record missing", std::int64_t(n), 0);
        for (std::size_t k = 0; k + 1 < words.size(); k += 2) {
            if (words[k] == 0 && words[k + 1] == 0)
                break;
            const auto w = std::uint32_t(words[k + 1]);
            out << sort.recbin[n] << ' ' << words[k] << ' ' << std::int16_t(w & 0xffffu) << ' ' << std::int16_t(w >> 16)
                << ' ' << n + 1 << '\n';
        }
    }
}

void dump(zam::Lmp2Run& run)
{
    zam::io::write_line(zam::igetival("iout"), "stand-in phase2");
    std::ofstream out(zam::jobfile(".lmp2"));
    out.precision(17);
    out << "ncf " << run.ncf << "\nnocc " << run.nocc << "\nnbefore " << run.nbefore << "\nnval " << run.nval
        << "\nnsym " << run.nsym << "\nnstrong " << run.pairs.nstrong << "\nnweak " << run.pairs.nweak
        << "\nnneglected " << run.pairs.nneglected << "\nnnd " << run.pairs.nnd << "\nmaxpartners "
        << run.pairs.max_partners << "\nnlisted " << run.nlisted << "\nweak " << (run.weak ? 1 : 0) << "\nmunik "
        << run.unique.munik << "\nnuniq " << run.unique.nuniq << "\nnuniqnd " << run.unique.nuniqnd << '\n';
    reals(out, "eleft", std::vector<double>{run.pairs.eleft});
    reals(out, "frac", std::vector<double>{run.frac});
    table<std::int32_t>(out, "RO", run.orbimg);
    table<std::int64_t>(out, "order", run.order);
    table<std::int32_t>(out, "SN", run.pairtype);
    table<std::int32_t>(out, "ILIST", run.ilist);
    table<std::int32_t>(out, "JLIST", run.jlist);
    table<std::int32_t>(out, "PI", run.invpair);
    table<std::int8_t>(out, "NS", run.notstrong);
    table<std::int32_t>(out, "PS", run.pairsym);
    table<std::int32_t>(out, "UQ", run.pairbin);
    table<std::int32_t>(out, "MOL", run.symorb);
    table<std::int16_t>(out, "W", run.weakno);
    table<std::int32_t>(out, "SymFunPr", run.symfunpr);
    out << "ntab " << run.ntab << '\n';
    table<std::int16_t>(out, "ldom", run.ldom);
    table<std::int16_t>(out, "nldom", run.nldom);
    table<std::int16_t>(out, "pdom", run.pdom);
    table<std::int16_t>(out, "npdom", run.npdom);
    table<std::int32_t>(out, "recbin", run.bins.recbin);
    out << "binlength " << run.bins.length << "\nbinunit " << run.bins.unit0 << "\nnkij " << run.bins.nkij << '\n';
    dump_bins(run);
    out << "htrrecords " << run.htr.records << "\nhtrperfile " << run.htr.per_file << '\n';
    reals(out, "thresh", std::vector<double>{run.opt.thresh});
    reals(out, "dmax", std::vector<double>{run.dmax});
    reals(out, "cmax", std::vector<double>{run.cmax});
    table<std::int32_t>(out, "istab", run.istab);
    table<std::int16_t>(out, "istab1", run.istab1);
    table<std::int16_t>(out, "odcol", run.odcol);
    table<std::int32_t>(out, "nfun", run.nfun);
    std::vector<std::int32_t> partners(static_cast<std::size_t>(run.ntab * run.nval), 0);
    zam::mkpartn(run.nval, run.ntab, run.notstrong, partners);
    table<std::int32_t>(out, "partners", partners);
    for (const char* name : {"dsmx", "occu"}) {
        const zam::MatInfo m = zam::matinfo(name);
        const std::int64_t count = name == std::string("occu") ? run.ncf * run.nval : m.count;
        reals(out, name, zam::work_span(m.address, count));
    }
    for (const char* name : {"xcor_loc", "ycor_loc", "zcor_loc", "rr_loc"})
        record(out, name, run.nocc);
    for (const char* name : {"r2x", "r2y", "r2z"})
        record(out, name, run.nval);
    for (const char* name : {"Rijx", "Rijy", "Rijz", "Rijinv"})
        record(out, name, run.nval * (run.nval + 1) / 2);
}

// What the iterations receive, written to <job>.kij: the hand-over, the
// final domains, the matrices of the local equations, the SCF records they
// come from and every `.kij` record read back through the shared cursor
// ("kij <kind> <pair> <rows> <cols> values", kind d/n/w), then the scratch
// files that exist at that moment.
void dump_handover(zam::Lmp2Run& run)
{
    zam::io::write_line(zam::igetival("iout"), "stand-in mp2iter");
    std::ofstream out(zam::jobfile(".kij"));
    const zam::Lmp2Handover& h = run.handover;
    const std::int64_t n = run.ncf, m = run.nval;
    out << "kbase " << h.kbase << "\nobase " << h.obase << "\nnkij " << h.nkij << "\nfile " << h.written.file
        << "\nweak " << (h.weak ? 1 : 0) << "\nndiag " << h.ndiag << '\n';
    reals(out, "used", std::vector<double>{h.written.used});
    table<std::int16_t>(out, "ldom", run.ldom);
    table<std::int16_t>(out, "nldom", run.nldom);
    table<std::int16_t>(out, "pdom", run.pdom);
    table<std::int16_t>(out, "npdom", run.npdom);
    table<std::int16_t>(out, "wdom", h.wdom);
    table<std::int16_t>(out, "nwdom", h.nwdom);
    std::vector<const char*> names{"ovl", "fck", "floc", "dsijx", "occu"};
    if (!run.opt.redu)
        names.push_back("proj");
    else
        names.push_back("sds");
    for (const char* name : names) {
        const zam::MatInfo info = zam::matinfo(name);
        const std::int64_t count = name == std::string("occu") ? n * m : info.count;
        reals(out, name, zam::work_span(info.address, count));
    }
    const std::int64_t npk = n * (n + 1) / 2;
    std::vector<double> packed(static_cast<std::size_t>(npk));
    zam::rea(packed, npk, 1, "s matrix");
    reals(out, "rec_s", packed);
    zam::rea(packed, npk, 4, "fock_rhf");
    reals(out, "rec_fock", packed);
    zam::rea(packed, npk, 4, "den0_rhf");
    reals(out, "rec_den0", packed);
    zam::kij_rewind();
    zam::KijCursor cursor{.limit = h.written.limit};
    std::vector<double> values;
    const auto next = [&](char kind, std::int64_t pair, std::int64_t rows, std::int64_t cols, double charge) {
        values.assign(static_cast<std::size_t>(rows * cols), 0.0);
        zam::kij_read(cursor, charge, values);
        out << "kij " << kind << ' ' << pair << ' ' << rows << ' ' << cols << ' ' << cursor.file;
        char text[40];
        for (const double v : values) {
            std::snprintf(text, sizeof text, " %.17e", v);
            out << text;
        }
        out << '\n';
    };
    const auto strong = [&](std::int64_t i, std::int64_t j) {
        return run.notstrong[static_cast<std::size_t>((j - 1) * m + i - 1)] == 0;
    };
    for (int pass = 0; pass < 2; ++pass)
        for (std::int64_t i = 1, k = 0, c = 0; i <= m; ++i)
            for (std::int64_t j = 1; j <= i; ++j) {
                if (!strong(i, j))
                    continue;
                ++k;
                if (j < i)
                    ++c;
                if (run.pairbin[static_cast<std::size_t>(k - 1)] < 1)
                    continue;
                const std::int64_t d = j == i ? run.nldom[static_cast<std::size_t>(i - 1)]
                                              : run.npdom[static_cast<std::size_t>(c - 1)];
                if (pass == 0 && j == i)
                    next('d', i, d, d, zam::strong_charge(d));
                else if (pass == 1 && j < i)
                    next('n', c, d, d, zam::strong_charge(d));
            }
    if (h.weak)
        for (std::int64_t i = 1, p = 0, w = 0; i <= m; ++i)
            for (std::int64_t j = 1; j <= i; ++j) {
                ++p;
                if (run.pairtype[static_cast<std::size_t>(p - 1)] != 0)
                    continue;
                ++w;
                if (run.pairbin[static_cast<std::size_t>(run.pairs.nstrong + w - 1)] < 1)
                    continue;
                const std::int64_t ni = h.nwdom[static_cast<std::size_t>(i - 1)];
                const std::int64_t nj = h.nwdom[static_cast<std::size_t>(j - 1)];
                next('w', p, ni, nj, zam::weak_charge(ni, nj));
            }
    // With ZAM_LMP2_WEAK_REFERENCE: the exact (mu~ i|nu~ j) of every
    // representative weak pair over its two weak domains, from every
    // integral of the SCF integral path ("kex <pair> <rows> <cols> values").
    if (h.weak && std::getenv("ZAM_LMP2_WEAK_REFERENCE") != nullptr) {
        const std::vector<double> eri = dense_integrals(n);
        const std::span<const double> c = zam::work_span(zam::matinfo("occu").address, n * m);
        const std::span<const double> proj = zam::work_span(zam::matinfo("proj").address, n * n);
        const auto at = [n](std::int64_t r, std::int64_t col) { return static_cast<std::size_t>(col * n + r); };
        std::vector<double> half(static_cast<std::size_t>(n * n)), full(static_cast<std::size_t>(n * n));
        for (std::int64_t i = 1, p = 0, w = 0; i <= m; ++i)
            for (std::int64_t j = 1; j <= i; ++j) {
                ++p;
                if (run.pairtype[static_cast<std::size_t>(p - 1)] != 0)
                    continue;
                ++w;
                if (run.pairbin[static_cast<std::size_t>(run.pairs.nstrong + w - 1)] < 1)
                    continue;
                // full(a, c) = (a i|c j)
                std::fill(full.begin(), full.end(), 0.0);
                for (std::int64_t a = 0; a < n; ++a) {
                    std::fill(half.begin(), half.end(), 0.0); // half(b, c) = sum_d (ab|cd) C(d, j)
                    for (std::int64_t b = 0; b < n; ++b)
                        for (std::int64_t cc = 0; cc < n; ++cc) {
                            double v = 0.0;
                            for (std::int64_t d = 0; d < n; ++d)
                                v += eri[static_cast<std::size_t>(((a * n + b) * n + cc) * n + d)] * c[at(d, j - 1)];
                            half[at(b, cc)] = v;
                        }
                    for (std::int64_t cc = 0; cc < n; ++cc) {
                        double v = 0.0;
                        for (std::int64_t b = 0; b < n; ++b)
                            v += c[at(b, i - 1)] * half[at(b, cc)];
                        full[at(a, cc)] = v;
                    }
                }
                const std::int64_t ni = h.nwdom[static_cast<std::size_t>(i - 1)];
                const std::int64_t nj = h.nwdom[static_cast<std::size_t>(j - 1)];
                out << "kex " << p << ' ' << ni << ' ' << nj;
                char text[40];
                for (std::int64_t bb = 0; bb < nj; ++bb)
                    for (std::int64_t aa = 0; aa < ni; ++aa) {
                        const std::int64_t mu = h.wdom[static_cast<std::size_t>((i - 1) * n + aa)] - 1;
                        const std::int64_t nu = h.wdom[static_cast<std::size_t>((j - 1) * n + bb)] - 1;
                        double v = 0.0;
                        for (std::int64_t a = 0; a < n; ++a)
                            for (std::int64_t cc = 0; cc < n; ++cc)
                                v += proj[at(a, mu)] * full[at(a, cc)] * proj[at(cc, nu)];
                        std::snprintf(text, sizeof text, " %.17e", v);
                        out << text;
                    }
                out << '\n';
            }
    }
    // Every file of the scratch directory now.
    out << "scratch";
    const std::filesystem::path stem(zam::kij_files().kij_paths.at(0));
    for (const auto& e : std::filesystem::directory_iterator(stem.parent_path()))
        out << ' ' << e.path().filename().string();
    out << '\n';
    out << "files";
    for (const auto& path : zam::kij_files().kij_paths)
        out << ' ' << path;
    for (const auto& path : zam::kij_files().orb_paths)
        out << ' ' << path;
    out << '\n';
}

} // namespace

int main(int argc, char** argv)
{
    // The `.htr` records are read before the bin sort deletes them.
    const zam::Lmp2Steps::Step integrals = zam::lmp2_steps().halftrans;
    zam::lmp2_steps().halftrans = [integrals](zam::Lmp2Run& run) {
        integrals(run);
        dump_htr(run);
        if (std::getenv("ZAM_LMP2_DENSE_REFERENCE") != nullptr)
            dense_reference(run);
    };
    // The tables of the set-up and the bins are written before phase 2
    // changes the domains and deletes the bins; the iterations are replaced
    // by the dump of what they receive.
    // ZAM_LMP2_KIJ_LIMIT: a small number of doubles per `.kij` file, so
    // that the records spread over several files.
    const zam::Lmp2Steps::Step projection = zam::lmp2_steps().phase2;
    zam::lmp2_steps().phase2 = [projection](zam::Lmp2Run& run) {
        dump(run);
        if (const char* limit = std::getenv("ZAM_LMP2_KIJ_LIMIT"))
            run.handover.written.limit = std::atof(limit);
        projection(run);
    };
    zam::lmp2_steps().mp2iter = dump_handover;
    try {
        const std::vector<std::string_view> args(argv, argv + argc);
        zam::mainprog(args);
    } catch (const std::exception& failure) {
        zam::fatalerr(1, "zam", std::string("unexpected failure: ") + failure.what(), 0, 0);
    }
    return 0;
}
