"""What the benchmark scripts run their programs with: one thread, pinned to
the processor BENCH_CPU names (default 1). psi4, asked for one thread, still
starts a pool of spinning threads on a many-core machine, which would count
against it: both sides are pinned."""
import os
import shutil
import subprocess
import tempfile

ONE_THREAD = {"OPENBLAS_NUM_THREADS": "1", "OMP_NUM_THREADS": "1", "MKL_NUM_THREADS": "1"}
PIN = ["taskset", "-c", os.environ.get("BENCH_CPU", "1")] if shutil.which("taskset") else []


def run_pinned(argv, cwd, env, capture=False, cpu=None):
    """CPU seconds (user + system of the child), standard output (when
    capture is set, else None) and exit status of one run. With cpu given
    the run goes on that processor and its time is its own (os.wait4), so
    that runs on different processors may go at the same time."""
    full = dict(os.environ)
    full.update(ONE_THREAD)
    full.update(env)
    if cpu is not None:
        pin = ["taskset", "-c", str(cpu)] if shutil.which("taskset") else []
        with tempfile.TemporaryFile() as out:
            proc = subprocess.Popen(pin + argv, cwd=cwd, env=full, stdout=out if capture else subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL)
            _, status, usage = os.wait4(proc.pid, 0)
            proc.returncode = os.waitstatus_to_exitcode(status)
            out.seek(0)
            text = out.read().decode(errors="replace") if capture else None
        return usage.ru_utime + usage.ru_stime, text, proc.returncode
    before = os.times()
    proc = subprocess.run(PIN + argv, cwd=cwd, env=full, stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)
    after = os.times()
    seconds = (after.children_user - before.children_user) + (after.children_system - before.children_system)
    return seconds, (proc.stdout.decode(errors="replace") if capture else None), proc.returncode


def timed(argv, cwd, env, cpu=None):
    """CPU seconds and exit status of one run."""
    seconds, _, status = run_pinned(argv, cwd, env, cpu=cpu)
    return seconds, status


def psi4_output(scratch, text_in, keep_files=(), cpu=None):
    """psi4 -n 1 on the input text in a folder of its own under scratch,
    removed afterwards: CPU seconds, the report (out.dat), the exit status
    and the texts of the other files named in keep_files that the run wrote."""
    d = tempfile.mkdtemp(dir=scratch)
    try:
        with open(os.path.join(d, "in.dat"), "w") as f:
            f.write(text_in)
        os.makedirs(os.path.join(d, "scr"))
        env = {"PSI_SCRATCH": os.path.join(d, "scr"), "TMPDIR": os.path.join(d, "scr")}
        seconds, status = timed(["psi4", "-n", "1", "in.dat", "out.dat"], d, env, cpu=cpu)

        def text(name):
            path = os.path.join(d, name)
            return open(path, errors="replace").read() if os.path.exists(path) else ""

        return seconds, text("out.dat"), status, {name: text(name) for name in keep_files}
    finally:
        shutil.rmtree(d, ignore_errors=True)
