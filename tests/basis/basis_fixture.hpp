// A small job for the basis tests: a work array, the named parameters the
// basis card reads, a hand-built nuclear table, the job files of the
// geometry card (<job>.control, <job>.coord) and the report on unit 6 in a
// file of the test's own scratch directory.
#pragma once

#include "core/errors.hpp"
#include "core/format.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/text.hpp"
#include "core/units.hpp"
#include "jobfiles/coord.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>
#include "common/test_text.hpp"

namespace basis_test {

namespace fs = std::filesystem;

struct Atom {
    std::string name;
    double charge;
    double x, y, z;
};

// HOOH in bohr, no symmetry.
inline std::vector<Atom> hooh()
{
    return {{"o1", 8, 0, 0, 0}, {"o2", 8, 2.79, 0, 0}, {"h1", 1, -0.5, 1.75, 0}, {"h2", 1, 3.3, 0.3, 1.7}};
}

inline fs::path scratch_dir(const std::string& name)
{
    const char* tmp = std::getenv("ZAM_TEST_TMP");
    // One directory per test, so that tests run in parallel never share one.
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    const std::string owner = test ? std::string(test->test_suite_name()) + "." + test->name() : "none";
    const fs::path dir = fs::path(tmp ? tmp : testing::TempDir()) / "basis" / owner / name;
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

using zamtest::slurp;

inline void spit(const fs::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

inline constexpr int report_unit = 6;
inline constexpr int deck_unit = 30;

class BasisJob {
public:
    BasisJob(const std::string& name, const std::vector<Atom>& atoms, std::int64_t lcore = 400000)
        : dir(scratch_dir(name)), atoms_(atoms)
    {
        zam::allocmem(lcore);
        zam::io::open_unit(report_unit, (dir / "job.out").string(), zam::io::Status::Replace);
        zam::setival("iout", report_unit);
        // Fatal reports go to standard error, where the death tests read
        // them (a warning of an earlier test points them at iout).
        zam::set_error_unit(0);
        zam::setrval("acc", 1e-15);
        zam::setchval("BASDIR", (dir / "lib").string() + "/");
        zam::setchval("scrf", (dir / "job").string());
        zam::setjobnam((dir / "job").string());
        zam::setchval("jobname", (dir / "job").string());
        fs::create_directories(dir / "lib");

        const auto na = std::int64_t(atoms.size());
        zam::setival("na", std::int32_t(na));
        zam::setival("ndum", 0);
        const std::int64_t inuc = zam::getmem(zam::nuc_record_words * na);
        zam::setival("inuc", std::int32_t(inuc));
        const zam::NucTable nuc = zam::nuctable(na);
        std::vector<std::string> names;
        std::vector<double> xyz, charges, masses;
        for (std::int64_t k = 1; k <= na; ++k) {
            const Atom& a = atoms[std::size_t(k - 1)];
            nuc.set_charge(k, a.charge);
            const double position[3]{a.x, a.y, a.z};
            nuc.set_xyz(k, position);
            nuc.set_name(k, a.name);
            names.push_back(a.name);
            xyz.insert(xyz.end(), {a.x, a.y, a.z});
            charges.push_back(a.charge);
            masses.push_back(1.0);
        }
        spit(dir / "job.control", zam::io::fstr("('$natoms',1X,I6,/,'$nmol',3X,I6,/,'$end')", na, 1));
        const std::vector<std::int64_t> boundaries{0, na};
        zam::WrCoord(na, names, xyz, 1, boundaries, charges, masses);
    }

    ~BasisJob()
    {
        zam::io::close_unit(deck_unit);
        zam::io::close_unit(report_unit);
    }

    BasisJob(const BasisJob&) = delete;
    BasisJob& operator=(const BasisJob&) = delete;

    // Puts a deck on the deck unit, positioned at its first line.
    void deck(const std::string& text) const
    {
        zam::io::close_unit(deck_unit);
        spit(dir / "job.inp", text);
        zam::io::open_unit(deck_unit, (dir / "job.inp").string(), zam::io::Status::Old);
    }

    // A library file <BASDIR><stem>.bas.
    void library(const std::string& stem, const std::string& text) const { spit(dir / "lib" / (stem + ".bas"), text); }

    std::string report() const
    {
        zam::io::flush_unit(report_unit);
        return slurp(dir / "job.out");
    }

    // The next line of the deck, "<end>" at its end.
    std::string next_deck_line() const
    {
        std::string line;
        return zam::io::read_line(deck_unit, line) ? line : std::string("<end>");
    }

    zam::NucTable nuc() const { return zam::nuctable(std::int64_t(atoms_.size())); }

    fs::path dir;

private:
    std::vector<Atom> atoms_;
};

} // namespace basis_test
