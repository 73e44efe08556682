// Small hand-made bases for the tests of the two-electron blocking: a fresh
// work array and named-parameter store with the start-up defaults the
// blocking reads, the integral statistics unit on a file, and shell,
// primitive and nuclear tables built in the work array.
#pragma once

#include "core/constants.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/pool.hpp"
#include "core/units.hpp"
#include "integrals/setup/int_options.hpp"
#include "integrals/setup/int_state.hpp"
#include "jobfiles/neighbours.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace blocking_test {

inline constexpr int istat_unit = 91;

// Scratch directory of this test program.
inline std::filesystem::path scratch_dir()
{
    const char* base = std::getenv("ZAM_TEST_TMP");
    std::filesystem::path dir = base ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
    dir /= "blocking_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    return dir;
}

// Removes the scratch directory when the test program ends; death-test
// children, which end too, leave it to their parent.
struct ScratchCleanup {
    pid_t owner = ::getpid();
    ~ScratchCleanup()
    {
        if (::getpid() != owner)
            return;
        std::error_code ignored;
        std::filesystem::remove_all(scratch_dir(), ignored);
    }
};
inline ScratchCleanup scratch_cleanup;

inline std::string statistics_path()
{
    return (scratch_dir() / "istat.txt").string();
}

// Everything the integral statistics unit received since fresh_run.
inline std::string statistics_text()
{
    zam::io::flush_unit(istat_unit);
    std::ifstream in(statistics_path());
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A new run: empty parameter store with the start-up values the blocking
// reads, default integral options and control data, no symmetry, a fresh
// work array of lcore words and unit 91 on an empty file.
inline void fresh_run(std::int64_t lcore = 2000000)
{
    zam::param_tables() = zam::ParamTables{};
    zam::initvals();
    zam::setival("accu", 15);
    zam::defparms();
    zam::setival("ints", 2);
    zam::setival("cach", 16384);
    zam::setival("lcore", std::int32_t(lcore));
    zam::setival("ioffset", 0);
    zam::setival("iout", 6);
    zam::intopt_defaults();
    zam::intctl() = zam::IntCtl{};
    zam::thrset(1.0e-10);
    zam::intctl().iforwhat = 1;
    zam::blksym() = zam::BlkSym{};
    zam::allocmem(lcore);
    zam::io::open_unit(istat_unit, statistics_path(), zam::io::Status::Replace);
}

// Component counts of the shell-type codes 1..13.
inline std::int32_t components(std::int32_t type)
{
    static constexpr std::array<std::int32_t, 13> count = {1, 3, 4, 5, 6, 7, 10, 15, 21, 28, 9, 11, 13};
    return count[std::size_t(type - 1)];
}

struct Shell {
    std::int32_t type = 1;
    std::int32_t atom = 1;
    std::vector<double> exponents = {1.0};
    std::vector<double> coefs = {1.0}; // first contraction, one per primitive
    std::int32_t gcon = 0;
};

struct Basis {
    std::int64_t ncs = 0;
    zam::InxTable inx;
    zam::BasdatTable basdat;
    zam::NucTable nuc;
};

// Builds the tables in the work array and publishes ictr, ibas, inuc, ncs,
// nsh and na; charges[a - 1] is the nuclear charge of atom a.
inline Basis make_basis(const std::vector<Shell>& shells, const std::vector<double>& charges)
{
    const auto ncs = std::int64_t(shells.size());
    std::int64_t nsh = 0;
    for (const Shell& s : shells)
        nsh += std::int64_t(s.exponents.size());
    const auto na = std::int64_t(charges.size());
    const std::int64_t ictr = zam::getimem(12 * ncs);
    const std::int64_t ibas = zam::getmem(13 * nsh);
    const std::int64_t inuc = zam::getmem(5 * na);
    Basis basis;
    basis.ncs = ncs;
    basis.inx = zam::InxTable(zam::i4view(ictr, 12 * ncs));
    basis.basdat = zam::BasdatTable(zam::work_span(ibas, 13 * nsh));
    basis.nuc = zam::NucTable(zam::work_span(inuc, 5 * na));
    std::int64_t prim = 0;
    std::int64_t func = 0;
    for (std::int64_t n = 1; n <= ncs; ++n) {
        const Shell& s = shells[std::size_t(n - 1)];
        const std::int32_t comp = components(s.type);
        basis.inx.set(n, 1, std::int32_t(prim));
        basis.inx.set(n, 2, s.atom);
        basis.inx.set(n, 3, comp);
        basis.inx.set(n, 4, s.gcon);
        basis.inx.set(n, 5, std::int32_t(prim + std::int64_t(s.exponents.size())));
        for (std::int64_t w = 6; w <= 9; ++w)
            basis.inx.set(n, w, 0);
        basis.inx.set(n, 11, std::int32_t(func));
        func += comp * (s.gcon + 1);
        basis.inx.set(n, 10, std::int32_t(func));
        basis.inx.set(n, 12, s.type);
        for (std::size_t k = 0; k < s.exponents.size(); ++k) {
            ++prim;
            for (std::int64_t w = 1; w <= 13; ++w)
                basis.basdat.set(prim, w, 0.0);
            basis.basdat.set(prim, 1, s.exponents[k]);
            basis.basdat.set(prim, 2, k < s.coefs.size() ? s.coefs[k] : 1.0);
        }
    }
    for (std::int64_t a = 1; a <= na; ++a) {
        basis.nuc.set_charge(a, charges[std::size_t(a - 1)]);
        const std::array<double, 3> xyz = {double(a), 0.0, 0.0};
        basis.nuc.set_xyz(a, xyz);
        basis.nuc.set_name(a, "x");
    }
    zam::setival("ictr", std::int32_t(ictr));
    zam::setival("ibas", std::int32_t(ibas));
    zam::setival("inuc", std::int32_t(inuc));
    zam::setival("ncs", std::int32_t(ncs));
    zam::setival("nsh", std::int32_t(nsh));
    zam::setival("na", std::int32_t(na));
    return basis;
}

// n identical one-primitive shells of one type on one carbon atom each.
inline std::vector<Shell> identical_shells(std::int64_t n, std::int32_t type = 1)
{
    std::vector<Shell> shells;
    for (std::int64_t k = 1; k <= n; ++k)
        shells.push_back(Shell{type, std::int32_t(k), {1.0}, {1.0}, 0});
    return shells;
}

// Integers of a 4-byte table in the work array, from element 1.
inline std::vector<std::int32_t> ints_at(std::int64_t index, std::int64_t n)
{
    std::vector<std::int32_t> values;
    const zam::I4View view = zam::i4view(index, n);
    for (std::int64_t k = 1; k <= n; ++k)
        values.push_back(view.get(k));
    return values;
}

} // namespace blocking_test
