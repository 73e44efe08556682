// What the Fock-build benchmarks share: the converged molecules of
// benchmarks/data, 6-31G* for H, C and O in the shell order of the integral
// code, and a fresh run holding the integral task of a basis.
#pragma once

#include "../tests/integrals/blocking_fixture.hpp"
#include "../tests/integrals/oracle_basis.hpp"
#include "integrals/setup/schwarz.hpp"
#include "integrals/setup/tasksetup.hpp"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A molecule of benchmarks/data: atoms (bohr), occupied orbitals, and the
// two-electron energy of the run that made them.
struct Converged {
    std::vector<onetest::Atom> atoms;
    std::int64_t ncf = 0;
    std::int64_t nocc = 0;
    std::vector<double> coef; // ncf x nocc, orbital after orbital
    double e2 = 0.0;
};

Converged read_converged(const std::string& name)
{
    const std::filesystem::path path = std::filesystem::path(__FILE__).parent_path() / "data" / name;
    std::ifstream in(path);
    if (!in)
        throw std::runtime_error("cannot open " + path.string());
    Converged m;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string key;
        if (!(words >> key) || key.starts_with("#"))
            continue;
        if (key == "e2") {
            words >> m.e2;
        } else if (key == "atoms") {
            int n = 0;
            words >> n;
            for (int k = 0; k < n && std::getline(in, line); ++k) {
                std::istringstream atom(line);
                onetest::Atom a;
                atom >> a.charge >> a.xyz[0] >> a.xyz[1] >> a.xyz[2];
                m.atoms.push_back(a);
            }
        } else if (key == "orbitals") {
            words >> m.ncf >> m.nocc;
            m.coef.resize(std::size_t(m.ncf * m.nocc));
            for (double& c : m.coef)
                in >> c;
        }
    }
    if (m.atoms.empty() || m.coef.empty() || !in.eof())
        throw std::runtime_error("unreadable " + path.string());
    return m;
}

// 6-31G* for H, C and O with sp shells (type 3) and Cartesian d (type 5),
// the numbers of the program's internal library. The shells are laid out in
// the order of the integral code, which the stored orbitals follow: by
// type, then falling primitive count, then falling atomic number, then
// atom and listing order.
onetest::Basis basis_631gs(const std::vector<onetest::Atom>& atoms)
{
    struct Listed {
        onetest::Shell shell;
        double z;
    };
    const auto shells_of = [](double z, int atom) -> std::vector<onetest::Shell> {
        if (z == 1.0)
            return {{1, atom, {18.731137, 2.8253937, 0.6401217}, {{0.03349460, 0.23472695, 0.81375733}}},
                    {1, atom, {0.1612778}, {{1.0}}}};
        if (z == 6.0)
            return {{1, atom,
                     {3047.5249, 457.36951, 103.94869, 29.210155, 9.286663, 3.163927},
                     {{0.0018347, 0.0140373, 0.0688426, 0.2321844, 0.4679413, 0.362312}}},
                    {3, atom, {7.8682724, 1.8812885, 0.5442493},
                     {{-0.1193324, -0.1608542, 1.1434564}, {0.0689991, 0.3164240, 0.7443083}}},
                    {3, atom, {0.1687144}, {{1.0}, {1.0}}},
                    {5, atom, {0.8}, {{1.0}}}};
        if (z == 8.0)
            return {{1, atom,
                     {5484.6717, 825.23495, 188.04696, 52.9645, 16.89757, 5.7996353},
                     {{0.0018311, 0.0139501, 0.0684451, 0.2327143, 0.470193, 0.3585209}}},
                    {3, atom, {15.539616, 3.5999336, 1.0137618},
                     {{-0.1107775, -0.1480263, 1.130767}, {0.0708743, 0.3397528, 0.7271586}}},
                    {3, atom, {0.2700058}, {{1.0}, {1.0}}},
                    {5, atom, {0.8}, {{1.0}}}};
        throw std::runtime_error("6-31G* here covers H, C and O only");
    };
    std::vector<Listed> listed;
    for (std::size_t a = 0; a < atoms.size(); ++a)
        for (onetest::Shell& s : shells_of(atoms[a].charge, int(a + 1)))
            listed.push_back({std::move(s), atoms[a].charge});
    std::stable_sort(listed.begin(), listed.end(), [](const Listed& x, const Listed& y) {
        if (x.shell.type != y.shell.type)
            return x.shell.type < y.shell.type;
        if (x.shell.exps.size() != y.shell.exps.size())
            return x.shell.exps.size() > y.shell.exps.size();
        return x.z > y.z;
    });
    onetest::Basis b;
    b.atoms = atoms;
    for (Listed& l : listed)
        b.shells.push_back(std::move(l.shell));
    return b;
}

// A fresh run with the integral task of one basis, no symmetry, its label
// array and Schwarz bounds: what an SCF holds before its first Fock build.
struct FockTask {
    onetest::Tables t;
    zam::TwoIntSetup setup;
    zam::I4View labels;
};

FockTask fock_task(const onetest::Basis& basis, std::int64_t nbf, double thr)
{
    blocking_test::fresh_run(40000000);
    FockTask task{onetest::build_tables(basis), {}, {}};
    zam::setival("nbf", std::int32_t(nbf));
    zam::setival("nsym", 0);
    task.setup = zam::twoint_init(thr, 1, 0);
    const std::int64_t room = std::max<std::int64_t>(zam::intctl().maxlab_blk, 4096);
    task.labels = zam::i4view(zam::getimem(room), room);
    const std::span<double> schwarz = zam::work_span(zam::igetival("schwarz"), task.t.ncs * task.t.ncs);
    if (std::all_of(schwarz.begin(), schwarz.end(), [](double x) { return x == 0.0; }))
        zam::schwpass(task.t.inx, schwarz, task.labels);
    return task;
}

} // namespace
