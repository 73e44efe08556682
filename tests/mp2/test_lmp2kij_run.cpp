// The exchange-operator phase and the hand-over of the lmp2 card in whole
// runs. The stand-in program (lmp2_standin_main.cpp) dumps the bins before
// phase 2 deletes them (<job>.binsdump, <job>.lmp2) and, in place of the
// iterations, everything they receive (<job>.kij: final domains, the
// matrices of the local equations, the SCF records, every `.kij` record read
// back through the shared cursor). The records are checked against P^T X P
// formed here from the bin entries; the matrices against the SCF records;
// the real program ends at the iterations with no scratch file left.
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace zamtest;

const std::string water_geometry = "O 0.0 0.0 0.1173\n"
                                   "H 0.0 0.7572 -0.4692\n"
                                   "H 0.0 -0.7572 -0.4692\n";
const std::string water = "geom=zam\n" + water_geometry + "\nbasi=6-31g*\n";
const std::string water_nosym = "geom=zam symm=0\n" + water_geometry + "\nbasi=6-31g*\n";
const std::string scf = "scf thre=9 loca=boys\n";

struct Job {
    fs::path dir;
    RunResult result;
    std::string report() const { return slurp(dir / "w.out"); }
    bool says(const std::string& text) const { return report().find(text) != std::string::npos; }
};

const fs::path& base_directory()
{
    static std::map<std::string, fs::path> made;
    const std::string test = testing::UnitTest::GetInstance()->current_test_info()->name();
    if (!made.contains(test))
        made[test] = test_directory();
    return made[test];
}

Job run(const std::string& name, const std::string& deck, bool standin = true, bool weak_reference = false,
        const std::string& kij_limit = "")
{
    const fs::path dir = base_directory() / name;
    fs::create_directories(dir);
    spit(dir / "w.inp", deck);
    Launch launch;
    if (standin)
        launch.program = fs::path(ZAM_BIN_DIR) / "zam_lmp2_standin";
    launch.args = {"w.inp"};
    launch.cwd = dir;
    if (weak_reference)
        launch.env["ZAM_LMP2_WEAK_REFERENCE"] = "1";
    if (!kij_limit.empty())
        launch.env["ZAM_LMP2_KIJ_LIMIT"] = kij_limit;
    return {dir, run_zam(launch)};
}

// A dump: one table a line, its name then its values; `kij` lines in order.
struct Dump {
    std::map<std::string, std::vector<double>> tables;
    struct Record {
        char kind;
        long pair, rows, cols, file;
        std::vector<double> values;
    };
    std::vector<Record> records, exact;
    std::vector<std::string> files, scratch;

    explicit Dump(const fs::path& path)
    {
        std::istringstream in(slurp(path));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string name;
            words >> name;
            if (name == "kij") {
                Record r{};
                words >> r.kind >> r.pair >> r.rows >> r.cols >> r.file;
                for (double v = 0.0; words >> v;)
                    r.values.push_back(v);
                records.push_back(r);
                continue;
            }
            if (name == "kex") {
                Record r{'x', 0, 0, 0, 0, {}};
                words >> r.pair >> r.rows >> r.cols;
                for (double v = 0.0; words >> v;)
                    r.values.push_back(v);
                exact.push_back(r);
                continue;
            }
            if (name == "scratch") {
                for (std::string f; words >> f;)
                    scratch.push_back(f);
                continue;
            }
            if (name == "files") {
                for (std::string f; words >> f;)
                    files.push_back(f);
                continue;
            }
            std::vector<double> values;
            for (double v = 0.0; words >> v;)
                values.push_back(v);
            tables[name] = values;
        }
    }
    const std::vector<double>& operator[](const std::string& name) const { return tables.at(name); }
    long n(const std::string& name) const { return std::lround(tables.at(name).at(0)); }
    long at(const std::string& name, std::size_t k) const { return std::lround(tables.at(name).at(k)); }
};

// Square matrix from a packed lower triangle by rows.
std::vector<double> unpack(const std::vector<double>& p, long n)
{
    std::vector<double> a(std::size_t(n * n));
    for (long i = 1; i <= n; ++i)
        for (long j = 1; j <= i; ++j)
            a[std::size_t((j - 1) * n + i - 1)] = a[std::size_t((i - 1) * n + j - 1)] =
                p[std::size_t(i * (i - 1) / 2 + j - 1)];
    return a;
}

std::vector<double> mult(const std::vector<double>& a, const std::vector<double>& b, long n, bool ta = false)
{
    std::vector<double> c(std::size_t(n * n), 0.0);
    for (long j = 0; j < n; ++j)
        for (long k = 0; k < n; ++k) {
            const double bkj = b[std::size_t(j * n + k)];
            for (long i = 0; i < n; ++i)
                c[std::size_t(j * n + i)] += (ta ? a[std::size_t(i * n + k)] : a[std::size_t(k * n + i)]) * bkj;
        }
    return c;
}

double max_diff(const std::vector<double>& a, const std::vector<double>& b)
{
    double d = 0.0;
    for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k)
        d = std::max(d, std::abs(a[k] - b[k]));
    return a.size() == b.size() ? d : 1e300;
}

bool any_scratch_left(const fs::path& job_dir)
{
    for (const fs::path& dir : {job_dir, test_scratch_directory()})
            for (const auto& e : fs::recursive_directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            for (const char* family : {".htr", ".bins", ".kij", ".orb"})
                if (name.find(family) != std::string::npos && name.find("dump") == std::string::npos &&
                    name != "w.kij")
                    return true;
        }
    return false;
}

// Walks the strong pairs in triangle order: f(i, j, k, c) with k the strong
// number and c the non-diagonal column (0 for a diagonal pair).
template <class F>
void strong_pairs(const Dump& set, long m, F f)
{
    const std::vector<double>& ns = set["NS"];
    for (long i = 1, k = 0, c = 0; i <= m; ++i)
        for (long j = 1; j <= i; ++j) {
            if (std::lround(ns[std::size_t((j - 1) * m + i - 1)]) != 0)
                continue;
            ++k;
            if (j < i)
                ++c;
            f(i, j, k, j < i ? c : 0);
        }
}

// Every `.kij` record equals P^T X P over its final domain, X the pair's
// bin entries times the threshold (X is zero outside the domain its
// integrals were collected on, so the sum may run over every function);
// the records come diagonal pairs first, one per representative strong pair
// with a bin; representative domains ascend and image orbital domains are
// the images of their parents'; proj, ovl, fck and floc are those of the
// SCF records; the `.kij` and `.orb` files exist while the iterations run
// and no scratch file survives the run.
TEST(Lmp2Operators, RecordsAreTheProjectedBins)
{
    for (const auto& [name, geometry] : {std::pair{std::string("sym"), water}, std::pair{std::string("nosym"), water_nosym}}) {
        SCOPED_TRACE(name);
        const Job job = run(name, "mem=5\n" + geometry + scf + "lmp2 prin=3 thre=(9,9,9)\nstop\n");
        ASSERT_EQ(job.result.status, 0) << job.result.err << job.report();
        const Dump set(job.dir / "w.lmp2"), kij(job.dir / "w.kij");
        const long n = set.n("ncf"), m = set.n("nval"), nocc = set.n("nocc");
        const double thresh = set["thresh"].at(0);
        // X of every bin.
        std::map<long, std::vector<double>> x;
        {
            std::istringstream in(slurp(job.dir / "w.binsdump"));
            long b = 0, v = 0, mu = 0, lam = 0, rec = 0;
            while (in >> b >> v >> mu >> lam >> rec) {
                auto& xb = x[b];
                xb.resize(std::size_t(n * n), 0.0);
                xb[std::size_t((lam - 1) * n + mu - 1)] = double(v) * thresh;
            }
        }
        const std::vector<double> p = kij["proj"], s = unpack(kij["rec_s"], n), f = unpack(kij["rec_fock"], n),
                                  d = unpack(kij["rec_den0"], n);
        // proj = 1 - D S / 2, ovl = P^T S P, fck = P^T F P, floc = C^T F C.
        std::vector<double> p_ref = mult(d, s, n);
        for (long k = 0; k < n * n; ++k)
            p_ref[std::size_t(k)] = (k % (n + 1) == 0 ? 1.0 : 0.0) - 0.5 * p_ref[std::size_t(k)];
        EXPECT_LT(max_diff(p, p_ref), 1e-12);
        EXPECT_LT(max_diff(kij["ovl"], mult(p, mult(s, p, n), n, true)), 1e-12);
        EXPECT_LT(max_diff(kij["fck"], mult(p, mult(f, p, n), n, true)), 1e-12);
        {
            const std::vector<double>& c = kij["occu"];
            std::vector<double> floc(std::size_t(m * m), 0.0);
            for (long a = 0; a < m; ++a)
                for (long b = 0; b < m; ++b)
                    for (long mu = 0; mu < n; ++mu)
                        for (long nu = 0; nu < n; ++nu)
                            floc[std::size_t(b * m + a)] += c[std::size_t(a * n + mu)] * f[std::size_t(nu * n + mu)] *
                                                            c[std::size_t(b * n + nu)];
            EXPECT_LT(max_diff(kij["floc"], floc), 1e-11);
        }
        // The expected records in order.
        struct Want {
            char kind;
            long pair, bin;
            std::vector<long> dom;
        };
        std::vector<Want> want;
        const auto column = [&](const std::string& table, const std::string& sizes, long col) {
            std::vector<long> list;
            for (long a = 0; a < kij.at(sizes, std::size_t(col - 1)); ++a)
                list.push_back(kij.at(table, std::size_t((col - 1) * n + a)));
            return list;
        };
        for (int pass = 0; pass < 2; ++pass)
            strong_pairs(set, m, [&](long i, long j, long k, long c) {
                const long b = set.at("UQ", std::size_t(k - 1));
                if (b < 1)
                    return;
                if (pass == 0 && i == j)
                    want.push_back({'d', i, b, column("ldom", "nldom", i)});
                if (pass == 1 && i != j)
                    want.push_back({'n', c, b, column("pdom", "npdom", c)});
            });
        ASSERT_EQ(kij.records.size(), want.size());
        for (std::size_t r = 0; r < want.size(); ++r) {
            const Want& w = want[r];
            const auto& rec = kij.records[r];
            SCOPED_TRACE(std::string(1, w.kind) + std::to_string(w.pair));
            ASSERT_EQ(rec.kind, w.kind);
            ASSERT_EQ(rec.pair, w.pair);
            const auto nd = long(w.dom.size());
            ASSERT_EQ(rec.rows, nd);
            EXPECT_TRUE(std::is_sorted(w.dom.begin(), w.dom.end()));
            EXPECT_TRUE(std::adjacent_find(w.dom.begin(), w.dom.end()) == w.dom.end());
            // Projected domains span the virtual space at most.
            EXPECT_LE(nd, n - nocc);
            const std::vector<double>& xb = x.at(w.bin);
            double worst = 0.0;
            for (long a = 0; a < nd; ++a)
                for (long c = 0; c < nd; ++c) {
                    double v = 0.0;
                    for (long r1 = 0; r1 < n; ++r1)
                        for (long r2 = 0; r2 < n; ++r2)
                            v += p[std::size_t((w.dom[std::size_t(a)] - 1) * n + r1)] * xb[std::size_t(r2 * n + r1)] *
                                 p[std::size_t((w.dom[std::size_t(c)] - 1) * n + r2)];
                    worst = std::max(worst, std::abs(v - rec.values[std::size_t(c * nd + a)]));
                }
            EXPECT_LT(worst, 1e-12);
        }
        // Image orbitals: the images of their parents' final domains.
        const long nsym = set.n("nsym");
        for (long g = 1; g <= m && nsym > 0; ++g) {
            const long parent = set.at("MOL", std::size_t(2 * (g - 1)));
            if (parent >= 1)
                continue;
            const long o = -parent, op = set.at("MOL", std::size_t(2 * (g - 1) + 1));
            const std::vector<long> pd = column("ldom", "nldom", o), gd = column("ldom", "nldom", g);
            ASSERT_EQ(pd.size(), gd.size());
            for (std::size_t a = 0; a < pd.size(); ++a)
                EXPECT_EQ(gd[a], std::abs(set.at("SymFunPr", std::size_t((pd[a] - 1) * 7 + op - 1))));
        }
        EXPECT_EQ(kij.n("nkij"), 1);
        EXPECT_EQ(kij.files.size(), 2u);
        // While the iterations run: the `.kij` and `.orb` files, no `.htr`
        // and no `.bins`.
        for (const std::string& f : kij.scratch)
            EXPECT_TRUE(f.find(".htr") == std::string::npos && f.find(".bins") == std::string::npos) << f;
        EXPECT_EQ(std::count_if(kij.scratch.begin(), kij.scratch.end(),
                                [](const std::string& f) { return f.ends_with(".kij") || f.ends_with(".orb"); }),
                  2);
        for (const char* text : {"Phase1", "A total of  1  files  opened for bins unit= 22",
                                 "Local domain for Valence Orbital no.: ", "Initial Total local dimension: ",
                                 "number of files needed for kij:  1 ", "Diagonal pairs:", "Projection: ",
                                 "Number of files used for Kij-operators:  1", "orbitals 1 ",
                                 "******Local Domains after checking******", " diagonalizations for ",
                                 "Total CPU and elapsed time through sort and projection", " MP2-iterations:"})
            EXPECT_TRUE(job.says(text)) << text;
        EXPECT_FALSE(any_scratch_left(job.dir));
    }
}

// The unprojected formalism: ovl and fck are S and F, sds is S D S.
TEST(Lmp2Operators, UnprojectedMatrices)
{
    const Job job = run("redu", "mem=5\n" + water + scf + "lmp2 redu thre=(9,9,9)\nstop\n");
    ASSERT_EQ(job.result.status, 0) << job.result.err << job.report();
    const Dump set(job.dir / "w.lmp2"), kij(job.dir / "w.kij");
    const long n = set.n("ncf");
    const std::vector<double> s = unpack(kij["rec_s"], n), f = unpack(kij["rec_fock"], n),
                              d = unpack(kij["rec_den0"], n);
    EXPECT_LT(max_diff(kij["ovl"], s), 1e-15);
    EXPECT_LT(max_diff(kij["fck"], f), 1e-15);
    EXPECT_LT(max_diff(kij["sds"], mult(s, mult(d, s, n), n)), 1e-12);
    // The operators are the plain sub-matrices over the unchanged domains.
    EXPECT_EQ(kij["nldom"], set["nldom"]);
    EXPECT_TRUE(job.says("unprojected formalism will be used"));
}

// `full`: every domain starts with every function and ends with the rank of
// the projected overlap, ncf - nocc; its nocc exact dependencies go in one
// step.
TEST(Lmp2Operators, FullDomainsEndWithTheVirtualSpace)
{
    const Job job = run("full", "mem=5\n" + water + scf + "lmp2 full thre=(9,9,9)\nstop\n");
    ASSERT_EQ(job.result.status, 0) << job.result.err << job.report();
    const Dump set(job.dir / "w.lmp2"), kij(job.dir / "w.kij");
    const long n = set.n("ncf"), nocc = set.n("nocc"), m = set.n("nval");
    for (long i = 0; i < m; ++i)
        EXPECT_EQ(kij.at("nldom", std::size_t(i)), n - nocc);
    long orbitals = 0, pairs = 0;
    strong_pairs(set, m, [&](long i, long, long k, long c) {
        if (c > 0) {
            EXPECT_EQ(kij.at("npdom", std::size_t(c - 1)), n - nocc);
            if (set.at("UQ", std::size_t(k - 1)) >= 1)
                ++pairs;
        } else if (set.at("MOL", std::size_t(2 * (i - 1))) >= 1) {
            ++orbitals;
        }
    });
    EXPECT_EQ(n - nocc, 14);
    // An orbital domain of all 19 functions: one diagonalisation finds the
    // exact dependencies, which all go at once, and one finds nothing more. Every orbital
    // domain is that same list, so only the first is diagonalised and the
    // others take its result. Every pair domain is the union of two reduced
    // domains, the reduced list itself: the first takes one
    // diagonalisation that removes nothing, the others its result.
    ASSERT_GE(orbitals, 2);
    ASSERT_GE(pairs, 1);
    const std::string report = job.report();
    const std::size_t at = report.find("Diagonal pairs:");
    ASSERT_NE(at, std::string::npos);
    long diagonal = 0;
    std::istringstream(report.substr(at + 16)) >> diagonal;
    EXPECT_EQ(diagonal, 2);
    EXPECT_EQ(kij.n("ndiag"), 3);
}

// Weak pairs (two waters 5 A apart): their domains, operators and lines;
// `nowe` prints none of them. An orbital on one atom gets that atom's
// functions.
TEST(Lmp2Operators, WeakPairsAndTheirOperators)
{
    const std::string dimer = slurp(fs::path(ZAM_TEST_DATA) / "pairs_water_dimer.inp");
    const auto deck = [&](const std::string& card) {
        std::string d = "mem=10\n" + dimer;
        d.replace(d.find("lmp2\n"), 5, card + "\n");
        return d;
    };
    const Job job = run("weak", deck("lmp2 prin=2"));
    ASSERT_EQ(job.result.status, 0) << job.result.err << job.report();
    const Dump set(job.dir / "w.lmp2"), kij(job.dir / "w.kij");
    ASSERT_GE(set.n("nweak"), 1);
    const long n = set.n("ncf"), m = set.n("nval");
    for (const char* text : {"Local domains for weak pairs:", "Max domain size: ", "weak startup",
                             "Information about the weak pairs in Bohrs:", "Minimum distance : ",
                             " symmetry unique weak pairs", "time weak pairs: "})
        EXPECT_TRUE(job.says(text)) << text;
    long weak_records = 0;
    for (const auto& r : kij.records)
        if (r.kind == 'w') {
            ++weak_records;
            for (const double v : r.values)
                EXPECT_TRUE(std::isfinite(v));
        }
    EXPECT_GE(weak_records, 1);
    EXPECT_TRUE(job.says(" " + std::to_string(weak_records) + "  symmetry unique weak pairs"));
    // The report's atom list per orbital: a one-atom domain holds exactly
    // the functions of that atom (6-31G*: 15 on oxygen).
    std::istringstream in(job.report());
    long one_atom = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find("Correlated MO no: ") == std::string::npos)
            continue;
        std::istringstream words(line.substr(line.find("contributing:") + 13));
        long a1 = 0, a2 = 0, a3 = 0, a4 = 0;
        std::string dimension;
        long size = 0;
        words >> a1 >> a2 >> a3 >> a4 >> dimension >> size;
        if (a2 == 0 && a3 == 0 && a4 == 0) {
            ++one_atom;
            EXPECT_EQ(size, 15) << line;
        }
    }
    EXPECT_GE(one_atom, 1);
    EXPECT_EQ(long(kij["nwdom"].size()), m);
    EXPECT_EQ(long(kij["wdom"].size()), n * m);

    // A limit of 2/5 of all the charges: the strong and the weak records
    // spread over three files by the one cursor rule, each opened when
    // reached, the weak records last, one `.orb` file per `.kij` file,
    // and every record reads back.
    double total = 0.0;
    for (const auto& r : kij.records)
        total += r.kind == 'w' ? double(r.rows * r.cols) : double(r.rows * r.rows + r.rows);
    const double limit = std::ceil(total / 2.5);
    const Job small = run("limit", deck("lmp2"), true, false, std::to_string(long(limit)));
    ASSERT_EQ(small.result.status, 0) << small.result.err << small.report();
    const Dump spread(small.dir / "w.kij");
    ASSERT_EQ(spread.records.size(), kij.records.size());
    double used = 0.0;
    long file = 1;
    for (const auto& r : spread.records) {
        const double charge = r.kind == 'w' ? double(r.rows * r.cols) : double(r.rows * r.rows + r.rows);
        if (used + charge > limit) {
            ++file;
            used = charge;
        } else {
            used += charge;
        }
        EXPECT_EQ(r.file, file) << r.kind << r.pair;
    }
    EXPECT_EQ(file, 3);
    EXPECT_EQ(spread.records.back().kind, 'w');
    EXPECT_EQ(spread.n("nkij"), file);
    EXPECT_EQ(long(spread.files.size()), 2 * file);
    EXPECT_FALSE(any_scratch_left(small.dir));

    const Job nowe = run("nowe", deck("lmp2 prin=2 nowe"));
    ASSERT_EQ(nowe.result.status, 0) << nowe.result.err << nowe.report();
    for (const char* text : {"Local domains for weak pairs:", "Max domain size: ", "weak startup",
                             "Information about the weak pairs in Bohrs:", "time weak pairs: "})
        EXPECT_FALSE(nowe.says(text)) << text;
    EXPECT_FALSE(any_scratch_left(job.dir));
}

// The multipole operators of the weak pairs against the exact (mu~ i|nu~ j)
// over the same weak domains, two waters 6, 9 and 12 A apart (every pair
// between the molecules weak): the relative Frobenius error falls about as
// 1/R^2 (the first term left out is of order 1/R^5 against 1/R^3) and is
// below 5 % at 12 A. A wrong sign of the 1/R^4 term leaves an error of
// order 1/R that does not fall so.
TEST(Lmp2Operators, MultipoleOperatorsApproachTheExactOnes)
{
    std::vector<double> errors;
    for (const double r : {6.0, 9.0, 12.0}) {
        SCOPED_TRACE(r);
        std::ostringstream deck;
        deck.precision(10);
        deck << "mem=10\ngeom=zam\n" << water_geometry << "O 0.0 0.0 " << 0.1173 + r << "\nH 0.0 0.7572 "
             << -0.4692 + r << "\nH 0.0 -0.7572 " << -0.4692 + r << "\n\nbasi=6-31g*\n"
             << scf << "lmp2 epsi=(14,5)\nstop\n";
        const Job job = run("r" + std::to_string(int(r)), deck.str(), true, true);
        ASSERT_EQ(job.result.status, 0) << job.result.err << job.report();
        const Dump kij(job.dir / "w.kij");
        std::vector<const Dump::Record*> weak;
        for (const auto& rec : kij.records)
            if (rec.kind == 'w')
                weak.push_back(&rec);
        ASSERT_EQ(weak.size(), kij.exact.size());
        ASSERT_GE(weak.size(), 1u);
        double diff = 0.0, norm = 0.0;
        for (std::size_t k = 0; k < weak.size(); ++k) {
            ASSERT_EQ(weak[k]->pair, kij.exact[k].pair);
            ASSERT_EQ(weak[k]->values.size(), kij.exact[k].values.size());
            for (std::size_t e = 0; e < weak[k]->values.size(); ++e) {
                diff += std::pow(weak[k]->values[e] - kij.exact[k].values[e], 2);
                norm += std::pow(kij.exact[k].values[e], 2);
            }
        }
        errors.push_back(std::sqrt(diff / norm));
        std::cout << "R = " << r << " A: relative error " << errors.back() << '\n';
    }
    // 1/R^2: 6 -> 12 A divides the error by about 4, 9 -> 12 A by about 1.8.
    EXPECT_GT(errors[0] / errors[2], 2.5);
    EXPECT_GT(errors[1] / errors[2], 1.4);
    EXPECT_LT(errors[2], 0.05);
}

// The real program: the card runs through its iterations and leaves no
// scratch file of any family behind.
TEST(Lmp2Operators, ProgramRunsThroughWithoutScratch)
{
    const Job job = run("end", "mem=5\n" + water + scf + "lmp2\nstop\n", false);
    EXPECT_EQ(job.result.status, 0) << job.result.err;
    EXPECT_TRUE(job.says("Convergence after ")) << job.report();
    EXPECT_TRUE(job.says("Number of files used for Kij-operators: "));
    EXPECT_FALSE(any_scratch_left(job.dir));
}

} // namespace
