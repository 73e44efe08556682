// Last step of a general quartet block: the contracted summed-level
// integrals (ibsum) become the block result (contrbuf) over the Cartesian
// functions of the four shells, in the column order of ijklpos (hrr.hpp),
// either by a pure reordering (blkcopy) or through the horizontal transfer
// (blkhrr; blksp1 .. blksp4 for blocks with sp shells, blksp.hpp). Owns the
// module-wide record of the work-array indices that the ordering reads
// besides those of intblk().buf and contrbufs().
#pragma once

#include <cstdint>

namespace zam {

// Work-array indices (1-based) that the selector sets before blkorder.
struct OrderBuffers {
    std::int64_t ibqbra = 1; // 4-byte: bra pair (1..npbra) of each quartet
    std::int64_t ibqket = 1; // 4-byte: ket pair (1..npket) of each quartet
    std::int64_t ibabv = 1;  // npbra x 3: A - B of each bra pair
    std::int64_t ibcdv = 1;  // npket x 3: C - D of each ket pair
    std::int64_t ibtrb = 1;  // transfer buffer T of the bra pass
    std::int64_t ibtrk = 1;  // transfer work W
};

OrderBuffers& orderbufs();

// nbls quartets; ncbra, ncket the summed-level component counts; npbra,
// npket the leading dimensions of the pair-vector tables; ngcq the
// contraction combinations (slices). Reads the block descriptors and the
// task code of intblk(). Leaves the work-array stack as it found it. A
// "hess" block writes its first derivatives (9 nbls rows per slice) from
// the start of contrbuf and its second derivatives (45 nbls rows per
// slice) from word 9 nbls ncrtq ngcq on, both through the transfer of
// hrrhess.hpp or, when no pair needs it, as reorderings. An sp block with
// more than one slice, and a derivative block with sp shells, are fatal.
void blkorder(std::int64_t nbls, std::int64_t ncbra, std::int64_t ncket, std::int64_t npbra, std::int64_t npket,
              std::int64_t ngcq);

} // namespace zam
