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

inline const std::string ethylene = "geom=zam\nC 0.0 0.0 0.6695\nC 0.0 0.0 -0.6695\nH 0.0 0.927 1.2353\n"
                                    "H 0.0 -0.927 1.2353\nH 0.0 0.927 -1.2353\nH 0.0 -0.927 -1.2353\n\n";

// Open shells (the decks of data/hess_nwchem_reference.py).
inline const std::string hydroxyl = "geom=zam bohr mult=2\nO 0.0 0.0 0.0\nH 0.0 0.0 1.8324\n\n";
inline const std::string amidogen = "geom=zam mult=2\nN 0.0 0.0 0.14\nH 0.0 0.80 -0.50\nH 0.0 -0.80 -0.50\n\n";
inline const std::string methylene = "geom=zam mult=3\nC 0.0 0.0 0.1\nH 0.0 0.99 -0.5\nH 0.0 -0.99 -0.5\n\n";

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
    if (lines.size() != std::size_t(n + 2) || !lines.front().starts_with("$dipole derivatives") || lines.back() != "$end")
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

// What a Hessian keeps whatever the molecule: moving the whole molecule
// changes nothing, so every row sums to zero over the atoms, and the dipole
// derivatives sum to the charge; H (n x n by columns) is symmetric.
inline void expect_invariants(const std::vector<double>& H, const std::vector<double>& P, i64 n, int charge,
                              double row_bound, double charge_bound)
{
    ASSERT_EQ(H.size(), std::size_t(n * n));
    ASSERT_EQ(P.size(), std::size_t(3 * n));
    const i64 N = n / 3;
    for (i64 r = 0; r < n; ++r) {
        for (i64 c = 0; c < r; ++c)
            EXPECT_NEAR(H[std::size_t(r + n * c)], H[std::size_t(c + n * r)], 1.0e-10) << r << " " << c;
        for (i64 j = 0; j < 3; ++j) {
            double sum = 0.0;
            for (i64 B = 0; B < N; ++B)
                sum += H[std::size_t(r + n * (3 * B + j))];
            EXPECT_NEAR(sum, 0.0, row_bound) << "row " << r << " direction " << j;
        }
    }
    for (i64 i = 0; i < 3; ++i)
        for (i64 G = 0; G < 3; ++G) {
            double sum = 0.0;
            for (i64 A = 0; A < N; ++A)
                sum += P[std::size_t(3 * (3 * A + i) + G)];
            EXPECT_NEAR(sum, i == G ? double(charge) : 0.0, charge_bound) << i << " " << G;
        }
}

} // namespace hessrun
