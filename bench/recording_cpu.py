#!/usr/bin/env python3
"""Benchmark of a recording run's cost in CPU time. It prints figures and asserts nothing.

The diff launcher's tool that loads 5,000 application classes from 201 jars
(class_cache.py's "many classes"), on the child road: the launch that records
(its cache emptied before each) against the identical java command started
directly, in alternating pairs, for each JDK. CPU time is user and system
time of the launched process and what it waited for (wait4), so that a busy
machine's other work counts less than in wall time: medians of the ratios
and of the differences with distribution-free 95 % confidence intervals.
Also the size of what the recording run left in the cache. Every JVM runs
from a copy of each JDK. Needs the linux preset built.
"""

import argparse
import glob
import os
import shutil
import tempfile

import bench
import class_cache


def cpu_seconds(argv, env):
    """User and system time of one successful run, standard output discarded."""
    actions = [(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)]
    pid = os.posix_spawnp(argv[0], argv, env, file_actions=actions)
    _, status, usage = os.wait4(pid, 0)
    if os.waitstatus_to_exitcode(status) != 0:
        raise RuntimeError(f"{argv[0]} ended with {os.waitstatus_to_exitcode(status)}")
    return usage.ru_utime + usage.ru_stime


def measure(inst, jdk_name, pairs):
    cache = tempfile.mkdtemp(prefix="bench-recording-")
    try:
        plain = bench.harness.base_env()
        env = bench.harness.base_env({"NATIVE_WRAP_CLASS_CACHE_DIR": cache})
        direct = bench.java_command(inst, plain)
        launcher = [inst.launcher, *bench.TOOL_ARGS]
        # A configuration's first launch only notes it; the second records (and takes the note away).
        seen = class_cache.noted(launcher, env, cache)
        note = class_cache.cache_line(launcher, env, class_cache.EXPECTED_OUTPUT["many classes"])
        if not note.startswith("Class cache on: recording"):
            raise RuntimeError(f"the launch does not record: {note}")
        written = sum(os.path.getsize(path) for path in glob.glob(os.path.join(cache, "*")))
        times = []
        for n in range(bench.WARM_UP + pairs):
            class_cache.clear(cache, seen)
            pair = (cpu_seconds(launcher, env), cpu_seconds(direct, plain))
            if n >= bench.WARM_UP:
                times.append(pair)
        ratio, ratio_ci = bench.median_ci(a / b for a, b in times)
        diff, diff_ci = bench.median_ci(1000 * (a - b) for a, b in times)
        return [jdk_name, pairs, f"{1000 * sorted(a for a, _ in times)[pairs // 2]:.0f}",
                f"{1000 * sorted(b for _, b in times)[pairs // 2]:.0f}", f"{ratio:.3f} ({ratio_ci[0]:.3f}-{ratio_ci[1]:.3f})",
                f"{diff:+.0f} ({diff_ci[0]:+.0f} to {diff_ci[1]:+.0f})", f"{written / 1000:.0f}"]
    finally:
        class_cache.clear(cache)
        shutil.rmtree(cache, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pairs", type=int, default=30)
    parser.add_argument("--jdk", choices=sorted(class_cache.JDKS), action="append")
    parser.add_argument("--linux-build", default=bench.LINUX_BUILD, help="the Linux build to measure")
    options = parser.parse_args()
    bench.LINUX_BUILD = os.path.abspath(options.linux_build)
    bench.print_setting()
    work = tempfile.mkdtemp(prefix="bench-recording-work-")
    try:
        with class_cache.runtime_copies(options.jdk or sorted(class_cache.JDKS)) as runtimes:
            rows = []
            with class_cache.workload("many classes", work, next(iter(runtimes.values()))) as inst:
                for jdk_name, runtime in runtimes.items():
                    class_cache.use_runtime(inst, runtime)
                    rows.append(measure(inst, jdk_name, options.pairs))
            bench.print_table(f"A recording run's CPU time against java's, alternating pairs ({bench.load()})",
                              ["JDK", "pairs", "recording ms", "java ms", "ratio (95 % CI)",
                               "difference ms (95 % CI)", "written kB"], rows)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
