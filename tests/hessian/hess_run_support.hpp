// What the whole-run Hessian tests share: the decks of the reference cases,
// a run of the real program in a directory of the test, and the Hessian
// and dipole derivatives it leaves in <job>.hess and <job>.deriv.
#pragma once

#include "driver/scf_reference.hpp"
#include "driver/zam_process.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace hessrun {

using namespace zamtest;
using i64 = std::int64_t;

inline const fs::path gc_library =
    (fs::path(ZAM_TEST_DATA) / ".." / ".." / "driver" / "data" / "gc_basis").lexically_normal();
inline const fs::path scf_library = (fs::path(ZAM_TEST_DATA) / ".." / ".." / "scf" / "data").lexically_normal();

inline const std::string bent = "geom=zam symm=0\nO 0.0 0.0 0.0\nH 0.0 0.80 0.62\nH 0.12 -0.71 0.55\n\n";
inline const std::string formaldehyde =
    "geom=zam\nC 0.0 0.0 -0.53\nO 0.0 0.0 0.68\nH 0.0 0.94 -1.12\nH 0.0 -0.94 -1.12\n\n";
inline const std::string hooh = "geom=zam\n"
                                "o    0.000000    0.734000   -0.053000\n"
                                "o    0.000000   -0.734000   -0.053000\n"
                                "h    0.839000    0.880000    0.422000\n"
                                "h   -0.839000   -0.880000    0.422000\n\n";
inline const std::string hydronium = "geom=zam char=1\nO 0.0 0.0 0.08\nH 0.0 0.94 -0.25\nH 0.81406 -0.47 -0.25\n"
                                     "H -0.81406 -0.47 -0.25\n\n";

struct Job {
    fs::path dir;
    RunResult result;
    std::string report() const { return slurp(dir / "w.out"); }
    std::string control() const { return slurp(dir / "w.control"); }
};

// Runs the deck in dir (made when missing), scratch files in dir/scr.
inline Job run(const fs::path& dir, const std::string& deck, const fs::path& library = {})
{
    fs::create_directories(dir / "scr");
    spit(dir / "w.inp", deck);
    Launch launch;
    launch.args = {"w.inp"};
    launch.cwd = dir;
    launch.env["ZAM_SCRDIR"] = (dir / "scr").string() + "/";
    if (!library.empty())
        launch.env["ZAM_BASDIR"] = library.string() + "/";
    return {dir, run_zam(launch)};
}

// The full n x n matrix of a Hessian file (row by row of its lower
// triangle), by columns; empty when the file is not one.
inline std::vector<double> read_hess(const fs::path& path, i64& n)
{
    std::ifstream in(path);
    std::string head, word;
    if (!(in >> head) || head != "$hessian" || !(in >> word >> n) || word != "Dimension")
        return {};
    std::vector<double> H(std::size_t(n * n));
    for (i64 i = 0; i < n; ++i)
        for (i64 j = 0; j <= i; ++j) {
            double x = 0.0;
            if (!(in >> x))
                return {};
            H[std::size_t(i + n * j)] = H[std::size_t(j + n * i)] = x;
        }
    if (!(in >> word) || word != "$end")
        return {};
    return H;
}

// The dipole derivatives of <job>.deriv, 3N x 3 by rows (coordinate, then
// component).
inline std::vector<double> read_deriv(const fs::path& path, i64 n)
{
    const std::vector<std::string> lines = lines_of(slurp(path));
    std::vector<double> d;
    if (lines.size() != std::size_t(n + 2) || lines.front() != "$dipole derivatives" || lines.back() != "$end")
        return d;
    for (i64 k = 1; k <= n; ++k) {
        std::istringstream row(lines[std::size_t(k)]);
        for (int c = 0; c < 3; ++c) {
            double x = 0.0;
            row >> x;
            d.push_back(x);
        }
    }
    return d;
}

inline double largest_difference(const std::vector<double>& a, const std::vector<double>& b)
{
    EXPECT_EQ(a.size(), b.size());
    double worst = 0.0;
    for (std::size_t k = 0; k < std::min(a.size(), b.size()); ++k)
        worst = std::max(worst, std::abs(a[k] - b[k]));
    return a.size() == b.size() ? worst : INFINITY;
}

} // namespace hessrun
