// Integral task set-up on small hand-made bases: what a set-up leaves for
// the consumer (descriptors of the four positions, row offsets, Schwarz
// table, blocking, recursion tables, named integers, work-array order), the
// blocking banner with the route of molecules worked out by hand, preset and
// remembered routes, task kinds, and the inputs that stop the run.
#include "integrals/setup/tasksetup.hpp"

#include "blocking_fixture.hpp"
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "integrals/blocks/blockctl.hpp"
#include "integrals/blocks/calcint2.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/int_state.hpp"
#include "integrals/setup/recindex.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

namespace {

using blocking_test::Basis;
using blocking_test::ints_at;
using blocking_test::Shell;
using blocking_test::statistics_text;

// A fresh run with the basis published as the basis card would: the tables,
// ncf, nbf, and no symmetry.
Basis job(const std::vector<Shell>& shells, const std::vector<double>& charges, std::int64_t lcore = 2000000)
{
    blocking_test::fresh_run(lcore);
    zam::set_error_unit(0);
    zam::setival("iout", 0);
    zam::inttask() = zam::IntTask{};
    // The set-up runs the block driver (the Schwarz pass): no state of an
    // earlier run may reach it.
    zam::intblk() = zam::IntBlk{};
    zam::blocint1_state() = zam::Blocint1State{};
    const Basis basis = blocking_test::make_basis(shells, charges);
    std::int64_t nbf = 0;
    for (const Shell& s : shells)
        nbf += blocking_test::components(s.type) * std::int64_t(s.exponents.size());
    zam::setival("ncf", basis.inx.get(basis.ncs, 10));
    zam::setival("nbf", std::int32_t(nbf));
    zam::setival("nsym", 0);
    return basis;
}

// One s shell on every atom.
Basis atoms_job(const std::vector<double>& charges)
{
    std::vector<Shell> shells;
    for (std::size_t a = 1; a <= charges.size(); ++a)
        shells.push_back(Shell{1, std::int32_t(a), {1.0 + double(a)}, {1.0}, 0});
    return job(shells, charges);
}

// Water-like: s, s, p on oxygen (atom 1), one s on each hydrogen.
Basis water()
{
    return job({Shell{1, 1, {130.0, 23.0}, {0.15, 0.53}}, Shell{1, 1, {0.5}}, Shell{2, 1, {0.6}}, Shell{1, 2, {3.4}},
                Shell{1, 3, {3.4}}},
               {8, 1, 1});
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::string banner(const std::string& name, int route)
{
    const std::string rule(49, '=');
    return rule + "\nBlocking procedure for " + name + " integrals : route=" + (route < 10 ? " " : "") +
           std::to_string(route) + "\n" + rule + "\n";
}

TEST(TaskSetup, WhatTheConsumerFinds)
{
    water();
    const std::int64_t ictr = zam::igetival("ictr");
    const std::int64_t ibas = zam::igetival("ibas");
    const zam::TwoIntSetup setup = zam::twoint_init(1.0e-9, 1, 0);

    const zam::IntCtl& ctl = zam::intctl();
    EXPECT_EQ(setup.scftype, "full-direct");
    EXPECT_EQ(ctl.nsuper, ctl.nbl2 * (ctl.nbl2 + 1) / 2);
    EXPECT_EQ(setup.nsuper, ctl.nsuper);
    EXPECT_GE(ctl.nbl2, 1);
    EXPECT_EQ(setup.maxint_blk, ctl.maxint_blk);
    EXPECT_EQ(setup.maxmem_blk, ctl.maxmem_blk);
    EXPECT_GT(setup.maxmem_blk, 0);
    EXPECT_EQ(ctl.thrint, 1.0e-9);
    EXPECT_DOUBLE_EQ(ctl.thrint_8inv, 8.0e9);
    EXPECT_EQ(ctl.ncs, 5);
    EXPECT_EQ(ctl.iforwhat, 1);
    EXPECT_EQ(zam::blksym().nsym, 0);
    EXPECT_EQ(zam::blksym().symfac, 1.0);
    EXPECT_EQ(zam::igetival("iforwhat"), 1);
    EXPECT_EQ(zam::igetival("iroute"), 1);
    EXPECT_EQ(zam::igetival("ftc0"), 0);
    EXPECT_EQ(zam::igetival("cach"), 16384);

    const zam::IntTask& task = zam::inttask();
    EXPECT_EQ(task.ncf, 7);
    EXPECT_EQ(task.na, 3);
    EXPECT_EQ(task.nsh, 6);
    EXPECT_EQ(task.nbf, 8);
    EXPECT_EQ(task.scftype, "full-direct");
    EXPECT_GE(task.t_setup, 0.0);
    EXPECT_EQ(zam::basdim().ncs, 5);
    EXPECT_EQ(zam::basdim().lcore, 2000000);

    // Four identical copies of the caller's tables, each shell list 1..ncs.
    const std::vector<std::int32_t> caller_inx = ints_at(ictr, 12 * 5);
    const std::span<const double> caller_basdat = zam::work_span(ibas, 13 * 6);
    for (int n = 1; n <= 4; ++n) {
        const std::string s = "_" + std::to_string(n);
        EXPECT_EQ(zam::igetival("ncs" + s), 5);
        EXPECT_EQ(zam::igetival("ncf" + s), 7);
        EXPECT_EQ(zam::igetival("nsh" + s), 6);
        EXPECT_EQ(zam::igetival("nbf" + s), 8);
        EXPECT_EQ(ints_at(zam::igetival("list" + s), 5), (std::vector<std::int32_t>{1, 2, 3, 4, 5}));
        EXPECT_NE(zam::igetival("inx" + s), ictr);
        EXPECT_EQ(ints_at(zam::igetival("inx" + s), 12 * 5), caller_inx);
        const std::span<const double> copy = zam::work_span(zam::igetival("ibas" + s), 13 * 6);
        EXPECT_TRUE(std::ranges::equal(copy, caller_basdat));
    }

    // Row offsets up to the largest function count.
    EXPECT_EQ(ints_at(task.iof_idx, 7), (std::vector<std::int32_t>{0, 1, 3, 6, 10, 15, 21}));

    // The Schwarz pass has filled the table: symmetric, with a positive
    // bound for every shell with itself (values: test_task_screening).
    const std::int64_t schwarz = zam::igetival("schwarz");
    const std::span<const double> bounds = zam::work_span(schwarz, 25);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_GT(bounds[6 * i], 0.0) << i;
        for (std::size_t j = 0; j < i; ++j)
            EXPECT_EQ(bounds[5 * j + i], bounds[5 * i + j]) << i << " " << j;
    }

    // p is the highest class: tables up to class 4.
    EXPECT_EQ(zam::recindex().lclass, 4);

    // The blocks lie in the order in which the consumer releases them.
    std::vector<std::int64_t> order;
    for (const char* name : {"list_1", "inx_1", "ibas_1", "list_2", "list_4", "ibas_4"})
        order.push_back(zam::igetival(name));
    order.push_back(task.iof_idx);
    order.push_back(zam::igetival("nblock1"));
    order.push_back(zam::igetival("nblock1b"));
    order.push_back(schwarz);
    order.push_back(ctl.ipairsh1);
    order.push_back(ctl.iprice);
    EXPECT_TRUE(std::ranges::is_sorted(order)) << testing::PrintToString(order);
    EXPECT_LT(ictr, order.front());
}

TEST(TaskSetup, ReportLines)
{
    water();
    zam::twoint_init(1.0e-10, 1, 0);
    const std::string text = statistics_text();
    EXPECT_TRUE(has(text, banner("SCF ", 1) + "     Maximum sizes of blocks upon restrictions :\n"
                                              "          cache memory limit :  16384\n"
                                              "          pairs/block2 limit :  150\n"
                                              "          quart/block4 limit : adjusted\n"
                                              "          memory       limit :  300000\n" +
                                              std::string(49, '=') + "\n"))
        << text;
    // The blocking follows the banner; the timing line ends the set-up.
    EXPECT_LT(text.find("Blocking procedure"), text.find("Number of Blocks of Contracted Shells"));
    const std::regex timing("  cpu time for preparation of 2-el\\. step : +[0-9]+\\.[0-9]{2} min\n$");
    EXPECT_TRUE(std::regex_search(text, timing)) << text;
}

TEST(TaskSetup, ReportShowsTheOptionsInForce)
{
    water();
    zam::setival("ncache", 2);
    zam::intopt().limblks = 40;
    zam::intopt().limpair = 20;
    zam::intopt().limxmem = 500000;
    zam::twoint_init(1.0e-10, 1, 0);
    const std::string text = statistics_text();
    EXPECT_TRUE(has(text, "          cache memory limit :  32768\n"
                          "          pairs/block2 limit :  20\n"
                          "          quart/block4 limit :  40\n"
                          "          memory       limit :  500000\n"))
        << text;
    // The scaled cache holds for the task only.
    EXPECT_EQ(zam::igetival("cach"), 16384);
}

// Routes of molecules worked out by hand (see also the route tests of the
// utilities): Ne single atom 1; H2 one element 2; H2O and CH4 1 (the period
// of O and C closes above the average weight); C6H6 2 (carbon is as
// frequent as hydrogen and outweighs the average); fifteen atoms 2.
TEST(TaskSetup, BannerRouteOfMolecules)
{
    struct Case {
        const char* name;
        std::vector<double> charges;
        int route;
    };
    std::vector<double> c6h6(6, 6.0);
    c6h6.insert(c6h6.end(), 6, 1.0);
    std::vector<double> fifteen = {8, 8, 7, 6, 6, 6, 6, 6, 1, 1, 1, 1, 1, 1, 1};
    const Case cases[] = {{"Ne", {10}, 1},           {"H2", {1, 1}, 2},     {"H2O", {8, 1, 1}, 1},
                          {"CH4", {6, 1, 1, 1, 1}, 1}, {"C6H6", c6h6, 2},   {"15 atoms", fifteen, 2},
                          {"ghosts only", {0, 0}, 2}};
    for (const Case& c : cases) {
        atoms_job(c.charges);
        const zam::TwoIntSetup setup = zam::twoint_init(1.0e-10, 1, 0);
        EXPECT_TRUE(has(statistics_text(), banner("SCF ", c.route))) << c.name << "\n" << statistics_text();
        EXPECT_EQ(zam::igetival("iroute"), c.route) << c.name;
        EXPECT_EQ(zam::intopt().iroute, c.route) << c.name;
        EXPECT_EQ(setup.nsuper, zam::intctl().nsuper) << c.name;
    }
}

// A preset route is not recomputed; an automatic one stays for the next
// task of the run.
TEST(TaskSetup, PresetAndRememberedRoute)
{
    water();
    zam::setival("iroute", 2);
    zam::twoint_init(1.0e-10, 1, 0);
    EXPECT_TRUE(has(statistics_text(), banner("SCF ", 2)));
    EXPECT_EQ(zam::igetival("iroute"), 2);

    atoms_job({8, 1, 1});
    zam::twoint_init(1.0e-10, 1, 0);
    EXPECT_EQ(zam::igetival("iroute"), 1);
    // The same run, now with atoms that alone would give route 2.
    const zam::NucTable nuc = zam::nuctable(3);
    nuc.set_charge(1, 1.0);
    zam::twoint_init(1.0e-10, 1, 0);
    const std::string text = statistics_text();
    EXPECT_EQ(text.find(banner("SCF ", 2)), std::string::npos) << text;
    EXPECT_EQ(zam::igetival("iroute"), 1);
}

TEST(TaskSetup, TaskKinds)
{
    struct Case {
        std::int32_t iforwhat;
        const char* name;
    };
    const Case cases[] = {{1, "SCF "}, {2, "GIAO"}, {3, "GRAD"}, {4, "HESS"}, {5, "LMP2"}, {11, "FTC "}, {13, "FTCG"}};
    for (const Case& c : cases) {
        water();
        const zam::TwoIntSetup setup = zam::twoint_init(1.0e-10, c.iforwhat, 1);
        const std::string text = statistics_text();
        EXPECT_TRUE(has(text, banner(c.name, 1))) << c.iforwhat << "\n" << text;
        EXPECT_EQ(zam::igetival("iforwhat"), c.iforwhat);
        EXPECT_EQ(zam::intctl().iforwhat, c.iforwhat);
        EXPECT_EQ(setup.scftype, "full-direct") << c.iforwhat;
        const std::string special = "  this is going to be a special integral task\n"
                                    "        iforwhat= 5\n"
                                    "      blocking will be done on a request\n"
                                    "  cpu time for preparation";
        EXPECT_EQ(has(text, special), c.iforwhat == 5) << c.iforwhat;
    }
}

// A kind without a name of its own keeps the name of the previous task.
TEST(TaskSetup, KindWithoutNameKeepsThePreviousName)
{
    water();
    zam::twoint_init(1.0e-10, 3, 0);
    zam::twoint_init(1.0e-10, 6, 0);
    const std::string text = statistics_text();
    const std::string grad = banner("GRAD", 1);
    const std::size_t first = text.find(grad);
    ASSERT_NE(first, std::string::npos) << text;
    EXPECT_NE(text.find(grad, first + 1), std::string::npos) << text;
}

// The basis is sorted by type code, and the spherical g, h, i codes (11 to
// 13) come after the Cartesian i code (10) with lower classes: the tables
// must cover the highest class of any shell, not that of the last one.
TEST(TaskSetup, RecursionTablesCoverTheHighestShell)
{
    struct Case {
        std::vector<std::int32_t> types;
        std::int32_t lclass;
    };
    const Case cases[] = {{{1, 2, 4}, 6}, {{1, 9, 11}, 9}, {{1, 10, 11}, 10}, {{4, 12}, 9}, {{1, 1}, 3}};
    for (const Case& c : cases) {
        std::vector<Shell> shells;
        for (const std::int32_t type : c.types)
            shells.push_back(Shell{type, 1, {1.0}, {1.0}, 0});
        job(shells, {6}, 6000000);
        // The tables are what this test is about: a check run keeps the
        // block driver, and with it the kernels of these shells, out of the
        // set-up.
        zam::setival("chec", 1);
        zam::twoint_init(1.0e-10, 1, 0);
        EXPECT_EQ(zam::recindex().lclass, c.lclass) << testing::PrintToString(c.types);
    }
}

// In an FTC run the consumer walks the list of super-blocks left to the
// conventional integrals, made by the second blocking: every super-block
// when all shells are sharp, none when all are smooth.
TEST(TaskSetup, FtcRunReturnsTheListCount)
{
    for (const std::int32_t sharp : {1, 0}) {
        SCOPED_TRACE(sharp);
        water();
        const std::int64_t flags = zam::getimem(5);
        for (std::int64_t shell = 1; shell <= 5; ++shell)
            zam::i4view(flags, 5).set(shell, sharp);
        zam::setival("ftc0", std::int32_t(flags));
        zam::setival("ccdd", 0);
        const zam::TwoIntSetup setup = zam::twoint_init(1.0e-10, 11, 1);
        const zam::IntCtl& ctl = zam::intctl();
        EXPECT_EQ(setup.nsuper, zam::igetival("nbl4ftc"));
        EXPECT_EQ(setup.nsuper, sharp == 1 ? ctl.nbl2 * (ctl.nbl2 + 1) / 2 : 0);
        EXPECT_EQ(setup.scftype, "full-direct");
        if (sharp == 1) {
            const std::vector<std::int32_t> list = ints_at(zam::igetival("nftcbl4"), setup.nsuper);
            for (std::size_t k = 0; k < list.size(); ++k)
                EXPECT_EQ(list[k], std::int32_t(k + 1));
        }
    }
}

TEST(TaskSetup, Symmetry)
{
    water();
    zam::setival("nsym", 1);
    // Shell images under the one operation: the two hydrogens swap.
    const std::int64_t images = zam::getimem(7 * 5);
    const zam::I4View table = zam::i4view(images, 7 * 5);
    const std::int32_t image_of[] = {1, 2, 3, 5, 4};
    for (std::int64_t shell = 1; shell <= 5; ++shell)
        table.set((shell - 1) * 7 + 1, image_of[shell - 1]);
    zam::setival("SymShPr", std::int32_t(images));
    zam::twoint_init(1.0e-10, 1, 0);
    EXPECT_EQ(zam::blksym().nsym, 1);
    EXPECT_EQ(zam::blksym().symfac, 0.5);
    EXPECT_GT(zam::blksym().ipimage, 0);
}

using TaskSetupDeathTest = testing::Test;

TEST(TaskSetupDeathTest, NoBasisYet)
{
    blocking_test::fresh_run();
    zam::set_error_unit(0);
    zam::setival("nsym", 0);
    EXPECT_EXIT(zam::twoint_init(1.0e-10, 1, 0), testing::ExitedWithCode(1), "no such value exists");
}

TEST(TaskSetupDeathTest, BadInputs)
{
    struct Case {
        const char* name;
        const char* message;
        double threshold;
        void (*prepare)();
    };
    const Case cases[] = {
        {"symmetry count", "symmetry count out of range", 1.0e-10, [] { zam::setival("nsym", 8); }},
        {"threshold", "integral threshold must be positive", 0.0, [] {}},
        {"cache", "cache size times ncache too large", 1.0e-10, [] { zam::setival("ncache", 1 << 20); }},
        {"shell type", "unknown shell type", 1.0e-10, [] { zam::i4view(zam::igetival("ictr"), 12).set(12, 14); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        water();
        c.prepare();
        EXPECT_EXIT(zam::twoint_init(c.threshold, 1, 0), testing::ExitedWithCode(1), c.message);
    }
}

} // namespace
