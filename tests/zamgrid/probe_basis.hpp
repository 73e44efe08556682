// zam's basis as the integral probe prints it (atoms, shells and their
// primitives), for the suites that evaluate zam's functions themselves in
// long double: the Cartesian order of each l and zam's own transform of a
// shell's Cartesian components to its functions.
#pragma once

#include "zam_runs.hpp"

#include "integrals/oneel/spherical.hpp"

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace gridtest {

struct ProbeBasis {
    std::vector<std::array<double, 3>> atoms;
    struct Shell {
        int type = 0, atom = 0, first = 0;
        std::vector<std::vector<double>> prims; // exponent, coefficients
    };
    std::vector<Shell> shells;
};

inline ProbeBasis probe_basis(const std::string& job, const fs::path& basdir)
{
    std::istringstream lines(run_probe(job, basdir, "-ovl"));
    ProbeBasis basis;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string tag;
        words >> tag;
        if (tag == "atom") {
            int n = 0;
            std::array<double, 3> xyz{};
            words >> n >> xyz[0] >> xyz[1] >> xyz[2];
            basis.atoms.push_back(xyz);
        } else if (tag == "shell") {
            ProbeBasis::Shell shell;
            int n = 0, last = 0;
            words >> n >> shell.type >> shell.atom >> shell.first >> last;
            basis.shells.push_back(shell);
        } else if (tag == "prim") {
            int n = 0;
            words >> n;
            std::vector<double> row;
            for (double v; words >> v;)
                row.push_back(v);
            basis.shells.back().prims.push_back(row);
        } else if (tag == "S") {
            break;
        }
    }
    return basis;
}

// Exponents (x, y, z) of the monomials of degree l in zam's Cartesian order
// (d: xx yy zz xy xz yz; from f on x descending, then y descending).
inline std::vector<std::array<int, 3>> cart_powers(int l)
{
    if (l == 2)
        return {{2, 0, 0}, {0, 2, 0}, {0, 0, 2}, {1, 1, 0}, {1, 0, 1}, {0, 1, 1}};
    std::vector<std::array<int, 3>> p;
    for (int a = l; a >= 0; --a)
        for (int b = l - a; b >= 0; --b)
            p.push_back({a, b, l - a - b});
    return p;
}

inline std::vector<long double> monomials(int l, long double x, long double y, long double z)
{
    std::vector<long double> m;
    for (const auto& e : cart_powers(l))
        m.push_back(std::pow(x, e[0]) * std::pow(y, e[1]) * std::pow(z, e[2]));
    return m;
}

// t[f][c]: Cartesian component c in function f of one contraction of a
// shell of the type (the identity for a Cartesian type), from zam's own
// transform applied to unit vectors.
inline std::vector<std::vector<double>> cart_to_function(int type, int l)
{
    const std::size_t ncart = cart_powers(l).size();
    const zam::SphPair sph = zam::sph_routines(type);
    const std::size_t nfun = sph.first != nullptr ? static_cast<std::size_t>(2 * l + 1) : ncart;
    std::vector<std::vector<double>> t(nfun, std::vector<double>(ncart, 0.0));
    for (std::size_t c = 0; c < ncart; ++c) {
        std::vector<double> values(ncart, 0.0), work(ncart);
        values[c] = 1.0;
        if (sph.first != nullptr)
            sph.first(work, values, 1);
        for (std::size_t f = 0; f < nfun; ++f)
            t[f][c] = values[f];
    }
    return t;
}

} // namespace gridtest
