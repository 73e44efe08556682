// Segmentation of the basis: every l (sp) shell into an s and a p shell
// (`split_lsh`), every generally contracted shell into one segmented shell
// per contraction (`split_gcsh`). The basis card uses them to segment a
// basis for good (mode "basiss"); the force module shares them to work
// temporarily in a segmented basis, keeping the old tables under backup keys
// ("ncs_lsh ", "ibas_lsh", "nsh_lsh", "ictr_lsh"; "ncs_gcsh", "ibas_gcs",
// "nsh_gcsh", "ictr_gcs") for its restores.
//
// A split builds new tables on the work-array stack, sorts the new shells
// with `reorder`, publishes them as `ncs`, `ibas`, `nsh`, `ictr` and leaves
// on the stack, for the caller to release: split_lsh the primitive table,
// the shell table, the function map (and in modes other than "basiss" the
// two symmetry tables); split_gcsh the primitive table, the shell table,
// the composite, split and sort maps and the two symmetry tables. `ncf` does
// not change; the functions only move. Matrices the caller already holds in
// the old function order are permuted according to the mode word:
//   "nmrshift"  `lden` packed, `lvec` square
//   "mp2grad"   named matrices den0 fock ovla packed, cano square
//               (split_gcsh also `ldewsi` packed)
//   "hessian"   `ldensi`, `ldensB`*, `lsmat` (when present),
//               `lfock0`, `lfock0B`*, `ldewsi` packed; `lvec`, `lvecB`* square
//   "basiss"    none
//   any other   `ldensi`, `ldensB`* packed
// (* only when closed_shell is false). Packed: lower triangle by rows;
// square: ncf x ncf by columns, rows being functions.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

namespace zam {

// The builder of the symmetry images of shells and functions (`SymPairs` of
// the symmetry module), called with 0 to build and publish new tables for
// the current basis.
using SymPairsFn = std::function<void(int)>;

// Both return the number of shells split (0: nothing done, nothing taken
// from the work array). ictr receives the position of the new shell table.
std::int32_t split_lsh(bool closed_shell, std::int32_t& ictr, std::string_view mode, const SymPairsFn& sympairs);
std::int32_t split_gcsh(bool closed_shell, std::int32_t& ictr, std::string_view mode, const SymPairsFn& sympairs);

// Put back the basis of before the matching split (count: what the split
// returned; 0 does nothing): `ncs`, `ibas`, `nsh`, `ictr` (and the caller's
// ictr) from the backup keys; restore_lsh also sets `SymFunPr` and `SymShPr`
// back, restore_gcsh builds new symmetry tables for the restored basis,
// which stay on the work array. Neither releases anything: what the split
// left on the work array is the caller's to release with its own mark, and
// matrices are not permuted back.
void restore_lsh(std::int32_t& ictr, std::int32_t count);
void restore_gcsh(std::int32_t& ictr, std::int32_t count, const SymPairsFn& sympairs);

// Permutes the packed symmetric matrix a of order n: old function i goes to
// perm(i) (1-based values).
void permtri(std::span<const std::int32_t> perm, std::int64_t n, std::span<double> a);

} // namespace zam
