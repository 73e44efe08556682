// The local MP2 module of the lmp2 card: its driver, the run state that its
// phases hand on to one another, and the orbital, symmetry and pair set-up
// that every later phase indexes by.
//
// Tables are column-major with 1-based entries (orbital, pair and function
// numbers); their layouts are those of mp2/local/lmp2pairs.hpp and
// mp2/local/lmp2sym.hpp.
#pragma once

#include "mp2/local/lmp2kij.hpp"
#include "mp2/local/lmp2opt.hpp"
#include "mp2/local/lmp2pairs.hpp"
#include "mp2/local/lmp2sym.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace zam {

// The plan of the bin sort of the integrals and what it leaves.
struct BinSort {
    std::int64_t length = 0;       // B, words of a bin record (even)
    std::int64_t max_records = 0;  // R_max on entry; records written on return
    std::int64_t per_file = 1;     // H_b
    int unit0 = 22;                // U_b
    std::int64_t nkij = 1;         // .kij files the operators need
    std::vector<std::int32_t> recbin; // bin of every record written
    std::vector<std::int32_t> recwords; // words of every record in use (entries and end mark)
};

// What the set-up hands to the later phases.
struct Lmp2Run {
    Lmp2Opt opt;
    std::int64_t ncf = 0, ncs = 0;
    std::int64_t nocc = 0;   // doubly occupied orbitals
    double escf = 0.0;       // SCF energy, for the iterations
    std::int32_t nsym = 0;   // symmetry count of the module (0 once an orbital has no image)
    std::vector<std::int32_t> symfunpr; // 7 x ncf images of the basis functions
    std::int64_t nbefore = 0;           // occupied orbitals before the first correlated one
    std::int64_t first = 0, last = 0;   // correlated range
    std::int64_t nval = 0;              // correlated orbitals M
    bool weak = true;                   // weak pairs included (cleared when there are none)
    PairCounts pairs;
    std::int64_t nlisted = 0;           // strong pairs, plus the weak ones when included
    EquipCounts unique;
    double frac = 1.0;                  // share of symmetry-unique non-diagonal strong pairs
    double cmax = 0.0;                  // largest correlated-orbital coefficient
    double cpu_start = 0.0;             // CPU seconds at the start of the module
    double wall_start = 0.0;            // elapsed seconds at the start of the module
    double cpu_range = 0.0;             // CPU seconds at the end of the correlated-range set-up
    double cpu_sorting = 0.0;           // CPU seconds at the end of "sorting"
    std::vector<std::int32_t> orbimg;   // RO, nval x nsym (one word without symmetry)
    std::vector<std::int64_t> order;    // by the module's number, the SCF's (from 0, less first)
    std::vector<std::int32_t> istab;    // nval x ncf, orbitals by decreasing coefficient per function
    std::vector<std::int32_t> pairtype; // SN by packed pair number
    std::vector<std::int32_t> ilist, jlist;
    std::vector<std::int32_t> invpair;  // PI, nval x nval
    std::vector<std::int8_t> notstrong; // NS, nval x nval
    std::vector<std::int32_t> pairbin;  // UQ by listed pair
    std::vector<std::int32_t> pairsym;  // PS, two per listed pair
    std::vector<std::int16_t> weakno;   // W, nval x nval (only with weak pairs)
    std::vector<std::int32_t> symorb;   // MOL, two per orbital
    // Screening matrix and index tables (named matrix dsmx, S x S).
    double dmax = 0.0;                  // largest screening value
    std::int64_t ntab = 0;              // largest strong-partner count + 1
    std::vector<std::int32_t> nfun;     // functions of every shell
    std::vector<std::int16_t> istab1;   // ntab x nval x ncf
    std::vector<std::int16_t> ldom, nldom, orbwork; // orbital domains (ncf x nval), sizes, work table
    std::vector<std::int16_t> pdom, npdom, pairwork; // pair domains (ncf x nnd), sizes, work table
    std::vector<std::int32_t> listwork; // listed pairs + 1
    std::vector<std::int16_t> odcol;    // by strong pair: 0 diagonal, else its pdom column
    // Half-transformed integrals: records written and records per file.
    struct {
        std::int64_t records = 0;
        std::int64_t per_file = 1;
    } htr;
    BinSort bins;
    bool symmetry_off = false;          // the integral package runs without symmetry until the module ends
    Lmp2Handover handover;              // `.kij` files, weak domains and what else the iterations receive
};

// The phases after the set-up (built_lmp2_steps gives the module's own; a
// test may put stand-ins in their place).
struct Lmp2Steps {
    using Step = std::function<void(Lmp2Run&)>;
    Step halftrans; // the integrals and their half transformation into `.htr`
    Step phase1;    // the bin sort and the local domains
    Step phase2;    // projector, exchange operators and pair domains (`.kij`)
    Step mp2iter;   // the amplitude iterations; every scratch file is still there when it runs
};
Lmp2Steps& lmp2_steps();
Lmp2Steps built_lmp2_steps();

// Refuses a wavefunction that is not closed-shell Hartree-Fock (or MP2), and
// orbitals that the latest SCF did not localise.
void lmp2_entry_checks();

// Correlated orbitals, their symmetry and the pair tables, from the SCF
// records (the named matrices loca, occu and tloca stay for later phases).
void lmp2setup(Lmp2Run& run);

// Screening matrix, integral threshold and index tables, and the domain and
// pair arrays and named matrices that the later phases fill.
void lmp2tables(Lmp2Run& run);

// The lmp2 card: no arguments, reads its card from the deck unit `inp`.
void newtransloc();

} // namespace zam
