// Card handlers of the card loop (see cards.hpp). Holds no state of its own;
// the handlers read and change the card loop's state.
#include "driver/cards.hpp"

#include "core/errors.hpp"
#include "core/params.hpp"
#include "core/tapes.hpp"
#include "driver/jobsetup.hpp"
#include "driver/scf_status.hpp"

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
    if (const auto line = read_card_line(input_unit()))
        setchval("titl", *line);
}

void text_card()
{
    if (const auto line = read_card_line(input_unit()))
        warnmsg(" ", *line, 0, 0);
}

void rest_card()
{
    consume_card_line();
    tapescan(1, 0);
    tapescan(4, 0);
}

// The force module is not called after an SCF that did not converge; the job
// ends as at a stop card.
CardEnd forc_card()
{
    if (scf_status().scfnconv > 0) {
        warnmsg("DRIVER calling FORCE Module", "incomplete SCF convergence in the preceding SCF step", 0, 0);
        return CardEnd::end_job;
    }
    card_not_available(Card::forc);
}

// After the allocation of the work array a memory card has no effect.
void memory_card(Card card)
{
    if (!card_loop().allocated)
        card_not_available(card);
    consume_card_line();
}

} // namespace

void card_not_available(Card card)
{
    fatalerr(1, "DRIVER", "card not available in this build: " + card_name(card), 0, 0);
}

CardEnd run_card(Card card)
{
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
    case Card::mem_equals:
    case Card::percent_mem:
        memory_card(card);
        break;
    // Cards whose modules are not part of this build yet: file, cpu, calc,
    // geom, basi, inte, gues, scf, intc, freq, pop, pop=, semi, opti, mass,
    // nmr, lmp2, numh, nucl, mp2, jump, clea, hess, dyna, anfc, corr, ffld,
    // prop, scan, path, qmmm, nump, pola, cosm.
    default:
        card_not_available(card);
    }
    return CardEnd::next_card;
}

} // namespace zam
