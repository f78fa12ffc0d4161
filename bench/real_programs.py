#!/usr/bin/env python3
"""Benchmark of the start-up cache with real programs. It prints figures and asserts nothing.

Groovy, Ant and Jython as Debian installs them (apt-get install groovy ant
jython), each run as a tool of a launcher (diff by default): an installation
holds the program's jars and a jar with the profile's main class, whose main
calls the program's own (Groovy: a one-line script; Ant: a build file with one
echo; Jython: print 1). GroovyStarter and AntLauncher run Groovy and Ant as
their start scripts do, through their launchers' own class loaders, which
load the program from its home. For JDK 17 and 25 and each program, in alternating
rounds: the identical java command started directly (plain), the launcher
with the cache once it has learned (its first recorded run and ten real
launches, each waiting for the builder it started), and the JDK's own best
on the plain command (17: a dynamic archive made once with
-XX:ArchiveClassesAtExit, then -XX:SharedArchiveFile; 25: the AOT cache made
once with -XX:AOTCacheOutput, then -XX:AOTCache): medians of the ratios
against plain with distribution-free 95 % confidence intervals. Also what
the verbose line says the cache's archive serves (S of R recorded classes),
how many of the classes a run loads come from an archive (the class+load
log; for the cache, the launch's java command run directly with the archive
named by its path), and the one run that makes the JDK's own archive.
Every JVM runs from a copy of each JDK, made once per run and removed at
the end, never from the machine's own. Needs the linux preset built.
"""

import argparse
import dataclasses
import glob
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import bench  # noqa: E402
import class_cache  # noqa: E402
from bench import harness  # noqa: E402


@dataclasses.dataclass(frozen=True)
class Program:
    jars: tuple  # glob patterns of the program's jars, as Debian installs them
    call: str  # the body of the tool's main
    expected: str  # the last line a run prints


BUILD_FILE = '<project name="bench" default="hello"><target name="hello"><echo message="hello"/></target></project>\n'
PROGRAMS = {
    "Groovy": Program(("/usr/share/groovy/lib/*.jar",),
                      'groovy.ui.GroovyMain.main(new String[] {"-e", "println([3, 1, 2].sort().sum())"});', "6"),
    # Silent: the build prints its echo and nothing else; Ant's main ends the JVM itself.
    "Ant": Program(("/usr/share/ant/lib/*.jar",),
                   'org.apache.tools.ant.Main.main(new String[] {"-S", "-f", args[0]});', "hello"),
    "Jython": Program(("/usr/share/java/jython.jar",),
                      'org.python.util.jython.main(new String[] {"-c", "print 1"});', "1"),
    # As their start scripts run them: their own class loaders load the program from its home.
    "GroovyStarter": Program(("/usr/share/groovy/lib/groovy-2*.jar",),
                             'System.setProperty("groovy.home", "/usr/share/groovy"); '
                             'org.codehaus.groovy.tools.GroovyStarter.main(new String[] {"--main", '
                             '"groovy.ui.GroovyMain", "--conf", "/usr/share/groovy/conf/groovy-starter.conf", '
                             '"-e", "println([3, 1, 2].sort().sum())"});', "6"),
    "AntLauncher": Program(("/usr/share/ant/lib/ant-launcher.jar",),
                           'System.setProperty("ant.home", "/usr/share/ant"); '
                           'System.setProperty("ant.library.dir", "/usr/share/ant/lib"); '
                           'org.apache.tools.ant.launch.Launcher.main(new String[] {"-S", "-f", args[0]});', "hello"),
}
TOOL = """package {package};

// Runs the program's own main, as its own start script would.
public final class {name} {{
    public static void main(String[] args) throws Exception {{
        {call}
    }}
}}
"""
# The JDK's own best: the option of the run that makes it, and of the runs that map it.
OWN_BEST = {
    "17": ("dynamic archive", "-XX:ArchiveClassesAtExit={}", "-XX:SharedArchiveFile={}", "dynamic.jsa"),
    "25": ("AOT cache", "-XX:AOTCacheOutput={}", "-XX:AOTCache={}", "program.aot"),
}


def program_jars(program):
    """The program's jars that are there (a link may lead nowhere), by name."""
    return sorted(path for pattern in program.jars for path in glob.glob(pattern) if os.path.isfile(path))


def install(name, program, tool, jdk, work):
    """An installation of the launcher of tool running the program; its runtime comes later."""
    inst = harness.Installation()
    inst.launcher = inst.copy_program(bench.linux_launcher(tool))
    jars = program_jars(program)
    if not jars:
        inst.cleanup()
        raise RuntimeError(f"{name} is not installed: apt-get install groovy ant jython")
    for jar in jars:
        shutil.copy(jar, inst.lib)  # the file a link leads to
    main_class = harness.PROFILES[tool].main_class
    package, _, class_name = main_class.rpartition(".")
    source = os.path.join(work, name, "src", *package.split("."), class_name + ".java")
    class_cache.write(source, TOOL.format(package=package, name=class_name, call=program.call))
    classes = os.path.join(work, name, "classes")
    class_cache.javac(jdk, classes, [source], os.pathsep.join(jars))
    subprocess.run([f"{jdk}/bin/jar", "--create", "--file", os.path.join(inst.lib, f"{name.lower()}-tool.jar"),
                    "-C", classes, "."], check=True)
    return inst


def java_command(inst, env, args):
    """The command the launcher would run with these arguments, as a list."""
    out = harness.run(inst.launcher, ["--wrapper-verbose", bench.DISABLE_EXEC, *args], env=env).out
    return shlex.split(out.rstrip("\n").splitlines()[-1])


def checked_run(command, env, expected, anywhere=False):
    """A run that must end well with the program's answer: its last line, or
    any line where the JVM may add its own warnings (making an archive)."""
    result = harness.run(command[0], command[1:], env=env, timeout=class_cache.BUILD_TIMEOUT)
    lines = result.out.splitlines()
    if result.status != 0 or (expected not in lines if anywhere else lines[-1:] != [expected]):
        raise RuntimeError(f"{shlex.join(command)[:300]}... ended with {result.status}, printed "
                           f"{result.out.splitlines()[-3:]!r} and {result.err.strip()[-500:]!r}")


def ratio_cell(times):
    ratio, ci = bench.median_ci(a / b for a, b in times)
    return f"{ratio:.2f} ({ci[0]:.2f}-{ci[1]:.2f})"


def median_ms(times, index):
    return f"{1000 * sorted(t[index] for t in times)[len(times) // 2]:.0f}"


def measure(inst, name, program, args, jdk_name, rounds, work):
    """One program on one runtime: a row of times and a row of archives."""
    plain = harness.base_env()
    direct = java_command(inst, plain, args)
    checked_run(direct, plain, program.expected)
    checked_run([inst.launcher, *args], plain, program.expected)
    cache, own_dir = tempfile.mkdtemp(prefix="bench-cache-"), tempfile.mkdtemp(prefix="bench-own-")
    try:
        env = harness.base_env({"NATIVE_WRAP_CLASS_CACHE_DIR": cache})
        launcher = [inst.launcher, *args]
        trace, line = class_cache.learn(launcher, env, cache, program.expected, 2 + class_cache.LEARNING_LAUNCHES)
        what, make_option, use_option, file_name = OWN_BEST[jdk_name]
        archive = os.path.join(own_dir, file_name)
        make = [direct[0], make_option.format(archive), *direct[1:]]
        started = time.monotonic()
        checked_run(make, plain, program.expected, anywhere=True)
        make_seconds = time.monotonic() - started
        own = [direct[0], use_option.format(archive), *direct[1:]]
        checked_run(own, plain, program.expected)
        loads = [class_cache.from_archive(c, plain, work)
                 for c in (class_cache.mapping_command(launcher, env, program.expected), own, direct)]
        for command, command_env in ((launcher, env), (own, plain), (direct, plain)):
            bench.spawn_seconds(command, command_env)  # the page cache
        cached, best = class_cache.timed_rounds([(launcher, env), (own, plain)], direct, plain, rounds)
        caches = glob.glob(os.path.join(cache, "*.jsa"))
        times = [name, jdk_name, median_ms(cached, 1), median_ms(cached, 0), ratio_cell(cached), median_ms(best, 0),
                 ratio_cell(best), what]
        archives = [name, jdk_name, class_cache.served(line), *loads,
                    f"{os.path.getsize(caches[0]) / 1e6:.1f} MB" if len(caches) == 1 else "?",
                    f"{os.path.getsize(archive) / 1e6:.1f} MB",
                    f"{make_seconds * 1000 / float(median_ms(cached, 1)):.2f}", class_cache.trace_text(trace)]
        return times, archives
    finally:
        class_cache.wait_for_builder(cache)
        for d in (cache, own_dir):
            shutil.rmtree(d, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=20,
                        help="alternating rounds per program and runtime (each: plain, cached, the JDK's own)")
    parser.add_argument("--program", choices=sorted(PROGRAMS), action="append")
    parser.add_argument("--jdk", choices=sorted(class_cache.JDKS), action="append")
    parser.add_argument("--tool", choices=harness.LAUNCHERS, default="diff",
                        help="the launcher, whose profile gives the JVM options and the main class")
    parser.add_argument("--linux-build", default=bench.LINUX_BUILD,
                        help="the Linux build to measure, e.g. one of another commit to compare")
    options = parser.parse_args()
    bench.LINUX_BUILD = os.path.abspath(options.linux_build)
    started = time.monotonic()
    bench.print_setting()
    times, archives = [], []
    work = tempfile.mkdtemp(prefix="bench-programs-")
    try:
        build_file = os.path.join(work, "build.xml")
        class_cache.write(build_file, BUILD_FILE)
        with class_cache.runtime_copies(options.jdk or sorted(class_cache.JDKS)) as runtimes:
            copied = ", ".join(f"{n} {class_cache.JDKS[n]}" for n in runtimes)
            print(f"Runtimes, each copied for this run: {copied}; {bench.load()}")
            for name in options.program or PROGRAMS:
                program = PROGRAMS[name]
                # Any copy compiles the tool: it is built for Java 17.
                inst = install(name, program, options.tool, next(iter(runtimes.values())), work)
                try:
                    for jdk_name, runtime in runtimes.items():
                        class_cache.use_runtime(inst, runtime)
                        t, a = measure(inst, name, program, [build_file] if name.startswith("Ant") else [], jdk_name,
                                       options.rounds, work)
                        times.append(t)
                        archives.append(a)
                        print(f"  {name} on {jdk_name} done; {bench.load()}", flush=True)
                finally:
                    inst.cleanup()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    bench.print_table(f"Real programs through the {options.tool} launcher: {options.rounds} alternating rounds, "
                      f"medians, ratios against plain java ({bench.load()})",
                      ["program", "JDK", "plain ms", "cached ms", "cached/plain", "JDK's own ms", "own/plain",
                       "JDK's own best"], times)
    bench.print_table("Archives: what the verbose line says the cache serves, the classes one run loads from an "
                      "archive (cached, the JDK's own, plain java with the runtime's), their sizes, the run that "
                      "makes the JDK's own archive against a plain run, and the cache's launches",
                      ["program", "JDK", "served of recorded", "cached run", "own run", "plain run", "cache",
                       "own", "making run", "launches (first recorded, then real)"], archives)
    print(f"\nDone in {time.monotonic() - started:.0f} s; {bench.load()}")


if __name__ == "__main__":
    main()
