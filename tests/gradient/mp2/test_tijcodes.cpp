// The amplitude records `.Tij` that the MP2 gradient reads, with values in
// all three ranges of their shift code (0, positive, negative), written
// byte by byte from codes and integers worked out by hand, so that no
// encoder of the program is involved. Both readers, the X/W/Y terms and the
// A-term sort, must see the amplitudes themselves: for one active orbital
// and the orbitals as the unit matrix, X = T (2 T^T - T) in the virtual
// block and Aik = sum_ab T_ab^2. Each value with a negative code is
// reported once, with its place in the record and its code.
#include "gradient/mp2/aterms.hpp"
#include "gradient/mp2/xwyterms.hpp"

#include "common/test_scratch.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using i64 = std::int64_t;
constexpr int tij_unit = 41, kov_unit = 42, bins_unit = 43;
constexpr double thresh = 1.0e-12;

struct Coded {
    double x;         // the amplitude
    std::int8_t c;    // its shift code
    std::int32_t v;   // its integer
};

// y = x / 1e-12. Code 0: |y| < 2^31, v = y. Positive: c = trunc(|y| / 2^31),
// v = y - sign(y) c 2^31. Negative: |y| / 2^31 >= 128, c = -e with
// e = trunc(log10(|y| / 2^31) + 1), v = y 10^-e.
// A diagonal pair's amplitudes are symmetric, (ia|ib) / D; column-major.
const Coded values[9] = {
    {-1.25e-3, 0, -1250000000},      // y = -1.25e9
    {-0.05, 23, -607876096},         // |y| / 2^31 = 23.28
    {0.5, -3, 500000000},            // |y| / 2^31 = 232.8
    {-0.05, 23, -607876096},
    {0.2, 93, 284020736},            // |y| / 2^31 = 93.13
    {-0.9, -3, -900000000},          // |y| / 2^31 = 419.1
    {0.5, -3, 500000000},
    {-0.9, -3, -900000000},
    {2.5, -4, 250000000},            // |y| / 2^31 = 1164.2
};
constexpr i64 nvir = 3, nocc = 1, ncf = nocc + nvir;

class TijCodes : public testing::Test {
protected:
    void SetUp() override
    {
        zam::allocmem(10000);
        zam::setival("iout", 6);
        const auto dir = zamtest::test_scratch_directory();
        zam::io::open_unit(tij_unit, (dir / "c.Tij").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                           zam::io::Access::Direct, 5 * nvir * nvir);
        std::vector<std::byte> record(5 * 9);
        for (std::size_t k = 0; k < 9; ++k) {
            std::memcpy(record.data() + k, &values[k].c, 1);
            std::memcpy(record.data() + 9 + 4 * k, &values[k].v, 4);
        }
        zam::io::write_direct(tij_unit, 1, record);
    }
    void TearDown() override
    {
        for (const int u : {tij_unit, kov_unit, bins_unit})
            zam::io::close_unit(u);
        zam::freework();
    }
    static double t(i64 a, i64 b) { return values[std::size_t(a + nvir * b)].x; }
};

TEST_F(TijCodes, BothReadersDecodeEveryRange)
{
    const auto dir = zamtest::test_scratch_directory();
    // No exchange integrals: the B1 terms vanish.
    zam::io::open_unit(kov_unit, (dir / "c.Kov").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                       zam::io::Access::Direct, 10 * nvir * nocc);
    zam::io::write_direct(kov_unit, 1, std::vector<std::byte>(std::size_t(10 * nvir * nocc)));
    std::vector<double> unit(std::size_t(ncf * ncf), 0.0), eps = {-1.0, 0.5, 1.0, 2.0}, aik0(1, 0.0);
    for (i64 k = 0; k < ncf; ++k)
        unit[std::size_t(k + ncf * k)] = 1.0;
    testing::internal::CaptureStdout();
    const zam::XwyTerms terms = zam::xwyterms({.ncf = ncf, .nocc = nocc, .ncore = 0, .thresh = thresh, .iscs = 0,
                                               .cano = unit, .eps = eps, .fock = unit, .ovla = unit, .aik = aik0},
                                              tij_unit, kov_unit, 0);
    zam::io::flush_unit(6);
    const std::string report = testing::internal::GetCapturedStdout();
    for (i64 a = 0; a < nvir; ++a)
        for (i64 b = 0; b < nvir; ++b) {
            double want = 0.0;
            for (i64 c = 0; c < nvir; ++c)
                want += t(a, c) * (2.0 * t(b, c) - t(c, b));
            EXPECT_NEAR(terms.x[std::size_t(nocc + a + ncf * (nocc + b))], want, 1e-10) << a << "," << b;
        }
    // The places (from 1) and codes of the values with negative codes.
    std::vector<std::string> lines;
    for (std::size_t at = report.find("Threshold Tij - imov:"); at != std::string::npos;
         at = report.find("Threshold Tij - imov:", at + 1))
        lines.push_back(report.substr(at, report.find('\n', at) - at));
    ASSERT_EQ(lines.size(), 5u) << report;
    const int places[5] = {3, 6, 7, 8, 9}, codes[5] = {-3, -3, -3, -3, -4};
    for (std::size_t k = 0; k < 5; ++k) {
        const std::string words = lines[k].substr(lines[k].find(':') + 1);
        int place = 0, code = 0;
        std::string label;
        std::istringstream in(words);
        ASSERT_TRUE(in >> place >> label >> code) << lines[k];
        EXPECT_EQ(place, places[k]);
        EXPECT_EQ(label, "i1:");
        EXPECT_EQ(code, codes[k]);
    }

    zam::io::open_unit(bins_unit, (dir / "c.bins").string(), zam::io::Status::Replace, zam::io::Form::Unformatted,
                       zam::io::Access::Direct, 10);
    std::vector<double> aik(1, 0.0);
    zam::ATerms(1, nvir, tij_unit, bins_unit, 0, 1, 1, thresh, 0, aik);
    double want = 0.0;
    for (const Coded& v : values)
        want += v.x * v.x;
    EXPECT_NEAR(aik[0], want, 1e-10);
}

} // namespace
