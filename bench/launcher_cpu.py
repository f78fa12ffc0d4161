#!/usr/bin/env python3
"""What the start-up cache costs the launcher's own CPU time. It prints figures
and asserts nothing.

For each count of jars, an installation of the diff launcher with that many
small jars on its class path; one archive is made for it with a copy of JDK
17 and the learning runs are ended, then the copy's java is replaced by
/bin/true, so that what is timed is the launcher's own work: a launch that
maps the archive (and reads the account of the run watched before it)
against the same launch with the cache off, in alternating pairs. CPU time
is user and system time of the launch as wait4 reports it. Medians of the
paired differences with distribution-free 95 % confidence intervals. Needs
the linux preset built (--linux-build names another build).
"""

import argparse
import os
import shutil
import sys
import tempfile
import zipfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402
import cache_scale  # noqa: E402
import class_cache  # noqa: E402
import recording_cpu  # noqa: E402
from bench import harness  # noqa: E402


def add_jars(inst, count):
    """count jars of one resource each: real ones, which a JVM opens."""
    for i in range(count):
        with zipfile.ZipFile(os.path.join(inst.lib, f"part-{i:05d}.jar"), "w") as jar:
            jar.writestr(f"part{i}.txt", str(i))


def measure(runtime, jars, pairs, work):
    with bench.installation(bench.linux_launcher("diff")) as inst:
        java = os.path.join(runtime, "bin", "java")
        shutil.copy2(java, java + ".kept")
        try:
            class_cache.use_runtime(inst, runtime)
            shutil.copy2(bench.build_tool_jar([cache_scale.MAIN], work), os.path.join(inst.lib, "tool.jar"))
            add_jars(inst, jars)
            cache = os.path.join(work, f"cache-{jars}")
            os.mkdir(cache, 0o700)
            on = harness.base_env({"NATIVE_WRAP_CLASS_CACHE_DIR": cache})
            off = harness.base_env({"NATIVE_WRAP_CLASS_CACHE": "off"}, remove=["NATIVE_WRAP_CLASS_CACHE_DIR"])
            cache_scale.make_archive(inst.launcher, on, cache)
            os.remove(java)
            shutil.copy2("/bin/true", java)
            note = harness.run(inst.launcher, ["--wrapper-verbose", *bench.TOOL_ARGS], env=on).out
            line = next(line for line in note.splitlines() if line.startswith("Class cache"))
            if not line.startswith("Class cache on: using"):
                raise RuntimeError(f"the launch does not map the archive: {line}")
            argv = [inst.launcher, *bench.TOOL_ARGS]
            for _ in range(bench.WARM_UP):
                recording_cpu.cpu_seconds(argv, on), recording_cpu.cpu_seconds(argv, off)
            times = [(recording_cpu.cpu_seconds(argv, on), recording_cpu.cpu_seconds(argv, off))
                     for _ in range(pairs)]
            with_ms, with_ci = bench.median_ci(1000 * a for a, _ in times)
            without_ms, without_ci = bench.median_ci(1000 * b for _, b in times)
            diff, diff_ci = bench.median_ci(1000 * (a - b) for a, b in times)
            return [jars + 1, pairs, f"{with_ms:.2f} ({with_ci[0]:.2f}-{with_ci[1]:.2f})",
                    f"{without_ms:.2f} ({without_ci[0]:.2f}-{without_ci[1]:.2f})",
                    f"{diff:+.2f} ({diff_ci[0]:+.2f} to {diff_ci[1]:+.2f})"]
        finally:
            os.replace(java + ".kept", java)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--jars", type=int, action="append", help="jars besides the tool's (default 200 and 1000)")
    parser.add_argument("--pairs", type=int, default=200, help="alternating pairs of launches (default 200)")
    parser.add_argument("--linux-build", default=bench.LINUX_BUILD, help="the Linux build to measure")
    options = parser.parse_args()
    bench.LINUX_BUILD = os.path.abspath(options.linux_build)
    work = tempfile.mkdtemp(prefix="bench-launcher-cpu-")
    try:
        with class_cache.runtime_copies(["17"]) as runtimes:
            rows = [measure(runtimes["17"], jars, options.pairs, work) for jars in options.jars or (200, 1000)]
        bench.print_table(f"The launcher's CPU time mapping the archive against the cache off, java replaced by "
                          f"/bin/true, alternating pairs ({bench.load()})",
                          ["jars", "pairs", "with the cache ms (95 % CI)", "without ms (95 % CI)",
                           "difference ms (95 % CI)"], rows)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
