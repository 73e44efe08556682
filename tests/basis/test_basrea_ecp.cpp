// The basis card with effective core potentials: HI with the def2-svp
// library file, the same ECP written in the deck, the reduced charge in the
// job files and the electron counts, a later card without ECPs, and the
// cards that stop the run without harming the job files.
#include "basis/basrea.hpp"

#include "basis_fixture.hpp"
#include "geometry/nuctools.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using basis_test::Atom;
using basis_test::BasisJob;
using basis_test::slurp;
namespace fs = std::filesystem;

// The committed library directory of the installation.
fs::path library_directory()
{
    // Climbs three levels from the test data path. parent_path works on the text of the path, so a
    // changed depth of that directory needs a matching change here.
    return fs::path(ZAM_TEST_DATA).parent_path().parent_path().parent_path() / "BASDIR";
}

// Read once on first use and kept, since several tests and helpers cut pieces from the same text.
const std::string& def2_svp()
{
    static const std::string text = slurp(library_directory() / "def2-svp.bas");
    return text;
}

// The def2-svp file without its ECP section, and that section's iodine ECP
// as the lines after its header.
std::string def2_svp_shells()
{
    // The match starts at the newline that ends the last shell line; the + 1 keeps that newline,
    // so the text still ends in a complete line. Without a match npos + 1 wraps to 0 and the
    // result is empty.
    return def2_svp().substr(0, def2_svp().find("\neffective core potential") + 1);
}

std::string iodine_ecp_body()
{
    // 14 is the length of the search text, both newlines included, so the position lands on the
    // first line after the header. The body ends at the next "-ecp"; if there is none, it runs to
    // the end of the file.
    const std::size_t header = def2_svp().find("\ni-ecp 0 28 3\n") + 14;
    return def2_svp().substr(header, def2_svp().find("-ecp", header) - header);
}

// HI in bohr, closed shell.
std::vector<Atom> hi()
{
    // Iodine is atom 2, the index used by the charge checks and in the pseudopotential records.
    return {{"h", 1, 0, 0, 0}, {"i", 53, 0, 0, 3.05}};
}

// Neutral singlet and a single molecule. Each test calls this after building its job and before
// the first card, because the electron count depends on these values.
void molecule_params()
{
    zam::setrval("charge", 0.0);
    zam::setival("Multip", 1);
    zam::setival("NMol", 1);
}

std::string run(const BasisJob& job, const std::string& deck)
{
    job.deck(deck);
    // The card takes its nuclear functions from outside: the repulsion energy directly, and the
    // electron count through a small adapter that turns the returned structure into the alpha and
    // beta pair.
    const zam::NuclearFns nuclear{
        zam::nucrep, [](std::int64_t n, const zam::NucTable& nuc, double charge, std::int64_t multiplicity) {
            const zam::ElectronCounts counts = zam::chk_charge_mult(n, nuc, charge, multiplicity);
            return std::pair{counts.nalpha, counts.nbeta};
        }};
    // The symmetry pair callback does nothing, as these tests look only at the basis and the
    // charges.
    zam::basrea(basis_test::deck_unit, [](int) {}, nuclear);
    return job.report();
}

bool has(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

std::vector<std::int32_t> published_records()
{
    // Each pseudopotential takes maxlpsp + 6 integers, so one of them with maxlpsp = 6 gives 12
    // words. With npsp = 0 the list is empty.
    const std::int64_t n = zam::igetival("npsp") * (zam::igetival("maxlpsp") + 6);
    const zam::I4View view = zam::i4view(zam::igetival("iiecpdat"), n);
    std::vector<std::int32_t> words;
    for (std::int64_t k = 1; k <= n; ++k)
        words.push_back(view.get(k));
    return words;
}

// Equality is exact, with no tolerance: the library and the deck hold the same digits, so both
// readers must arrive at the same doubles.
struct Terms {
    std::vector<std::int32_t> n;
    std::vector<double> zeta, c;
    bool operator==(const Terms&) const = default;
};

Terms published_terms()
{
    const std::int64_t nradp = zam::igetival("nradp");
    Terms terms;
    const zam::I4View powers = zam::i4view(zam::igetival("inrrad"), nradp);
    for (std::int64_t k = 1; k <= nradp; ++k)
        terms.n.push_back(powers.get(k));
    // The spans look into the work memory, so the values are copied out; a result has to survive
    // the next card to be compared with it.
    const std::span<double> zeta = zam::work_span(zam::igetival("iarad"), nradp);
    const std::span<double> c = zam::work_span(zam::igetival("icrad"), nradp);
    terms.zeta.assign(zeta.begin(), zeta.end());
    terms.c.assign(c.begin(), c.end());
    return terms;
}

// One contiguous text, so the order of the lines and the blank line between them are checked along
// with the numbers.
const std::string psp_lines = "\n Pseudopotentials will be used:\n"
                              "   28 electrons simulated by     1 pseudopotentials (   29 radial terms)\n\n"
                              " Nuclear repulsion energy after psp correction:      8.196721311 au\n";

TEST(BasreaEcp, HydrogenIodideWithTheLibraryEcp)
{
    BasisJob job("hi", hi());
    molecule_params();
    job.library("def2-svp", def2_svp());
    const std::string report = run(job, "basi=def2-svp\n");
    EXPECT_TRUE(has(report, "Basis set def2-svp from library\n")) << report;
    // 25/3.05 (psi4 8.196721311475411 for HI with a 28-electron core).
    EXPECT_TRUE(has(report, psp_lines)) << report;

    EXPECT_EQ(zam::igetival("npsp"), 1);
    EXPECT_EQ(zam::igetival("nradp"), 29);
    EXPECT_EQ(zam::igetival("nelpsp"), 28);
    EXPECT_EQ(zam::igetival("maxlpsp"), 6);
    // The record starts with atom 2 and its 28 core electrons. The values 1, 5, 12 and 20 are the
    // first terms of the four parts: the f part has 4 terms, so the next starts at 5, and the s-f
    // part has 7, so the one after starts at 12. The closing 29 is the last term and equals nradp.
    EXPECT_EQ(published_records(), (std::vector<std::int32_t>{2, 28, 2, 1, 5, 12, 20, 0, 0, 0, 0, 29}));
    const Terms terms = published_terms();
    // The first local and the last d term of the def2 iodine potential.
    EXPECT_EQ(terms.n.front(), 2);
    EXPECT_EQ(terms.zeta.front(), 19.458609);
    EXPECT_EQ(terms.c.front(), -21.84204);
    EXPECT_EQ(terms.zeta.back(), 4.884315);
    EXPECT_EQ(terms.c.back(), 0.320804);

    // The published charge is the reduced one, 53 - 28 = 25.
    EXPECT_EQ(job.nuc().charge(2), 25.0);
    // Hydrogen's 1 and the remaining 25 give 26 electrons, or 13 pairs. For a closed shell NBeta
    // is 0, not 13.
    EXPECT_EQ(zam::igetival("NAlpha"), 13);
    EXPECT_EQ(zam::igetival("NBeta"), 0);
    const std::string coord = slurp(job.dir / "job.coord");
    EXPECT_TRUE(has(coord, "\ni             0.00000000000000    0.00000000000000    3.05000000000000   25.00000000000000"))
        << coord;
    const std::string control = slurp(job.dir / "job.control");
    EXPECT_TRUE(has(control, "\n$nalpha     13\n")) << control;
    EXPECT_TRUE(has(control, "\n$nbeta       0\n")) << control;
    const std::string basis = slurp(job.dir / "job.basis");
    // The pseudopotential block, atom number and core electrons, has to stand directly before the
    // basis section.
    EXPECT_TRUE(has(basis, "$npseud      1\n    2   28\n$basis\n")) << basis;
}

TEST(BasreaEcp, TheSameEcpInTheDeckGivesTheSameTablesFilesAndLines)
{
    // Gathers all that must not depend on where the ECP came from. It reads the published tables,
    // so it has to be called before another card replaces them.
    const auto tables_and_files = [](const BasisJob& job) {
        return std::tuple{published_records(), published_terms(), slurp(job.dir / "job.coord"),
                          slurp(job.dir / "job.basis"), zam::igetival("NAlpha")};
    };
    BasisJob library_job("library", hi());
    molecule_params();
    library_job.library("def2-svp", def2_svp());
    const std::string library_report = run(library_job, "basi=def2-svp prin\n");
    const auto from_library = tables_and_files(library_job);

    BasisJob deck_job("deck", hi());
    molecule_params();
    // The shells come from the same file with its ECP section cut off, so the deck block is the
    // only source of the potential.
    deck_job.library("plain", def2_svp_shells());
    // The inline header gives the core electrons and lmax + 1; the term lines are the very text
    // that the library reader sees.
    const std::string deck_report = run(deck_job, "basi=plain prin next\nfor       i\necp 28 3\n" + iodine_ecp_body());
    EXPECT_EQ(tables_and_files(deck_job), from_library);
    EXPECT_TRUE(has(deck_report, psp_lines)) << deck_report;

    // Only the library reader names the atom.
    for (const std::string& line : {std::string(" Pseudopotential: izcore= 28 lmax+1=  3\n"),
                                    std::string("  4      ----- f potential     -----\n"),
                                    std::string("  7      ----- s-f potential   -----\n")}) {
        EXPECT_TRUE(has(library_report, line)) << line;
        EXPECT_TRUE(has(deck_report, line)) << line;
    }
    EXPECT_TRUE(has(library_report, " For atom: i   \n"));
    EXPECT_FALSE(has(deck_report, " For atom: i   \n"));
}

TEST(BasreaEcp, ALaterCardWithoutEcpsRestoresTheFullCharge)
{
    BasisJob job("restore", hi());
    molecule_params();
    job.library("def2-svp", def2_svp());
    job.library("plain", def2_svp_shells());
    run(job, "basi=def2-svp\n");
    // Without the reduction in place first, the later check for the full charge would prove
    // nothing.
    ASSERT_EQ(job.nuc().charge(2), 25.0);

    // The same job takes the second card, so the reduced charge and the records of the first are
    // still there to be undone.
    run(job, "basi=plain\n");
    EXPECT_EQ(zam::igetival("npsp"), 0);
    EXPECT_EQ(job.nuc().charge(2), 53.0);
    // (1 + 53) / 2 = 27 pairs once the core electrons are counted again.
    EXPECT_EQ(zam::igetival("NAlpha"), 27);
    EXPECT_TRUE(has(slurp(job.dir / "job.coord"), "3.05000000000000   53.00000000000000"));
    EXPECT_TRUE(has(slurp(job.dir / "job.control"), "\n$nalpha     27\n"));
    EXPECT_FALSE(has(slurp(job.dir / "job.basis"), "$npseud"));

    // And back again.
    run(job, "basi=def2-svp\n");
    // The core is taken off the restored 53. Repeated reduction from 25 would give -3 instead.
    EXPECT_EQ(job.nuc().charge(2), 25.0);
    EXPECT_EQ(zam::igetival("NAlpha"), 13);
}

struct FatalCard {
    const char* what;
    std::string deck;
    std::string message;
};

TEST(BasreaEcp, FaultsInsideTheCardLeaveTheJobFilesAsTheyWere)
{
    // In the first case the library already supplies an iodine potential and the deck adds
    // another. In the second the library is without one, so the fault lies in the block itself.
    const std::vector<FatalCard> cases{
        {"a library ECP and a deck block for one atom",
         "basi=def2-svp next\nfor       i\necp 28 3\n" + iodine_ecp_body(), "atom i has two pseudopotentials"},
        {"a block with W = 8", "basi=plain next\nfor       i\necp 28 8\n", "incorrect angular momentum"},
    };
    for (const FatalCard& c : cases) {
        SCOPED_TRACE(c.what);
        // The parent keeps the path because the job exists only in the child, while the files that
        // it leaves there are examined after the exit.
        const fs::path dir = basis_test::scratch_dir("fatal");
        // A good card first writes the job files, which are copied under .before names; the faulty
        // card then runs in the same directory. The report unit is closed for the copying and
        // opened again, so the second card has somewhere to write.
        EXPECT_EXIT(
            {
                BasisJob job("fatal", hi());
                molecule_params();
                job.library("def2-svp", def2_svp());
                job.library("plain", def2_svp_shells());
                run(job, "basi=plain\n");
                zam::io::close_unit(basis_test::report_unit);
                fs::copy(job.dir / "job.coord", job.dir / "coord.before");
                fs::copy(job.dir / "job.control", job.dir / "control.before");
                fs::copy(job.dir / "job.basis", job.dir / "basis.before");
                zam::io::open_unit(basis_test::report_unit, (job.dir / "job.out").string());
                run(job, c.deck);
            },
            testing::ExitedWithCode(zam::fatal_exit_status), c.message);
        // Two empty texts would compare equal, so the copies must be shown to have content before
        // the comparisons count.
        ASSERT_NE(slurp(dir / "coord.before"), "");
        ASSERT_NE(slurp(dir / "basis.before"), "");
        // If the charge were reduced before the fault was found, this file would hold 25 for
        // iodine where the copy has 53.
        EXPECT_EQ(slurp(dir / "job.coord"), slurp(dir / "coord.before"));
        EXPECT_EQ(slurp(dir / "job.control"), slurp(dir / "control.before"));
        EXPECT_EQ(slurp(dir / "job.basis"), slurp(dir / "basis.before"));
        // Nothing of the card's scratch files is left beside the job files.
        for (const fs::directory_entry& entry : fs::directory_iterator(dir))
            EXPECT_TRUE(entry.path().extension() != ".psp" && entry.path().extension() != ".radp") << entry.path();
        // Clears the directory so that the next case, which uses the same name, does not see these
        // files.
        fs::remove_all(dir);
    }
}

} // namespace
