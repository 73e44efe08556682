// The ffld card of both force fields: the card reader rdffld, the executor
// FFIELD, the drivers tridrv and uffdrv (job files and the set-up
// checkpoint <job>.ffchk) and the calculation steps tricalc and uffcalc
// (set-up, steepest-descent pre-optimisation, finite-difference Hessian,
// energy and forces).
#pragma once

#include "forcefield/tripos_params.hpp"
#include "forcefield/uff_params.hpp"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <span>
#include <utility>
#include <vector>

namespace zam {

enum class ForceField { tripos, uff };

// Storage of the n x n arrays: zero from the system, page by page as they
// are first touched, instead of cleared in one pass (for a large molecule
// the clearing cost more than the calculation).
template <class T>
struct ZeroedAllocator {
    using value_type = T;
    ZeroedAllocator() = default;
    template <class U>
    ZeroedAllocator(const ZeroedAllocator<U>&) noexcept
    {
    }
    T* allocate(std::size_t n)
    {
        if (void* p = std::calloc(n, sizeof(T)))
            return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }
    // Elements made without a value keep the zero bytes they came with.
    template <class U>
    void construct(U*) noexcept
    {
    }
    template <class U, class... A>
    void construct(U* p, A&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
    friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};
template <class T>
using ZeroedVector = std::vector<T, ZeroedAllocator<T>>;

// Every array of one force-field calculation (n = natoms), with the term
// lists of the field in use at full capacity (bends 6n, torsions 18n,
// inversions 12n). xyz is in bohr outside the calculation step.
struct FFArrays {
    ForceField field = ForceField::tripos;
    std::int64_t natoms = 0;
    std::int32_t fftype = 0;
    std::int32_t qmstage = 0; // stage of <job>.qmmm, 0 without one
    std::vector<std::int32_t> iatno, types;
    ZeroedVector<std::int32_t> bondord;
    std::vector<double> xyz, ffgrad, ffscr;
    ZeroedVector<double> distmat, RIJ, KIJ, ffhess;
    // Tripos: out-of-plane entries follow the torsions.
    std::vector<std::int32_t> IBend, JBend, KBend, NB, ITor, JTor, KTor, LTor, NTor, NT, IInv, JInv, KInv, LInv;
    std::vector<double> ThEq, KTh, VTor, C0, C1, C2, B3, CosD, B4, S0, S1, S2, B5;

    FFArrays(ForceField f, std::int64_t n, std::int32_t type);
    std::int64_t maxbend() const { return 6 * natoms; }
    std::int64_t maxtors() const { return 18 * natoms; }
    std::int64_t maxinv() const { return 12 * natoms; }
    TriposTerms tripos_terms();
    UffTerms uff_terms();
};

// Words of the work array a calculation needs (the Hessian block when
// fftype is 1 or 11).
std::int64_t ffield_words(ForceField field, std::int64_t natoms, std::int32_t fftype);

// Reads the ffld (or corr) card on unit inp and stores its options in
// <job>.control, also with nffcall >= 1 (a later cycle of a loop), when
// only the bond-list file is not copied again.
void rdffld(int inp, std::int32_t nffcall);

// Runs the calculation the stored options ask for on the geometry of the
// job files; lfree words of the work array are free.
void FFIELD(std::int32_t& nffcall, std::int64_t lfree);

// Drivers: the job files around one calculation step.
void tridrv(FFArrays& a, std::int32_t& nffcall);
void uffdrv(FFArrays& a, std::int32_t& nffcall);

// Calculation steps: xyz in bohr on entry and return, effld in kcal/mol,
// ffgrad the forces in hartree/bohr, ffhess in hartree/bohr^2.
void tricalc(FFArrays& a, std::int32_t iprint, double vdwcut, double& effld, std::int32_t& nffcall,
             std::int32_t& fferr);
void uffcalc(FFArrays& a, std::int32_t iprint, double vdwcut, double& effld, std::int32_t& nffcall,
             std::int32_t& fferr);

} // namespace zam
