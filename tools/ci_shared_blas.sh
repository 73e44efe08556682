#!/usr/bin/env bash
# CI: the zam program linked against the shared OpenBLAS, as a machine
# without the static archives builds it, run through a part of the suite:
# the runs under address-space limits (among them one without
# OPENBLAS_NUM_THREADS under 600,000 kB, where the library's workers, started
# before the program could set their count, once hung the run), the thread
# control, and whole-program SCF, MP2, MP2 gradient, Hessian and shielding
# runs against the independent programs' numbers.
#
# Usage: tools/ci_shared_blas.sh [build directory, default build]
#
# The build directory is the suite's own (configured and built as the
# README says): the second program is only linked from the modules built
# there (build/shared-blas/zam, with its start library in build/lib), and
# the test programs run it through ZAM_TEST_PROGRAM. About a minute on 2
# cores once the suite is built.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
jobs=$(nproc)
cmake --build "$build" -j"$jobs" --target zam_shared_blas core_test_blasthreads driver_test_memory_limits_run \
  driver_test_default_memory_run mp2_test_mp2memory_run gradient_test_forcmemory_run mp2_test_mp2_run \
  scf_test_incore_fock gradient_mp2_test_mp2grad_run hessian_test_hess_psi4_run nmr_test_shielding_run
program=$(cd "$build" && pwd)/shared-blas/zam
# The program needs the shared BLAS and, after it, the start library: the
# dynamic linker starts the libraries that do not depend on each other from
# the last one needed back, so the start library sets the thread count
# before the BLAS library's own start reads it.
needed=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
blas_at=$(grep -n -m1 -E '^lib(open)?blas' <<<"$needed" | cut -d: -f1 || true)
start_at=$(grep -n -m1 '^libzam_blasstart' <<<"$needed" | cut -d: -f1 || true)
if [[ -z "$blas_at" || -z "$start_at" || "$start_at" -lt "$blas_at" ]]; then
  echo "ci_shared_blas: $program does not need the shared BLAS and then its start library:" >&2
  echo "$needed" >&2
  exit 1
fi
# Left out: the runs that hold for the statically linked program alone. The
# shared one maps 15 MB more at its start (56 MB against 41 MB), so that
# under 200,000 kB, or in a 200 MiB control group, its start, the BLAS
# buffer and a work array of 2,000,000 words (or mem=3) do not fit: it
# stops naming a limit, as it should.
tests='AddressLimits|MemoryLimits|DefaultMemory|Mp2Memory|ForcMemory|BlasThreads|Mp2Energies'
tests+='|InCoreScf\.WaterCcPvtz|HessAgainstPsi4.*water_631gs|Mp2Gradient\.MatchesPsi4InPopleBases'
tests+='|NmrShieldings\.MatchNwchem/water'
static_only='DefaultArrayRunsTheDeck/kb200000|LocalMp2KeepsItsStoresWithinTheLimit|AdviceRunsUnderTheLimitItNames'
static_only+='|ControlGroupRunsAndAdvisesWithinIt'
# Each run below is bounded by its test; the whole by this.
ZAM_TEST_PROGRAM=$program timeout 900 ctest --test-dir "$build" --output-on-failure -j"$jobs" -R "$tests" \
  -E "$static_only"
