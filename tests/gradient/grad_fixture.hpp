// Shared pieces of the gradient tests: the work array and named parameters
// of a test, small bases built by the one-electron test helpers (their
// tables are the program's own layout, their normalisation that of the
// basis card), moving a shell or a point, and the Richardson central
// difference that the analytic derivatives are checked against.
#pragma once

#include "integrals/oracle_basis.hpp"

#include "core/params.hpp"
#include "core/pool.hpp"
#include "gradient/forcset.hpp"
#include "integrals/oneel/oneint.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace gradtest {

using onetest::Basis;
using onetest::Shell;

class GradTest : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        zam::initvals();
        if (zam::work_pool().length == 0)
            zam::allocmem(4'000'000);
    }

    void SetUp() override
    {
        zam::mmark();
        zam::setival("iout", 6);
        zam::setival("iprn", 0);
        zam::setrval("ithr", 1.0e-10);
        zam::derivrun() = zam::DerivRun{};
    }

    void TearDown() override { zam::retmark(); }
};

// Every type code 1..12 once on atom 1 and again on atom 2 (one primitive
// each, exponents all different); atom 3 carries no shell and serves as a
// point charge.
inline Basis all_types()
{
    Basis b;
    b.atoms = {{8.0, {0.1, -0.2, 0.3}}, {1.0, {1.1, 0.6, -0.5}}, {6.0, {-0.4, 0.9, 0.8}}};
    for (int atom = 1; atom <= 2; ++atom)
        for (int type = 1; type <= 12; ++type) {
            const double exponent = 0.55 + 0.04 * type + 0.3 * atom;
            if (type == 3)
                b.shells.push_back({type, atom, {exponent}, {{1.0}, {1.0}}});
            else
                b.shells.push_back({type, atom, {exponent}, {{1.0}}});
        }
    return b;
}

// Contracted shells on three atoms: general contractions of spherical d, f
// and s, an sp shell of three primitives with its two coefficient columns,
// Cartesian d.
inline Basis contracted()
{
    Basis b;
    b.atoms = {{8.0, {0.1, -0.2, 0.3}}, {1.0, {1.3, 0.8, -0.6}}, {2.0, {-0.7, 0.4, 1.2}}};
    b.shells = {{4, 1, {1.8, 0.5}, {{0.6, 0.5}, {1.0, -0.8}}},
                {3, 2, {2.2, 0.7, 0.2}, {{-0.1, 0.4, 0.7}, {0.2, 0.5, 0.5}}},
                {6, 2, {1.1, 0.4}, {{0.5, 0.6}, {0.3, -0.2}}},
                {1, 1, {3.0, 0.6}, {{0.4, 0.7}}},
                {5, 3, {0.8, 0.3}, {{0.7, 0.4}}}};
    return b;
}

// Moves the primitives of shell `shell` (1-based) by delta along d.
inline void move_shell(const onetest::Tables& t, std::int64_t shell, int d, double delta)
{
    for (std::int64_t p = t.inx.get(shell, 1) + 1; p <= t.inx.get(shell, 5); ++p)
        t.basdat.set(p, 11 + d, t.basdat.get(p, 11 + d) + delta);
}

inline void move_atom(const onetest::Tables& t, std::int64_t atom, int d, double delta)
{
    auto xyz = t.nuc.xyz(atom);
    xyz[std::size_t(d)] += delta;
    t.nuc.set_xyz(atom, xyz);
}

// d/dx of values(x) at 0 by Richardson's extrapolation of central
// differences with steps h and 2h (error of order h^4); `displace(delta)`
// moves the geometry by delta from its original place (and back with 0).
inline std::vector<double> richardson(const std::function<void(double)>& displace,
                                      const std::function<std::vector<double>()>& values, double h = 1.0e-3)
{
    displace(h);
    const auto p1 = values();
    displace(-h);
    const auto m1 = values();
    displace(2 * h);
    const auto p2 = values();
    displace(-2 * h);
    const auto m2 = values();
    displace(0.0);
    std::vector<double> out(p1.size());
    for (std::size_t k = 0; k < out.size(); ++k)
        out[k] = (8.0 * (p1[k] - m1[k]) - (p2[k] - m2[k])) / (12.0 * h);
    return out;
}

// A displacement function for richardson: keeps track of where the shells
// or atoms stand, so that displace(delta) always means "delta from home".
struct Mover {
    std::function<void(double)> step; // moves by an increment
    double at = 0.0;
    void operator()(double delta)
    {
        step(delta - at);
        at = delta;
    }
};

// |a - b| <= tol max(1, |b|) for every element, with the first failures
// reported.
inline void expect_close(const std::vector<double>& got, const std::vector<double>& want, double tol,
                         const std::string& what)
{
    ASSERT_EQ(got.size(), want.size()) << what;
    int failures = 0;
    for (std::size_t k = 0; k < got.size() && failures < 5; ++k)
        if (!(std::fabs(got[k] - want[k]) <= tol * std::max(1.0, std::fabs(want[k])))) {
            ADD_FAILURE() << what << ": element " << k << " " << got[k] << " expected " << want[k];
            ++failures;
        }
}

} // namespace gradtest

#include "common/test_scratch.hpp"
#include "common/test_text.hpp"
#include "core/nuctable.hpp"
#include "core/text.hpp"
#include "core/units.hpp"

#include <filesystem>
#include <string>

namespace gradtest {

// A test whose report goes to <scratch>/job.out on unit 21 (`iout`) and
// whose job files are <scratch>/job.<ext>.
class ReportTest : public GradTest {
protected:
    static constexpr int out_unit = 21;

    void SetUp() override
    {
        GradTest::SetUp();
        dir = zamtest::test_scratch_directory();
        zam::setjobnam((dir / "job").string());
        zam::io::open_unit(out_unit, (dir / "job.out").string(), zam::io::Status::Replace);
        zam::setival("iout", out_unit);
    }

    void TearDown() override
    {
        zam::io::close_unit(out_unit);
        GradTest::TearDown();
    }

    std::vector<std::string> report() const
    {
        zam::io::flush_unit(out_unit);
        return zamtest::split_lines(zamtest::slurp(dir / "job.out"));
    }
    void clear_report() const
    {
        zam::io::open_unit(out_unit, (dir / "job.out").string(), zam::io::Status::Replace);
    }

    std::filesystem::path dir;
};

struct Centre {
    double charge;
    std::array<double, 3> xyz;
    const char* name = "H";
};

// A nuclear table in the work array, published as `inuc` and `na`.
inline zam::NucTable nuclei(const std::vector<Centre>& centres)
{
    const auto n = std::int64_t(centres.size());
    const std::int64_t inuc = zam::getmem(zam::nuc_record_words * std::max<std::int64_t>(n, 1));
    zam::setival("inuc", std::int32_t(inuc));
    zam::setival("na", std::int32_t(n));
    const zam::NucTable nuc(zam::work_span(inuc, zam::nuc_record_words * n));
    for (std::int64_t a = 1; a <= n; ++a) {
        const Centre& c = centres[std::size_t(a - 1)];
        nuc.set_charge(a, c.charge);
        nuc.set_xyz(a, c.xyz);
        nuc.set_name(a, c.name);
    }
    return nuc;
}

} // namespace gradtest
