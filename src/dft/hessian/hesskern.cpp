// The named XC Hessian kernels with fixed quadrature weights: each picks the
// instantiation of the one loop nest (hesskern_impl.hpp) for its shell, the
// functional's kind and its stage.
#include "dft/hessian/hesskern.hpp"

namespace zam {

namespace {

template <bool Open, HessStage Stage>
void fixed_weights(std::int32_t functional, const HessKernelBatch& b, const XcRecordView<Open>& rec,
                   HessKernelOut& out)
{
    NoWeightTerms none;
    if (functional >= 4)
        hess_kernel<Open, true, Stage>(b, rec, out, none);
    else
        hess_kernel<Open, false, Stage>(b, rec, out, none);
}

} // namespace

void cmpf(std::int32_t functional, const HessKernelBatch& b, const ClosedXcArrays& rec, HessKernelOut& out)
{
    fixed_weights<false, HessStage::fock>(functional, b, rec, out);
}

void cmpfu(std::int32_t functional, const HessKernelBatch& b, const OpenXcArrays& rec, HessKernelOut& out)
{
    fixed_weights<true, HessStage::fock>(functional, b, rec, out);
}

void cmphf(std::int32_t functional, const HessKernelBatch& b, const ClosedXcArrays& rec, HessKernelOut& out)
{
    fixed_weights<false, HessStage::fock_hessian>(functional, b, rec, out);
}

void cmphfu(std::int32_t functional, const HessKernelBatch& b, const OpenXcArrays& rec, HessKernelOut& out)
{
    fixed_weights<true, HessStage::fock_hessian>(functional, b, rec, out);
}

} // namespace zam
