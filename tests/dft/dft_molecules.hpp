// Molecules for the quadrature tests, set up the way the program sets them
// up: a deck of a geometry card and a basis card run through the card
// handlers (point group, orientation, basis tables, symmetry tables), read
// back from the named parameters. Each test owns a scratch directory below
// ZAM_TEST_TMP, removed when it passes.
#pragma once

#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "basis/shells.hpp"
#include "integrals/oneel/oneint.hpp"
#include "molecule_tables.hpp"
#include "probe/probe_job.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace dfttest {


inline constexpr int report_unit = 21;
inline constexpr int istat_unit = 23;

// Geometries in Angstrom, as the program's decks give them.
inline const std::string water_geometry = "geom=zam\n"
                                          "o    0.000000    0.000000    0.117300\n"
                                          "h    0.000000    0.757200   -0.469200\n"
                                          "h    0.000000   -0.757200   -0.469200\n\n";
inline const std::string ammonia_geometry = "geom=zam\n"
                                            "n    0.000000    0.000000    0.113000\n"
                                            "h    0.937700    0.000000   -0.263700\n"
                                            "h   -0.468850    0.812072   -0.263700\n"
                                            "h   -0.468850   -0.812072   -0.263700\n\n";
// Benzene as the probe's deck gives it.
inline std::string benzene_geometry()
{
    return deck_geometry(fs::path(ZAM_TEST_DATA) / ".." / ".." / "probe" / "data" / "benzene.inp");
}

class MoleculeTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        if (!dir_.empty()) {
            zam::io::close_unit(report_unit);
            zam::io::close_unit(zam::job_units().icond);
            zam::io::close_unit(zam::job_units().inp);
            zam::io::close_unit(istat_unit);
            zam::freework();
            if (!HasFailure())
                fs::remove_all(dir_);
        }
    }

    // Runs the deck (geometry and basis cards) as a fresh job; library basis
    // files are taken from `basdir` (the suite's data folder by default).
    Molecule set_up(const std::string& deck_text, const fs::path& basdir = ZAM_TEST_DATA)
    {
        const char* root = std::getenv("ZAM_TEST_TMP");
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string leaf = std::string(info->test_suite_name()) + "." + info->name();
        for (char& c : leaf)
            if (c == '/')
                c = '_';
        dir_ = fs::path(root ? root : ::testing::TempDir()) / "dft" / leaf;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const fs::path deck = dir_ / "mol.inp";
        std::ofstream(deck) << deck_text << "stop\n";
        // A fresh job: no named parameter, geometry or basis of an earlier test.
        zam::param_tables() = zam::ParamTables{};
        zam::card_loop() = zam::CardLoop{};
        probejob::start_job(deck, dir_, 4000000, report_unit, istat_unit);
        zam::setchval("BASDIR", basdir.lexically_normal().string() + "/");
        probejob::read_deck([](const std::string&) {});

        return published_molecule();
    }

    // inton's overlap matrix, packed lower triangle by rows.
    std::vector<double> overlap(const Molecule& m) const
    {
        std::vector<double> s(std::size_t(m.ncf) * std::size_t(m.ncf + 1) / 2);
        zam::inton(zam::kind_overlap, m.natoms, s, m.inx, 0, 0, m.basdat, zam::nuctable(m.natoms), m.ncs);
        return s;
    }

    fs::path dir_;
};

} // namespace dfttest
