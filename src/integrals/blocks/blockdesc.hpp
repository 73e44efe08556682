// Block descriptors of the quartet block in progress: the shell types,
// angular classes, levels and sizes of its four positions, which every
// stage below the block driver reads (blkshells, blkdims), and the lowering
// of the level sums after the block loop of a derivative or GIAO task
// (lshift).
//
// Positions 1 and 2 are the bra pair, 3 and 4 the ket pair. A level is an
// angular momentum + 1 (an sp shell has level 2). ncumd(n) = cumcomp(n) of
// blocksizes.hpp, ioffd(n) = ncumd(n - 1). Arrays over positions are
// 0-based ([0] is position 1); the values they hold keep the system's own
// 1-based meaning.
#pragma once

#include "core/pool.hpp"
#include "jobfiles/neighbours.hpp"

#include <array>
#include <cstdint>
#include <string_view>

namespace zam {

using Pos4 = std::array<std::int32_t, 4>;

struct BlockDesc {
    // Written by blkshells.
    Pos4 ktype{};                 // shell-type code (per-shell table word 12)
    Pos4 kclass{};                // angular class 1..8
    Pos4 kfun{};                  // final function count (word 3)
    Pos4 kcart{};                 // Cartesian components of the class
    Pos4 kgcx{};                  // extra general contractions (word 4)
    Pos4 kgc{};                   // kgcx + 1
    std::array<std::int64_t, 4> kprim{}; // primitives (word 5 - word 1)
    std::int64_t ngcq = 1;        // product of the four kgc
    std::int64_t nppbra = 0;      // kprim(1) kprim(2)
    std::int64_t nppket = 0;      // kprim(3) kprim(4)

    // Written by blkdims.
    Pos4 klvl{};                  // levels
    Pos4 ncrt{};                  // Cartesian components (the values of kcart)
    std::int64_t ncrtq = 0;       // their product
    std::int32_t lsbra = 0;       // bra level sum, raised by the task
    std::int32_t lsket = 0;       // ket level sum, raised by the task
    std::int32_t lstot = 0;       // lsbra + lsket - 1: the angular-sum code N
    std::int64_t ncbra = 0;       // ncumd(lsbra)
    std::int64_t ncket = 0;       // ncumd(lsket)
    std::int32_t lsbra1 = 0;      // lsbra + 1
    std::int32_t lsket1 = 0;      // lsket + 1
    std::int32_t lmxbra = 0;      // larger level of the bra pair (no task raise)
    std::int32_t lmxbra1 = 0;
    std::int32_t lmxket = 0;
    std::int32_t lmxket1 = 0;
    std::int64_t ifbra = 0;       // first bra component the later stages take
    std::int64_t ifket = 0;
    std::int32_t nlsh = 0;        // sp shells among the four positions
    std::int32_t lpbra = 0;       // sp pattern of the bra: 1 position 1, 2 position 2, 3 both
    std::int32_t lpket = 0;       // sp pattern of the ket: 1 position 3, 2 position 4, 3 both
    std::int32_t lsp13 = 0, lsp14 = 0, lsp23 = 0, lsp24 = 0;
    std::int32_t lsp123 = 0, lsp124 = 0, lsp134 = 0, lsp234 = 0;
    std::int32_t lspcase = 1;     // 1..16, see blkdims
};

// ioffd(n): the Cartesian components in front of the first one of degree
// n - 1; ioffd(1) = 0.
std::int64_t ioffd(std::int64_t n);

// Records the four shells of the quartet (bra pair ibra, ket pair iket;
// packed pair numbers whose shells the two arrays give) in the descriptors
// of intblk(). An unknown shell-type code is fatal.
void blkshells(const InxTable& inx, const I4View& pairsh1, const I4View& pairsh2, std::int64_t ibra,
               std::int64_t iket);

// The angular sizes of the block from the four angular classes and the task
// code ("shif" and "forc" raise each level sum by 1, "hess" by 2, any other
// code by nothing). A class outside 1..8 is fatal.
//
// lspcase: 1 no sp shell; 2..5 one at position 1..4; 6 at 1 and 2; 7 at 3
// and 4; 8 at 1 and 3; 9 at 1 and 4; 10 at 2 and 3; 11 at 2 and 4; 12..15
// three, missing 4, 3, 2, 1 in turn; 16 all four.
void blkdims(const Pos4& classes, std::string_view task);

// Lowers the bra and ket level sums by d1 and d2 and recomputes lstot,
// ncbra, ncket, lsbra1 and lsket1; the levels, maxima, first components and
// sp fields stay.
void lshift(std::int32_t d1, std::int32_t d2);

} // namespace zam
