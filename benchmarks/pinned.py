"""What the benchmark scripts run their programs with: one thread, pinned to
the processor BENCH_CPU names (default 1). psi4, asked for one thread, still
starts a pool of spinning threads on a many-core machine, which would count
against it: both sides are pinned."""
import os
import shutil
import subprocess

ONE_THREAD = {"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1", "MKL_NUM_THREADS": "1"}
PIN = ["taskset", "-c", os.environ.get("BENCH_CPU", "1")] if shutil.which("taskset") else []


def timed(argv, cwd, env):
    """CPU seconds (user + system of the child) and exit status of one run."""
    full = dict(os.environ)
    full.update(ONE_THREAD)
    full.update(env)
    before = os.times()
    proc = subprocess.run(PIN + argv, cwd=cwd, env=full, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    after = os.times()
    seconds = (after.children_user - before.children_user) + (after.children_system - before.children_system)
    return seconds, proc.returncode
