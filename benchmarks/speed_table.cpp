// The speed table of the SCF, DFT and integral work against the peers, end
// to end: every row runs the program on its deck and the peer on the same
// molecule, one thread each, pairs back to back, timed by the CPU seconds
// of the child processes, and the table is printed at the end.
//
//   zam_speed_table [row ...]      rows: rhf-df rhf-direct b3lyp walk ftc lmp2 pairlist uff-opt
//                                  (default: all)
//
// | row        | zam                                        | peer                                              |
// |------------|--------------------------------------------|---------------------------------------------------|
// | rhf-df     | RHF naphthalene 6-31G* (Cartesian d), C1, thre=8 | psi4 scf_type df, e/d convergence 1e-8      |
// | rhf-direct | the same                                   | psi4 scf_type direct, e/d convergence 1e-8        |
// | b3lyp      | B3LYP benzene 6-31G*, C1, thre=8           | psi4 scf_type direct, default grid                |
// | walk       | zam_bench_walk_libint2 BM_walk_calcint2, benzene and heptane | BM_walk_libint2/1 (Schwarz screening) |
// | ftc        | BLYP n-decane cc-pVDZ with pwav            | the same SCF full-direct                          |
// | lmp2       | lmp2 card, n-octane 6-31G*, frozen core (whole run less the SCF alone) | canonical mp2 card, the same |
// |            | the whole lmp2 run                         | psi4 mp2_type conv, freeze_core, scf_type pk      |
// | pairlist   | bench_walk BM_walk_pairlist_classes: ns per integral of calcint2_n, benzene and heptane | the SCF walk's |
// | uff-opt    | opti + ffld=uff, n-C33H68 from data/uff_c33.xyz | RDKit UFFOptimizeMolecule (data/uff_c33_opt.py) |
//
// psi4 is looked up on the PATH and RDKit in /usr/bin/python3; without them
// their rows are skipped (said so in the table). The walk row needs the
// libint2 build of bench_walk. Energies are printed beside the times, so that a row that
// converged elsewhere is seen.
#include "zam_deck_run.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

namespace {

namespace fs = std::filesystem;
using zambench::child_cpu_seconds;
using zambench::RunDirectory;

struct Side {
    std::string what;
    double seconds = -1.0;
    std::optional<double> energy;
};

struct Row {
    std::string name, goal;
    Side zam, peer;
    std::string note;
};

std::string slurp(const fs::path& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::optional<double> last_match(const std::string& text, const std::regex& pattern)
{
    std::optional<double> value;
    for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it)
        value = std::stod((*it)[1]);
    return value;
}

bool on_path(const std::string& program)
{
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((fs::path(dir) / program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// zam on a deck (text), with the extra files copied into the run directory.
// The energy is the job file's $energy, or the last match of out_energy in
// the listing when that is given.
Side run_zam(const std::string& what, const std::string& deck, const std::vector<fs::path>& files = {},
             const std::vector<std::string>& env = {}, const std::optional<std::regex>& out_energy = {})
{
    const RunDirectory dir("table");
    for (const fs::path& f : files)
        fs::copy_file(f, dir.path() / f.filename());
    std::ofstream(dir.path() / "w.inp") << deck;
    std::vector<std::string> extra{"ZAM_BASDIR=" + dir.path().string() + "/"};
    if (files.empty())
        extra.clear();
    extra.insert(extra.end(), env.begin(), env.end());
    Side s{what, child_cpu_seconds({ZAM_PROGRAM, "w.inp"}, dir.path(), extra), {}};
    s.energy = out_energy ? last_match(slurp(dir.path() / "w.out"), *out_energy)
                          : last_match(slurp(dir.path() / "w.control"), std::regex(R"(\$energy +(-?[0-9.]+))"));
    return s;
}

Side run_psi4(const std::string& what, const std::string& input,
             const std::regex& total = std::regex(R"(Total Energy = +(-?[0-9.]+))"))
{
    const RunDirectory dir("table_psi4");
    std::ofstream(dir.path() / "in.dat") << input;
    Side s{what, child_cpu_seconds({"psi4", "-n", "1", "in.dat", "out.dat"}, dir.path(),
                                   {"PSI_SCRATCH=" + (dir.path() / "scr").string()}),
           {}};
    s.energy = last_match(slurp(dir.path() / "out.dat"), total);
    return s;
}

std::string psi4_input(const std::string& geometry, const std::string& method, const std::string& options)
{
    return "memory 2 gb\nmolecule {\n0 1\n" + geometry + "symmetry c1\nno_reorient\nno_com\n}\nset {\n  basis 6-31G*\n"
           "  puream false\n" + options + "}\nenergy('" + method + "')\n";
}

// The atom lines of a zam deck's geom=zam card (up to the blank line).
std::string geometry_lines(const std::string& deck, bool& bohr)
{
    std::istringstream in(deck);
    std::string line, out;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("geom", 0) == 0) {
            inside = true;
            bohr = line.find("bohr") != std::string::npos;
            continue;
        }
        if (inside && line.find_first_not_of(' ') == std::string::npos)
            break;
        if (inside)
            out += line + "\n";
    }
    return out;
}

Row rhf_row(bool df)
{
    const fs::path deck = fs::path(ZAM_BENCH_DATA) / "naphthalene_thre8.inp";
    Row r{df ? "RHF naphthalene 6-31G*, C1, thre=8 / psi4 df" : "RHF naphthalene 6-31G*, C1, thre=8 / psi4 direct",
          df ? "<= 1.0" : "<= 0.3", {}, {}, {}};
    r.zam = run_zam("zam", slurp(deck));
    if (!on_path("psi4")) {
        r.note = "psi4 not installed: peer skipped";
        return r;
    }
    bool bohr = false;
    const std::string atoms = geometry_lines(slurp(deck), bohr);
    r.peer = run_psi4(df ? "psi4 df" : "psi4 direct",
                      psi4_input(std::string(bohr ? "units bohr\n" : "") + atoms, "scf",
                                 std::string("  scf_type ") + (df ? "df" : "direct") +
                                     "\n  e_convergence 1e-8\n  d_convergence 1e-8\n  guess core\n"));
    return r;
}

Row b3lyp_row()
{
    Row r{"B3LYP benzene 6-31G*, C1, thre=8 / psi4 direct", "<= 0.35", {}, {}, {}};
    r.zam = run_zam("zam", std::string(zambench::benzene_nosym) + "basi=6-31g*\nscf dft=b3lyp thre=8\nstop\n");
    if (!on_path("psi4")) {
        r.note = "psi4 not installed: peer skipped";
        return r;
    }
    bool bohr = false;
    const std::string atoms = geometry_lines(zambench::benzene_nosym, bohr);
    r.peer = run_psi4("psi4 direct",
                      psi4_input(atoms, "b3lyp", "  scf_type direct\n  e_convergence 1e-8\n  d_convergence 1e-8\n"));
    return r;
}

// CPU milliseconds of two benchmarks of the walk program on one molecule
// (its CSV output: name, iterations, real_time, cpu_time, ...).
std::pair<double, double> walk_times(const std::string& molecule)
{
    const std::string command = std::string(ZAM_BENCH_WALK) + " " + molecule +
                                " --benchmark_filter='BM_walk_(calcint2|libint2/1)$' --benchmark_format=csv"
                                " --benchmark_repetitions=3 --benchmark_report_aggregates_only=true 2>/dev/null";
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    double ours = -1.0, theirs = -1.0;
    if (!pipe)
        return {ours, theirs};
    char buffer[1024];
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        const std::string line(buffer);
        std::vector<std::string> cells;
        std::stringstream in(line);
        for (std::string cell; std::getline(in, cell, ',');)
            cells.push_back(cell);
        if (cells.size() < 4)
            continue;
        // The median of the repetitions, in the unit the walk reports (ms).
        if (cells[0].find("_median") == std::string::npos)
            continue;
        if (cells[0].find("BM_walk_calcint2") != std::string::npos)
            ours = std::stod(cells[3]);
        else if (cells[0].find("BM_walk_libint2/1") != std::string::npos)
            theirs = std::stod(cells[3]);
    }
    return {ours, theirs};
}

std::vector<Row> walk_rows()
{
    std::vector<Row> rows;
    for (const std::string molecule : {"benzene", "heptane"}) {
        Row r{"ERI walk " + molecule + " 6-31G* / libint2", "<= 0.65", {"zam (ms)", -1.0, {}}, {"libint2 (ms)", -1.0, {}}, {}};
        if (std::string(ZAM_BENCH_WALK).empty()) {
            r.note = "libint2 not installed: row skipped";
        } else {
            const auto [ours, theirs] = walk_times(molecule);
            r.zam.seconds = ours;
            r.peer.seconds = theirs;
        }
        rows.push_back(r);
    }
    return rows;
}

Row ftc_row()
{
    Row r{"FTC BLYP n-decane cc-pVDZ, pwav / full-direct", "<= 0.9", {}, {}, {}};
    const fs::path basis = fs::path(ZAM_BENCH_DATA) / "ftc_ccpvdz_ch.bas";
    const std::string deck = "mem=400\n" + zambench::alkane_nosym(10) + "basi=ftc_ccpvdz_ch segm\ngues=core\nscf dft=blyp";
    r.zam = run_zam("zam pwav", deck + " pwav\nstop\n", {basis});
    r.peer = run_zam("zam full-direct", deck + "\nstop\n", {basis});
    return r;
}

std::string number(double v, int digits)
{
    if (v < 0.0)
        return "-";
    std::ostringstream s;
    s.setf(std::ios::fixed);
    s.precision(digits);
    s << v;
    return s.str();
}

// The correlation step of local against canonical MP2: both cards after the
// same SCF, each charged with its run less the SCF run alone.
std::vector<Row> lmp2_rows()
{
    const std::string head = "mem=400\n" + zambench::alkane_nosym(8) + "basi=6-31g*\nscf thre=9 loca=boys\n";
    const Side scf = run_zam("zam scf", head + "stop\n");
    Row local{"lmp2 / canonical mp2, n-octane 6-31G*, frozen core (correlation step)", "<= 1.0", {}, {}, {}};
    // The job file's $energy stays the SCF's after an lmp2 card: both
    // energies come from the listings' final lines.
    const std::regex total(R"(Total MP2 energy *= *(-?[0-9.]+))", std::regex::icase);
    local.zam = run_zam("zam lmp2", head + "lmp2\nstop\n", {}, {}, total);
    local.peer = run_zam("zam mp2", head + "mp2\nstop\n", {}, {}, total);
    Row whole{"lmp2 n-octane 6-31G*, frozen core / psi4 conventional MP2 (whole runs)", "-", local.zam, {}, {}};
    if (scf.seconds > 0.0 && local.zam.seconds > 0.0 && local.peer.seconds > 0.0) {
        local.zam.seconds -= scf.seconds;
        local.peer.seconds -= scf.seconds;
    } else {
        local.note = "a zam run failed";
    }
    if (!on_path("psi4")) {
        whole.note = "psi4 not installed: peer skipped";
        return {local, whole};
    }
    bool bohr = false;
    const std::string atoms = geometry_lines(zambench::alkane_nosym(8), bohr);
    whole.peer = run_psi4("psi4 conv mp2",
                          psi4_input(atoms, "mp2",
                                     "  scf_type pk\n  mp2_type conv\n  freeze_core true\n"
                                     "  e_convergence 1e-9\n  d_convergence 1e-9\n"),
                          std::regex(R"(MP2 Total Energy \(a\.u\.\) *: *(-?[0-9.]+))"));
    return {local, whole};
}

// One CSV run of a benchmark of a walk program: the header's names mapped
// to the cells of the first line of the named benchmark.
std::map<std::string, double> walk_counters(const std::string& program, const std::string& molecule,
                                            const std::string& benchmark)
{
    std::map<std::string, double> out;
    const std::string command = program + " " + molecule + " --benchmark_filter='" + benchmark +
                                "$' --benchmark_format=csv 2>/dev/null";
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    if (!pipe)
        return out;
    std::vector<std::string> header;
    char buffer[8192];
    const auto split = [](const std::string& line) {
        std::vector<std::string> cells;
        std::stringstream in(line);
        for (std::string cell; std::getline(in, cell, ',');) {
            if (!cell.empty() && cell.back() == '\n')
                cell.pop_back();
            if (cell.size() >= 2 && cell.front() == '"' && cell.back() == '"')
                cell = cell.substr(1, cell.size() - 2);
            cells.push_back(cell);
        }
        return cells;
    };
    while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) {
        const std::vector<std::string> cells = split(buffer);
        if (!cells.empty() && cells[0] == "name") {
            header = cells;
            continue;
        }
        if (header.empty() || cells.empty() || cells[0].find(benchmark) == std::string::npos)
            continue;
        for (std::size_t k = 1; k < std::min(cells.size(), header.size()); ++k)
            if (!cells[k].empty() && (std::isdigit(static_cast<unsigned char>(cells[k][0])) || cells[k][0] == '-'))
                out[header[k]] = std::stod(cells[k]);
        break;
    }
    return out;
}

// The pair-list walk of the MP2 codes against the SCF walk, per integral;
// the classes of the worst ratio go into the note.
std::vector<Row> pairlist_rows()
{
    std::vector<Row> rows;
    for (const std::string molecule : {"benzene", "heptane"}) {
        Row r{"pair-list walk " + molecule + " 6-31G* / SCF walk (ns per integral)", "<= 1.25",
              {"calcint2_n", -1.0, {}}, {"calcint2", -1.0, {}}, {}};
        const std::map<std::string, double> c = walk_counters(ZAM_BENCH_PAIRLIST, molecule, "BM_walk_pairlist_classes");
        if (c.contains("ns_pairlist") && c.contains("ns_scf")) {
            r.zam.seconds = c.at("ns_pairlist");
            r.peer.seconds = c.at("ns_scf");
            std::vector<std::pair<double, std::string>> worst;
            for (const auto& [name, v] : c)
                if (name.rfind("ratio_", 0) == 0 && name != "ratio_all")
                    worst.emplace_back(v, name.substr(6));
            std::sort(worst.rbegin(), worst.rend());
            r.note = "by class:";
            for (std::size_t k = 0; k < worst.size(); ++k)
                r.note += " " + worst[k].second + " " + number(worst[k].first, 2);
        } else {
            r.note = "the walk program failed";
        }
        rows.push_back(r);
    }
    return rows;
}

// zam's opti + ffld=uff against RDKit's optimiser from the same start.
Row uff_opt_row()
{
    Row r{"opti + ffld=uff, n-C33H68 (101 atoms) / RDKit UFFOptimizeMolecule", "<= 3 s", {}, {}, {}};
    std::ifstream xyz(fs::path(ZAM_BENCH_DATA) / "uff_c33.xyz");
    std::size_t count = 0;
    xyz >> count;
    std::ostringstream deck;
    deck << "geom=zam symm=0\n";
    for (std::size_t k = 0; k < count; ++k) {
        int z = 0;
        std::string x, y, w;
        xyz >> z >> x >> y >> w;
        deck << (z == 6 ? "C " : "H ") << x << " " << y << " " << w << "\n";
    }
    deck << "\nopti\nffld=uff\njump\n";
    r.zam = run_zam("zam", deck.str());
    const std::string python = "/usr/bin/python3";
    if (::access(python.c_str(), X_OK) != 0 ||
        std::system((python + " -c 'import rdkit' >/dev/null 2>&1").c_str()) != 0) {
        r.note = "RDKit not installed: peer skipped";
        return r;
    }
    const std::string command = python + " " + (fs::path(ZAM_BENCH_DATA) / "uff_c33_opt.py").string() + " time";
    const std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    char buffer[512];
    std::string text;
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr)
        text += buffer;
    // RDKit's seconds are those of its optimisation alone (its script
    // imports the library first); its energy is in kcal/mol.
    r.peer.what = "RDKit";
    if (const auto s = last_match(text, std::regex(R"(cpu ([0-9.]+) s)")))
        r.peer.seconds = *s;
    if (const auto e = last_match(text, std::regex(R"(energy (-?[0-9.]+) kcal)")))
        r.peer.energy = *e / 627.509474;
    if (text.find("converged True") == std::string::npos)
        r.note = "RDKit did not converge";
    return r;
}


std::string energy(const std::optional<double>& e) { return e ? number(*e < 0 ? -*e : *e, 8) : "-"; }

} // namespace

int main(int argc, char** argv)
{
    std::set<std::string> wanted(argv + 1, argv + argc);
    const std::set<std::string> known{"rhf-df", "rhf-direct", "b3lyp", "walk", "ftc", "lmp2", "pairlist", "uff-opt"};
    for (const std::string& w : wanted)
        if (!known.contains(w)) {
            std::cerr << "unknown row " << w << " (rows: rhf-df rhf-direct b3lyp walk ftc lmp2 pairlist uff-opt)\n";
            return 2;
        }
    if (wanted.empty())
        wanted = known;
    std::vector<Row> rows;
    auto run = [&](const std::string& name, auto make) {
        if (!wanted.contains(name))
            return;
        std::cerr << "running " << name << " ...\n";
        if constexpr (std::is_same_v<decltype(make()), std::vector<Row>>) {
            for (Row& r : make())
                rows.push_back(r);
        } else {
            rows.push_back(make());
        }
    };
    run("rhf-df", [] { return rhf_row(true); });
    run("rhf-direct", [] { return rhf_row(false); });
    run("b3lyp", [] { return b3lyp_row(); });
    run("walk", [] { return walk_rows(); });
    run("ftc", [] { return ftc_row(); });
    run("lmp2", [] { return lmp2_rows(); });
    run("pairlist", [] { return pairlist_rows(); });
    run("uff-opt", [] { return uff_opt_row(); });

    std::cout << "| row | zam | peer | ratio | goal | -E zam | -E peer | note |\n";
    std::cout << "|---|---|---|---|---|---|---|---|\n";
    for (const Row& r : rows) {
        const bool both = r.zam.seconds > 0.0 && r.peer.seconds > 0.0;
        std::cout << "| " << r.name << " | " << number(r.zam.seconds, 2) << " | " << number(r.peer.seconds, 2)
                  << " | " << (both ? number(r.zam.seconds / r.peer.seconds, 2) : "-") << " | " << r.goal << " | "
                  << energy(r.zam.energy) << " | " << energy(r.peer.energy) << " | " << r.note << " |\n";
    }
    std::cout << "(CPU seconds of the whole runs, one thread; the walk row in CPU milliseconds per walk, the "
                 "pair-list rows in nanoseconds per integral.)\n";
    return 0;
}
