#!/usr/bin/env python3
"""Benchmark of the start-up cache. It prints figures and asserts nothing.

Two tools with their launchers' real JVM options: one that loads 5,000
application classes from 201 jars (the diff launcher), and one that compiles a
file through javax.tools (the makeipx launcher). For each road, each runtime and
each phase (the making run, the promoting run, the later runs) the launcher
with NATIVE_WRAP_CLASS_CACHE_DIR set is timed against the identical java
command started directly, without the cache, in alternating pairs: medians of
the ratios with distribution-free 95 % confidence intervals. Also the sizes of
the archives. Needs the linux preset built (bench/run.sh builds it).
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
JDKS = {"17": harness.JDK_HOME, "25": "/usr/lib/jvm/temurin-25-jdk-amd64"}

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
        os.chmod(path, 0o644)
        os.unlink(path)


def timed_pairs(prepare, launcher, direct, env, pairs):
    """Alternating pairs, the cache prepared before each launcher run."""
    times = []
    for _ in range(pairs):
        prepare()
        t_launcher = bench.spawn_seconds(launcher, env)
        times.append((t_launcher, bench.spawn_seconds(direct, env)))
    return times


def phase_rows(inst, jdk_name, road, pairs, later_pairs):
    cache = tempfile.mkdtemp(prefix="bench-cache-")
    try:
        plain = bench.harness.base_env()
        env = dict(plain, NATIVE_WRAP_CLASS_CACHE_DIR=cache)
        direct = bench.java_command(inst, plain)
        launcher = [inst.launcher, *road, *bench.TOOL_ARGS]

        def made():
            clear(cache)
            bench.spawn_seconds(launcher, env)

        phases = (("making", lambda: clear(cache), pairs),
                  ("promoting", made, pairs),
                  ("later", lambda: None, later_pairs))
        rows = []
        for phase, prepare, count in phases:
            if phase == "later":
                made()
                bench.spawn_seconds(launcher, env)  # promotes
            times = timed_pairs(prepare, launcher, direct, env, count)
            ratio, ci = bench.median_ci(a / b for a, b in times)
            a_ms = 1000 * sorted(a for a, _ in times)[len(times) // 2]
            b_ms = 1000 * sorted(b for _, b in times)[len(times) // 2]
            rows.append([jdk_name, "in-process" if road else "child", phase, count, f"{a_ms:.0f}", f"{b_ms:.0f}",
                         f"{ratio:.2f} ({ci[0]:.2f}-{ci[1]:.2f})"])
        sizes = [os.path.getsize(p) for p in glob.glob(os.path.join(cache, "*.jsa"))]
        return rows, sizes
    finally:
        clear(cache)
        shutil.rmtree(cache, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pairs", type=int, default=10, help="pairs for the making and promoting runs")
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
                rows, sizes = [], []
                for jdk_name in options.jdk or sorted(JDKS):
                    if not os.path.isdir(JDKS[jdk_name]):
                        print(f"JDK {jdk_name} is not installed: skipped")
                        continue
                    use_runtime(inst, JDKS[jdk_name])
                    for road in options.road or ("child", "in-process"):
                        r, s = phase_rows(inst, jdk_name, (IN_PROCESS,) if road == "in-process" else (), options.pairs,
                                          options.later_pairs)
                        rows += r
                        sizes.append(f"JDK {jdk_name} {road}: {', '.join(str(n) for n in s)} bytes")
                bench.print_table(f"{kind}: launcher with the cache / java without it, alternating pairs "
                                  f"({bench.load()})",
                                  ["JDK", "road", "run", "pairs", "launcher ms", "java ms", "ratio (95 % CI)"], rows)
                print("  archive sizes: " + "; ".join(sizes))
        finally:
            shutil.rmtree(work, ignore_errors=True)
    print(f"\nDone in {time.monotonic() - started:.0f} s; {bench.load()}")


if __name__ == "__main__":
    main()
