#!/usr/bin/env python3
"""Benchmark of the start-up cache. It prints figures and asserts nothing.

Two tools with their launchers' real JVM options: one that loads 5,000
application classes from 201 jars (the diff launcher), and one that compiles a
file through javax.tools (the makeipx launcher). For each road, each runtime and
each phase (the recording run, the launch that starts the builder, the later
runs) the launcher with NATIVE_WRAP_CLASS_CACHE_DIR set is timed against the
identical java command started directly, without the cache, in alternating
pairs: medians of the ratios with distribution-free 95 % confidence intervals.
Also the background build's time (from the start of the launch that starts
it, which the builder lets end first, until the archive is there), the dump's
and the proof's own times (their commands run
directly, at normal priority), and the archive's size. Needs the linux preset
built (bench/run.sh builds it).
"""

import argparse
import contextlib
import glob
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402
from bench import harness  # noqa: E402

CLASSES = 5000
JARS = 201
IN_PROCESS = "--wrapper-load-jvm-in-process"
JDKS = {"17": harness.JDK_HOME, "25": harness.NEWER_JDK_HOME}
BUILD_TIMEOUT = 300
DIRECT_RUNS = 3

MANY_CLASSES_TOOL = """package {package};

// Loads and initialises every class listed in its classes.txt, then returns.
public final class {name} {{
    public static void main(String[] args) throws Exception {{
        int loaded = 0;
        try (var in = {name}.class.getResourceAsStream("classes.txt");
             var lines = new java.io.BufferedReader(new java.io.InputStreamReader(in))) {{
            for (String line; (line = lines.readLine()) != null; ++loaded) Class.forName(line);
        }}
        System.out.println(loaded);
    }}
}}
"""
COMPILING_TOOL = """package {package};

// Compiles a small source file through javax.tools, then returns.
public final class {name} {{
    public static void main(String[] args) throws Exception {{
        java.nio.file.Path dir = java.nio.file.Files.createTempDirectory("bench-javac");
        java.nio.file.Path source = dir.resolve("Hello.java");
        java.nio.file.Files.writeString(source,
            "import java.util.*; public class Hello {{ public static void main(String[] a) {{"
            + " List<String> l = new ArrayList<>(List.of(a)); Collections.sort(l); System.out.println(l); }} }}");
        int status = javax.tools.ToolProvider.getSystemJavaCompiler().run(null, null, null,
            "-d", dir.toString(), source.toString());
        for (var p : java.nio.file.Files.list(dir).toList()) java.nio.file.Files.delete(p);
        java.nio.file.Files.delete(dir);
        System.out.println(status);
        System.exit(status);
    }}
}}
"""
MANY_CLASS = "package c{jar:03d}; public final class K{index:04d} {{ static int v = {index}; }}\n"


def javac(jdk, classes, sources, class_path=None):
    options = ["--release", "17", "-d", classes] + (["-cp", class_path] if class_path else [])
    # An argument file: thousands of sources do not fit one command.
    listing = os.path.join(classes + ".sources")
    with open(listing, "w") as f:
        f.write("\n".join(sources))
    subprocess.run([f"{jdk}/bin/javac", *options, "@" + listing], check=True)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w") as f:
        f.write(text)


def many_class_jars(work, lib):
    """200 jars of 25 classes each, and the tool's jar listing them all."""
    src, names = os.path.join(work, "many-src"), []
    per_jar = CLASSES // (JARS - 1)
    for index in range(CLASSES):
        jar = index // per_jar
        names.append(f"c{jar:03d}.K{index:04d}")
        write(os.path.join(src, f"c{jar:03d}", f"K{index:04d}.java"), MANY_CLASS.format(jar=jar, index=index))
    classes = os.path.join(work, "many-classes")
    javac(bench.harness.JDK_HOME, classes, [os.path.join(src, n.replace(".", "/") + ".java") for n in names])
    for jar in range(JARS - 1):
        subprocess.run([f"{harness.JDK_HOME}/bin/jar", "--create", "--file", os.path.join(lib, f"c{jar:03d}.jar"),
                        "-C", classes, f"c{jar:03d}"], check=True)
    return names


def tool_jar(work, lib, main_class, template, resources=None):
    package, _, name = main_class.rpartition(".")
    src = os.path.join(work, name + "-src")
    source = os.path.join(src, *package.split("."), name + ".java")
    write(source, template.format(package=package, name=name))
    classes = os.path.join(work, name + "-classes")
    javac(harness.JDK_HOME, classes, [source])
    for resource, text in (resources or {}).items():
        write(os.path.join(classes, *package.split("."), resource), text)
    subprocess.run([f"{harness.JDK_HOME}/bin/jar", "--create", "--file", os.path.join(lib, name + ".jar"),
                    "-C", classes, "."], check=True)


@contextlib.contextmanager
def workload(kind, work):
    """An installation of one launcher holding one tool."""
    tool = "diff" if kind == "many classes" else "makeipx"
    with bench.installation(bench.linux_launcher(tool)) as inst:
        env = bench.harness.base_env()
        main = bench.main_class(inst, env)
        if kind == "many classes":
            names = many_class_jars(work, inst.lib)
            tool_jar(work, inst.lib, main, MANY_CLASSES_TOOL, {"classes.txt": "\n".join(names) + "\n"})
        else:
            tool_jar(work, inst.lib, main, COMPILING_TOOL)
        yield inst


def use_runtime(inst, jdk):
    if os.path.lexists(inst.jre):
        if os.path.islink(inst.jre):
            os.unlink(inst.jre)
        else:
            shutil.rmtree(inst.jre)
    os.symlink(jdk, inst.jre)


def clear(cache):
    for path in glob.glob(os.path.join(cache, "*")):
        os.unlink(path)


def wait_for_archive(cache):
    """Seconds until the builder's archive is there."""
    started = time.monotonic()
    while not glob.glob(os.path.join(cache, "*.jsa")):
        if time.monotonic() - started > BUILD_TIMEOUT:
            raise RuntimeError("no archive after %d s: %s" % (BUILD_TIMEOUT, os.listdir(cache)))
        time.sleep(0.05)
    return time.monotonic() - started


def timed_pairs(prepare, launcher, direct, env, pairs):
    """Alternating pairs, the cache prepared before each launcher run."""
    times = []
    for _ in range(pairs):
        prepare()
        t_launcher = bench.spawn_seconds(launcher, env)
        times.append((t_launcher, bench.spawn_seconds(direct, env)))
    return times


def row(jdk_name, road, phase, times):
    ratio, ci = bench.median_ci(a / b for a, b in times)
    a_ms = 1000 * sorted(a for a, _ in times)[len(times) // 2]
    b_ms = 1000 * sorted(b for _, b in times)[len(times) // 2]
    return [jdk_name, "in-process" if road else "child", phase, len(times), f"{a_ms:.0f}", f"{b_ms:.0f}",
            f"{ratio:.2f} ({ci[0]:.2f}-{ci[1]:.2f})"]


def direct_build_seconds(direct, listing, archive, main):
    """The builder's dump and proof, run directly: medians in seconds."""
    java, options, tail = direct[0], direct[1:direct.index("-cp")], direct[direct.index("-cp"):-len(bench.TOOL_ARGS) - 1]
    layout = [o for o in options if o.startswith("-Xmx")]
    scratch = archive + ".bench"
    dump = [java, *layout, "-Xshare:dump", f"-XX:SharedClassListFile={listing}", f"-XX:SharedArchiveFile={scratch}",
            *tail]
    proof = [java, *layout, "-Xshare:on", f"-XX:SharedArchiveFile={archive}", "-Xlog:class+load:stdout:none",
             *tail, "--dry-run", main]
    quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    figures = []
    for command in (dump, proof):
        runs = []
        for _ in range(DIRECT_RUNS):
            started = time.monotonic()
            subprocess.run(command, **quiet)
            runs.append(time.monotonic() - started)
        figures.append(sorted(runs)[len(runs) // 2])
    os.unlink(scratch)
    return figures


def phase_rows(inst, jdk_name, road, pairs, later_pairs, work):
    cache = tempfile.mkdtemp(prefix="bench-cache-")
    try:
        plain = bench.harness.base_env()
        env = dict(plain, NATIVE_WRAP_CLASS_CACHE_DIR=cache)
        direct = bench.java_command(inst, plain)
        launcher = [inst.launcher, *road, *bench.TOOL_ARGS]
        rows = [row(jdk_name, road, "recording", timed_pairs(lambda: clear(cache), launcher, direct, env, pairs))]
        # The launch that starts the builder; java's own run waits until the
        # build is over, so that the builder never slows it down.
        kept = os.path.join(work, "classes.list")
        starting, builds = [], []
        for _ in range(pairs):
            clear(cache)
            bench.spawn_seconds(launcher, env)
            (listing,) = glob.glob(os.path.join(cache, "*.list"))
            shutil.copyfile(listing, kept)
            t_launcher = bench.spawn_seconds(launcher, env)
            builds.append(t_launcher + wait_for_archive(cache))
            starting.append((t_launcher, bench.spawn_seconds(direct, env)))
        rows.append(row(jdk_name, road, "starting the build", starting))
        rows.append(row(jdk_name, road, "later", timed_pairs(lambda: None, launcher, direct, env, later_pairs)))
        (archive,) = glob.glob(os.path.join(cache, "*.jsa"))
        dump, proof = direct_build_seconds(direct, kept, archive, bench.main_class(inst, plain))
        build = sorted(builds)[len(builds) // 2]
        return rows, f"archive {build:.1f} s after the launch (dump {dump:.1f} s, proof {proof:.2f} s run directly), " \
                     f"archive {os.path.getsize(archive) / 1e6:.1f} MB"
    finally:
        clear(cache)
        shutil.rmtree(cache, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pairs", type=int, default=10, help="pairs for the recording runs and those starting a build")
    parser.add_argument("--later-pairs", type=int, default=30, help="pairs for the later runs")
    parser.add_argument("--workload", choices=("many classes", "javax.tools"), action="append")
    parser.add_argument("--jdk", choices=sorted(JDKS), action="append")
    parser.add_argument("--road", choices=("child", "in-process"), action="append")
    options = parser.parse_args()
    started = time.monotonic()
    bench.print_setting()
    for kind in options.workload or ("many classes", "javax.tools"):
        work = tempfile.mkdtemp(prefix="bench-cache-work-")
        try:
            with workload(kind, work) as inst:
                rows, builds = [], []
                for jdk_name in options.jdk or sorted(JDKS):
                    if not os.path.isdir(JDKS[jdk_name]):
                        print(f"JDK {jdk_name} is not installed: skipped")
                        continue
                    use_runtime(inst, JDKS[jdk_name])
                    for road in options.road or ("child", "in-process"):
                        r, build = phase_rows(inst, jdk_name, (IN_PROCESS,) if road == "in-process" else (),
                                              options.pairs, options.later_pairs, work)
                        rows += r
                        builds.append(f"JDK {jdk_name} {road}: {build}")
                bench.print_table(f"{kind}: launcher with the cache / java without it, alternating pairs "
                                  f"({bench.load()})",
                                  ["JDK", "road", "run", "pairs", "launcher ms", "java ms", "ratio (95 % CI)"], rows)
                print("  background builds: " + "; ".join(builds))
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print(f"\nDone in {time.monotonic() - started:.0f} s; {bench.load()}")


if __name__ == "__main__":
    main()
