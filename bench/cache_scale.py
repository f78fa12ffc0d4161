#!/usr/bin/env python3
"""What the start-up cache costs as its directory grows. It prints figures and
asserts nothing.

One archive is made for the diff launcher's tool with a copy of JDK 17, then
the copy's java is replaced by /bin/true, so that the launcher's own work is
what is timed: a launch that maps the archive (and reads the account of the
run watched before it), in alternating runs, in a cache directory that holds
that configuration's files alone and in one that also holds OTHERS unrelated
files of other configurations (archives, records, lists and the logs of other
runs). Then --wrapper-cache-status among them. Medians with distribution-free
95 % intervals. Needs the linux preset built.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402
import class_cache  # noqa: E402
from bench import harness  # noqa: E402

MAIN = "com.dunmel.vurn.mxdiff.MxDiffTool"
KINDS = (".jsa", ".jars", ".list", ".0123456789abcdef.cds", ".request", ".failed")


def make_archive(launcher, env, cache):
    """Launches until the builder has made the archive, and ends the learning runs."""
    for _ in range(4):
        harness.run(launcher, bench.TOOL_ARGS, env=env, timeout=300)
        class_cache.wait_for_builder(cache)
        if any(name.endswith(".jsa") for name in os.listdir(cache)):
            break
    class_cache.wait_for_archive(cache)
    for path in os.listdir(cache):
        if path.endswith(".classes"):
            full = os.path.join(cache, path)
            with open(full) as f:
                lines = f.read().split("\n")
            with open(full, "w") as f:
                f.write("\n".join(["# learned 3 first 1"] + lines[1:]))


def add_others(cache, count):
    """Files of other configurations, each kind of name the cache makes."""
    for i in range(count):
        with open(os.path.join(cache, f"Other-{i:016x}{KINDS[i % len(KINDS)]}"), "w") as f:
            f.write("x")


def timed(argv, env, runs):
    return [bench.spawn_seconds(argv, env) for _ in range(runs)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--others", type=int, default=100000, help="unrelated files (default 100000)")
    parser.add_argument("--pairs", type=int, default=40, help="alternating pairs of launches (default 40)")
    options = parser.parse_args()
    with class_cache.runtime_copies(["17"]) as runtimes, bench.installation(bench.linux_launcher("diff")) as inst:
        work = tempfile.mkdtemp(prefix="bench-cache-scale-")
        try:
            class_cache.use_runtime(inst, runtimes["17"])
            shutil.copy2(bench.build_tool_jar([MAIN], work), os.path.join(inst.lib, "tool.jar"))
            empty, crowded = (os.path.join(work, name) for name in ("empty", "crowded"))
            os.mkdir(empty, 0o700)
            envs = {cache: harness.base_env({"NATIVE_WRAP_CLASS_CACHE_DIR": cache}) for cache in (empty, crowded)}
            make_archive(inst.launcher, envs[empty], empty)
            shutil.copytree(empty, crowded, copy_function=shutil.copy2)
            os.chmod(crowded, 0o700)
            add_others(crowded, options.others)
            os.remove(os.path.join(runtimes["17"], "bin", "java"))
            shutil.copy2("/bin/true", os.path.join(runtimes["17"], "bin", "java"))
            note = harness.run(inst.launcher, ["--wrapper-verbose", *bench.TOOL_ARGS], env=envs[crowded]).out
            print(next(line for line in note.splitlines() if line.startswith("Class cache")))
            argv = [inst.launcher, *bench.TOOL_ARGS]
            for _ in range(bench.WARM_UP):  # the page cache, for both
                timed(argv, envs[crowded], 1), timed(argv, envs[empty], 1)
            pairs = [(bench.spawn_seconds(argv, envs[crowded]), bench.spawn_seconds(argv, envs[empty]))
                     for _ in range(options.pairs)]
            crowded_ms, crowded_ci = bench.median_ci(1000 * a for a, _ in pairs)
            empty_ms, empty_ci = bench.median_ci(1000 * b for _, b in pairs)
            diff, diff_ci = bench.median_ci(1000 * (a - b) for a, b in pairs)
            print(f"{options.pairs} pairs, java replaced by /bin/true; {bench.load()}")
            rows = [("a launch that maps the archive, in an empty directory", empty_ms, empty_ci),
                    (f"the same among {options.others} other files", crowded_ms, crowded_ci),
                    ("the difference, paired", diff, diff_ci)]
            for label, value, (low, high) in rows:
                print(f"{label:<56} {value:+7.2f} ms ({low:+.2f} to {high:+.2f})")
            status = [inst.launcher, "--wrapper-cache-status"]
            seconds = timed(status, envs[crowded], 5)
            print(f"--wrapper-cache-status among {options.others} other files: median {statistics.median(seconds):.2f} s "
                  f"(max {max(seconds):.2f} s)")
        finally:
            shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    started = time.monotonic()
    main()
    print(f"({time.monotonic() - started:.0f} s)")
