// The task layer: the points where a run with slave processes would hand
// work units out. This build has no slaves (nslv is 0), so every member runs
// its work in the calling process: it calls one worker routine with the
// caller's arguments, runs a short loop of worker calls, or does nothing.
// Callers take the memory, files and results of the workers exactly as if
// they had called the worker directly.
//
// A member whose worker is not part of this build yet ends the run with
// "<worker> not available in this build" under the member's name; such
// members accept any arguments until their worker exists. Wiring a worker in
// means giving its member the worker's parameter list and calling it.
#pragma once

#include "core/errors.hpp"
#include "dft/dftfock.hpp"
#include "dft/dftnmr.hpp"
#include "ftc/coulomb.hpp"
#include "ftc/gradient.hpp"
#include "ftc/partition.hpp"
#include "ftc/sharp_setup.hpp"
#include "integrals/oneel/oneint.hpp"

#include <cstdint>
#include <span>
#include <string_view>
#include <utility>

namespace zam {

// Dimensions of the basis last mapped by para_fmap or a CPHF batch body
// (module-wide): contracted shells and basis functions.
struct TaskDims {
    std::int64_t ncs = 0;
    std::int64_t ncf = 0;
};
TaskDims& taskdims();

// Ends the run: the worker routine of a task-layer member is not part of
// this build.
[[noreturn]] void worker_not_available(std::string_view member, std::string_view worker);

// ---- Members that call one worker -------------------------------------------------

// The mp2 card: the MP2 module (newtrans), which sits above this layer:
// found through the caller's job record of its namespace, as para_prop.
template <class Job> void para_mp2(const Job& job) { newtrans(job); }

// One-electron matrix of a kind over the basis (inton).
void para_inton(std::int32_t kind, std::int64_t na, std::span<double> result, const InxTable& inx, std::int32_t d1,
                std::int32_t d2, const BasdatTable& basdat, const NucTable& nuc, std::int64_t ncs);

// The prop card: PROPMAIN of the property module. That module sits above
// this layer, so its worker is found through the caller's argument (a
// job record of the module's own namespace) where the call is made.
template <class Job> void para_prop(const Job& job) { PROPMAIN(job); }

// Members whose worker is not in this build yet (the worker in brackets).
// para_fock lives with the Fock build (scf/int_fock.hpp), para_stor,
// para_storblk and para_storsum with the integral store (scf/intstore.hpp),
// para_hess2e and para_fockder with the Hessian's two-electron terms
// (hessian/hess2e.hpp), para_fock1 with the polarizability's build
// (cphf/polfock1.hpp), para_giao with the GIAO Fock build
// (nmr/giaofock.hpp), para_fock1mag with the magnetic CPHF's build
// (nmr/magfock1.hpp), para_h01 with the shielding tensors
// (nmr/nmrshield.hpp).

// The FTC steps of the closed-shell SCF: partition, sharp set-up and the
// Coulomb build, with the caller's arguments unchanged.
template <class... Args> void para_ftcpart(Args&&... args) { ftc_partition(std::forward<Args>(args)...); }
template <class... Args> void para_ftcsharp(Args&&... args) { ftc_sharp_setup(std::forward<Args>(args)...); }
template <class... Args> void para_ftccoul(Args&&... args) { ftc_coulomb(std::forward<Args>(args)...); }
// The FTC steps of the gradient: set-up and the grid part of the forces.
template <class... Args> void para_ftcgset(Args&&... args) { ftc_grad_setup(std::forward<Args>(args)...); }
template <class... Args> void para_ftcgrad(Args&&... args) { ftc_gradient(std::forward<Args>(args)...); }

// ---- Members that do nothing without slaves ---------------------------------------

// Before the work array is allocated: the memory sizes for the slaves.
void para_memory(std::int64_t lcore_total, std::int64_t incore, std::int64_t indisk);
// para_stop, before a fatal stop, is declared with the fatal-error routines.
void para_job(std::int32_t job_code);
void para_code(std::int32_t code);
void para_cphfcode(std::int32_t code);
void para_intset();
void para_intsync();
void para_hessatm(std::int32_t first, std::int32_t second, std::int32_t third);
void para_cosmoarg(std::int32_t value);
void para_surfrep();
// Members whose argument lists follow their callers, which are not in this
// build yet.
template <class... Args> void para_shieldinit(Args&&...) {}
template <class... Args> void para_shieldsum(Args&&...) {}
template <class... Args> void para_cosmoh0(Args&&...) {}
template <class... Args> void para_cosmopot(Args&&...) {}
template <class... Args> void para_cosmogpot(Args&&...) {}
template <class... Args> void para_cphfxc(Args&&...) {}
template <class... Args> void para_hessxc(Args&&...) {}
template <class... Args> void para_gradxc(Args&&...) {}

// ---- Members with a loop of their own ---------------------------------------------

// Fatal: a task list shorter than its count.
[[noreturn]] inline void task_list_too_short(std::string_view member, std::int64_t n, std::int64_t length)
{
    fatalerr(1, member, "task list shorter than its count", n, length);
}

// Calls worker(entry, position) once per entry of the first n of the task
// list. The position flag is 1 before the first call and -1 before the last
// (the only call of a list of one gets 1); between them it keeps what the
// worker left in it. n of 0 or less calls nothing; a list shorter than n is
// fatal.
template <class Worker>
void dft_task_loop(std::string_view member, std::int64_t n, std::span<const std::int32_t> tasks, Worker&& worker)
{
    if (n > static_cast<std::int64_t>(tasks.size()))
        task_list_too_short(member, n, static_cast<std::int64_t>(tasks.size()));
    std::int32_t position = 1;
    for (std::int64_t i = 0; i < n; ++i) {
        if (i == n - 1 && n > 1)
            position = -1;
        worker(tasks[static_cast<std::size_t>(i)], position);
    }
}

// Exchange-correlation Fock contributions over a list of atoms: DFTFockC
// for a closed shell, else DFTFockU, with the loop above.
inline void para_dftfock(std::int64_t n, std::span<const std::int32_t> tasks, bool closed_shell,
                         const DftFockArgs& args)
{
    dft_task_loop("para_dftfock", n, tasks, [&](std::int32_t atom, std::int32_t& position) {
        if (closed_shell)
            DFTFockC(args, atom, position);
        else
            DFTFockU(args, atom, position);
    });
}
// The GIAO exchange-correlation quadrature of the NMR step (DFTNMRC) over a
// list of atoms, with the loop above.
inline void para_dftnmr(std::int64_t n, std::span<const std::int32_t> tasks, const DftNmrArgs& args)
{
    dft_task_loop("para_dftnmr", n, tasks,
                  [&](std::int32_t atom, std::int32_t& position) { DFTNMRC(args, atom, position); });
}

// The batch bodies of the Hessian CPHF live with their solvers:
// para_fock1c and para_fock1u with the first-order Fock builds
// (cphf/fock1.hpp), para_d1c and para_rhsc with the closed-shell solver
// (cphf/hesscphf.hpp), para_d1u and para_rhsu with the open-shell one
// (cphf/hesscphfu.hpp).

// Stores ncs and ncf in taskdims and fills the function-to-shell map: every
// function of shell s (words 11 and 10 of its 12-integer record: first - 1
// and last) gets s (shells from 1). Shell ranges outside the map are fatal.
void para_fmap(std::span<const std::int32_t> shells, std::int64_t ncf, std::int64_t ncs, std::span<std::int32_t> map);

} // namespace zam
