"""The start-up cache with the real JDK on both roads: an archive made by one
run, promoted by the next and mapped by the ones after; output and status as
without the cache; stale jars, broken archives, caches that cannot be written
and runtimes that refuse. The same with a JDK 21 or later when one is installed."""

import glob
import os
import re
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import harness

JDK17 = harness.JDK_HOME
IN_PROCESS = "--wrapper-load-jvm-in-process"
# The roads to run: ctest runs the child road in every preset and the
# in-process road apart, outside the sanitized one.
ROADS = tuple({"child": (), "in-process": (IN_PROCESS,)}[name]
              for name in os.environ.get("CLASS_CACHE_ROADS", "child,in-process").split(","))
TOOL_STATUS = 7
DIFF_MAIN = "com.dunmel.vurn.mxdiff.MxDiffTool"
EDITOR_MAIN = "com.dunmel.ipedit.VurnEditorApp"

# Each tool prints a greeting from a class of another jar and ends through System.exit.
TOOL_SOURCE = """package {package};
public final class {name} {{
    public static void main(String[] args) {{
        System.out.println("{name} says " + lib.Greeting.text() + " to " + String.join(",", args));
        System.exit({status});
    }}
}}
"""
GREETING_SOURCE = """package lib;
public final class Greeting {{
    public static String text() {{ return "{text}"; }}
}}
"""


def newer_jdk():
    """An installed JDK of release 21 or later, or None."""
    for home in sorted(glob.glob("/usr/lib/jvm/*")):
        try:
            with open(os.path.join(home, "release")) as f:
                release = f.read()
        except OSError:
            continue
        version = release.partition('JAVA_VERSION="')[2].partition(".")[0].partition('"')[0]
        if version.isdigit() and int(version) >= 21 and os.path.exists(os.path.join(home, "bin", "javac")):
            return home
    return None


def compile_jar(work, jar, sources):
    """Compiles {relative path: source} with the JDK 17 compiler into a stored
    jar whose entries carry a fixed time: equal-length sources give jars of equal size."""
    src = tempfile.mkdtemp(dir=work)
    classes = tempfile.mkdtemp(dir=work)
    for relative, text in sources.items():
        path = os.path.join(src, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    subprocess.run([os.path.join(JDK17, "bin", "javac"), "--release", "17", "-d", classes, "-cp", work + "/greeting.jar"]
                   + [os.path.join(src, r) for r in sources], check=True)
    with zipfile.ZipFile(jar, "w", zipfile.ZIP_STORED) as out:
        for root, _, files in sorted(os.walk(classes)):
            for name in sorted(files):
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    out.writestr(zipfile.ZipInfo(os.path.relpath(path, classes), (2020, 1, 1, 0, 0, 0)), f.read())


def sign_jar(work, jar):
    """Signs a jar in place with a throwaway key."""
    keystore = os.path.join(work, "keys.p12")
    if not os.path.exists(keystore):
        subprocess.run([os.path.join(JDK17, "bin", "keytool"), "-genkeypair", "-keystore", keystore,
                        "-storepass", "secret", "-alias", "tool", "-keyalg", "EC", "-dname", "CN=tool",
                        "-validity", "2"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([os.path.join(JDK17, "bin", "jarsigner"), "-keystore", keystore, "-storepass", "secret",
                    jar, "tool"], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class Jars:
    """The tool jars, built once for all test classes."""
    work = None

    @classmethod
    def build(cls):
        if cls.work:
            return
        cls.work = tempfile.mkdtemp(prefix="class-cache-jars-")
        for name, text in (("greeting-a.jar", "AAAA"), ("greeting-b.jar", "BBBB")):
            compile_jar(cls.work, os.path.join(cls.work, name), {"lib/Greeting.java": GREETING_SOURCE.format(text=text)})
        shutil.copy(os.path.join(cls.work, "greeting-a.jar"), os.path.join(cls.work, "greeting.jar"))
        tools = {}
        for main in (DIFF_MAIN, EDITOR_MAIN):
            package, _, name = main.rpartition(".")
            tools[main.replace(".", "/") + ".java"] = TOOL_SOURCE.format(package=package, name=name, status=TOOL_STATUS)
        compile_jar(cls.work, os.path.join(cls.work, "tools.jar"), tools)
        shutil.copy(os.path.join(cls.work, "greeting-a.jar"), os.path.join(cls.work, "signed.jar"))
        sign_jar(cls.work, os.path.join(cls.work, "signed.jar"))

    @classmethod
    def path(cls, name):
        return os.path.join(cls.work, name)


def tearDownModule():
    if Jars.work:
        shutil.rmtree(Jars.work, ignore_errors=True)


class ClassCacheCases:
    """The cases, for one JDK; one installation serves a whole test class."""
    jdk = JDK17

    @classmethod
    def setUpClass(cls):
        Jars.build()
        cls.inst = harness.Installation()
        for tool in ("diff", "editor"):
            cls.inst.add_launcher(tool)
        shutil.copy(Jars.path("tools.jar"), cls.inst.lib)
        shutil.rmtree(cls.inst.jre)
        os.symlink(cls.jdk, cls.inst.jre)

    @classmethod
    def tearDownClass(cls):
        cls.inst.cleanup()

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="class-cache-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        self.cache = os.path.join(self.tmp, "cache")
        self.cwd = os.path.join(self.tmp, "work")
        os.mkdir(self.cache)
        os.mkdir(self.cwd)
        self.use_greeting("greeting-a.jar")

    def use_greeting(self, name):
        """Puts a greeting jar on the class path as vurn/lib/greeting.jar (a new file)."""
        path = os.path.join(self.inst.lib, "greeting.jar")
        if os.path.exists(path):
            os.unlink(path)
        shutil.copy(Jars.path(name), path)
        return path

    def launch(self, road=None, tool="diff", cache=None, env=None, args=("x",), runtime=None):
        extra = dict(env or {})
        extra["NATIVE_WRAP_CLASS_CACHE_DIR"] = self.cache if cache is None else cache
        if runtime:
            extra["NATIVE_WRAP_JRE_DIR_OVERRIDE"] = runtime
        road = ROADS[0] if road is None else road
        return harness.run(os.path.join(self.inst.bin, f"{tool}-launcher"), tuple(road) + tuple(args),
                           env=extra, cwd=self.cwd, remove=("DISPLAY", "JDK_JAVA_OPTIONS"))

    def verbose_note(self, road=None, **kwargs):
        """The cache's line of a --wrapper-verbose run."""
        result = self.launch(road, args=("--wrapper-verbose", "x"), **kwargs)
        notes = [line for line in result.out.splitlines() if line.startswith("Class cache ")]
        self.assertEqual(len(notes), 1, result.out)
        return notes[0], result

    def files(self, suffix):
        return sorted(glob.glob(os.path.join(self.cache, "*" + suffix)))

    def assert_like_no_cache(self, result, reference):
        # The JVM's own warnings (a broken base archive) carry its uptime.
        def text(result):
            return tuple(re.sub(r"^\[[0-9.]+s\]", "[uptime]", out, flags=re.M) for out in (result.out, result.err))
        self.assertEqual((result.status,) + text(result), (reference.status,) + text(reference))
        self.assertEqual(glob.glob(os.path.join(self.cwd, "hs_err*")), [])

    def test_made_then_promoted_then_mapped(self):
        # The class-load log of the editor's own JVM options shows where each class came from;
        # the user's -Xlog:cds comes after the cache's and still works.
        env = {"VURN_EDIT_JVM_ARGS": "-Xlog:class+load=info -Xlog:cds"}
        own_class = f"{EDITOR_MAIN} source: "
        for road in ROADS:
            with self.subTest(road=road):
                shutil.rmtree(self.cache)
                os.mkdir(self.cache)
                sources = []
                for run in range(3):
                    result = self.launch(road, tool="editor", env=env)
                    self.assertEqual(result.status, TOOL_STATUS, result.out + result.err)
                    lines = [line for line in result.out.splitlines() if own_class in line]
                    self.assertEqual(len(lines), 1, result.out)
                    sources.append(lines[0].partition(own_class)[2])
                    self.assertEqual(len(self.files(".jsa")), 0 if run == 0 else 1, run)
                self.assertTrue(sources[0].startswith("file:"), sources)
                self.assertEqual(sources[2], "shared objects file (top)")
                self.assertIn(f"[info][cds] trying to map {self.files('.jsa')[0]}\n", result.out)
                self.assertEqual(os.listdir(self.cache), [os.path.basename(self.files(".jsa")[0])])

    def test_output_and_status_are_those_of_a_run_without_the_cache(self):
        # A signed jar: making an archive warns about it unless the cache silences the JVM.
        self.use_greeting("signed.jar")
        for road in ROADS:
            with self.subTest(road=road):
                reference = self.launch(road, cache="")
                self.assertEqual(reference.status, TOOL_STATUS, reference.err)
                self.assertIn("MxDiffTool says AAAA to x\n", reference.out)
                shutil.rmtree(self.cache)
                os.mkdir(self.cache)
                kinds = []
                for _ in range(3):
                    self.assert_like_no_cache(self.launch(road), reference)
                    kinds.append(sorted(os.path.splitext(name)[1] for name in os.listdir(self.cache)))
                # Made, then promoted, then mapped.
                self.assertEqual(kinds, [[".making", ".tmp"], [".jsa"], [".jsa"]])

    def test_a_jar_replaced_by_one_of_the_same_size_and_time_runs_its_new_code(self):
        for _ in range(3):
            self.assertIn("says AAAA", self.launch().out)
        old = os.stat(os.path.join(self.inst.lib, "greeting.jar"))
        new_path = self.use_greeting("greeting-b.jar")
        os.utime(new_path, ns=(old.st_atime_ns, old.st_mtime_ns))
        new = os.stat(new_path)
        self.assertEqual((new.st_size, new.st_mtime_ns), (old.st_size, old.st_mtime_ns))
        note, result = self.verbose_note()
        self.assertTrue(note.startswith("Class cache on: making "), note)
        self.assertIn("MxDiffTool says BBBB to x\n", result.out)
        self.assertEqual(result.status, TOOL_STATUS)
        for _ in range(2):
            self.assertIn("MxDiffTool says BBBB to x\n", self.launch().out)

    def break_archive(self, path, how):
        os.chmod(path, 0o644)
        size = os.path.getsize(path)
        with open(path, "r+b") as f:
            if how == "cut in half":
                f.truncate(size // 2)
            else:
                f.seek(size // 2 - 8192)
                f.write(b"\xa5" * 16384)

    def test_broken_archives_are_never_offered(self):
        reference = self.launch(cache="")
        for how in ("cut in half", "16 KiB of the middle overwritten"):
            with self.subTest(how=how, archive="made"):
                shutil.rmtree(self.cache)
                os.mkdir(self.cache)
                self.launch()
                (made,) = self.files(".tmp")
                self.break_archive(made, how)
                note, result = self.verbose_note()
                self.assertEqual(note, "Class cache off: the archive of the last making run failed its check; deleted")
                self.assert_like_no_cache(self.launch(), reference)  # made anew
                self.assertEqual(self.files(".jsa"), [])
            with self.subTest(how=how, archive="promoted"):
                self.launch()
                (promoted,) = self.files(".jsa")
                self.break_archive(promoted, how)
                for road in ROADS:
                    self.assert_like_no_cache(self.launch(road), reference)

    def test_a_cache_that_cannot_be_written(self):
        reference = self.launch(cache="")
        regular = os.path.join(self.tmp, "regular")
        open(regular, "w").close()
        note, _ = self.verbose_note(cache=regular)
        self.assertEqual(note, f"Class cache off: {regular} is not a directory")
        self.assert_like_no_cache(self.launch(cache=regular), reference)

        mount = os.path.join(self.tmp, "mnt")
        os.mkdir(mount)
        for options, expected in (("size=4m", "less than 1 GiB, or less than four times the tool's largest archive, free in"),
                                  ("size=2g,ro", "cannot claim")):
            with self.subTest(tmpfs=options):
                if subprocess.run(["mount", "-t", "tmpfs", "-o", options, "tmpfs", mount],
                                  stderr=subprocess.DEVNULL).returncode != 0:
                    self.skipTest("cannot mount a tmpfs here (not root?)")
                try:
                    note, _ = self.verbose_note(cache=mount)
                    self.assertIn(expected, note)
                    self.assert_like_no_cache(self.launch(cache=mount), reference)
                    self.assertEqual(os.listdir(mount), [])
                finally:
                    subprocess.run(["umount", mount], check=True)

    def refusing_runtime(self, base_archive):
        """A copy of the runtime whose base archive is missing (None) or holds these bytes."""
        runtime = os.path.join(self.tmp, "runtime")
        os.makedirs(os.path.join(runtime, "bin"))
        os.makedirs(os.path.join(runtime, "lib", "server"))
        # The JVM finds its home, and its base archive, from where libjvm.so and java really are.
        shutil.copy(os.path.join(self.jdk, "bin", "java"), os.path.join(runtime, "bin"))
        shutil.copy(os.path.join(self.jdk, "lib", "server", "libjvm.so"), os.path.join(runtime, "lib", "server"))
        for name in os.listdir(self.jdk):
            if name not in ("bin", "lib"):
                os.symlink(os.path.join(self.jdk, name), os.path.join(runtime, name))
        for name in os.listdir(os.path.join(self.jdk, "lib")):
            if name != "server":
                os.symlink(os.path.join(self.jdk, "lib", name), os.path.join(runtime, "lib", name))
        if base_archive is not None:
            with open(os.path.join(runtime, "lib", "server", "classes.jsa"), "wb") as f:
                f.write(base_archive)
        return runtime

    def test_runtimes_that_refuse_keep_the_status(self):
        for what, base_archive, expected in (
                ("missing", None, "Class cache off: the runtime has no base archive beside "),
                ("unusable", b"\0" * 65536, "Class cache off: the runtime cannot map its base archive")):
            runtime = self.refusing_runtime(base_archive)
            try:
                for road in ROADS:
                    with self.subTest(base_archive=what, road=road):
                        reference = self.launch(road, cache="", runtime=runtime)
                        self.assertIn("MxDiffTool says AAAA to x\n", reference.out)
                        self.assertEqual(reference.status, TOOL_STATUS)
                        note, _ = self.verbose_note(road, runtime=runtime)
                        self.assertTrue(note.startswith(expected), note)
                        self.assert_like_no_cache(self.launch(road, runtime=runtime), reference)
            finally:
                shutil.rmtree(runtime)
                for path in glob.glob(os.path.join(self.cache, "*")):
                    os.unlink(path)


class ClassCacheJdk17Test(ClassCacheCases, unittest.TestCase):
    jdk = JDK17

    def test_a_class_path_past_the_limit_goes_through_argument_files(self):
        # The tool's runs and the throwaway JVM that checks the archive alike.
        if () not in ROADS:
            self.skipTest("the argument file serves the child road")
        jars = [f"pad-{n:04}-{'x' * 40}.jar" for n in range(3000)]
        for name in jars:
            shutil.copy(Jars.path("tools.jar"), os.path.join(self.inst.lib, name))
        self.addCleanup(lambda: [os.unlink(os.path.join(self.inst.lib, name)) for name in jars])
        notes = []
        for run in range(3):
            note, result = self.verbose_note(road=())
            self.assertEqual(result.status, TOOL_STATUS, result.err[-2000:])
            self.assertTrue(' "@/dev/fd/' in result.out, "the command names no argument file")
            notes.append(note.split(" ")[3])
        self.assertEqual(notes, ["making", "checked", "using"])


NEWER_JDK = newer_jdk()


@unittest.skipIf(NEWER_JDK is None, "no JDK 21 or later installed: its cases are skipped")
class ClassCacheNewerJdkTest(ClassCacheCases, unittest.TestCase):
    jdk = NEWER_JDK


if __name__ == "__main__":
    unittest.main(verbosity=2)
