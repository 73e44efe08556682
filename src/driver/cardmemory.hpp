// The work array the cards of one basis need, estimated from the basis and
// the molecule when an scf card begins, before its guess or any SCF work:
// a work array that cannot hold one of them stops the run there, naming the
// card and a mem= that holds every card up to the next basis, instead of
// stopping after the SCF (or one request at a time, each stop naming only
// what its own step lacked).
//
// Each card has two counts. `least` is what the card certainly holds at
// once: the matrices of the basis its driver reserves together (a work
// array shorter than that cannot run it, so only this one stops a run).
// `words` is the estimate of its high-water mark, what the advice names:
// `least` and the shell-pair tables, grids and integral buffers beside it.
// Both are counted for the cards whose need grows with the basis or that
// start from an integral block limit of their own; a card whose need stays
// below the SCF's before it (prop, pop, cosm) counts 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zam {

struct BasisCounts {
    std::int64_t ncf = 0;    // contracted functions
    std::int64_t ncs = 0;    // contracted shells
    std::int64_t lmax = 0;   // highest angular momentum of its shells
    std::int64_t nalpha = 0; // occupied orbitals of each spin (those the potentials leave)
    std::int64_t nbeta = 0;
    bool open_shell = false;
};

struct CardNeed {
    std::string card; // the card word, without trailing blanks
    std::int64_t least = 0;
    std::int64_t words = 0;
};

// The need of the card on the deck line `line` in the basis, after an SCF
// that is Kohn-Sham when `dft` (for an scf line, its own dft= decides).
CardNeed card_need(std::string_view line, const BasisCounts& basis, bool dft);

// The needs of the scf card on deck line `at` and of every card after it
// that works in its basis: up to the next basi, geometry or semi card, past
// later scf cards.
std::vector<CardNeed> basis_cards_need(const std::vector<std::string>& lines, std::size_t at,
                                       const BasisCounts& basis);

// The work array to advise for an estimate: a tenth more, so that a card
// whose need the estimate misses by a little still runs.
std::int64_t advised_words(std::int64_t words);

// The scf card's check, the unit standing at its line: notes the largest
// estimate of the cards of this basis for the stops of later steps
// (the pool's card_need), and ends the run when the work array is shorter than a
// card's least need. A deck not read before the first card (no read-time
// map of the unit) is not checked.
void check_card_memory(int unit);

} // namespace zam
