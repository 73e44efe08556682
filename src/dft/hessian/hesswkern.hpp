// The XC Hessian kernels with quadrature-weight derivatives: the grid of the
// batch moves with its centre atom b.centre and its weights with every atom.
// They are the loop nest of hesskern.hpp with the weight terms as its policy:
//
//   cwmpf/cwmpfu     a pass without the centre atom (mode 3): derivative
//                    Fock terms of the pass atoms, weight first derivatives;
//   cwmphf/cwmphfu   a pass holding the centre atom but not every atom
//                    (mode 2): Fock terms of the pass, the centre's slot set
//                    per pair to minus the sum over every other atom (those
//                    outside the pass included), and the Hessian;
//   cwmphfa/cwmphfau a pass of all atoms (mode 1): Fock terms of every atom
//                    but the centre, whose slot the driver completes
//                    (fdertrans), and the Hessian.
//
// The Hessian terms go into the upper blocks of atom pairs A <= B with A, B
// other than the centre; the driver completes the centre's rows and columns
// (hesstinv). Weight data per batch point as wgtder.hpp leaves them: wg the
// first derivatives (3 per atom), wh the second ones times the energy
// density (3N x 3N). wh is read only by the Hessian kernels.
//
// Screening: each gate bounds the magnitude of every term it lets through,
// weight terms included, by sums of component magnitudes.
#pragma once

#include "dft/hessian/hesskern.hpp"

#include <cstdint>
#include <span>

namespace zam {

void cwmpf(std::int32_t functional, const HessKernelBatch& b, const ClosedXcArrays& rec, std::span<const double> wg,
           HessKernelOut& out);
void cwmpfu(std::int32_t functional, const HessKernelBatch& b, const OpenXcArrays& rec, std::span<const double> wg,
            HessKernelOut& out);
void cwmphf(std::int32_t functional, const HessKernelBatch& b, const ClosedXcArrays& rec,
            std::span<const double> wg, std::span<const double> wh, HessKernelOut& out);
void cwmphfu(std::int32_t functional, const HessKernelBatch& b, const OpenXcArrays& rec,
             std::span<const double> wg, std::span<const double> wh, HessKernelOut& out);
void cwmphfa(std::int32_t functional, const HessKernelBatch& b, const ClosedXcArrays& rec,
             std::span<const double> wg, std::span<const double> wh, HessKernelOut& out);
void cwmphfau(std::int32_t functional, const HessKernelBatch& b, const OpenXcArrays& rec,
              std::span<const double> wg, std::span<const double> wh, HessKernelOut& out);

} // namespace zam
