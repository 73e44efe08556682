// What the in-process NMR tests share: the work array and named parameters
// of a test, a report file on its own unit, the job name and scratch stem
// in the test's scratch directory, a small molecule in the nuclear table
// and a deck unit holding one card.
#pragma once

#include "common/test_scratch.hpp"
#include "common/test_text.hpp"

#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "integrals/setup/tasksetup.hpp"
#include "nmr/nmrpar.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace nmrtest {

class NmrTest : public testing::Test {
protected:
    static constexpr int out_unit = 21;
    static constexpr int deck_unit = 22;

    static void SetUpTestSuite()
    {
        zam::initvals();
        if (zam::work_pool().length == 0)
            zam::allocmem(400'000);
    }

    void SetUp() override
    {
        saved_par = zam::nmrpar();
        saved_dims = zam::basdim();
        zam::mmark();
        dir = zamtest::test_scratch_directory();
        zam::setjobnam((dir / "job").string());
        zam::setchval("scrf", (dir / "zam_scr_job").string());
        zam::io::open_unit(out_unit, (dir / "job.out").string(), zam::io::Status::Replace);
        zam::setival("iout", out_unit);
    }

    void TearDown() override
    {
        for (int unit = 60; unit <= 79; ++unit)
            zam::io::close_unit(unit);
        zam::io::close_unit(deck_unit);
        zam::io::close_unit(out_unit);
        zam::retmark();
        zam::nmrpar() = saved_par;
        zam::basdim() = saved_dims;
    }

    // Atoms of the given charges at distinct positions, as the nuclear table.
    void molecule(const std::vector<double>& charges)
    {
        const auto na = std::int64_t(charges.size());
        const std::int64_t inuc = zam::getmem(zam::nuc_record_words * na);
        zam::setival("inuc", std::int32_t(inuc));
        zam::setival("na", std::int32_t(na));
        zam::basdim().na = na;
        zam::basdim().inuc = inuc;
        const zam::NucTable nuc = zam::nuctable(na);
        for (std::int64_t a = 1; a <= na; ++a) {
            nuc.set_charge(a, charges[std::size_t(a - 1)]);
            const std::array<double, 3> xyz{0.5 * double(a), -0.3 * double(a), 0.1 * double(a * a)};
            nuc.set_xyz(a, xyz);
        }
    }

    // Puts the card on the deck unit, standing at it.
    void deck(const std::string& card)
    {
        std::ofstream(dir / "deck.inp") << card << "\nstop\n";
        zam::io::open_unit(deck_unit, (dir / "deck.inp").string(), zam::io::Status::Old);
    }

    std::vector<std::string> report() const
    {
        zam::io::flush_unit(out_unit);
        return zamtest::split_lines(zamtest::slurp(dir / "job.out"));
    }
    void clear_report() const { zam::io::open_unit(out_unit, (dir / "job.out").string(), zam::io::Status::Replace); }

    std::filesystem::path dir;
    zam::NmrPar saved_par;
    zam::BasDim saved_dims;
};

} // namespace nmrtest
