// Set-up of a two-electron integral task: what every later integral block
// of the task shares. A consumer sets up one task before it asks for the
// first block, and a new one whenever the basis, the task kind or the
// threshold changes; the next set-up replaces the whole of the previous one.
//
// Three entry levels:
//   twoint_init   SCF-type callers: reads the options from the named
//                 integers and calls twoint_basis;
//   twoint_basis  copies the basis sizes and options into the module-wide
//                 data, scales the cache size, calls twoint_task;
//   twoint_task   the task itself: threshold words, Boys table, the four
//                 basis descriptors, recursion index tables, row offsets,
//                 route and block limits, shell blocks, the first pair
//                 blocking, the sparsity estimate, the Schwarz pass, the
//                 second pair blocking on the Schwarz bounds and the
//                 storage decision.
//
// Report lines go to the integral report unit (the named integer `istat`).
//
// Work-array blocks left reserved for the consumer, in this order: for
// positions 1..4 the shell list, the per-shell table and the basis data; the
// row-offset table; the shell-block tables; the Schwarz table; the tables of
// the second pair blocking; in semi-direct work the lists and record arrays
// of the storage decision. The consumer releases them in stack order.
#pragma once

#include "core/nuctable.hpp"

#include <array>
#include <cstdint>
#include <string>

namespace zam {

// The task set-up's share of the integral control data (module-wide); the
// threshold words, the task kind, the print level and the blocking tables
// are in intctl (int_options.hpp), the symmetry words in blksym
// (int_state.hpp).
struct IntTask {
    std::string scftype = std::string(11, ' '); // "full-direct" / "semi-direct"; blanks during a set-up
    std::int64_t inuc = 0;    // work-array index of the nuclear table
    std::int64_t ibas = 0;    // work-array index of the basis data
    std::int64_t na = 0;      // atoms
    std::int64_t nbf = 0;     // primitive-shell functions
    std::int64_t nsh = 0;     // primitive shells
    std::int64_t ncf = 0;     // contracted functions
    std::int32_t chec = 0;    // 1 or more: the block driver returns no integrals
    double t_setup = 0.0;     // CPU seconds of the last set-up
    double t_start_gen = 0.0; // start times of the integral statistics
    double t_start_fock = 0.0;
    double t_block1 = 0.0;    // CPU seconds of the first pair blocking
    std::int64_t iof_idx = 0; // work-array index of the row-offset table iof(i) = i(i-1)/2
    std::array<double, 14> timers{}; // integral timing accumulators (inttime)
    int istat = 91;                  // report unit
    std::string task_name = "    ";  // name in the blocking banner; kept for kinds without one
};

IntTask& inttask();

// Basis dimensions `basdim` (module-wide), filled by twoint_basis; a later
// set-up of a derivative task reads them back as its arguments.
struct BasDim {
    std::int64_t lcore = 0;
    std::int64_t inuc = 0;
    std::int64_t ibas = 0;
    std::int64_t na = 0;
    std::int64_t nbf = 0;
    std::int64_t nsh = 0;
    std::int64_t ncf = 0;
    std::int64_t ncs = 0;
    std::int32_t nsym = 0; // symmetry operations besides the identity, 0..7
};

BasDim& basdim();

// Options of a set-up as twoint_init reads them from the named integers of
// the same names.
struct TwoIntOptions {
    std::int64_t lcore = 0;
    std::int32_t nsym = 0;
    std::int32_t maxprice = 0;
    std::int32_t ncache = 0;
    std::int32_t iroute = 0;
    std::int32_t chec = 0;
    std::int32_t iprn = 0;
    std::int32_t istat = 0;
};

TwoIntOptions twoint_options();

// What the consumer walks: the number of super-blocks to request from the
// block driver (in FTC runs the number left to conventional integrals),
// the integral count and the work-array words of the largest block, and
// the storage mode.
struct TwoIntSetup {
    std::int64_t nsuper = 0;
    std::int64_t maxint_blk = 0;
    std::int64_t maxmem_blk = 0;
    std::string scftype;
};

// Task kinds `iforwhat`: 1 SCF and first-order Fock builds, 2 GIAO,
// 3 first derivatives, 4 second derivatives, 5 MP2 pair-list integrals,
// 6 MP2 gradient, 11 SCF with FTC, 13 FTC gradient. storage_request 0:
// integrals are not stored.
TwoIntSetup twoint_init(double threshold, std::int32_t iforwhat, std::int32_t storage_request);
TwoIntSetup twoint_basis(const TwoIntOptions& options, double threshold, std::int32_t iforwhat,
                         std::int32_t storage_request);

// The task routine: the caller has stored the task kind, the print level
// and the options in intctl and intopt. ictr is the work-array index of the
// caller's per-shell table; scftype is blank on entry and holds the storage
// mode on return.
void twoint_task(double threshold, const BasDim& dims, std::int64_t ictr, std::int32_t storage_request,
                 std::string& scftype);

// The basis descriptors of the four index positions: each a copy of the
// caller's per-shell table and basis data with the shell list 1..ncs,
// published as list_N, inx_N, ibas_N, ncs_N, ncf_N, nsh_N, nbf_N.
void setbas4(const BasDim& dims, std::int64_t ictr);

// Chooses the route unless intopt holds a preset one, names the task and
// writes the blocking banner with the block limits on the report unit.
void blklimit(std::int64_t na, const NucTable& nuc);

} // namespace zam
