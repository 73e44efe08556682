// The zam program with stand-ins for the Hessian term builders that this
// build does not have: each writes a line "stand-in <builder>" to the
// report, so that a test sees the order of the steps; the CPHF one writes
// zero first-order densities for the unique atoms (records out of order,
// last atom first), and the response ones read back what it wrote.
#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "cphf/direct.hpp"
#include "driver/startup.hpp"
#include "hessian/hessian.hpp"

#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace {

zam::HessSteps::Step announce(std::string name)
{
    return [name](const zam::HessRun&) { zam::io::write_line(zam::igetival("iout"), "stand-in " + name); };
}

// With ZAM_STANDIN_VCD set, the run asks for axial tensors, as the nmr
// card's vcd option would.
zam::HessSteps::Step announce_and_ask_for_tensors(std::string name)
{
    return [name](const zam::HessRun& run) {
        announce(name)(run);
        if (std::getenv("ZAM_STANDIN_VCD"))
            zam::setival("vcd", 1);
    };
}

bool zero_densities(const zam::HessRun& run)
{
    zam::io::write_line(zam::igetival("iout"), "stand-in hesscphf");
    const std::vector<double> zero(std::size_t(3 * run.ntri), 0.0);
    for (auto at = run.unique.rbegin(); at != run.unique.rend(); ++at) {
        zam::wrdirect(63, *at, 3 * run.ntri, zero);
        zam::wrdirect(64, *at, 3 * run.ntri, zero);
        if (!run.rhf)
            zam::wrdirect(73, *at, 3 * run.ntri, zero);
    }
    return true;
}

zam::HessSteps::Step read_back(std::string name)
{
    return [name](const zam::HessRun& run) {
        zam::io::write_line(zam::igetival("iout"), "stand-in " + name);
        std::vector<double> record(std::size_t(3 * run.ntri), 1.0);
        for (const std::int32_t atom : run.unique)
            for (const int unit : {63, 64}) {
                zam::rddirect(unit, atom, 3 * run.ntri, record);
                for (const double x : record)
                    if (x != 0.0)
                        zam::fatalerr(1, "stand-in", "first-order record not read back", unit, atom);
            }
    };
}

} // namespace

int main(int argc, char** argv)
{
    zam::HessSteps& steps = zam::hess_steps();
    steps.hess2e2 = announce_and_ask_for_tensors("hess2e2");
    steps.hess2e1 = announce("hess2e1");
    steps.hess1e = announce("hess1e");
    steps.hesscphf = zero_densities;
    steps.hessrspa = read_back("hessrspa");
    steps.hessrspu = read_back("hessrspu");
    steps.hessderiv = announce("hessderiv");
    try {
        const std::vector<std::string_view> args(argv, argv + argc);
        zam::mainprog(args);
    } catch (const std::exception& failure) {
        zam::fatalerr(1, "zam", std::string("unexpected failure: ") + failure.what(), 0, 0);
    }
    return 0;
}
