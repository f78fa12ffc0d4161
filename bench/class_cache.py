#!/usr/bin/env python3
"""Benchmark of the start-up cache. It prints figures and asserts nothing.

Two tools with their launchers' real JVM options: one that loads 5,000
application classes from 201 jars (the diff launcher), and one that compiles a
file through javax.tools (the makeipx launcher). Given --help, each tool prints
one line instead and loads almost nothing. For each road, each runtime and
each phase (the recording run, the launch that starts the builder, the later
runs) the launcher with NATIVE_WRAP_CLASS_CACHE_DIR set is timed against the
identical java command started directly, without the cache, in alternating
runs: medians of the ratios with distribution-free 95 % confidence intervals.
Later runs are timed once the cache has learned from ten real launches after
its first recorded run (each launch waits for the builder it started), in two
caches side by side: one whose first recorded run was a real one, and one
whose first recorded run was a --help run. Also the background build's time
(from the start of the launch that starts it, which the builder lets end
first, until the archive is there), the dump's and the proof's own times
(their commands run directly, at normal priority), the archive's size, and
how many of the recorded classes the archive serves, as the verbose line says.
Every JVM runs from a copy of each JDK, made once per run and removed at the
end, never from the machine's own. Needs the linux preset built (bench/run.sh
builds it).
"""

import argparse
import contextlib
import ctypes
import glob
import os
import re
import shlex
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
VERBOSE = "--wrapper-verbose"
HELP_ARGS = ["--help"]
JDKS = {"17": harness.JDK_HOME, "25": harness.NEWER_JDK_HOME}
BUILD_TIMEOUT = 300
# Mapping launches whose processor time is measured, java replaced by /bin/true.
CPU_LAUNCHES = 50
PR_SET_CHILD_SUBREAPER = 36
DIRECT_RUNS = 3
# Real launches after the first recorded run before later runs are timed:
# enough for the learning runs and the rebuilds they cause.
LEARNING_LAUNCHES = 10
BUILDER_CLAIM = "Builder.building"
# From this Java on, the builder's dump links the classes ahead of time.
FIRST_LINKING_JAVA = 24
# What a runtime does not need to run: headers, documents and the modules jlink reads.
NOT_RUNTIME = shutil.ignore_patterns("jmods", "include", "man", "legal", "docs", "demo", "src.zip")

MANY_CLASSES_TOOL = """package {package};

// Loads and initialises every class listed in its classes.txt, then returns;
// given --help, prints one line and loads nothing more.
public final class {name} {{
    public static void main(String[] args) throws Exception {{
        if (args.length > 0 && args[0].equals("--help")) {{
            System.out.println("usage: {name} [ARGUMENT...]");
            return;
        }}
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

// Compiles a small source file through javax.tools, then returns; given
// --help, prints one line and loads nothing more.
public final class {name} {{
    public static void main(String[] args) throws Exception {{
        if (args.length > 0 && args[0].equals("--help")) {{
            System.out.println("usage: {name} [ARGUMENT...]");
            return;
        }}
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
# What each tool prints on a real run.
EXPECTED_OUTPUT = {"many classes": str(CLASSES), "javax.tools": "0"}


# --- Runtimes --------------------------------------------------------------------

@contextlib.contextmanager
def runtime_copies(names):
    """A copy of each installed JDK named, made once and removed at the end:
    the JVMs write lists and archives, and they do it from a copy, never from
    the machine's own runtime. Links are copied as the files they lead to (a
    distribution links its configuration into /etc)."""
    root = tempfile.mkdtemp(prefix="bench-runtimes-")
    try:
        copies = {}
        for name in names:
            if not os.path.isdir(JDKS[name]):
                print(f"JDK {name} is not installed at {JDKS[name]}: skipped")
                continue
            copies[name] = os.path.join(root, name)
            shutil.copytree(JDKS[name], copies[name], symlinks=False, ignore=NOT_RUNTIME,
                            ignore_dangling_symlinks=True)
        yield copies
    finally:
        shutil.rmtree(root, ignore_errors=True)


def use_runtime(inst, jdk):
    if os.path.lexists(inst.jre):
        if os.path.islink(inst.jre):
            os.unlink(inst.jre)
        else:
            shutil.rmtree(inst.jre)
    os.symlink(jdk, inst.jre)


# --- The tools -------------------------------------------------------------------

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


def many_class_jars(jdk, work, lib):
    """200 jars of 25 classes each, and the tool's jar listing them all."""
    src, names = os.path.join(work, "many-src"), []
    per_jar = CLASSES // (JARS - 1)
    for index in range(CLASSES):
        jar = index // per_jar
        names.append(f"c{jar:03d}.K{index:04d}")
        write(os.path.join(src, f"c{jar:03d}", f"K{index:04d}.java"), MANY_CLASS.format(jar=jar, index=index))
    classes = os.path.join(work, "many-classes")
    javac(jdk, classes, [os.path.join(src, n.replace(".", "/") + ".java") for n in names])
    for jar in range(JARS - 1):
        subprocess.run([f"{jdk}/bin/jar", "--create", "--file", os.path.join(lib, f"c{jar:03d}.jar"),
                        "-C", classes, f"c{jar:03d}"], check=True)
    return names


def tool_jar(jdk, work, lib, main_class, template, resources=None, class_path=None):
    package, _, name = main_class.rpartition(".")
    src = os.path.join(work, name + "-src")
    source = os.path.join(src, *package.split("."), name + ".java")
    write(source, template.format(package=package, name=name))
    classes = os.path.join(work, name + "-classes")
    javac(jdk, classes, [source], class_path)
    for resource, text in (resources or {}).items():
        write(os.path.join(classes, *package.split("."), resource), text)
    subprocess.run([f"{jdk}/bin/jar", "--create", "--file", os.path.join(lib, name + ".jar"),
                    "-C", classes, "."], check=True)


@contextlib.contextmanager
def workload(kind, work, jdk):
    """An installation of one launcher holding one tool, compiled with jdk."""
    tool = "diff" if kind == "many classes" else "makeipx"
    with bench.installation(bench.linux_launcher(tool)) as inst:
        use_runtime(inst, jdk)
        env = bench.harness.base_env()
        main = bench.main_class(inst, env)
        if kind == "many classes":
            names = many_class_jars(jdk, work, inst.lib)
            tool_jar(jdk, work, inst.lib, main, MANY_CLASSES_TOOL, {"classes.txt": "\n".join(names) + "\n"})
        else:
            tool_jar(jdk, work, inst.lib, main, COMPILING_TOOL)
        yield inst


# --- The cache ---------------------------------------------------------------------

def clear(cache, note=None):
    """Empties the cache; with note, puts that configuration's note back, as
    its first launch left it: the next launch records."""
    for path in glob.glob(os.path.join(cache, "*")):
        os.unlink(path)
    if note:
        open(note, "w").close()


def noted(launcher, env, cache):
    """A configuration's first launch, which only notes it: the note's path."""
    bench.spawn_seconds(launcher, env)
    (note,) = glob.glob(os.path.join(glob.escape(cache), "*.seen"))
    return note


def wait_for_archive(cache):
    """Seconds until the builder's archive is there."""
    started = time.monotonic()
    while not glob.glob(os.path.join(cache, "*.jsa")):
        if time.monotonic() - started > BUILD_TIMEOUT:
            raise RuntimeError("no archive after %d s: %s" % (BUILD_TIMEOUT, os.listdir(cache)))
        time.sleep(0.05)
    return time.monotonic() - started


def wait_for_builder(cache):
    """Until no builder works in the cache (a launch that starts one leaves its claim)."""
    started = time.monotonic()
    while os.path.lexists(os.path.join(cache, BUILDER_CLAIM)):
        if time.monotonic() - started > BUILD_TIMEOUT:
            raise RuntimeError("the builder still works after %d s: %s" % (BUILD_TIMEOUT, os.listdir(cache)))
        time.sleep(0.05)


def verbose_launch(launcher, env, expected):
    """One launch with --wrapper-verbose: the cache's line and the command
    the launcher ran. A launch that fails or prints something else than the
    tool's answer stops the benchmark."""
    result = harness.run(launcher[0], [VERBOSE, *launcher[1:]], env=env, timeout=BUILD_TIMEOUT)
    lines = result.out.splitlines()
    notes = [line for line in lines if line.startswith("Class cache ")]
    commands = [line for line in lines if line.startswith('"/')]
    if result.status != 0 or len(notes) != 1 or len(commands) != 1 or lines[-1:] != [expected]:
        raise RuntimeError(f"{' '.join(launcher)} ended with {result.status}, printed {lines[-3:]!r} "
                           f"(expected {expected!r}) and {result.err.strip()[-500:]!r}")
    return notes[0], shlex.split(commands[0])


def cache_line(launcher, env, expected):
    return verbose_launch(launcher, env, expected)[0]


def mapping_command(launcher, env, expected):
    """The java command of a launch that maps the cache's archive: java given
    that archive by hand."""
    note, command = verbose_launch(launcher, env, expected)
    if not re.match(r"Class cache on: using (/\S+\.jsa)", note):
        raise RuntimeError(f"the launch does not map an archive: {note}")
    return command


def short_note(line):
    """The gist of a cache line: what the launch did, and the count it gave."""
    served = re.search(r"\((\d+) of (\d+) recorded classes", line)
    if line.startswith("Class cache on: using"):
        what = "map" + (f" {served[1]}/{served[2]}" if served else "")
        return what + (" +rec" if "also records" in line else "")
    if line.startswith("Class cache on:"):
        return "rec"
    if "building the archive" in line:
        return "build"
    return "busy" if "built in the background" in line else "off"


def trace_text(trace):
    """The gists of launches in a row, each count only where it changed."""
    shown, last = [], None
    for note in trace:
        count = re.search(r"\d+/\d+", note)
        if count and count[0] == last:
            note = note.replace(" " + count[0], "")
        last = count[0] if count else last
        shown.append(note)
    return ", ".join(shown)


def learn(launcher, env, cache, expected, launches):
    """Real launches, each waiting for the builder it may have started: the
    gist of each launch's line, and the last line."""
    trace, line = [], ""
    for _ in range(launches):
        line = cache_line(launcher, env, expected)
        trace.append(short_note(line))
        wait_for_builder(cache)
    return trace, line


def served(line):
    """'S of R' from a line that says how much the archive serves; '?' else."""
    found = re.search(r"\((\d+ of \d+) recorded classes", line)
    return found[1] if found and line.startswith("Class cache on: using") else "?"


def from_archive(command, env, work):
    """'A of L': of the L classes that java loads, A come from a shared
    archive (the runtime's own or another), as its class+load log says."""
    log = os.path.join(work, "class-load.log")
    bench.spawn_seconds([command[0], f"-Xlog:class+load=info:file={log}", *command[1:]], env)
    with open(log, errors="replace") as f:
        sources = [line for line in f if " source: " in line]
    os.unlink(log)
    return f"{sum('source: shared objects file' in line for line in sources)} of {len(sources)}"


# --- Timing ------------------------------------------------------------------------

def timed_pairs(prepare, launcher, direct, env, pairs):
    """Alternating pairs, the cache prepared before each launcher run."""
    times = []
    for _ in range(pairs):
        prepare()
        t_launcher = bench.spawn_seconds(launcher, env)
        times.append((t_launcher, bench.spawn_seconds(direct, env)))
    return times


def timed_rounds(commands, direct, env, rounds):
    """Each command (argv, env) and java directly, in turn, the order
    reversed every other round so that neither place favours one: per
    command, (its time, java's time) of each round."""
    times = [[] for _ in commands]
    runs = [*commands, (direct, env)]
    for n in range(rounds):
        order = list(range(len(runs)))[::(-1 if n % 2 else 1)]
        seconds = {}
        for i in order:
            seconds[i] = bench.spawn_seconds(*runs[i])
        for i in range(len(commands)):
            times[i].append((seconds[i], seconds[len(commands)]))
    return times


def mapping_cpu_ms(inst, launcher, env, launches):
    """The launcher's own processor time of a mapping launch, with the
    runtime's java replaced by /bin/true (which the configuration's identity
    does not cover): user plus system time of the launcher and of whatever it
    leaves running, collected as their subreaper; medians in ms of total,
    user and system."""
    java = os.path.join(os.path.realpath(inst.jre), "bin", "java")
    kept = java + ".kept"
    os.rename(java, kept)
    shutil.copyfile("/bin/true", java)
    os.chmod(java, 0o755)
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
    totals = []
    try:
        for _ in range(launches):
            pid = os.posix_spawn(launcher[0], launcher, env)
            user = system = 0.0
            while True:
                try:
                    ended, _, usage = os.wait4(-1, 0)
                except ChildProcessError:
                    break
                user, system = user + usage.ru_utime, system + usage.ru_stime
                if ended == pid and not processes_of_mine():
                    break
            totals.append((1000 * (user + system), 1000 * user, 1000 * system))
    finally:
        libc.prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)
        os.replace(kept, java)
    return tuple(sorted(t[i] for t in totals)[len(totals) // 2] for i in range(3))


def processes_of_mine():
    """Whether a process whose parent is this one still runs."""
    me = str(os.getpid())
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rpartition(")")[2].split()
        except OSError:
            continue
        if fields[1] == me:
            return True
    return False


def row(jdk_name, road, phase, times):
    ratio, ci = bench.median_ci(a / b for a, b in times)
    a_ms = 1000 * sorted(a for a, _ in times)[len(times) // 2]
    b_ms = 1000 * sorted(b for _, b in times)[len(times) // 2]
    return [jdk_name, "in-process" if road else "child", phase, len(times), f"{a_ms:.0f}", f"{b_ms:.0f}",
            f"{ratio:.2f} ({ci[0]:.2f}-{ci[1]:.2f})"]


def direct_build_seconds(direct, listing, archive, main, linking):
    """The builder's dump (linking classes ahead of time where it does) and
    proof, run directly: medians in seconds."""
    java, options, tail = direct[0], direct[1:direct.index("-cp")], direct[direct.index("-cp"):-len(bench.TOOL_ARGS) - 1]
    layout = [o for o in options if o.startswith("-Xmx")]
    scratch = archive + ".bench"
    dump = [java, *layout, "-Xshare:dump", f"-XX:SharedClassListFile={listing}", f"-XX:SharedArchiveFile={scratch}",
            *(["-XX:+AOTClassLinking"] if linking else []), *tail]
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


def phase_rows(inst, kind, jdk_name, road, pairs, later_pairs, work):
    caches = [tempfile.mkdtemp(prefix="bench-cache-") for _ in range(2)]
    cache, help_cache = caches
    try:
        plain = bench.harness.base_env()
        env = bench.harness.base_env({"NATIVE_WRAP_CLASS_CACHE_DIR": cache})
        help_env = bench.harness.base_env({"NATIVE_WRAP_CLASS_CACHE_DIR": help_cache})
        direct = bench.java_command(inst, plain)
        launcher = [inst.launcher, *road, *bench.TOOL_ARGS]
        note = noted(launcher, env, cache)
        rows = [row(jdk_name, road, "recording", timed_pairs(lambda: clear(cache, note), launcher, direct, env, pairs))]
        # The launch that starts the builder; java's own run waits until the
        # build is over, so that the builder never slows it down.
        kept = os.path.join(work, "classes.list")
        starting, builds = [], []
        for _ in range(pairs):
            clear(cache, note)
            bench.spawn_seconds(launcher, env)
            (listing,) = glob.glob(os.path.join(cache, "*.list"))
            shutil.copyfile(listing, kept)
            t_launcher = bench.spawn_seconds(launcher, env)
            builds.append(t_launcher + wait_for_archive(cache))
            starting.append((t_launcher, bench.spawn_seconds(direct, env)))
            wait_for_builder(cache)  # before its files go
        rows.append(row(jdk_name, road, "starting the build", starting))
        (first_archive,) = glob.glob(os.path.join(cache, "*.jsa"))
        dump, proof = direct_build_seconds(direct, kept, first_archive, bench.main_class(inst, plain),
                                           int(jdk_name) >= FIRST_LINKING_JAVA)
        first_size = os.path.getsize(first_archive)
        # Both caches learn from real launches: the first one has had its
        # recording run and the launch that started its build.
        expected = EXPECTED_OUTPUT[kind]
        real_trace, real_line = learn(launcher, env, cache, expected, LEARNING_LAUNCHES - 1)
        usage = f"usage: {bench.main_class(inst, plain).rpartition('.')[2]} [ARGUMENT...]"
        for _ in range(2):  # noted, then recorded
            cache_line([inst.launcher, *road, *HELP_ARGS], help_env, usage)
        help_trace, help_line = learn(launcher, help_env, help_cache, expected, LEARNING_LAUNCHES)
        by_hand = mapping_command(launcher, env, expected)
        real_first, help_first, hand = timed_rounds([(launcher, env), (launcher, help_env), (by_hand, plain)],
                                                    direct, plain, later_pairs)
        rows.append(row(jdk_name, road, "later, first run real", real_first))
        rows.append(row(jdk_name, road, "later, first run --help", help_first))
        rows.append(row(jdk_name, road, "java given that archive by hand", hand))
        # In process the launcher runs the JVM itself: its own work is the child road's.
        cpu = None if road else mapping_cpu_ms(inst, launcher, env, CPU_LAUNCHES)
        loads = [from_archive(mapping_command(launcher, e, expected), plain, work) for e in (env, help_env)]
        loads.append(from_archive(direct, plain, work))
        build = sorted(builds)[len(builds) // 2]
        sizes = [os.path.getsize(a) / 1e6 for c in caches for a in glob.glob(os.path.join(c, "*.jsa"))]
        own = (f"the launcher's own processor time of a mapping launch, java replaced by /bin/true: {cpu[0]:.2f} "
               f"ms (user {cpu[1]:.2f}, system {cpu[2]:.2f}; median of {CPU_LAUNCHES}, what it leaves running "
               f"included); " if cpu else "")
        notes = (f"{own}archive {build:.1f} s after the launch (dump {dump:.1f} s, proof {proof:.2f} s run directly), "
                 f"first archive {first_size / 1e6:.1f} MB, learned {'/'.join(f'{s:.1f}' for s in sizes)} MB; "
                 f"serves {served(real_line)} (first run real), {served(help_line)} (--help first); "
                 f"the classes a run loads from an archive, the launch's java run directly: {loads[0]} / "
                 f"{loads[1]} (java alone: {loads[2]}); "
                 f"launches after the first: [{trace_text(real_trace)}] / [{trace_text(help_trace)}]")
        return rows, notes
    finally:
        for c in caches:
            wait_for_builder(c)
            clear(c)
            shutil.rmtree(c, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pairs", type=int, default=10, help="pairs for the recording runs and those starting a build")
    parser.add_argument("--later-pairs", type=int, default=20,
                        help="rounds for the later runs (each: both caches and java)")
    parser.add_argument("--workload", choices=("many classes", "javax.tools"), action="append")
    parser.add_argument("--jdk", choices=sorted(JDKS), action="append")
    parser.add_argument("--road", choices=("child", "in-process"), action="append")
    parser.add_argument("--linux-build", default=bench.LINUX_BUILD,
                        help="the Linux build to measure, e.g. one of another commit to compare")
    options = parser.parse_args()
    bench.LINUX_BUILD = os.path.abspath(options.linux_build)
    started = time.monotonic()
    bench.print_setting()
    with runtime_copies(options.jdk or sorted(JDKS)) as runtimes:
        for kind in options.workload or ("many classes", "javax.tools"):
            run_workload(kind, runtimes, options)
    print(f"\nDone in {time.monotonic() - started:.0f} s; {bench.load()}")


def run_workload(kind, runtimes, options):
    work = tempfile.mkdtemp(prefix="bench-cache-work-")
    try:
        # Any copy compiles the tools: they are built for Java 17.
        with workload(kind, work, next(iter(runtimes.values()))) as inst:
            rows, builds = [], []
            for jdk_name, runtime in runtimes.items():
                use_runtime(inst, runtime)
                for road in options.road or ("child", "in-process"):
                    r, build = phase_rows(inst, kind, jdk_name, (IN_PROCESS,) if road == "in-process" else (),
                                          options.pairs, options.later_pairs, work)
                    rows += r
                    builds.append(f"JDK {jdk_name} {road}: {build}")
            bench.print_table(f"{kind}: launcher with the cache / java without it, alternating runs "
                              f"({bench.load()})",
                              ["JDK", "road", "run", "pairs", "launcher ms", "java ms", "ratio (95 % CI)"], rows)
            print("  " + "\n  ".join(builds))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
