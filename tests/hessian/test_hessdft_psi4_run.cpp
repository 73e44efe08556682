// The DFT Hessian with grid-weight derivatives against psi4 1.3.2: its
// frequencies from differences of analytic gradients at its own optimised
// geometries (data/hess_dft_psi4_reference.txt, made by
// hess_dft_psi4_reference.py beside it). The program runs at those
// geometries on its fine grid (150 radial shells, angular level 7; open
// shells grid=3) with the masses psi4 was given; the harmonic wavenumbers
// agree within 1 cm-1. Measured worst differences (cm-1): water svwn 0.05,
// blyp 0.05, b3lyp 0.04, pbe 0.06, b97-1 0.33 (libxc's B97 constants in
// psi4), NH2 UBLYP 0.04 and UB3LYP 0.03, triplet CH2 UBLYP 0.04 and UB3LYP
// 0.02; formaldehyde B3LYP 0.03 (left out here: its run takes over a minute).
#include "hess_run_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace hessrun;

struct Reference {
    std::vector<std::array<double, 3>> atoms;
    std::vector<double> frequencies;
};

// The entry "<molecule> <functional>" of the fixture file.
Reference reference(const std::string& tag)
{
    Reference r;
    std::ifstream in(fs::path(ZAM_TEST_DATA) / "hess_dft_psi4_reference.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string molecule, functional, kind;
        if (!(words >> molecule >> functional >> kind) || molecule + " " + functional != tag)
            continue;
        if (kind == "atom") {
            int k = 0;
            std::array<double, 3> x{};
            words >> k >> x[0] >> x[1] >> x[2];
            r.atoms.push_back(x);
        } else if (kind == "freq") {
            double f = 0.0;
            while (words >> f)
                r.frequencies.push_back(f);
        }
    }
    return r;
}

std::vector<double> frequencies(const std::string& log)
{
    std::vector<double> f;
    const std::vector<std::string> lines = lines_of(log);
    const long at = find_line(lines, " No. Symm. Freq.     IR  Raman  IR int. Raman int. Depol.  Rot.Str.");
    if (at < 0)
        return f;
    for (std::size_t i = std::size_t(at) + 1; i < lines.size() && lines[i].size() >= 29; ++i)
        f.push_back(std::stod(lines[i].substr(10, 9)));
    std::sort(f.begin(), f.end());
    return f;
}

struct Case {
    const char* molecule;
    const char* functional;
    std::vector<const char*> symbols;
    int multiplicity;
};

void PrintTo(const Case& c, std::ostream* os)
{
    *os << c.molecule << " " << c.functional;
}

class HessDftPsi4 : public testing::TestWithParam<Case> {};

TEST_P(HessDftPsi4, FrequenciesAgreeWithPsi4)
{
    const Case& c = GetParam();
    const Reference ref = reference(std::string(c.molecule) + " " + c.functional);
    ASSERT_EQ(ref.atoms.size(), c.symbols.size()) << "no fixture for " << c.molecule << " " << c.functional;
    std::ostringstream deck;
    deck.precision(12);
    deck << "mem=20\ngeom=zam bohr";
    if (c.multiplicity != 1)
        deck << " mult=" << c.multiplicity;
    deck << "\n";
    for (std::size_t a = 0; a < ref.atoms.size(); ++a)
        deck << c.symbols[a] << " " << ref.atoms[a][0] << " " << ref.atoms[a][1] << " " << ref.atoms[a][2] << "\n";
    // The open-shell SCF card has no lrad and lang: its grid factor 3 serves.
    deck << "\nbasi=6-31g*\nscf dft=" << c.functional << (c.multiplicity == 1 ? " lrad=150 lang=7" : " grid=3")
         << " thre=10\nhess thre=7\nfreq\nstop\n";
    const fs::path dir = test_directory();
    const Job job = run(dir, deck.str());
    ASSERT_EQ(job.result.status, 0) << job.report() << job.result.err;
    const std::vector<double> ours = frequencies(slurp(dir / "w.log"));
    ASSERT_EQ(ours.size(), ref.frequencies.size()) << slurp(dir / "w.log");
    double worst = 0.0;
    for (std::size_t k = 0; k < ours.size(); ++k) {
        EXPECT_NEAR(ours[k], ref.frequencies[k], 1.0) << "mode " << k + 1;
        worst = std::max(worst, std::abs(ours[k] - ref.frequencies[k]));
    }
    RecordProperty("worst_frequency_difference", std::to_string(worst));
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, HessDftPsi4,
    testing::Values(Case{"water", "svwn", {"O", "H", "H"}, 1}, Case{"water", "blyp", {"O", "H", "H"}, 1},
                    Case{"water", "b3lyp", {"O", "H", "H"}, 1}, Case{"water", "pbe", {"O", "H", "H"}, 1},
                    Case{"water", "b97-1", {"O", "H", "H"}, 1}, Case{"nh2", "blyp", {"N", "H", "H"}, 2}, Case{"nh2", "b3lyp", {"N", "H", "H"}, 2},
                    Case{"ch2", "blyp", {"C", "H", "H"}, 3},
                    Case{"ch2", "b3lyp", {"C", "H", "H"}, 3}),
    [](const testing::TestParamInfo<Case>& info) {
        std::string name = std::string(info.param.molecule) + "_" + info.param.functional;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

} // namespace
