// Basis text for the probe tests: shell lines in the fixed columns of
// basis text and the cc-pVDZ sets of O and H written as general
// contractions.
#pragma once

#include <array>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// A basis line in the fixed columns of basis text with as many decimals
// as the ten columns of the exponent allow.
std::string gc_line(const char* type, double exponent, std::vector<double> coefs)
{
    char buffer[64];
    const int decimals = exponent >= 10000.0 ? 3 : exponent >= 100.0 ? 4 : 5;
    std::snprintf(buffer, sizeof buffer, "%-10s%10.*f", type, decimals, exponent);
    std::string line = buffer;
    for (const double c : coefs) {
        std::snprintf(buffer, sizeof buffer, "%10.6f", c);
        line += buffer;
    }
    return line + "\n";
}

// The cc-pVDZ sets of O and H (as the library file tests/scf/data/
// cc-pvdz.bas holds them) written as general contractions: the s and p
// shells of an atom share their primitives, one column per contraction;
// spherical d, and a spherical f shell on O for the f functions.
std::string ccpvdz_general()
{
    const std::vector<double> os = {11720., 1759., 400.8, 113.7, 37.03, 13.27, 5.025, 1.013, .3023};
    const std::vector<std::array<double, 3>> oc = {
        {.00071, -.00016, 0.}, {.00547, -.001263, 0.}, {.027837, -.006267, 0.}, {.1048, -.025716, 0.},
        {.283062, -.070924, 0.}, {.448719, -.165411, 0.}, {.270952, -.116955, 0.}, {.015458, .557368, 0.},
        {0., 0., 1.}};
    std::string text = "for       o\n";
    for (std::size_t k = 0; k < os.size(); ++k)
        text += gc_line(k == 0 ? "s" : "", os[k], {oc[k][0], oc[k][1], oc[k][2]});
    text += gc_line("p", 17.7, {.043018, 0.}) + gc_line("", 3.854, {.228913, 0.}) +
            gc_line("", 1.046, {.508728, 0.}) + gc_line("", .2753, {0., 1.}) + gc_line("d", 1.185, {1.}) +
            gc_line("f", 1.4, {1.});
    text += "for       h\n" + gc_line("s", 13.01, {.019685, 0.}) + gc_line("", 1.962, {.137977, 0.}) +
            gc_line("", .4446, {.478148, 0.}) + gc_line("", .122, {0., 1.}) + gc_line("p", .727, {1.});
    return text;
}

} // namespace
