// Card handlers of the card loop (see cards.hpp). Holds no state of its own;
// the handlers read and change the card loop's state.
#include "driver/cards.hpp"

#include "core/errors.hpp"
#include "core/matrices.hpp"
#include "core/nuctable.hpp"
#include "core/params.hpp"
#include "core/units.hpp"
#include "core/pool.hpp"
#include "core/tapes.hpp"
#include "core/text.hpp"
#include "cosmo/cosmo_init.hpp"
#include "basis/basrea.hpp"
#include "integrals/setup/intecard.hpp"
#include "integrals/setup/sympairs.hpp"
#include "driver/cardmemory.hpp"
#include "driver/filecards.hpp"
#include "forcefield/ffield.hpp"
#include "forcefield/qmmm.hpp"
#include "driver/jobsetup.hpp"
#include "driver/loopcards.hpp"
#include "driver/runopts.hpp"
#include "scf/scf_status.hpp"
#include "geometry/frequencies/freqcard.hpp"
#include "geometry/geometry_module.hpp"
#include "geometry/nuclrea.hpp"
#include "geometry/nuctools.hpp"
#include "geometry/symsetup.hpp"
#include "gradient/force.hpp"
#include "gradient/mp2/mp2force.hpp"
#include "hessian/hessian.hpp"
#include "jobfiles/control.hpp"
#include "mp2/newtrans.hpp"
#include "mp2/local/newtransloc.hpp"
#include "nmr/nmrdrv.hpp"
#include "scf/guess.hpp"
#include "scf/guess_card.hpp"
#include "scf/popml.hpp"
#include "properties/nucprop/nucprop.hpp"
#include "properties/polar/polar.hpp"
#include "scf/scfmain.hpp"
#include "scf/semi/semi_module.hpp"
#include "tasks/tasks.hpp"

#include <algorithm>
#include <string>

namespace zam {

namespace {

int input_unit()
{
    return job_units().inp;
}

std::string card_name(Card card)
{
    const std::string_view word = card_words[static_cast<std::size_t>(card) - 1];
    return std::string(word.substr(0, word.find_last_not_of(' ') + 1));
}

// Reads the card line, which only marks its place in the deck.
void consume_card_line()
{
    read_card_line(input_unit());
}

void titl_card()
{
    if (const auto line = read_card_line(input_unit(), true))
        setchval("titl", *line);
}

void text_card()
{
    if (const auto line = read_card_line(input_unit(), true))
        warnmsg(" ", *line, 0, 0);
}

void rest_card()
{
    consume_card_line();
    tapes_whole("rest");
    tapescan(1, 0);
    tapescan(4, 0);
}

// The force module is not called after an SCF that did not converge; the job
// ends as at a stop card. Inside a loop (whose modules set `isumscf`) the
// loop is left unfinished, which is a failure, not the end of the job.
CardEnd forc_card()
{
    if (scf_status().scfnconv > 0) {
        warnterm("DRIVER calling FORCE Module", "incomplete SCF convergence in the preceding SCF step", 0, 0);
        int flag = 0;
        tstival("isumscf", flag);
        if (flag != 0 && igetival("isumscf") != 0) {
            const CardLoop& loop = card_loop();
            const std::string word(loop.loop_word.substr(0, loop.loop_word.find_last_not_of(' ') + 1));
            fatalerr(1, "DRIVER calling FORCE Module",
                     "SCF not converged in pass " + std::to_string(loop.loop_pass) + " of the " + word +
                         " loop: no forces, the loop cannot go on",
                     loop.loop_pass, 0);
        }
        return CardEnd::end_job;
    }
    FORCE(input_unit(), MP2FORCE);
    return CardEnd::next_card;
}

// A memory card sizes the work array only before it is allocated; later it
// has no effect, which the user must learn rather than get less memory than
// asked for without a word.
void memory_card(Card card)
{
    CardLoop& loop = card_loop();
    if (!loop.allocated) {
        memopt(input_unit(), loop.lcore, loop.incore, loop.indisk, loop.store_chosen, loop.memory_reading);
        loop.lcore_default = false;
        return;
    }
    consume_card_line();
    warnterm(" ",
            "WARNING: " + card_name(card) + " card ignored, the work array was already allocated at the " +
                loop.allocation_card + " card",
            0, 0);
}

void file_card()
{
    readfnam(input_unit());
    savelog();
}

void calc_card()
{
    jobparam(input_unit());
    matreset();
}

std::vector<double> molecule_charges(std::int64_t natoms)
{
    const NucTable nuc = nuctable(natoms);
    std::vector<double> charges(static_cast<std::size_t>(natoms));
    for (std::int64_t atom = 1; atom <= natoms; ++atom)
        charges[static_cast<std::size_t>(atom - 1)] = nuc.charge(atom);
    return charges;
}

// The geometry step: the geometry input (from the card, or from the job
// files after a QM/MM step), the GEOMETRY module and the symmetry set-up.
// After a QM/MM pass the molecule has other atoms than the basis in use, so
// its shell pairs are not mapped; the next basis card defines the basis of
// the new molecule.
void geometry_step(bool read_card)
{
    CardLoop& loop = card_loop();
    loop.geometry_card = read_card;
    nuclrea(input_unit(), loop.geometry_card);
    const ModuleArea area = module_area();
    const GeometryCounts counts = GEOMETRY(area.length, area.work);
    loop.natoms = counts.natoms;
    loop.ndummy = counts.ndummy;
    if (read_card)
        SymSetup(loop.natoms, loop.nreal(), [](int mode) {
            // A basis read for other atoms, or for the same atoms in another
            // order, has no images in the new molecule: the basis card that
            // must follow builds them for its own basis.
            if (molecule_charges(card_loop().natoms) == card_loop().basis_charges)
                SymPairs(mode);
        });
    else
        SymSetup(loop.natoms, loop.nreal(), [](int) {});
    loop.geometry_charges = molecule_charges(loop.natoms);
    loop.basis_defined = false;
    loop.semi_run = false;
    loop.scf_run = false;
}

// The basis card: images of the basis in use are brought up to date before
// the new basis replaces it; the basis input builds those of the new one.
void basi_card()
{
    CardLoop& loop = card_loop();
    matreset();
    if (loop.basis_defined)
        SymPairs(-1);
    const NuclearFns nuclear{nucrep, [](std::int64_t n, const NucTable& nuc, double charge, std::int64_t mult) {
                                 const ElectronCounts counts = chk_charge_mult(n, nuc, charge, mult);
                                 return std::pair{counts.nalpha, counts.nbeta};
                             }};
    loop.basis_charges = loop.geometry_charges;
    work_pool().card_need = CardMemory{};
    basrea(input_unit(), [](int mode) { SymPairs(mode); }, nuclear);
    loop.basis_defined = true;
    loop.scf_run = false;
}

// The guess writes its options and, unless they say otherwise, the starting
// orbitals; the next scf card then does not make its own default guess.
void gues_card()
{
    rdguescard(input_unit(), true);
    GUESS(module_area().length);
    card_loop().guess_done = true;
}

// Without a gues card since the last SCF the default guess runs first; the
// next SCF again makes its own unless a gues card comes between. The block
// limits of the derivative cards that follow are known from the basis when
// the SCF sets up its integrals: a work array too short for them stops the
// run there, not after the SCF.
void scf_card()
{
    CardLoop& loop = card_loop();
    check_card_memory(input_unit());
    const std::int32_t later = later_derivative_cards(input_unit());
    setival("later_blocks", later & 3);
    setival("later_limxmem", force_block_limit);
    // The MP2 energy moves to first order with what the SCF leaves
    // unconverged (the SCF energy only to second): at the default threshold
    // a rerun, whose SCF starts from the last run's orbitals, moved the MP2
    // energy by 1e-6, and at 10^-8 still by 7e-8 (n-butane 6-31G*). Orbitals
    // a correlated card uses converge as far as a loop's difference asks, or
    // to 10^-9, whichever is tighter.
    int loop_digits_set = 0;
    tstrval(loop_scf_digits_name, loop_digits_set);
    const double loop_digits = loop_digits_set == 1 ? rgetrval(loop_scf_digits_name) : 0.0;
    if ((later & 4) != 0)
        setrval(loop_scf_digits_name, std::max(loop_digits, correlated_scf_digits));
    if (!loop.guess_done) {
        rdguescard(input_unit(), false);
        GUESS(module_area().length);
    }
    SCFMOD(input_unit());
    if ((later & 4) != 0)
        setrval(loop_scf_digits_name, loop_digits);
    setival("later_blocks", 0);
    loop.guess_done = false;
    loop.scf_run = true;
}

void semi_card_run()
{
    rdsemicard(input_unit());
    work_pool().card_need = CardMemory{};
    SEMIEMP(module_area().length);
    // The semi-empirical SCF stops the run unless it converges: it replaces
    // an earlier SCF that stopped at its cycle limit as the last SCF.
    scf_status().scfnconv = 0;
    card_loop().semi_run = true;
    card_loop().scf_run = true;
}

// Which of the molecule, the basis and the SCF a card works on. Loop cards
// need the molecule; those whose loop body must hold a basis-set energy
// (numh, nump) need the basis as well.
struct CardNeeds {
    bool molecule = false;
    bool basis = false;
    bool scf = false;
};

CardNeeds card_needs(Card card)
{
    switch (card) {
    case Card::forc:
    case Card::pop:
    case Card::pop_equals:
    case Card::mass:
    case Card::nmr:
    case Card::lmp2:
    case Card::mp2:
    case Card::hess:
    case Card::prop:
    case Card::pola:
        return {true, true, true};
    case Card::gues:
    case Card::scf:
    case Card::numh:
    case Card::nump:
        return {true, true, false};
    case Card::basi:
    case Card::freq:
    case Card::intc:
    case Card::semi:
    case Card::opti:
    case Card::scan:
    case Card::path:
    case Card::dyna:
    case Card::ffld:
    case Card::corr:
    case Card::qmmm:
    case Card::cosm:
        return {true, false, false};
    default:
        return {};
    }
}

// The one place the card loop refuses a loop card for want of a molecule:
// the optimiser would otherwise take the empty molecule for a single atom
// and skip the optimisation, leaving a run that computed nothing and says
// it finished.
[[noreturn]] void no_molecule(Card card)
{
    fatalerr_remedy(1, "DRIVER", "The " + card_name(card) + " card has no molecule to work on", 0, 0,
                    deck_lacks(card));
}

// The card word anfc has no calculation of its own; a deck that holds it
// is told so and goes on.
void anfc_card()
{
    consume_card_line();
    warnterm(" ", "WARNING: the anfc card has no effect in this build and is skipped", 0, 0);
}

// The population analysis of the orbitals the last SCF left in the job files.
void pop_card()
{
    rdpopcard(input_unit());
    const ModuleArea area = module_area();
    POPML(area.length, area.ifree);
}

// A force-field card met while no loop card runs, or in the first cycle of
// an optimisation, starts a new series with a fresh set-up (and its own
// options); later cycles of a loop carry the set-up of the first one on.
void ffld_card()
{
    CardLoop& loop = card_loop();
    const bool later_cycle = loop.opt_cycle > 1 || loop.scan_step > 0 || loop.dyna_step > 0 || loop.numh_pass > 0;
    if (loop.qmmm_step == 1 || !later_cycle)
        loop.ffield_flag = 0;
    rdffld(input_unit(), loop.ffield_flag);
    FFIELD(loop.ffield_flag, module_area().length);
}

// One pass of the QM/MM cycle; the molecule it leaves in the job files
// becomes the current one, except after the model system's force field,
// whose molecule the quantum-chemical cards that follow use as it is.
void qmmm_card()
{
    CardLoop& loop = card_loop();
    rdqmmm(input_unit(), loop.qmmm_step);
    const std::int32_t stage = QMMMRUN(module_area().length);
    ++loop.qmmm_step;
    if (stage != 2)
        geometry_step(false);
}

// An SCF that stopped at its iteration limit is no result yet: its orbitals
// may be only the start of the next SCF (the short SCF of a converted deck
// in a smaller basis, an scf card repeated to iterate on). It becomes one
// when a card computes from it.
bool uses_scf_result(Card card)
{
    switch (card) {
    case Card::forc: // refuses an unconverged SCF itself
        return false;
    case Card::nump: // every later pass reads the dipole of the SCF before it;
        // the first computes the field-free molecule again when that SCF did
        // not converge
        return card_loop().numh_pass > 0;
    case Card::scan: // from the second pass on, the energy of a point
        return card_loop().scan_step > 0;
    default:
        return card_needs(card).scf;
    }
}

// Local MP2 writes no $energy and has no gradient or dipole of its own: a
// card after it that takes these from the job files takes the SCF's, and
// says so (once in the run) where the chemist reads the local MP2 energy.
void say_scf_after_local_mp2(Card card)
{
    if (card != Card::forc && card != Card::numh && card != Card::nump)
        return;
    if (!uncarried_energy())
        return;
    const std::string name = card_name(card);
    std::vector<std::string>& said = card_loop().scf_after_local_mp2_said;
    if (std::find(said.begin(), said.end(), name) != said.end())
        return;
    said.push_back(name);
    warnterm("DRIVER", name + " after lmp2 takes the SCF's energy, gradient and dipole: local MP2 leaves none of its own",
             0, 0);
}

} // namespace

void note_unconverged_scf()
{
    if (scf_status().scfnconv == 1)
        note_unconverged("SCF not converged");
}

std::string deck_lacks(Card card)
{
    const CardNeeds needs = card_needs(card);
    const CardLoop& loop = card_loop();
    const std::string name = card_name(card == Card::pop_equals ? Card::pop : card);
    if (needs.molecule && loop.natoms == 0)
        return "The deck has no geometry card before the " + name +
               " card: give the molecule on a geom card ahead of it (a bare geom card takes the molecule of the "
               "job files)";
    if (needs.basis && !loop.basis_defined && !loop.semi_run)
        return "The deck has no basi card between the geometry and the " + name + " card";
    if (needs.scf && !loop.scf_run)
        return "The deck has no scf card between the basi card and the " + name + " card";
    return {};
}

void card_not_available(Card card)
{
    fatalerr(1, "DRIVER", "card not available in this build: " + card_name(card), 0, 0);
}

CardEnd run_card(Card card)
{
    if (uses_scf_result(card))
        note_unconverged_scf();
    say_scf_after_local_mp2(card);
    switch (card) {
    case Card::titl:
        titl_card();
        break;
    case Card::text:
        text_card();
        break;
    case Card::nbo:
        consume_card_line();
        break;
    case Card::rest:
        rest_card();
        break;
    case Card::stop:
        return CardEnd::end_job;
    case Card::forc:
        return forc_card();
    case Card::hess:
        // Everything the module takes from the work array goes back here,
        // also what the basis restores leave on it.
        mmark();
        HESSIAN(input_unit());
        retmark();
        break;
    case Card::lmp2:
        mmark();
        newtransloc();
        retmark();
        break;
    case Card::mass:
    case Card::nmr:
        mmark();
        NMR(input_unit());
        retmark();
        break;
    case Card::mem_equals:
    case Card::percent_mem:
        memory_card(card);
        break;
    case Card::geom:
    case Card::nucl:
        geometry_step(true);
        break;
    case Card::basi:
        basi_card();
        break;
    case Card::file:
        file_card();
        break;
    case Card::cpu:
        cpucard(input_unit());
        break;
    case Card::calc:
        calc_card();
        break;
    case Card::inte:
        inteopt(input_unit());
        break;
    case Card::jump:
        jumpcard(input_unit());
        break;
    case Card::clea:
        clearopt(input_unit(), card_loop().opt_cycle);
        break;
    case Card::gues:
        gues_card();
        break;
    case Card::scf:
        scf_card();
        break;
    case Card::semi:
        semi_card_run();
        break;
    case Card::anfc:
        anfc_card();
        break;
    case Card::pop:
    case Card::pop_equals:
        pop_card();
        break;
    case Card::pola:
        POLAR(input_unit());
        break;
    case Card::prop:
        rdprop(input_unit());
        PROPERTY(module_area().length, module_area().ifree);
        break;
    case Card::freq:
    case Card::intc:
        rdfreq(input_unit());
        FREQ(module_area().length);
        break;
    case Card::opti:
        if (card_loop().natoms == 0)
            no_molecule(card);
        run_loop_card(card);
        break;
    case Card::numh:
    case Card::dyna:
    case Card::scan:
    case Card::path:
    case Card::nump:
        run_loop_card(card);
        break;
    case Card::cosm: {
        std::string job;
        getchval("jobname", job);
        cosmo_init(job, nblen(job, static_cast<std::int64_t>(job.size())));
        break;
    }
    case Card::ffld:
    case Card::corr:
        ffld_card();
        break;
    case Card::qmmm:
        qmmm_card();
        break;
    case Card::mp2:
        para_mp2(Mp2Job{});
        break;
    // Every card of the table has its handler above; this stays the safe end
    // for a card word added to the table without one.
    default:
        card_not_available(card);
    }
    return CardEnd::next_card;
}

} // namespace zam
