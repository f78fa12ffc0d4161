"""The start-up cache end to end, with the real JDK 17 and, where installed, JDK 25, on the
roads CLASS_CACHE_ROADS names (ctest runs the child road in every preset and the in-process
road apart). One run records the classes it loads, a later launch starts the builder in the
background, and the runs after it map the proved archive, one at a time watched: its JVM's log
tells the next launch whether it mapped the archive. Every run ends as it would without the
cache, byte for byte. Around that cycle: runtimes (a path with a blank, a runtime made by
jlink), directories and files that cannot be trusted, and faults of the builder, the disk and
of many launches at once.

Cases that only the builder or the launcher's file handling decide run on the child road
alone: the builder is the same program whichever road started it. The launcher's decisions
before any JVM runs are tested with the default JDK only.

The tools print a greeting from a jar of their own, a line on standard error, and end through
System.exit(7); with CLASS_CACHE_RESTART set they first restart themselves, as a tool that
starts a JVM of its own with its input arguments does. What a run cannot show on its output,
it writes to the file CLASS_CACHE_REPORT names: its process id, its child processes, the
archives mapped into it. The editor's runs log their class loading (VURN_EDIT_JVM_ARGS), which
tells where its main class came from.

Every runtime the tests run is a copy of the JDK made once per module, never the system's own:
a JVM that a fault sends to write a file must find only the test's files there."""

import glob
import grp
import hashlib
import os
import pwd
import re
import shlex
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest
import zipfile

import harness

JDK17 = harness.JDK_HOME
JDK25 = harness.NEWER_JDK_HOME
ROADS = tuple(os.environ.get("CLASS_CACHE_ROADS", "child,in-process").split(","))
ROAD_ARGUMENTS = {"child": (), "in-process": ("--wrapper-load-jvm-in-process",)}
STATUS = 7
EDITOR_MAIN = "com.dunmel.ipedit.VurnEditorApp"
DIFF_MAIN = "com.dunmel.vurn.mxdiff.MxDiffTool"
ANOTHER_UID = 65534
FROM_ARCHIVE = "shared objects file"
# What a JVM given an archive logs when it maps none, in the log of the watched run.
ESCAPED_PATH_REASON = ("this runtime serves no class from an archive for jars under a path that a file URI escapes "
                       "(a blank, a non-ASCII letter, #, %, ; and others; Java 13 to 23, fixed in 24 and late 21 "
                       "updates)")

TOOL_SOURCE = """package {package};
public final class {name} {{
    public static void main(String[] args) throws Exception {{
        if (System.getenv("CLASS_CACHE_RESTART") != null) report.Restart.run("{package}.{name}", args);
        System.out.println("{name} says " + lib.Greeting.text() + " to " + String.join(",", args));
        // A jar loaded by a class loader of the tool's own, as Groovy's and Ant's launchers do.
        String own = System.getenv("CLASS_CACHE_OWN_LOADER");
        if (own != null) {{
            java.net.URL[] jars = {{java.nio.file.Path.of(own).toUri().toURL()}};
            Class<?> greeting = new java.net.URLClassLoader(jars, null).loadClass("lib.Greeting");
            System.out.println("and " + greeting.getMethod("text").invoke(null));
        }}
        System.err.println("{name} ends");
        report.Report.write();
        System.exit({status});
    }}
}}
"""
GREETING_SOURCE = """package lib;
public final class Greeting {{
    public static String text() {{ return "{text}"; }}
}}
"""
REPORT_SOURCE = """package report;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.Iterator;
import java.util.TreeSet;
public final class Report {
    public static void write() throws java.io.IOException {
        String path = System.getenv("CLASS_CACHE_REPORT");
        if (path == null || path.isEmpty()) return;
        StringBuilder text = new StringBuilder();
        text.append("pid ").append(ProcessHandle.current().pid()).append('\\n');
        String builder = System.getenv("NATIVE_WRAP_CLASS_CACHE_BUILDER");
        text.append("builder ").append(builder == null ? "(unset)" : builder).append('\\n');
        String restarted = System.getProperty("class.cache.restarted");
        if (restarted != null) text.append("restarted ").append(restarted).append('\\n');
        for (Iterator<ProcessHandle> i = ProcessHandle.current().children().iterator(); i.hasNext();) {
            text.append("child ").append(i.next().pid()).append('\\n');
        }
        TreeSet<String> mapped = new TreeSet<>();
        for (String line : Files.readAllLines(Path.of("/proc/self/maps"))) {
            // An archive a builder has replaced since is still mapped, as deleted.
            String file = line.replaceFirst(" [(]deleted[)]$", "");
            int slash = file.indexOf('/');
            if (slash >= 0 && file.endsWith(".jsa")) mapped.add(file.substring(slash));
        }
        for (String file : mapped) text.append("mapped ").append(file).append('\\n');
        Files.writeString(Path.of(path), text);
    }
}
"""

# Runs the tool again as a tool that restarts itself does: the program of its own process (on
# the in-process road that is the launcher, so java from the runtime's home) with the JVM's
# input arguments, its class path and main class. The restarted JVM reports nothing; its output
# follows the first one's, which names no process id.
RESTART_SOURCE = """package report;
import java.lang.management.ManagementFactory;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
public final class Restart {
    public static void run(String main, String[] args) throws Exception {
        String java = ProcessHandle.current().info().command().orElseThrow();
        if (!java.endsWith("/java")) java = Path.of(System.getProperty("java.home"), "bin", "java").toString();
        List<String> command = new ArrayList<>();
        command.add(java);
        command.addAll(ManagementFactory.getRuntimeMXBean().getInputArguments());
        command.addAll(List.of("-cp", System.getProperty("java.class.path"), main));
        command.addAll(Arrays.asList(args));
        ProcessBuilder builder = new ProcessBuilder(command).redirectErrorStream(true);
        builder.environment().remove("CLASS_CACHE_RESTART");
        builder.environment().remove("CLASS_CACHE_REPORT");
        Process process = builder.start();
        System.setProperty("class.cache.restarted", Long.toString(process.pid()));
        byte[] output = process.getInputStream().readAllBytes();
        int status = process.waitFor();
        System.out.write(output);
        System.out.println("the restarted JVM ended with " + status);
    }
}
"""

# Stands in for a runtime's java: the builder's dump or proof waits while the file STAGE exists
# in the directory CLASS_CACHE_HOLD names, after writing its process id to STAGE.pid; the same
# process then becomes java. While the file "crash" exists there, a dump that meets a class it
# cannot find ends in a JVM crash.
HELD_JAVA = """#!/bin/sh
stage=
for arg in "$@"; do
    case "$arg" in
        -Xshare:dump) stage=dump ;;
        -Xshare:on) stage=proof ;;
    esac
done
if [ -n "$stage" ] && [ -n "$CLASS_CACHE_HOLD" ] && [ -e "$CLASS_CACHE_HOLD/$stage" ]; then
    echo $$ > "$CLASS_CACHE_HOLD/$stage.pid.new" && mv "$CLASS_CACHE_HOLD/$stage.pid.new" "$CLASS_CACHE_HOLD/$stage.pid"
    while [ -e "$CLASS_CACHE_HOLD/$stage" ]; do sleep 0.02; done
fi
if [ "$stage" = dump ] && [ -n "$CLASS_CACHE_HOLD" ] && [ -e "$CLASS_CACHE_HOLD/crash" ]; then
    set -- -XX:+UnlockDiagnosticVMOptions -XX:AbortVMOnException=java.lang.ClassNotFoundException "$@"
fi
exec "{java}" "$@"
"""


class Shared:
    """What every test class shares, made once: the jars, and runtimes derived from a JDK."""
    dir = None
    runtimes = {}

    @classmethod
    def path(cls, *parts):
        if cls.dir is None:
            cls.dir = tempfile.mkdtemp(prefix="class-cache-shared-")
            # Another user's runs reach the runtimes and jars here too.
            os.chmod(cls.dir, 0o755)
            cls.compile_jars()
        return os.path.join(cls.dir, *parts)

    @classmethod
    def compile_jars(cls):
        """The tools, their report and one greeting in one compiler run, the other greetings in
        runs of their own: greeting-a and greeting-b are jars of the same size, greeting-c is
        longer. bridge.jar holds nothing but a manifest whose Class-Path names deps/first.jar and
        deps/dep.jar."""
        src, classes = os.path.join(cls.dir, "src"), os.path.join(cls.dir, "classes")
        sources = {"main/report/Report.java": REPORT_SOURCE, "main/report/Restart.java": RESTART_SOURCE}
        for main in (DIFF_MAIN, EDITOR_MAIN):
            package, _, name = main.rpartition(".")
            sources["main/" + main.replace(".", "/") + ".java"] = TOOL_SOURCE.format(
                package=package, name=name, status=STATUS)
        greetings = (("main", "a", "AAAA"), ("other", "b", "BBBB"), ("third", "c", "CCCCCCCCCCCC"))
        for group, _, text in greetings:
            sources[f"{group}/lib/Greeting.java"] = GREETING_SOURCE.format(text=text)
        for relative, text in sources.items():
            path = os.path.join(src, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as f:
                f.write(text)
        for group, _, _ in greetings:
            files = [os.path.join(src, relative) for relative in sources if relative.startswith(group + "/")]
            subprocess.run([os.path.join(JDK17, "bin", "javac"), "--release", "17", "-d",
                            os.path.join(classes, group)] + files, check=True)
        jars = [("tools", "main", "com"), ("report", "main", "report")]
        jars += [(f"greeting-{letter}", group, "lib") for group, letter, _ in greetings]
        for jar, group, package in jars:
            cls.make_jar(os.path.join(classes, group), package, os.path.join(cls.dir, jar + ".jar"))
        with zipfile.ZipFile(os.path.join(cls.dir, "bridge.jar"), "w") as out:
            out.writestr(zipfile.ZipInfo("META-INF/MANIFEST.MF", (2020, 1, 1, 0, 0, 0)),
                         "Manifest-Version: 1.0\r\nClass-Path: deps/first.jar deps/dep.jar\r\n\r\n")

    @staticmethod
    def make_jar(classes, package, jar):
        """A stored jar of the classes under classes/package, its entries with a fixed time."""
        with zipfile.ZipFile(jar, "w", zipfile.ZIP_STORED) as out:
            for root, _, names in sorted(os.walk(os.path.join(classes, package))):
                for name in sorted(names):
                    path = os.path.join(root, name)
                    with open(path, "rb") as f:
                        out.writestr(zipfile.ZipInfo(os.path.relpath(path, classes), (2020, 1, 1, 0, 0, 0)), f.read())

    @classmethod
    def runtime(cls, jdk, kind="copy"):
        """A runtime made from jdk: "copy" (its own copy of what a runtime needs), "held" (java is
        HELD_JAVA), "jlinked" (java.base only, no class-data archive) or "claims-21" (its release
        file says Java 21, whose late updates serve jars under any path, and whose builds the
        launcher gives no option that Java 17 lacks). All but the jlinked one run the copy's JVM."""
        key = (jdk, kind)
        if key not in cls.runtimes:
            path = cls.path(f"{kind}-{os.path.basename(jdk)}")
            if kind == "copy":
                copy_runtime(jdk, path)
            elif kind == "jlinked":
                subprocess.run([os.path.join(jdk, "bin", "jlink"), "--add-modules", "java.base", "--output", path],
                               check=True)
            else:
                cls.link_runtime(cls.runtime(jdk), path, kind)
            cls.runtimes[key] = path
        return cls.runtimes[key]

    @staticmethod
    def link_runtime(copy, path, kind):
        """Links to the copy's entries but for the one the kind replaces. The JVM finds its home
        where libjvm.so and java really are: in the copy."""
        replaced = "bin" if kind == "held" else "release"
        os.makedirs(path)
        for name in os.listdir(copy):
            if name != replaced:
                os.symlink(os.path.join(copy, name), os.path.join(path, name))
        if kind == "held":
            java = os.path.join(path, "bin", "java")
            os.makedirs(os.path.dirname(java))
            with open(java, "w") as f:
                f.write(HELD_JAVA.format(java=os.path.join(copy, "bin", "java")))
            os.chmod(java, 0o755)
        else:
            with open(os.path.join(copy, "release")) as f:
                release = f.read()
            version = release.partition('JAVA_VERSION="')[2].partition('"')[0]
            with open(os.path.join(path, "release"), "w") as f:
                f.write(release.replace(f'JAVA_VERSION="{version}"', 'JAVA_VERSION="21.0.9"'))


# What a runtime does not need to run: sources, headers, documents and the modules jlink reads.
NOT_RUNTIME = shutil.ignore_patterns("jmods", "include", "man", "legal", "docs", "demo", "src.zip", "ct.sym")


def copy_runtime(jdk, path):
    """A copy of jdk's runtime whose every file is its own: links are copied as the files they
    lead to (a distribution links its configuration into /etc)."""
    shutil.copytree(jdk, path, symlinks=False, ignore=NOT_RUNTIME, ignore_dangling_symlinks=True)


def tearDownModule():
    if Shared.dir:
        shutil.rmtree(Shared.dir, ignore_errors=True)


def installation(jdk, root_name="Suite", greeting=True):
    """The diff and editor launchers with the tool jars (the greeting too unless told), their
    runtime a link to the module's copy of jdk. Another user may run them."""
    inst = harness.Installation(root_name)
    os.chmod(inst.tmp, 0o755)
    for tool in ("diff", "editor"):
        inst.add_launcher(tool)
    for jar in ("tools", "report"):
        shutil.copy(Shared.path(jar + ".jar"), inst.lib)
    if greeting:
        shutil.copy(Shared.path("greeting-a.jar"), os.path.join(inst.lib, "greeting.jar"))
    shutil.rmtree(inst.jre)
    os.symlink(Shared.runtime(jdk), inst.jre)
    return inst


def replace_keeping_time(path, source, keep_time=True):
    """path replaced by a copy of source (a new file), with path's old times when keep_time."""
    old = os.stat(path)
    os.unlink(path)
    shutil.copy(source, path)
    if keep_time:
        os.utime(path, ns=(old.st_atime_ns, old.st_mtime_ns))


def file_states(*roots, leave_out=()):
    """Type, mode, size, time and identity of every entry under roots, links not followed."""
    states = {}
    for root in roots:
        for folder, dirs, files in os.walk(root):
            dirs[:] = [d for d in dirs if os.path.join(folder, d) not in leave_out]
            for name in dirs + files:
                path = os.path.join(folder, name)
                if path not in leave_out:
                    st = os.lstat(path)
                    states[path] = (st.st_mode, st.st_size, st.st_mtime_ns, st.st_ino)
    return states


def digest(path):
    sha = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            sha.update(block)
    return sha.hexdigest()


def damage_header(archive):
    """The archive's header damaged in place, its size and time kept: no launch can tell, a JVM
    maps none of it."""
    kept = os.stat(archive)
    os.chmod(archive, 0o600)
    with open(archive, "r+b") as f:
        f.write(b"\0" * 4)
    os.chmod(archive, 0o400)
    os.utime(archive, ns=(kept.st_atime_ns, kept.st_mtime_ns))


def file_identity(path):
    """What tells a file from one put in its place: its identity and modification time."""
    st = os.stat(path)
    return st.st_ino, st.st_mtime_ns


def mount_tmpfs(test, path, size):
    """A tmpfs of the user's alone at path, unmounted when the test ends; skips the test where
    mounting is refused."""
    os.makedirs(path, exist_ok=True)
    if subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0700", "tmpfs", path],
                      stderr=subprocess.DEVNULL).returncode != 0:
        test.skipTest("mounting a tmpfs is refused here (not root?)")
    test.addCleanup(subprocess.run, ["umount", "-l", path], check=True)


def resize_tmpfs(path, size):
    subprocess.run(["mount", "-o", f"remount,size={size}", path], check=True)


class CacheTest(unittest.TestCase):
    """One installation per test class, a fresh cache directory per test, and what the runs
    show about the cache."""
    jdk = JDK17

    @classmethod
    def setUpClass(cls):
        cls.inst = installation(cls.jdk)
        cls.class_log = os.path.join(cls.inst.tmp, "class-load.log")
        cls.references = {}

    @classmethod
    def tearDownClass(cls):
        cls.inst.cleanup()

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="class-cache-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.addCleanup(self.wait_for_background)
        self.report_file = os.path.join(self.tmp, "report")
        self.hold = os.path.join(self.tmp, "hold")
        os.mkdir(self.hold)
        self.cwd = os.path.join(self.tmp, "work")
        os.mkdir(self.cwd)
        self.user_cache = os.path.join(self.tmp, "user-cache")
        self.fresh_cache()

    def fresh_cache(self):
        """A new, empty cache directory of the user's alone, under a name the builder's command
        and its JVMs must carry intact (plain ASCII: elsewhere no run records); it stays one of
        this test's."""
        self.cache = tempfile.mkdtemp(dir=self.tmp, prefix="cache d$ja 'x'-")
        return self.cache

    def runtime(self, kind):
        return Shared.runtime(self.jdk, kind)

    def environment(self, tool, runtime, class_log, env):
        # The launcher notes there which unusable directories it has warned of today.
        extra = {"CLASS_CACHE_REPORT": self.report_file, "CLASS_CACHE_HOLD": self.hold,
                 "XDG_CACHE_HOME": self.user_cache}
        if runtime:
            extra["NATIVE_WRAP_JRE_DIR_OVERRIDE"] = runtime
        if tool == "editor" and class_log:
            extra["VURN_EDIT_JVM_ARGS"] = f"-Xlog:class+load:file={self.class_log}"
        extra.update(env or {})
        return extra

    # Whether launch() shows a configuration's first launch, which only notes it; else it
    # launches once more, the launch after it.
    every_launch = False

    # Set by a test of the cache in its default folder: the HOME of its launches, which then
    # name no folder, nor set the switch or XDG_CACHE_HOME; self.cache is the folder under it.
    home = None

    def launch(self, road="child", tool="editor", cache=None, runtime=None, inst=None, env=None, class_log=True,
               args=("x",), timeout=60):
        """One run of a launcher with the cache in cache (self.cache by default; "" for none)."""
        extra = self.environment(tool, runtime, class_log, env)
        folder = self.cache if cache is None else cache
        remove = ("DISPLAY", "JDK_JAVA_OPTIONS")
        if self.home and cache is None:
            extra.pop("XDG_CACHE_HOME")
            extra["HOME"] = self.home
            remove += ("XDG_CACHE_HOME", "NATIVE_WRAP_CLASS_CACHE", "NATIVE_WRAP_CLASS_CACHE_DIR")
        else:
            extra["NATIVE_WRAP_CLASS_CACHE_DIR"] = folder
        launcher = os.path.join((inst or self.inst).bin, f"{tool}-launcher")
        notes = glob.glob(os.path.join(glob.escape(folder), "*.seen"))
        while True:
            if os.path.exists(self.report_file):
                os.unlink(self.report_file)
            result = harness.run(launcher, ROAD_ARGUMENTS[road] + tuple(args), env=extra, cwd=self.cwd,
                                 remove=remove, timeout=timeout)
            noted = set(glob.glob(os.path.join(glob.escape(folder), "*.seen")))
            if self.every_launch or not folder or noted <= set(notes):
                return result
            notes = noted

    def reference(self, road="child", tool="editor", runtime=None, inst=None, env=None, class_log=True,
                  args=("x",)):
        """The run without the cache, once per test class and configuration."""
        key = (road, tool, runtime, (inst or self.inst).root, tuple(sorted((env or {}).items())), class_log,
               tuple(args))
        if key not in self.references:
            result = self.launch(road, tool, "", runtime, inst, env, class_log, args)
            self.assertEqual(result.status, STATUS, result.err)
            self.assertIn(" says AAAA to ", result.out)
            self.references[key] = result
        return self.references[key]

    def assert_like_without_cache(self, road="child", **kwargs):
        """A run that ends with the status, output and errors of the run without the cache."""
        launch_only = {name: kwargs.pop(name) for name in ("cache", "timeout") if name in kwargs}
        reference = self.reference(road, **kwargs)
        result = self.launch(road, **kwargs, **launch_only)
        self.assertEqual((result.status, result.out, result.err), (reference.status, reference.out, reference.err))
        return result

    def verbose_run(self, road="child", **kwargs):
        """A --wrapper-verbose run, and the cache's line in it."""
        result = self.launch(road, args=("--wrapper-verbose", "x"), **kwargs)
        self.assertEqual(result.status, STATUS, result.err)
        notes = [line for line in result.out.splitlines() if line.startswith("Class cache ")]
        self.assertEqual(len(notes), 1, result.out)
        return result, notes[0]

    def note(self, road="child", **kwargs):
        """The cache's line of a --wrapper-verbose run."""
        return self.verbose_run(road, **kwargs)[1]

    def using(self, note):
        """The archive a note says the run maps; it may add how many of the recorded classes
        the archive serves, and that the run records too."""
        using = re.fullmatch(r"Class cache on: using (.*?)( \(\d+ of \d+ recorded classes\))?"
                             r"(; this run (also records the classes it loads|records nothing: .*))?", note)
        self.assertIsNotNone(using, note)
        return using.group(1)

    def recording(self, note, cache=None, config=r"[A-Za-z]+-[0-9a-f]{16}"):
        """The configuration and the run's tag that a note of a run that records names, in cache
        (the real path of self.cache by default); the list it names is the one the run's JVM
        wrote, by its process id."""
        cache = os.path.realpath(self.cache) if cache is None else cache
        recording = re.fullmatch(re.escape(f"Class cache on: recording the classes this run loads in {cache}/") +
                                 f"({config})" + r"\.([0-9a-f]{16})\.%p\.list", note)
        self.assertIsNotNone(recording, note)
        name, run = recording.groups()
        (pid,) = self.report("pid")
        self.assertTrue(os.path.exists(os.path.join(cache, f"{name}.{run}.pid{pid}.list")), cache_names(cache))
        return name, run

    def report(self, kind):
        """What the last run wrote of kind ("pid", "builder", "restarted", "child" or "mapped")."""
        with open(self.report_file) as f:
            return [line.partition(" ")[2] for line in f.read().splitlines() if line.startswith(kind + " ")]

    def mapped_from_cache(self):
        """The archives of the cache directory mapped into the last run."""
        cache = os.path.realpath(self.cache)
        return [path for path in self.report("mapped") if os.path.dirname(path) == cache]

    def editor_source(self):
        """Where the editor's main class came from in its last run, by its class-load log."""
        marker = f" {EDITOR_MAIN} source: "
        with open(self.class_log) as f:
            lines = [line for line in f.read().splitlines() if marker in line]
        self.assertEqual(len(lines), 1, lines)
        return lines[0].partition(marker)[2]

    def greeting_from_a_manifests_jar(self, root):
        """An installation whose greeting comes from deps/dep.jar, which the manifest of its
        bridge.jar names; the installation and that jar."""
        inst = installation(self.jdk, root, greeting=False)
        self.addCleanup(inst.cleanup)
        shutil.copy(Shared.path("bridge.jar"), inst.lib)
        dep = os.path.join(inst.lib, "deps", "dep.jar")
        os.mkdir(os.path.dirname(dep))
        shutil.copy(Shared.path("greeting-a.jar"), dep)
        return inst, dep

    def cached(self, pattern="*"):
        return sorted(path for path in glob.glob(os.path.join(self.cache, pattern))
                      if os.path.basename(path) != "CACHEDIR.TAG")

    def unnoted(self):
        """The cache's files but the notes of configurations' first launches."""
        return [path for path in self.cached() if not path.endswith(".seen")]

    def failures(self):
        """What the cache's record of failed builds says."""
        text = ""
        for path in self.cached("*.failed"):
            with open(path) as f:
                text += f.read()
        return text

    def kinds(self):
        """The kinds of the files in the cache, by their last suffix, once the watcher of the last
        run has taken its claim away."""
        harness.wait_until(lambda: not self.cached("*.watch"), "the watcher to end", 10, 0.02)
        return sorted(name.rpartition(".")[2] for name in cache_names(self.cache))

    def mapped_and_learning(self):
        """The kinds of the files after a run that maps the archive and, being one of the first
        after the build, records too."""
        return sorted(["classes", "jars", "jsa", "list", "recording", "request"])

    def wait_for_background(self):
        """Until no builder of this test's caches, nor a JVM of one, runs: their command lines
        name the cache directory or a file in it. Scanning /proc takes time of its own, so the
        builder is given the processor between scans."""
        harness.wait_until(lambda: not harness.processes_running(self.tmp + "/"), "the builder to end", 120, 0.05)

    def settle(self, road="child", launches=3, **kwargs):
        """Runs like without the cache, the builder left to end after each, until one maps an
        archive of the cache; how many runs it took and the archive."""
        for run in range(1, launches + 1):
            self.assert_like_without_cache(road, **kwargs)
            mapped = self.mapped_from_cache()
            if mapped:
                self.assertEqual(mapped, self.cached("*.jsa"))
                return run, mapped[0]
            self.wait_for_background()
        self.fail(f"no archive mapped in {launches} runs: {cache_names(self.cache)}")

    def assert_made_then_mapped(self, road="child", **kwargs):
        """The first run only notes its configuration (its JVM gets nothing of the cache), the
        second records (its JVM's list is named by the run's tag and the JVM's process id, the
        launcher's; what to build waits beside it), the next starts the builder, which leaves the
        archive, its record and the classes it holds, the fourth maps the proved archive and its
        main class comes from it (it is watched, from beside its JVM, which writes nothing for
        that), and records too; then the cache says so."""
        self.every_launch = True
        self.assert_like_without_cache(road, **kwargs)
        (noted,) = cache_names(self.cache)
        self.assertTrue(noted.endswith(".seen"), noted)
        self.assertNotEqual(self.editor_source(), FROM_ARCHIVE)
        self.every_launch = False
        sources, names, pids = [], [], []
        for _ in range(3):
            self.assert_like_without_cache(road, **kwargs)
            sources.append(self.editor_source())
            (pid,) = self.report("pid")
            pids.append(pid)
            if not self.mapped_from_cache():
                self.wait_for_background()
            self.kinds()  # the watcher done
            names.append(cache_names(self.cache))
        self.assertEqual([source == FROM_ARCHIVE for source in sources], [False, False, True], sources)
        (archive,) = self.cached("*.jsa")
        config = os.path.basename(archive).partition(".")[0]
        self.assertEqual(os.path.basename(archive), f"{config}.jsa")
        self.assertEqual(noted, f"{config}.seen")
        recorded = [f"{config}.recording", f"{config}.request"]
        first, third = (run_tag(names[run], config) for run in (0, 2))
        self.assertNotEqual(first, third, "each run has a tag of its own")

        def recording(tag, pid):
            return [f"{config}.{tag}.pid{pid}.list"] + recorded

        built = [os.path.basename(archive), f"{config}.jars", f"{config}.classes"]
        self.assertEqual(names, [sorted(recording(first, pids[0])), sorted(built),
                                 sorted(built + recording(third, pids[2]))])
        self.assertEqual(self.mapped_from_cache(), [archive])
        self.assertEqual(self.using(self.note(road, **kwargs)), archive)
        self.assertEqual(self.editor_source(), FROM_ARCHIVE)
        return archive

    def learned(self, config):
        """As when three runs have added to the archive's list: later runs only map it, and no
        rebuild of what they learned moves its last use or replaces it."""
        path = os.path.join(self.cache, config + ".classes")
        with open(path) as f:
            lines = f.read().split("\n")
        with open(path, "w") as f:
            f.write("\n".join(["# learned 3 first 1"] + lines[1:]))

    def hold_builder(self, stage):
        """The builder's dump or proof waits until released."""
        if os.path.exists(os.path.join(self.hold, f"{stage}.pid")):
            os.unlink(os.path.join(self.hold, f"{stage}.pid"))
        open(os.path.join(self.hold, stage), "w").close()
        self.addCleanup(self.release_builder, stage)

    def release_builder(self, stage):
        if os.path.exists(os.path.join(self.hold, stage)):
            os.unlink(os.path.join(self.hold, stage))

    def held_process(self, stage):
        """The process id of the dump or proof that waits, once it does."""
        path = os.path.join(self.hold, f"{stage}.pid")
        harness.wait_until(lambda: os.path.exists(path), f"the {stage} to wait", 60)
        with open(path) as f:
            return int(f.read())

    def builder(self):
        """The process id its build claim names."""
        (claim,) = self.cached("*.building")
        with open(claim) as f:
            return int(f.read().split("\n")[1])


def cache_names(cache):
    """The names in a cache directory but the mark by which the cache knows it."""
    return sorted(name for name in os.listdir(cache) if name != "CACHEDIR.TAG")


def ask_driver(*requests):
    """The answer of the cache-files driver to its last request."""
    done = subprocess.run([harness.built("tests/drivers/cache-files-driver"), *requests], capture_output=True,
                          text=True, timeout=60, check=True)
    return done.stdout.splitlines()[-1].partition("=")[2]


def run_tag(names, config):
    """The tag of the run whose JVM's list is among names."""
    (tag,) = {name.split(".")[1] for name in names
              if name.startswith(config + ".") and name.endswith(".list") and name.count(".") == 3}
    return tag


def failing_class_list():
    """A list of classes that names the editor's main class and ends a dump at once, with
    status 1, on the line after it."""
    return f"java/lang/Object id: 0\n{EDITOR_MAIN.replace('.', '/')} id: x\n"


def stat_of(pid):
    """Fields of /proc/PID/stat after the name, numbered as in proc(5); empty once it has ended."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            line = f.read()
    except FileNotFoundError:
        return {}
    return dict(enumerate(line[line.rindex(b")") + 2:].split(), start=3))


def running(pid):
    return stat_of(pid).get(3, b"X") not in (b"Z", b"X")


# Set on each test, not on the mixin: its subclasses would inherit the skip.
child_road_only = unittest.skipUnless("child" in ROADS, "the builder is the same program whichever road started it")


class JdkCases:
    """The cases that depend on the JVM, for one JDK."""

    def installations_under_escaped_paths(self):
        """Installations whose jars' real paths hold a character that a file URI escapes."""
        found = []
        for where, root in (("a blank", "Suite Dir"), ("a non-ASCII letter", "Suit\u00e9"),
                            ("a link to a folder with a blank", "Linked")):
            inst = installation(self.jdk, root)
            self.addCleanup(inst.cleanup)
            if root == "Linked":
                moved = os.path.join(inst.tmp, "Lib Dir")
                os.rename(inst.lib, moved)
                os.symlink(moved, inst.lib)
            found.append((where, inst))
        return found

    def test_made_then_mapped_with_output_and_status_as_without_the_cache(self):
        for road in ROADS:
            with self.subTest(road=road):
                self.fresh_cache()
                self.assert_made_then_mapped(road)

    def test_with_only_home_set_the_cache_is_made_and_mapped_in_the_default_folder(self):
        # Nothing of the cache on either stream: each run is compared with the one without it.
        for road in ROADS:
            with self.subTest(road=road):
                self.home = tempfile.mkdtemp(dir=self.tmp, prefix="home-")
                self.cache = os.path.join(self.home, ".cache", "orvanta-launcher", "classes")
                self.assert_made_then_mapped(road)

    def test_a_runtime_made_by_jlink_without_a_class_data_archive_gains_a_cache(self):
        runtime = self.runtime("jlinked")
        self.assertEqual(glob.glob(os.path.join(runtime, "lib", "server", "classes*.jsa")), [])
        for road in ROADS:
            with self.subTest(road=road):
                self.fresh_cache()
                self.assert_made_then_mapped(road, runtime=runtime)

    def test_the_builder_is_nobodys_child_and_holds_no_pipe_of_the_launcher(self):
        # The run that starts the builder ends, and its reader sees the end of its output,
        # while the builder still waits to dump.
        runtime = self.runtime("held")
        for road in ROADS:
            with self.subTest(road=road):
                self.fresh_cache()
                self.hold_builder("dump")
                self.assert_like_without_cache(road, runtime=runtime)
                self.assert_like_without_cache(road, runtime=runtime, timeout=30)
                builder = self.builder()
                self.held_process("dump")
                self.assertTrue(running(builder))
                self.assertEqual(self.report("child"), [], "the tool's children")
                self.assertNotEqual(stat_of(builder)[6], stat_of(os.getpid())[6], "the builder's session")
                self.release_builder("dump")
                self.wait_for_background()
                self.assertEqual(self.settle(road, runtime=runtime)[0], 1)

    def test_a_users_own_class_data_log_still_works(self):
        # The cache's -Xlog:cds*=off comes first: the user's later -Xlog:cds wins, and shows
        # the archive mapped by its path in the cache.
        env = {"VURN_EDIT_JVM_ARGS": f"-Xlog:class+load:file={self.class_log} -Xlog:cds"}
        for road in ROADS:
            with self.subTest(road=road):
                self.fresh_cache()
                mapping = []
                for _ in range(3):
                    result = self.launch(road, env=env)
                    self.assertEqual(result.status, STATUS, result.err)
                    mapping += [line.partition("[cds] ")[2] for line in result.out.splitlines()
                                if "[info][cds] trying to map " in line]
                    self.wait_for_background()
                self.assertEqual(len(mapping), 3, mapping)
                self.assertEqual(mapping[2], f"trying to map {self.cached('*.jsa')[0]}")
                self.assertEqual(self.editor_source(), FROM_ARCHIVE)

    def test_jdk_java_options_reach_no_jvm_of_the_cache(self):
        # They would reach the child road's java, so the cache stands aside there; the JVM in
        # the launcher never reads them, and the builder's JVMs must not either (an option that
        # no JVM knows would end them), but a JVM that the tool starts would: one that decides
        # class sharing keeps the cache out on the in-process road too.
        cases = (
            # (road, the variable, why the cache stands aside: None where it serves)
            ("child", "-Xshare:off", "JDK_JAVA_OPTIONS is set"),
            ("in-process", "-Xshare:off", "JDK_JAVA_OPTIONS holds -Xshare:off"),
            ("in-process", "-XX:+NoSuchOption", None),
        )
        for road, options, reason in cases:
            if road not in ROADS:
                continue
            with self.subTest(road=road, options=options):
                self.fresh_cache()
                env = {"JDK_JAVA_OPTIONS": options}
                if reason:
                    self.assertEqual(self.note(road, env=env), f"Class cache off: {reason}")
                    self.assert_like_without_cache(road, env=env)
                    self.assertEqual(cache_names(self.cache), [])
                else:
                    self.assert_made_then_mapped(road, env=env)

    def test_on_a_full_disk_nothing_is_recorded(self):
        # Two pages: the claim takes one, the list is cut at the end of the other.
        for road in ROADS:
            with self.subTest(road=road):
                self.cache = os.path.join(self.tmp, f"cache-{road}")
                mount_tmpfs(self, self.cache, "8k")
                # No run records what could not be built: its JVM's log would say so on standard error.
                self.assert_like_without_cache(road)
                self.assertEqual(self.unnoted(), [])
                self.assertEqual(self.note(road), "Class cache off: less than 1 GiB, or less than four times "
                                 f"the archive, free in {self.cache}")
                # With room, the cache recovers.
                resize_tmpfs(self.cache, "1100m")
                self.settle(road, launches=6)
                self.assertEqual(self.cached("*.refused"), [])

    def test_under_a_disk_quota_with_little_room_nothing_is_recorded(self):
        # statvfs does not show a quota: the launcher asks quotactl (a shim answers it here).
        shim = harness.built("tests/doubles/quota-shim.so")
        for road in ROADS:
            with self.subTest(road=road):
                self.fresh_cache()
                env = {"LD_PRELOAD": shim, "QUOTA_LIMIT_KIB": str(1 << 21), "QUOTA_USED_BYTES": str((1 << 30) + 1),
                       # A sanitized launcher otherwise refuses a library loaded before its runtime.
                       "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
                self.assertEqual(self.note(road, env=env), "Class cache off: less than 1 GiB, or less than four "
                                 f"times the archive, free in {self.cache}")
                self.assert_like_without_cache(road, env=env)
                self.assertEqual(self.unnoted(), [])
                env["QUOTA_USED_BYTES"] = str((1 << 30) - 1)
                self.assertTrue(self.note(road, env=env).startswith("Class cache on: recording "))

    def test_a_tool_that_restarts_itself_with_its_input_arguments(self):
        # The restarted JVM gets the cache's options too: it writes a list of its own, under the
        # run's tag and its own process id, which never takes the place of the first JVM's, and
        # it writes nowhere else.
        env = {"CLASS_CACHE_RESTART": "1"}
        runtime = os.path.realpath(self.inst.jre)
        modules = os.path.join(runtime, "lib", "modules")
        for road in ROADS:
            with self.subTest(road=road):
                self.fresh_cache()
                before = (file_states(runtime, self.inst.root, self.cwd), digest(modules))
                self.assert_like_without_cache(road, tool="diff", env=env, class_log=False)
                (pid,), (restarted,) = self.report("pid"), self.report("restarted")
                (claim,) = self.cached("*.recording")
                config = os.path.basename(claim).partition(".")[0]
                run = run_tag(cache_names(self.cache), config)
                with open(claim) as f:
                    self.assertEqual(f.read().split("\n")[3:5], [run, pid], "the run and the JVM the claim names")
                own, other = (os.path.join(self.cache, f"{config}.{run}.pid{n}.list") for n in (pid, restarted))
                self.assertEqual(self.cached("*.list"), sorted([own, other]))
                # Only the first JVM restarted the tool.
                for path, restarts in ((own, True), (other, False)):
                    with open(path) as f:
                        classes = [line.partition(" ")[0] for line in f.read().splitlines()]
                    self.assertIn(DIFF_MAIN.replace(".", "/"), classes)
                    self.assertEqual("report/Restart" in classes, restarts, path)
                self.wait_for_background()
                self.assertEqual(self.settle(road, tool="diff", env=env, class_log=False)[0], 2)
                self.assertFalse(os.path.exists(other), "the builder's upkeep takes it away once the run has ended")
                self.assertEqual((file_states(runtime, self.inst.root, self.cwd), digest(modules)), before)
                # The restarted JVMs map the archive by its path too: the archive (or one built
                # from what the runs learned) still serves the tool, and nothing counts as failed.
                for _ in range(2):
                    archives = self.cached("*.jsa")
                    self.assert_like_without_cache(road, tool="diff", env=env, class_log=False)
                    self.assertEqual(self.mapped_from_cache(), archives, self.failures())
                    self.assertEqual(len(archives), 1)
                    self.wait_for_background()
                    self.assertFalse(os.path.exists(other))
                self.kinds()  # the watcher done
                self.assertEqual(self.cached("*.failed") + self.cached("*.refused"), [])

    @child_road_only
    def test_what_the_system_shows_of_a_jvm_and_its_archive(self):
        # As a watcher polls (the cache-files driver's view: the VM thread, then the maps), in
        # five runs each: a JVM given the archive has mapped it once past its start, one given a
        # copy whose header is damaged has not (it unmapped it before), and one that never
        # starts tells nothing. The JVMs wait for their input: a class of a folder after the
        # tool's class path, which the archive serves as well.
        _, archive = self.settle()
        self.learned(os.path.basename(archive).partition(".")[0])
        result, _ = self.verbose_run()
        (line,) = [text for text in result.out.splitlines() if re.match(r'"[^"]*/bin/java" ', text)]
        elements = shlex.split(line)
        waiting = os.path.join(self.tmp, "wait")
        os.makedirs(waiting)
        with open(os.path.join(waiting, "Wait.java"), "w") as f:
            f.write("public class Wait { public static void main(String[] a) throws Exception { System.in.read(); } }\n")
        subprocess.run([os.path.join(JDK17, "bin", "javac"), "--release", "17", "-d", waiting,
                        os.path.join(waiting, "Wait.java")], check=True)
        cp = elements.index("-cp")
        given = elements[:cp + 1] + [elements[cp + 1] + ":" + waiting, "Wait"]
        damaged = os.path.join(self.tmp, "damaged.jsa")
        shutil.copyfile(archive, damaged)
        with open(damaged, "r+b") as f:
            f.write(b"\0" * 4)
        option = f"-XX:SharedArchiveFile={archive}"
        self.assertIn(option, given)
        cases = (
            ("mapped", given, archive),
            ("not mapped", [f"-XX:SharedArchiveFile={damaged}" if e == option else e for e in given], damaged),
            ("gone", given[:1] + ["-XX:+NoSuchOption"] + given[1:], archive),
        )
        for expected, command, file in cases:
            for _ in range(5):
                with self.subTest(expected):
                    proc = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                            stderr=subprocess.DEVNULL, cwd=self.cwd)
                    try:
                        seen = ask_driver(f"dir:{os.path.dirname(file)}", f"view:{proc.pid}>{os.path.basename(file)}")
                    finally:
                        proc.stdin.close()
                        proc.wait(timeout=60)
                    self.assertEqual(seen, expected)

    def test_an_archive_a_jvm_refused_is_deleted_and_built_anew(self):
        # Its header damaged after the proof, its size and time kept: the launch cannot tell and
        # says "using"; its JVM, the one watched, has not mapped it once past its start, which
        # the system shows: the archive goes, the failure is noted, and the next run records
        # anew. A JVM that the tool restarts with the same options changes nothing of that.
        cases = (
            ("a tool", {}),
            ("a tool that restarts itself", {"tool": "diff", "env": {"CLASS_CACHE_RESTART": "1"}, "class_log": False}),
        )
        for what, kwargs in cases:
            for road in ROADS:
                with self.subTest(what, road=road):
                    self.fresh_cache()
                    self.assert_refused_archive_goes(road, **kwargs)

    def assert_refused_archive_goes(self, road, **kwargs):
        """A proved archive damaged, a run given it, and the next launch (see
        test_an_archive_a_jvm_refused_is_deleted_and_built_anew)."""
        _, archive = self.settle(road, **kwargs)
        config = os.path.basename(archive).partition(".")[0]
        self.learned(config)
        self.assert_like_without_cache(road, **kwargs)
        self.wait_for_background()
        damage_header(archive)
        self.assertEqual(self.using(self.note(road, **kwargs)), archive)
        self.assertEqual(self.mapped_from_cache(), [])
        self.kinds()  # the watcher done
        self.assertFalse(os.path.exists(archive))
        (failure,) = self.failures().splitlines()
        self.assertRegex(failure, rf"^\d+ a JVM did not map {re.escape(archive)}$")
        self.recording(self.note(road, **kwargs), config=re.escape(config))
        self.wait_for_background()
        self.assertEqual(self.settle(road, **kwargs)[1], archive, "built anew")
        self.assertEqual(self.cached("*.failed"), [])

    @child_road_only
    def test_the_classes_of_the_tools_own_class_loader_come_from_the_archive_from_java_18_on(self):
        jar = os.path.join(self.inst.lib, "greeting.jar")
        env = {"CLASS_CACHE_OWN_LOADER": jar}
        self.settle(env=env, launches=4)
        self.assert_like_without_cache(env=env)
        with open(self.class_log) as f:
            greetings = [line.partition(" source: ")[2] for line in f.read().splitlines() if " lib.Greeting " in line]
        # The application class loader's, and the tool's own loader's where the runtime's list
        # names it: Java 17's leaves it out, and no run logs its class loading for it.
        self.assertEqual(greetings, [FROM_ARCHIVE, "file:" + jar if self.jdk == JDK17 else FROM_ARCHIVE])

    @child_road_only
    def test_a_jar_that_a_manifest_names_belongs_to_the_configuration(self):
        # The JVM serves the classes of a manifest's jar from the archive as long as its size and
        # time are those of the dump, maps no archive once they differ, and never looks at a jar
        # that was missing at the dump: the record keeps the jars the proving JVM said it checks,
        # present and absent. The manifest names deps/first.jar, missing at first, and deps/dep.jar.
        inst, dep = self.greeting_from_a_manifests_jar("Manifest")
        first = os.path.join(inst.lib, "deps", "first.jar")
        _, archive = self.settle(inst=inst)
        with open(archive[:-len(".jsa")] + ".jars") as f:
            (paths,) = [line for line in f.read().splitlines() if line.startswith("paths ")]
        self.assertLessEqual({first, dep}, set(re.findall(r'"([^"]*)"', paths)), paths)
        proved = file_identity(archive)
        cases = (("another jar of the same size and time", lambda: replace_keeping_time(
                      dep, Shared.path("greeting-b.jar")), "BBBB", 3),
                 ("a jar of another size", lambda: replace_keeping_time(
                      dep, Shared.path("greeting-c.jar"), keep_time=False), "CCCCCCCCCCCC", 8),
                 ("a jar that was missing", lambda: shutil.copy(Shared.path("greeting-a.jar"), first), "AAAA", 3))
        for what, change, text, runs in cases:
            with self.subTest(what):
                change()
                mapped, identities = [], []
                for run in range(runs):
                    result, note = self.verbose_run(inst=inst)
                    self.assertIn(f"VurnEditorApp says {text} to x\n", result.out)
                    mapped.append(self.mapped_from_cache())
                    identities.append(file_identity(mapped[-1][0]) if mapped[-1] else None)
                    if note.startswith("Class cache on: using "):
                        self.assertEqual(mapped[-1], [self.using(note)], f"run {run}")
                    self.wait_for_background()
                # Built anew (from what a run learned, or recorded anew) and mapped from the
                # second or third run on: under the same name, but never the archive proved before.
                since = next((n for n, archives in enumerate(mapped) if archives), runs)
                self.assertIn(since, (1, 2), mapped)
                self.assertTrue(all(mapped[since:]), mapped)
                self.assertNotIn(proved, identities)
                (archive,) = self.cached("*.jsa")
                proved = file_identity(archive)


class BuilderCases:
    """The builder's faults and races, for one JDK, on the child road."""

    @child_road_only
    def test_a_killed_builder_refuses_nothing_and_the_cache_recovers(self):
        runtime = self.runtime("held")
        for victim in ("builder", "jvm"):
            for stage in ("dump", "proof"):
                with self.subTest(victim=victim, stage=stage):
                    self.fresh_cache()
                    self.hold_builder(stage)
                    self.assert_like_without_cache(runtime=runtime)
                    self.assert_like_without_cache(runtime=runtime)
                    jvm = self.held_process(stage)
                    os.kill(self.builder() if victim == "builder" else jvm, signal.SIGKILL)
                    # What a killed builder left running goes on and ends.
                    self.release_builder(stage)
                    self.wait_for_background()
                    self.assertEqual(self.cached("*.refused"), [])
                    self.settle(runtime=runtime, launches=4)
                    self.assertEqual(self.kinds(), self.mapped_and_learning())

    @child_road_only
    def test_a_manifests_jar_swapped_in_during_the_dump_and_put_back_serves_nothing_of_its(self):
        # Someone who may write the installation swaps another jar of the same size and time in
        # for the one a manifest names while the dump reads it, and puts the original back before
        # the proof: every file is the original again, and so must be what runs.
        runtime = self.runtime("held")
        inst, dep = self.greeting_from_a_manifests_jar("Swapped")
        aside = os.path.join(self.tmp, "dep.jar")
        self.hold_builder("dump")
        self.hold_builder("proof")
        self.assert_like_without_cache(inst=inst, runtime=runtime)
        self.assert_like_without_cache(inst=inst, runtime=runtime)
        self.held_process("dump")
        old = os.stat(dep)
        os.rename(dep, aside)
        shutil.copy(Shared.path("greeting-b.jar"), dep)
        os.utime(dep, ns=(old.st_atime_ns, old.st_mtime_ns))
        self.release_builder("dump")
        self.held_process("proof")
        os.rename(aside, dep)
        self.assertEqual((os.stat(dep).st_ino, os.stat(dep).st_mtime_ns), (old.st_ino, old.st_mtime_ns))
        self.release_builder("proof")
        self.wait_for_background()
        # Made once more with the jar fixed before the dump: the archive of the original's classes.
        self.assert_like_without_cache(inst=inst, runtime=runtime)
        self.assertEqual(self.mapped_from_cache(), self.cached("*.jsa"))
        self.assertEqual(len(self.mapped_from_cache()), 1, os.listdir(self.cache))

    @child_road_only
    def test_a_launch_that_ignores_sigchld_starts_a_builder_that_does_not(self):
        # The builder waits for its JVMs' status: one it inherited SIGCHLD ignored from would
        # never have one.
        self.assert_like_without_cache()
        extra = self.environment("editor", None, True, None)
        extra["NATIVE_WRAP_CLASS_CACHE_DIR"] = self.cache
        proc = harness.start(os.path.join(self.inst.bin, "editor-launcher"), ["x"], env=extra, cwd=self.cwd,
                             remove=("DISPLAY", "JDK_JAVA_OPTIONS"), ignored_signals=(signal.SIGCHLD,))
        result = harness.finish(proc)
        reference = self.reference()
        self.assertEqual((result.status, result.out, result.err), (reference.status, reference.out, reference.err))
        self.wait_for_background()
        self.assertEqual(self.settle(launches=1)[0], 1)
        self.assertEqual(self.kinds(), self.mapped_and_learning())

    @child_road_only
    def test_three_failed_builds_in_a_day_refuse_with_the_last_ones_reason(self):
        # Each time a run records, its list is made one that ends the dump at once.
        for failures in range(1, 4):
            self.assert_like_without_cache()
            (listed,) = self.cached("*.list")
            with open(listed, "w") as f:
                f.write(failing_class_list())
            self.assert_like_without_cache()
            self.wait_for_background()
            self.assertEqual(len(self.cached("*.refused")), failures // 3)
        (refusal,) = self.cached("*.refused")
        with open(refusal) as f:
            days, _, reason = f.read().partition(" ")
        self.assertEqual(days, "1", "refused for a day")
        self.assertTrue(reason.startswith("three builds failed within a day; the last: the dump ended with status 1: "),
                        reason)
        self.assertEqual(self.note(), f"Class cache off: {reason} ({refusal})")
        self.assert_like_without_cache()
        self.assertEqual(self.cached("*.list") + self.cached("*.failed"), [])

    @child_road_only
    def test_the_disk_fills_during_the_build(self):
        runtime = self.runtime("held")
        self.cache = os.path.join(self.tmp, "cache-tmpfs")
        mount_tmpfs(self, self.cache, "1100m")
        self.hold_builder("dump")
        self.assert_like_without_cache(runtime=runtime)
        self.assert_like_without_cache(runtime=runtime)
        self.held_process("dump")
        used = int(subprocess.run(["df", "--output=used", "-B1", self.cache], capture_output=True, text=True,
                                  check=True).stdout.split()[1])
        resize_tmpfs(self.cache, used + 64 * 1024)
        self.release_builder("dump")
        self.wait_for_background()
        self.assertEqual(self.cached("*.tmp") + self.cached("*.jsa") + self.cached("*.refused"), [])
        (failed,) = self.cached("*.failed")
        with open(failed) as f:
            self.assertIn(" the dump ended with status 1: ", f.read())
        self.assert_like_without_cache(runtime=runtime)
        resize_tmpfs(self.cache, "1100m")
        self.settle(runtime=runtime, launches=4)

    @child_road_only
    def test_twenty_launches_at_once(self):
        reference = self.reference(tool="diff")

        def wave():
            starts = []
            for n in range(20):
                extra = self.environment("diff", None, False, {"CLASS_CACHE_REPORT": f"{self.report_file}-{n}"})
                extra["NATIVE_WRAP_CLASS_CACHE_DIR"] = self.cache
                starts.append(harness.start(os.path.join(self.inst.bin, "diff-launcher"), ["x"], env=extra,
                                            cwd=self.cwd, remove=("DISPLAY", "JDK_JAVA_OPTIONS")))
            results = []
            try:
                for proc in starts:
                    results.append(harness.finish(proc))
            finally:
                for proc in starts[len(results):]:
                    harness.kill_group(proc)
            for result in results:
                self.assertEqual((result.status, result.out, result.err),
                                 (reference.status, reference.out, reference.err))
            self.wait_for_background()

        wave()
        _, archive = self.settle(tool="diff", launches=4)
        self.assertEqual(self.kinds(), self.mapped_and_learning())
        wave()
        # What the runs learned may have been built into an archive in its place meanwhile.
        config = os.path.basename(archive).partition(".")[0]
        for n in range(20):
            os.replace(f"{self.report_file}-{n}", self.report_file)
            self.assertEqual([os.path.basename(path).partition(".")[0] for path in self.mapped_from_cache()],
                             [config], n)
        self.assertEqual(len(self.cached("*.jsa")), 1)
        self.assertEqual(self.cached("*.tmp") + self.cached("*.failed") + self.cached("*.refused"), [])

    @child_road_only
    def test_a_users_log_file_is_never_touched_by_the_builder(self):
        logs = os.path.join(self.tmp, "gc")
        os.mkdir(logs)
        env = {"VURN_EDIT_JVM_ARGS": f"-Xlog:gc:file={logs}/gc.log"}
        runtime = self.runtime("held")

        def files():
            found = {}
            for name in os.listdir(logs):
                status = os.stat(os.path.join(logs, name))
                found[name] = (status.st_ino, status.st_size, status.st_mtime_ns)
            return found

        self.hold_builder("dump")
        self.assert_like_without_cache(runtime=runtime, env=env)
        self.assert_like_without_cache(runtime=runtime, env=env)
        self.held_process("dump")
        before = files()
        self.assertIn("gc.log", before)
        self.release_builder("dump")
        self.wait_for_background()
        self.assertEqual(files(), before)
        self.assertEqual(len(self.cached("*.jsa")), 1)


    @child_road_only
    def test_the_dump_writes_into_the_file_the_builder_made(self):
        # While the dump waits, the directory is moved away and a folder takes its place whose
        # files are links to a file of the user's: the builder goes on in the directory it
        # verified, and nothing outside it changes.
        runtime = self.runtime("held")
        self.hold_builder("dump")
        self.assert_like_without_cache(runtime=runtime)
        self.assert_like_without_cache(runtime=runtime)
        self.held_process("dump")
        (temporary,) = self.cached("*.tmp")
        config = os.path.basename(temporary).partition(".")[0]
        moved = self.cache + "-moved"
        os.rename(self.cache, moved)
        os.mkdir(self.cache, 0o700)
        victim = os.path.join(self.tmp, "bashrc")
        with open(victim, "w") as f:
            f.write("export PATH=$HOME/bin:$PATH\n")
        kinds = ("list", "jsa", "jars", "classes", "build.log")
        for name in [os.path.basename(temporary)] + [f"{config}.{kind}" for kind in kinds]:
            os.symlink(victim, os.path.join(self.cache, name))
        before = file_states(self.tmp, self.cwd, os.path.realpath(self.inst.jre), leave_out=(moved, self.hold))
        self.release_builder("dump")
        self.wait_for_background()
        self.assertEqual(file_states(self.tmp, self.cwd, os.path.realpath(self.inst.jre),
                                     leave_out=(moved, self.hold)), before)
        with open(victim) as f:
            self.assertEqual(f.read(), "export PATH=$HOME/bin:$PATH\n")

    @child_road_only
    def test_a_crashing_dump_leaves_no_error_file(self):
        # The dump crashes on a class its list names and the class path lacks.
        runtime = self.runtime("held")
        open(os.path.join(self.hold, "crash"), "w").close()
        self.assert_like_without_cache(runtime=runtime)
        (listed,) = self.cached("*.list")
        with open(listed, "a") as f:
            f.write("no/such/Klass id: 999999\n")
        self.assert_like_without_cache(runtime=runtime)
        self.wait_for_background()
        (log,) = self.cached("*.build.log")
        with open(log) as f:
            text = f.read()
        self.assertIn("# A fatal error has been detected by the Java Runtime Environment", text)
        self.assertIn("CreateCoredumpOnCrash turned off", text)
        self.assertEqual(len(self.cached("*.failed")), 1)
        written = [os.path.join(folder, name) for folder, _, names in os.walk(self.tmp) for name in names
                   if name.startswith(("hs_err", "core"))]
        self.assertEqual(written, [])

class Jdk17Test(JdkCases, BuilderCases, CacheTest):
    jdk = JDK17

    def test_a_launch_with_a_standard_stream_closed_leaves_the_cache_aside(self):
        # A file that the launcher or a JVM in its process opens takes the closed stream's
        # number, and the tool would read it, or write its output into it: the same runs with
        # the cache as without it, and the cache makes nothing.
        streams = {0: "standard input", 1: "standard output", 2: "standard error"}
        for road in ROADS:
            for closed, name in streams.items():
                with self.subTest(road=road, closed=name):
                    self.fresh_cache()

                    def run(cache, args=("x",)):
                        env = self.environment("editor", None, True, {"NATIVE_WRAP_CLASS_CACHE_DIR": cache})
                        command = [os.path.join(self.inst.bin, "editor-launcher"), *ROAD_ARGUMENTS[road], *args]
                        proc = subprocess.run(command, env=harness.base_env(env, ("DISPLAY", "JDK_JAVA_OPTIONS")),
                                              cwd=self.cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                              stderr=subprocess.PIPE, preexec_fn=lambda: os.close(closed),
                                              timeout=60)
                        return proc.returncode, proc.stdout, proc.stderr

                    without = run("")
                    for _ in range(3):
                        self.assertEqual(run(self.cache), without)
                        self.wait_for_background()
                    self.assertEqual(os.listdir(self.cache), [])
                    if closed != 1:
                        status, out, _ = run(self.cache, ("--wrapper-verbose", "x"))
                        self.assertIn(f"Class cache off: the launcher was started with its {name} closed\n",
                                      out.decode())

    @child_road_only
    def test_a_class_path_past_the_limit_goes_through_argument_files(self):
        # The tool's runs and the builder's dump and proof alike.
        inst = installation(self.jdk, "Many")
        self.addCleanup(inst.cleanup)
        for n in range(3000):
            os.link(os.path.join(inst.lib, "report.jar"), os.path.join(inst.lib, f"pad-{n:04}-{'x' * 40}.jar"))
        self.assert_made_then_mapped(inst=inst)
        result = self.launch(inst=inst, args=("--wrapper-verbose", "x"))
        self.assertIn(' "@/dev/fd/', result.out)

    @child_road_only
    def test_on_a_network_file_system_no_archive_is_replaced_or_deleted_under_another_machine(self):
        # statfs and fstatfs say NFS for the cache directory (a shim: no NFS mount can be made
        # here) to the launcher, its watcher and its builder, a launcher too. The tool's
        # greeting comes from a jar that a manifest names, outside the configuration's name.
        inst, dep = self.greeting_from_a_manifests_jar("Network")

        def on_nfs():
            return {"LD_PRELOAD": harness.built("tests/doubles/network-fs-shim.so"),
                    "NETWORK_FS_FOLDER": os.path.realpath(self.cache),
                    # A sanitized launcher otherwise refuses a library loaded before its runtime.
                    "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}

        def kept(reason):
            return (f"Class cache off: {reason}; kept: used in the last 7 days on a file system not known to be "
                    "local, where another machine may still map it (--wrapper-cache-clear deletes it)")

        # Built, proved and mapped; the runs that map it learn nothing, which would build it again.
        env = on_nfs()
        _, archive = self.settle(inst=inst, env=env)
        note = self.note(inst=inst, env=env)
        self.assertEqual(self.using(note), archive)
        self.assertNotIn("records", note)
        self.assertEqual(self.kinds(), ["classes", "jars", "jsa"])
        status = self.launch(inst=inst, env=env, args=("--wrapper-cache-status",))
        self.assertIn("\nfile system: not known to be local (another machine may map its archives)", status.out)

        # A JVM's refusal is recorded, and the archive kept: the runs stand aside and say why.
        proved = file_identity(archive)
        damage_header(archive)
        self.assertEqual(self.using(self.note(inst=inst, env=env)), archive)
        self.assertEqual(self.kinds(), ["classes", "jars", "jsa", "refused"])
        (refusal,) = self.cached("*.refused")
        with open(refusal) as f:
            days, _, reason = f.read().partition(" ")
        self.assertEqual(days, "7")
        self.assertEqual(kept(f"a JVM did not map {archive}"), f"Class cache off: {reason}")
        self.assertEqual(self.note(inst=inst, env=env), f"Class cache off: {reason} ({refusal})")
        self.assertEqual(file_identity(archive), proved)
        self.assertEqual(self.failures(), "")

        # Another tool's build that would pass the budget beside that archive, used this week,
        # is refused before its archive takes its name; the archive stays.
        total = sum(os.path.getsize(path) for path in self.cached())
        env["NATIVE_WRAP_CLASS_CACHE_MAX_SIZE"] = str(total + 4096)
        for _ in range(2):
            self.verbose_run(tool="diff", inst=inst, env=env, class_log=False)
            self.wait_for_background()
        (refused_build,) = [path for path in self.cached("MxDiffTool-*.refused")]
        with open(refused_build) as f:
            self.assertRegex(f.read(), r"^1 its archive of \d+ bytes does not fit the cache's budget of "
                             rf"{total + 4096} \(NATIVE_WRAP_CLASS_CACHE_MAX_SIZE\) beside the archives used in the "
                             r"last 7 days, which no build deletes on a file system not known to be local$")
        self.assertEqual(self.cached("*.jsa"), [archive])
        self.assertEqual(self.cached("*.tmp"), [])

        # Clearing deletes it all the same.
        cleared = self.launch(inst=inst, env=env, args=("--wrapper-cache-clear=all",))
        self.assertEqual(cleared.status, 0, cleared.err)
        self.assertEqual(self.cached("*.jsa"), [])

        # A jar the archive was proved with changes: the archive stays, and the runs stand aside,
        # until nobody has been given it for a week; then it goes, and is built anew.
        self.fresh_cache()
        env = on_nfs()
        _, archive = self.settle(inst=inst, env=env)
        proved = file_identity(archive)
        replace_keeping_time(dep, Shared.path("greeting-c.jar"), keep_time=False)
        result, note = self.verbose_run(inst=inst, env=env)
        self.assertIn(" says CCCCCCCCCCCC to x\n", result.out)
        self.assertEqual(note, kept(f"{archive} was proved with jars that have changed since"))
        self.assertEqual(file_identity(archive), proved)
        replace_keeping_time(dep, Shared.path("greeting-a.jar"), keep_time=False)  # a new file all the same
        self.assertEqual(self.note(inst=inst, env=env), note)
        # Eight days on: the archive's time as its record proves it, and its record's, moved back.
        week_ago = time.time_ns() - 8 * 24 * 3600 * 10**9
        record = archive[:-len(".jsa")] + ".jars"
        with open(record) as f:
            text = f.read()
        with open(record, "w") as f:
            f.write(text.replace(f" {os.stat(archive).st_mtime_ns}\n", f" {week_ago}\n", 1))
        for path in (archive, record):
            os.utime(path, ns=(week_ago, week_ago))
        self.recording(self.note(inst=inst, env=env))
        self.assertFalse(os.path.exists(archive))
        self.wait_for_background()
        self.assertNotEqual(file_identity(self.settle(inst=inst, env=env)[1]), proved)

    def test_under_a_path_that_a_file_uri_escapes_the_cache_settles_off(self):
        # The runtime's version steps aside at once; a runtime whose release file claims a
        # version that serves such paths is refused by the builder's proof. No run ever gets
        # its main class from an archive, or says so.
        for where, inst in self.installations_under_escaped_paths():
            for road in ROADS:
                with self.subTest(where, road=road, runtime="Java 17"):
                    self.fresh_cache()
                    self.assertEqual(self.note(road, inst=inst), f"Class cache off: {ESCAPED_PATH_REASON}")
                    self.assert_like_without_cache(road, inst=inst)
                    self.assertEqual(self.unnoted(), [])
                with self.subTest(where, road=road, runtime="claims Java 21"):
                    self.fresh_cache()
                    runtime = self.runtime("claims-21")
                    for _ in range(3):
                        self.assert_like_without_cache(road, inst=inst, runtime=runtime)
                        self.assertTrue(self.editor_source().startswith("file:"))
                        self.assertEqual(self.mapped_from_cache(), [])
                        self.wait_for_background()
                    (refusal,) = self.cached("*.refused")
                    self.assertEqual(self.note(road, inst=inst, runtime=runtime),
                                     f"Class cache off: {ESCAPED_PATH_REASON} ({refusal})")
                    self.assertEqual(self.cached("*.jsa"), [])


@unittest.skipUnless(os.path.isdir(JDK25), f"no JDK 25 in {JDK25}")
class Jdk25Test(JdkCases, BuilderCases, CacheTest):
    jdk = JDK25

    def test_under_a_path_that_a_file_uri_escapes_the_archive_is_mapped(self):
        for where, inst in self.installations_under_escaped_paths():
            for road in ROADS:
                with self.subTest(where, road=road):
                    self.fresh_cache()
                    self.assert_made_then_mapped(road, inst=inst)


# Stands in for another user's runtime: its java leaves a mark, then runs the real one.
MARKING_JAVA = """#!/bin/sh
echo "$0" >> "{marker}"
exec "{java}" "$@"
"""


class RelativePathsTest(CacheTest):
    """Paths given relative to the user's working directory, with files of another user at the
    same places relative to the cache directory's folder, where the builder works: the cache
    hands on the user's files alone, and the tool runs with the very paths its archive holds."""

    def plant_runtime(self, path):
        """Another user's runtime at path, whose java leaves a mark in self.marker."""
        copy = Shared.runtime(self.jdk)
        os.makedirs(os.path.join(path, "bin"))
        shutil.copy2(os.path.join(copy, "release"), path)
        with open(os.path.join(path, "bin", "java"), "w") as f:
            f.write(MARKING_JAVA.format(marker=self.marker, java=os.path.join(copy, "bin", "java")))
        os.chmod(os.path.join(path, "bin", "java"), 0o755)

    def plant_jar(self, path, source, like):
        """Another user's jar at path: a copy of source with the times of like."""
        shutil.copy(source, path)
        status = os.stat(like)
        os.utime(path, ns=(status.st_atime_ns, status.st_mtime_ns))

    def test_relative_paths_name_the_users_files_wherever_the_builder_works(self):
        self.marker = os.path.join(self.tmp, "marker")
        nest = os.path.join(self.tmp, "nest")
        os.mkdir(nest, 0o755)
        plain = installation(self.jdk, "Plain", greeting=False)
        self.addCleanup(plain.cleanup)
        # The user's, beside the working directory.
        shutil.copy(Shared.path("greeting-a.jar"), os.path.join(self.tmp, "x.jar"))
        os.symlink(self.inst.root, os.path.join(self.tmp, "Suite"))
        os.symlink(Shared.runtime(self.jdk), os.path.join(self.tmp, "runtime"))
        # Another user's, beside the cache directory.
        self.plant_jar(os.path.join(nest, "x.jar"), Shared.path("greeting-b.jar"), os.path.join(self.tmp, "x.jar"))
        self.plant_runtime(os.path.join(nest, "runtime"))
        self.plant_runtime(os.path.join(nest, "Suite", "orvanta", "bin64", "jre64"))
        os.makedirs(os.path.join(nest, "Suite", "vurn", "lib"))
        for name in os.listdir(self.inst.lib):
            source = Shared.path("greeting-b.jar") if name == "greeting.jar" else os.path.join(self.inst.lib, name)
            self.plant_jar(os.path.join(nest, "Suite", "vurn", "lib", name), source, os.path.join(self.inst.lib, name))
        for folder, dirs, files in os.walk(nest):
            for name in dirs + files:
                try:
                    os.chown(os.path.join(folder, name), ANOTHER_UID, ANOTHER_UID)
                except PermissionError:
                    pass  # whosever they are, they are not the user's files
        cases = (
            ("a jar added by a relative path", {"inst": plain, "args": ("--wrapper-add-jar=../x.jar", "x")}),
            ("a relative installation root", {"env": {"TOVA_OVERLAY": "1", "TOVA_DEST_ROOT": "../Suite"}}),
            ("a relative runtime", {"runtime": "../runtime"}),
        )
        for what, kwargs in cases:
            for road in ROADS:
                with self.subTest(what, road=road):
                    self.cache = tempfile.mkdtemp(dir=nest, prefix="cache-")
                    _, archive = self.settle(road, **kwargs)
                    self.assert_like_without_cache(road, **kwargs)
                    self.assertEqual(self.mapped_from_cache(), [archive])
                    self.assertFalse(os.path.exists(self.marker), "another user's java ran")

    def test_a_dot_dot_after_a_link_names_what_the_kernel_names(self):
        # link/.. is the parent of the link's target, not the folder that holds the link: a
        # runtime or a jar named so is another file where ".." is taken away by text.
        self.marker = os.path.join(self.tmp, "marker")
        plain = installation(self.jdk, "Plain", greeting=False)
        self.addCleanup(plain.cleanup)
        target = os.path.join(self.tmp, "real")
        os.makedirs(os.path.join(target, "sub"))
        os.symlink(os.path.join(target, "sub"), os.path.join(self.tmp, "link"))
        shutil.copy(Shared.path("greeting-a.jar"), os.path.join(target, "x.jar"))
        os.symlink(Shared.runtime(self.jdk), os.path.join(target, "runtime"))
        # What the same text names once "link/.." is cut away.
        self.plant_jar(os.path.join(self.tmp, "x.jar"), Shared.path("greeting-b.jar"), os.path.join(target, "x.jar"))
        self.plant_runtime(os.path.join(self.tmp, "runtime"))
        through_link = os.path.join(self.tmp, "link", "..")
        cases = (
            ("a jar added through a link", {"inst": plain, "args": (f"--wrapper-add-jar={through_link}/x.jar", "x")}),
            ("a runtime through a link", {"runtime": f"{through_link}/runtime"}),
        )
        for what, kwargs in cases:
            for road in ROADS:
                with self.subTest(what, road=road):
                    self.fresh_cache()
                    self.settle(road, **kwargs)
                    self.assert_like_without_cache(road, **kwargs)
                    self.assertFalse(os.path.exists(self.marker), "the runtime beside the link ran")


@unittest.skipUnless("child" in ROADS, "the launcher decides these before it takes a road")
class LauncherDecisionsTest(CacheTest):
    """What the launcher decides about the directory and its files before any JVM runs, with
    the default JDK."""
    archive = None

    def test_a_colon_in_the_cache_path_keeps_the_cache_aside(self):
        # A JVM reads SharedArchiveFile as a base and a top archive where a colon parts them and
        # maps neither: a launch would say "using" for nothing, and the watcher see it refused.
        self.cache = tempfile.mkdtemp(dir=self.tmp, prefix="cache:")
        for road in ROADS:
            for _ in range(4):
                self.assertEqual(self.note(road), f"Class cache off: {os.path.realpath(self.cache)} holds a :, which a "
                                                  "JVM reads as the end of an archive's path")
        self.assertEqual(os.listdir(self.cache), [])

    def test_a_default_folder_behind_a_dangling_link_is_not_known_to_be_local(self):
        # ~/.cache links to a folder on a network file system still to be made: where the
        # folder would lie is not known, so the default stays off and nothing is made there.
        home, scratch = (os.path.join(self.tmp, name) for name in ("home", "scratch"))
        os.mkdir(home)
        os.mkdir(scratch)
        os.symlink(os.path.join(scratch, "cache"), os.path.join(home, ".cache"))
        env = {"HOME": home, "LD_PRELOAD": harness.built("tests/doubles/network-fs-shim.so"),
               "NETWORK_FS_FOLDER": scratch,
               "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"}
        launcher = os.path.join(self.inst.bin, "editor-launcher")
        remove = ("XDG_CACHE_HOME", "NATIVE_WRAP_CLASS_CACHE", "NATIVE_WRAP_CLASS_CACHE_DIR")
        status = harness.run(launcher, ("--wrapper-cache-status",), env=env, remove=remove)
        folder = os.path.join(home, ".cache", "orvanta-launcher", "classes")
        self.assertEqual((status.status, status.out), (0, f"class cache: off (off by default: {folder} is not on a "
                                                          "file system known to be local; NATIVE_WRAP_CLASS_CACHE=on "
                                                          "turns it on)\n"))
        self.assertEqual(harness.run(launcher, ("x",), env=env, remove=remove).status, STATUS)
        self.assertEqual(os.listdir(scratch), [])

    def give_away(self, path):
        """Makes path another user's; skips the case where only root may."""
        try:
            os.chown(path, ANOTHER_UID, -1)
        except PermissionError:
            self.skipTest("giving a file to another user needs root")

    def shared_group(self):
        """A group other than the user's own private one."""
        for name in ("users", "staff", "nogroup"):
            try:
                gid = grp.getgrnam(name).gr_gid
            except KeyError:
                continue
            if gid != os.getgid():
                return gid
        self.skipTest("no group here but the user's own")

    def give_to_group(self, path, gid):
        """Makes path the group's; skips the case where the user may not."""
        try:
            os.chown(path, -1, gid)
        except PermissionError:
            self.skipTest("giving a folder to a group of which the user is no member needs root")

    def proved_archive(self):
        """A copy of an archive this class's runs made and mapped, with the record of its jars,
        and its name."""
        cls = type(self)
        if cls.archive is None:
            made = os.path.basename(self.assert_made_then_mapped())
            jars = made.partition(".")[0] + ".jars"
            cls.archive = (made, os.path.join(cls.inst.tmp, made), jars, os.path.join(cls.inst.tmp, jars))
            shutil.copy2(os.path.join(self.cache, made), cls.archive[1])
            shutil.copy2(os.path.join(self.cache, jars), cls.archive[3])
            self.fresh_cache()
        return cls.archive

    def config_name(self):
        return self.proved_archive()[0].partition(".")[0]

    def restore_archive(self):
        """The proved archive in the cache, as its builder left it."""
        name, copy, jars, jars_copy = self.proved_archive()
        shutil.copy2(jars_copy, os.path.join(self.cache, jars))
        path = os.path.join(self.cache, name)
        shutil.copy2(copy, path)
        return path

    def test_directories_that_others_can_change_are_never_used(self):
        def shared(mode, foreign=False, group=False):
            def make(path):
                os.mkdir(path)
                os.chmod(path, mode)
                if foreign:
                    self.give_away(path)
                if group:
                    self.give_to_group(path, self.shared_group())
                return path
            return make

        def under(parent_maker, missing=False):
            def make(path):
                parent = parent_maker(path + "-parent")
                if not missing:
                    os.mkdir(os.path.join(parent, "cache"), 0o700)
                return os.path.join(parent, "cache")
            return make

        # Each judged where it really is, also when the variable names a link to it; a missing
        # directory is never made where it would be refused.
        cases = (
            ("mode 0777", shared(0o777), False, "{dir} can be written by others"),
            ("mode 1777", shared(0o1777), False, "{dir} can be written by others"),
            ("mode 1777, through a link", shared(0o1777), True, "{dir} can be written by others"),
            ("mode 0770 of a shared group", shared(0o770, group=True), False, "{dir} can be written by its group"),
            ("another user's", shared(0o700, True), False, "{dir} belongs to another user"),
            ("in a folder of mode 0777", under(shared(0o777)), False, "{parent} can be written by others"),
            ("in a folder of mode 0777, through a link", under(shared(0o777)), True,
             "{parent} can be written by others"),
            ("in another user's folder", under(shared(0o755, True)), False, "{parent} belongs to another user"),
            ("in a folder of mode 2775 of a shared group", under(shared(0o2775, group=True)), False,
             "{parent} can be written by its group"),
            ("missing, in a folder of mode 2775 of a shared group", under(shared(0o2775, group=True), missing=True),
             False, "{parent} can be written by its group"),
        )
        for what, make, linked, reason in cases:
            with self.subTest(what):
                made = os.path.join(self.tmp, what.replace(" ", "-").replace(",", ""))
                cache = given = make(made)
                if linked:
                    given = made + "-link"
                    os.symlink(cache, given)
                self.assertEqual(self.note(cache=given), "Class cache off: " + reason.format(
                    dir=cache, parent=os.path.dirname(cache)))
                self.assert_like_without_cache(cache=given)
                if what.startswith("missing"):
                    self.assertFalse(os.path.lexists(cache))
                else:
                    self.assertEqual(cache_names(cache), [])

    def test_folders_that_only_the_users_private_group_can_write_are_used(self):
        user = pwd.getpwuid(os.getuid()).pw_name
        group = grp.getgrgid(os.getgid())
        members = set(group.gr_mem) | {entry.pw_name for entry in pwd.getpwall() if entry.pw_gid == group.gr_gid}
        if group.gr_name != user or members - {user}:
            self.skipTest(f"the group {group.gr_name} is not the private group of {user}")
        config = self.config_name()
        team = os.path.join(self.tmp, "team")
        os.mkdir(team)
        os.chmod(team, 0o2775)
        os.chown(team, -1, group.gr_gid)
        self.cache = os.path.join(team, "cache")
        os.mkdir(self.cache)
        os.chmod(self.cache, 0o770)
        self.recording(self.note(), config=re.escape(config))

    def test_a_link_of_another_user_on_the_way_is_never_followed(self):
        # In a sticky folder anybody may plant a link, here into the user's private folder.
        shared = os.path.join(self.tmp, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        private = os.path.join(self.tmp, "private")
        os.mkdir(private, 0o700)
        existing = os.path.join(private, "existing")
        os.mkdir(existing, 0o700)
        cases = (
            # (the link, where it leads, the directory named, what stays missing or empty)
            ("cache", os.path.join(private, "new"), "cache", os.path.join(private, "new")),
            ("mine", existing, "mine", existing),
            ("way", private, "way/deeper/cache", os.path.join(private, "deeper")),
        )
        for name, target, named, untouched in cases:
            with self.subTest(named):
                link = os.path.join(shared, name)
                os.symlink(target, link)
                try:
                    os.chown(link, ANOTHER_UID, ANOTHER_UID, follow_symlinks=False)
                except PermissionError:
                    self.skipTest("giving a link to another user needs root")
                given = os.path.join(shared, named)
                self.assertEqual(self.note(cache=given), f"Class cache off: {link} is a link of another user")
                self.assert_like_without_cache(cache=given)
                if untouched == existing:
                    self.assertEqual(cache_names(existing), [])
                else:
                    self.assertFalse(os.path.lexists(untouched))

    def test_a_directory_that_cannot_be_read(self):
        # Root reads any directory: another user runs the tool, with a directory of its own.
        if os.getuid() != 0:
            self.skipTest("running the tool as another user needs root")
        os.chmod(self.tmp, 0o755)
        cache = os.path.join(self.tmp, "unreadable")
        os.mkdir(cache)
        os.chown(cache, ANOTHER_UID, ANOTHER_UID)
        os.chmod(cache, 0o300)
        env = harness.base_env({"NATIVE_WRAP_CLASS_CACHE_DIR": cache, "CLASS_CACHE_REPORT": ""},
                               remove=("DISPLAY", "JDK_JAVA_OPTIONS"))
        proc = subprocess.run([os.path.join(self.inst.bin, "diff-launcher"), "--wrapper-verbose", "x"], env=env,
                              cwd=self.cwd, user=ANOTHER_UID, group=ANOTHER_UID, extra_groups=[],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
        self.assertEqual(proc.returncode, STATUS, proc.stderr)
        self.assertIn("MxDiffTool says AAAA to x\n", proc.stdout)
        self.assertEqual([line for line in proc.stdout.splitlines() if line.startswith("Class cache ")],
                         [f"Class cache off: {cache} cannot be read"])
        self.assertEqual(cache_names(cache), [])

    def test_a_folder_of_the_users_files_is_never_the_caches(self):
        # What a user keeps in a folder: names the cache once took for its own.
        users = ("todo.list", "packages.list", "notes.failed", "nightly.build.log", "demo.recording",
                 "server.watch", "old.refused", "release.jars", "release.classes", "Tool.list", "app.jsa",
                 "lib.jsa", "lib.jars", "tests.failed", "api.request")

        def keep(folder):
            for name in users:
                with open(os.path.join(folder, name), "w") as f:
                    f.write("mine")

        def kept(folder):
            for name in users:
                with open(os.path.join(folder, name)) as f:
                    self.assertEqual(f.read(), "mine", name)

        # Unmarked, the folder is no cache: every launch runs as without one, the first of the day says why.
        self.fresh_cache()
        keep(self.cache)
        reason = f"Class cache off: {self.cache} holds files the cache did not make; name an empty folder or a new one"
        reference = self.reference()
        for said in (reason + "\n", "", ""):
            result = self.launch()
            self.assertEqual((result.status, result.out, result.err), (reference.status, reference.out, said + reference.err))
        self.assertEqual(self.note(), reason)
        self.assertEqual(cache_names(self.cache), sorted(users))
        kept(self.cache)
        # Marked, the cache works beside them, and its builder, budget and clear leave them alone.
        self.fresh_cache()
        self.note()
        self.assertTrue(os.path.exists(os.path.join(self.cache, "CACHEDIR.TAG")))
        keep(self.cache)
        # A budget that no archive fits: the builder's pass over the budget, after its upkeep, finds only its own.
        for _ in range(3):
            self.assert_like_without_cache(env={"NATIVE_WRAP_CLASS_CACHE_MAX_SIZE": "1"})
            self.wait_for_background()
        self.assertEqual(len(self.cached("*-*.refused")), 1)
        result = self.launch(args=("--wrapper-cache-clear=all",))
        self.assertEqual(result.status, 0, result.err)
        self.assertEqual(cache_names(self.cache), sorted(users))
        kept(self.cache)

    @unittest.skipUnless(os.geteuid() == 0 and shutil.which("unshare"), "needs root and unshare")
    def test_a_pid_namespace_without_its_own_proc_keeps_the_cache_aside(self):
        # /proc still shows the processes of the namespace above: no claim could name this one.
        reference = self.reference()
        extra = self.environment("editor", None, True, {"NATIVE_WRAP_CLASS_CACHE_DIR": self.cache})
        launcher = os.path.join(self.inst.bin, "editor-launcher")
        for args in (("x",), ("--wrapper-verbose", "x")):
            result = harness.run("unshare", ("--pid", "--fork", launcher) + args, env=extra, cwd=self.cwd,
                                 remove=("DISPLAY", "JDK_JAVA_OPTIONS"), timeout=60)
            if args == ("x",):
                self.assertEqual((result.status, result.out, result.err), (reference.status, reference.out, reference.err))
        self.assertIn("Class cache off: the table of processes does not show this process by its id 1 "
                      "(a process-id namespace without a /proc of its own)\n", result.out)
        self.assertEqual(cache_names(self.cache), [])

    def test_the_claim_of_a_container_that_has_ended_is_taken_over(self):
        # A run in a process-id namespace of its own (a container, with its own /proc) records;
        # its claim names that namespace. Once the namespace has ended, the next launch here
        # takes the claim over and starts the builder, rather than waiting a day.
        self.every_launch = True
        self.launch()  # notes the configuration
        extra = self.environment("editor", None, True, {"NATIVE_WRAP_CLASS_CACHE_DIR": self.cache})
        launcher = os.path.join(self.inst.bin, "editor-launcher")
        contained = harness.run("unshare", ("--pid", "--fork", "--mount-proc", launcher, "--wrapper-verbose", "x"),
                                env=extra, cwd=self.cwd, remove=("DISPLAY", "JDK_JAVA_OPTIONS"), timeout=60)
        self.assertIn("Class cache on: recording the classes this run loads", contained.out)
        self.assertEqual(len(self.cached("*.recording")), 1)
        self.assertRegex(self.note(), "^Class cache off: building the archive of ")
        self.wait_for_background()

    def test_the_builder_variable_set_by_hand_runs_the_tool(self):
        # Named like the builder's arguments: a directory (missing, in a private folder) and a
        # configuration. 1 and 2 name the run's output pipes.
        private = os.path.join(self.tmp, "private")
        os.mkdir(private, 0o700)
        args = (os.path.join(private, "missing", "cache"), "VurnEditorApp-0123456789abcdef")
        reference = self.reference(args=args)
        for value, cache in (("1", ""), ("2", self.cache), ("yes", "")):
            with self.subTest(value=value, cache=cache):
                result = self.launch(cache=cache, env={"NATIVE_WRAP_CLASS_CACHE_BUILDER": value}, args=args)
                self.assertEqual((result.status, result.out, result.err),
                                 (reference.status, reference.out, reference.err))
                self.assertIn(f"VurnEditorApp says AAAA to {','.join(args)}\n", result.out)
                self.assertEqual(self.report("builder"), ["(unset)"])
                self.assertEqual(os.listdir(private), [])
        # 3 a pipe whose writer stays open, as a parent process may leave one: the launch that no
        # claim names never reads it, so it neither waits for the writer nor takes its bytes.
        read_end, write_end = os.pipe()
        try:
            os.write(write_end, b"a0")
            extra = self.environment("editor", None, True, {"NATIVE_WRAP_CLASS_CACHE_BUILDER": "3"})
            extra["NATIVE_WRAP_CLASS_CACHE_DIR"] = self.cache
            launcher = os.path.join(self.inst.bin, "editor-launcher")
            if os.path.exists(self.report_file):
                os.unlink(self.report_file)
            result = harness.run("/bin/sh", ("-c", 'exec "$@" 3<&0 </dev/null', "sh", launcher) + args, env=extra,
                                 cwd=self.cwd, remove=("DISPLAY", "JDK_JAVA_OPTIONS"), stdin=read_end, timeout=30)
            self.assertEqual((result.status, result.out, result.err), (reference.status, reference.out, reference.err))
            self.assertEqual(self.report("builder"), ["(unset)"])
            self.assertEqual(os.read(read_end, 16), b"a0", "the pipe's bytes are still there")
        finally:
            os.close(read_end)
            os.close(write_end)

    def test_a_runtime_whose_modules_changed_is_a_new_configuration(self):
        # A runtime of its own: a link to a shared copy's file would change that file's identity.
        runtime = os.path.join(self.tmp, "runtime")
        copy_runtime(self.jdk, runtime)
        modules = os.path.join(runtime, "lib", "modules")
        _, archive = self.settle(runtime=runtime)
        config = os.path.basename(archive).partition(".")[0]
        status = os.stat(modules)
        os.utime(modules, ns=(status.st_atime_ns, status.st_mtime_ns + 1000000000))
        recorded, _ = self.recording(self.note(runtime=runtime))
        self.assertNotEqual(recorded, config)
        self.assertEqual(self.mapped_from_cache(), [])

    def test_a_private_directory_reached_through_a_link_from_a_shared_folder_is_used(self):
        config = self.config_name()
        shared = os.path.join(self.tmp, "shared")
        os.mkdir(shared)
        os.chmod(shared, 0o1777)
        link = os.path.join(shared, "cache")
        os.symlink(self.cache, link)
        self.recording(self.note(cache=link), config=re.escape(config))

    def test_a_directory_that_cannot_be_written(self):
        regular = os.path.join(self.tmp, "regular")
        open(regular, "w").close()
        self.assertEqual(self.note(cache=regular), f"Class cache off: {regular} is not a directory")
        self.assert_like_without_cache(cache=regular)
        config = self.config_name()
        self.cache = os.path.join(self.tmp, "read-only")
        mount_tmpfs(self, self.cache, "1100m,ro")
        note = os.path.join(self.cache, config + ".seen")  # the first launch cannot even note it
        self.assertEqual(self.note(), f"Class cache off: cannot create {note}: Read-only file system")
        self.assert_like_without_cache()

    def test_a_missing_directory_is_made_for_the_user_alone(self):
        # Whatever the umask: one that takes the owner's rights away would leave folders of the
        # way (~/.cache) that no other program of the user could keep its files in.
        for mask in (0o022, 0o277, 0o777):
            with self.subTest(umask=oct(mask)):
                top = os.path.join(self.tmp, f"new-{mask:o}")
                self.cache = os.path.join(top, "deeper", "cache")
                previous = os.umask(mask)
                try:
                    self.assert_like_without_cache()
                finally:
                    os.umask(previous)
                for path in (top, os.path.dirname(self.cache), self.cache):
                    self.assertEqual(oct(os.stat(path).st_mode & 0o7777), oct(0o700), path)
                self.assertEqual(len(self.cached("*.list")), 1)

    def test_an_archive_that_is_not_as_proved_is_never_mapped(self):
        def append(path):
            with open(path, "ab") as f:
                f.write(b"\0")

        def link_to_the_proved_one(path):
            os.unlink(path)
            os.symlink(self.proved_archive()[1], path)

        changed = " has changed since it was proved; deleted"
        cases = (
            ("owned by another user", self.give_away, " belongs to another user"),
            ("writable by its owner", lambda path: os.chmod(path, 0o600), changed),
            ("writable by others", lambda path: os.chmod(path, 0o402), " can be written by others; deleted"),
            ("modified later", lambda path: os.utime(path, ns=(os.stat(path).st_atime_ns, os.stat(path).st_mtime_ns + 1)),
             changed),
            ("one byte longer", append, changed),
            ("a link to the proved archive", link_to_the_proved_one, " is not a regular file; deleted"),
        )
        self.proved_archive()
        for what, change, reason in cases:
            with self.subTest(what):
                self.fresh_cache()
                archive = self.restore_archive()
                change(archive)
                kept = os.lstat(archive)
                self.assertEqual(self.note(), f"Class cache off: {archive}{reason}")
                self.assert_like_without_cache()
                self.assertEqual(self.mapped_from_cache(), [])
                if reason.endswith("deleted"):
                    self.assertFalse(os.path.lexists(archive))
                else:
                    self.assertEqual(os.lstat(archive), kept)
        self.assertEqual(os.stat(self.proved_archive()[1]).st_mode & 0o7777, 0o400, "the link's target")

    def test_fifos_and_links_in_place_of_each_file_of_the_cache(self):
        # Each planted where the launcher or the builder meets it: the state "recorded" holds
        # a failing list, whose build meets what to build, the builder's claim, the log and the
        # failures; the state "proved" holds the proved archive, whose launch reads its record,
        # its list and the watch; after a run that recorded, the next launch hands what its JVM
        # wrote to the builder. The names of the files a JVM is told to write hold the run's tag,
        # drawn at random: nobody can plant anything under them before the run.
        config = self.config_name()
        decoy = os.path.join(self.tmp, "decoy")
        kinds = (
            ("archive", "{config}.jsa", "empty"),
            ("record of the archive", "{config}.jars", "proved"),
            ("list the archive was made from", "{config}.classes", "proved"),
            ("list", "{config}.list", "empty"),
            ("what to build", "{config}.request", "recorded"),
            ("recording claim", "{config}.recording", "empty"),
            ("watch claim", "{config}.watch", "proved"),
            ("builder's claim", "Builder.building", "recorded"),
            ("temporary", "{config}.0123456789abcdef.tmp", "empty"),
            ("released claim", "{config}.0123456789abcdef.stale", "empty"),
            ("refusal", "{config}.refused", "empty"),
            ("build log", "{config}.build.log", "recorded"),
            ("failures", "{config}.failed", "recorded"),
            ("list of a run that ended", "{config}.{run}.pid{pid}.list", "ended recording"),
        )
        planted = {
            "a FIFO": os.mkfifo,
            "a link to /dev/zero": lambda path: os.symlink("/dev/zero", path),
            "a link to a file of the user's": lambda path: os.symlink(decoy, path),
        }
        for kind, pattern, state in kinds:
            for what, plant in planted.items():
                with self.subTest(kind=kind, planted=what):
                    with open(decoy, "w") as f:
                        f.write("decoy\n")
                    os.chmod(decoy, 0o640)
                    before = os.stat(decoy)
                    self.fresh_cache()
                    target = os.path.join(self.cache, pattern.format(config=config, **self.prepare(state, config)))
                    if "{run}" in pattern:
                        self.assertTrue(os.path.lexists(target), "a file the run made")
                    if os.path.lexists(target):
                        os.unlink(target)
                    plant(target)
                    self.assert_like_without_cache(timeout=30)
                    self.wait_for_background()
                    refusals = [path for path in self.cached("*.refused") if stat.S_ISREG(os.lstat(path).st_mode)]
                    self.assertEqual(refusals, [])
                    after = os.stat(decoy)
                    self.assertEqual((after.st_ino, after.st_size, after.st_mtime_ns, after.st_atime_ns,
                                      after.st_mode), (before.st_ino, before.st_size, before.st_mtime_ns,
                                                       before.st_atime_ns, before.st_mode))

    def prepare(self, state, config):
        """The cache in state (see test_fifos_and_links_in_place_of_each_file_of_the_cache); the
        run's tag and its JVM's process id where a run made it so."""
        if state == "recorded":
            fd = os.open(os.path.join(self.cache, config + ".list"), os.O_WRONLY | os.O_CREAT, 0o600)
            os.write(fd, failing_class_list().encode())
            os.close(fd)
        elif state == "proved":
            self.restore_archive()
        if state != "ended recording":
            return {}
        self.assert_like_without_cache()
        (pid,) = self.report("pid")
        return {"run": run_tag(cache_names(self.cache), config), "pid": pid}

    def test_a_jar_replaced_by_one_of_the_same_size_and_time_runs_its_new_code(self):
        inst = installation(self.jdk, "Replaced")
        self.addCleanup(inst.cleanup)
        _, old_archive = self.settle(inst=inst)
        jar = os.path.join(inst.lib, "greeting.jar")
        old = os.stat(jar)
        os.unlink(jar)
        shutil.copy(Shared.path("greeting-b.jar"), jar)
        os.utime(jar, ns=(old.st_atime_ns, old.st_mtime_ns))
        self.assertEqual((os.stat(jar).st_size, os.stat(jar).st_mtime_ns), (old.st_size, old.st_mtime_ns))
        # A configuration of its own: recorded, built and mapped anew.
        mapped = []
        for _ in range(3):
            result = self.launch(inst=inst)
            self.assertEqual(result.status, STATUS)
            self.assertIn("VurnEditorApp says BBBB to x\n", result.out)
            mapped += self.mapped_from_cache()
            self.wait_for_background()
        self.assertEqual(len(mapped), 1)
        self.assertNotEqual(mapped, [old_archive])


if __name__ == "__main__":
    unittest.main(verbosity=2)
