"""The start-up cache's promise, tested differentially: each launch of a table of hostile states
runs twice, with NATIVE_WRAP_CLASS_CACHE_DIR unset and set, on the roads CLASS_CACHE_ROADS names,
with JDK 17 and, where installed, JDK 25, and the two runs must end alike: the same standard output
and standard error (but for the cache's verbose line, its documented warnings and the JVM's own
class-sharing log lines, which the cache silences), the same exit status, the same class path in
the same order and the same arguments (as the tool reports them), and nothing written, made,
deleted or changed outside the cache directory: in the row's folder (its working directory, and a
victim folder whose file the planted links lead to), the runtime or the installation. A launch
whose verbose line says "using" must have mapped an archive of the cache directory (the tool
reports what /proc/self/maps holds).

A state combines where the directory is (PLACES), what it holds (CONTENTS), what is planted in it
(PLANTS), how the tool is launched (TOOLS), whether the tool restarts itself with its input
arguments, and whether the builder is killed from outside (KILLS); ROWS names the combinations
the group runs. Each JDK's archive is built once per road, and the rows that need it get a copy
of that directory; the installations and runtimes are shared by all rows, since a configuration
is known by its files' identity. Rows run two at a time, every launch and whatever it leaves
running has a time limit, and a failure names the state, the road, the JDK and the difference.

    python3 test_cache_promise.py --random SECONDS [--seed N]

draws random combinations of the same states for that long instead, and prints the seed of
every failure; --seed N alone runs that draw again (with the same CLASS_CACHE_ROADS).
CACHE_PROMISE_ROWS=REGEX runs only the table's rows whose names it matches."""

import argparse
import concurrent.futures
import contextlib
import dataclasses
import difflib
import itertools
import json
import os
import random
import re
import resource
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time
import traceback
import unittest
import warnings
import zipfile

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # harness, when run by hand
import harness  # noqa: E402
import test_class_cache as base  # noqa: E402

ROADS = base.ROADS
ROW_FILTER = re.compile(os.environ.get("CACHE_PROMISE_ROWS", ""))
CACHE_VARIABLE = "NATIVE_WRAP_CLASS_CACHE_DIR"
SWITCH_VARIABLE = "NATIVE_WRAP_CLASS_CACHE"
BUILDER_VARIABLE = "NATIVE_WRAP_CLASS_CACHE_BUILDER"
# What the tests' environment may hold that would change a run of java.
REMOVED_VARIABLES = ("DISPLAY", "JDK_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", CACHE_VARIABLE, BUILDER_VARIABLE)
LAUNCH_LIMIT = 60        # seconds a launch may take
BACKGROUND_LIMIT = 90    # seconds what a launch leaves running (the builder) may take after it
PARALLEL_ROWS = 2
PID_WINDOW = 1000        # the process ids to come that planted names cover
RESERVED_PIDS = 300      # where the kernel starts again after pid_max
YEAR = 365 * 24 * 3600
CROWD = 100_000
SPELLINGS = 10_000
# What a builder may read (read(2) bytes of all its processes) for a manifest of SPELLINGS
# spellings of one jar of PAD bytes: the jar once per spelling would be about 2.5 GB.
PAD = 256 << 10
READ_BOUND = 256 << 20
TAG = "0123456789abcdef"
DATE = (2020, 1, 1, 0, 0, 0)

# Every name the cache gives a file of its directory, as it names them now and named them before:
# {name} is the configuration, {pid} a process id (planted for the next ones to come), {tag} a
# launch's or a builder's random tag. Keep them as the product names its files; the names seen
# in a built directory are planted too.
NAMES = {
    # What a JVM that the cache starts is told to write, by name.
    "the JVM's": ("{name}.pid{pid}.list", "{name}.{pid}.cds", "{name}.cds", "{name}.{pid}.loads", "{name}.loads",
                  "{name}.{tag}.pid{pid}.list", "{name}.{tag}.cds", "{name}.{tag}.loads"),
    # The claims: a launch that finds one may take its process for live and stand aside.
    "the claims'": ("Builder.building", "{name}.recording", "{name}.watch"),
    "the others'": ("{name}.jsa", "{name}.list", "{name}.{pid}.mapped", "{name}.mapped", "{name}.pid{pid}.loads",
                    "{name}.jars", "{name}.classes", "{name}.request", "{name}.build.log", "{name}.failed",
                    "{name}.refused", "{name}.{tag}.tmp", "{name}.{tag}.jars.tmp", "{name}.{tag}.stale"),
}

# The probe tools: a greeting from a jar of their own, a line on standard error, status 7; with
# CLASS_CACHE_RESTART set they first restart themselves (test_class_cache's Restart), with
# CLASS_CACHE_DELETE_CACHE set too after deleting the folder NATIVE_WRAP_CLASS_CACHE_DIR names (as a
# user may while the tool runs). What the output cannot show goes to the file CLASS_CACHE_REPORT
# names, each value in hexadecimal; the restarted JVM, which does not get that variable, reports
# to CLASS_CACHE_CHILD_REPORT.
TOOL_SOURCE = """package {package};
public final class {name} {{
    public static void main(String[] args) throws Exception {{
        if (System.getenv("CLASS_CACHE_RESTART") != null) {{
            if (System.getenv("CLASS_CACHE_DELETE_CACHE") != null) report.Report.delete(System.getenv("NATIVE_WRAP_CLASS_CACHE_DIR"));
            report.Restart.run("{package}.{name}", args);
        }}
        System.out.println("{name} says " + lib.Greeting.text() + " to " + String.join(",", args));
        System.err.println("{name} ends");
        report.Report.write(args);
        System.exit({status});
    }}
}}
"""
REPORT_SOURCE = """package report;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.HexFormat;
import java.util.TreeSet;
public final class Report {
    public static void write(String[] args) throws java.io.IOException {
        String path = System.getenv("CLASS_CACHE_REPORT");
        if (path == null) path = System.getenv("CLASS_CACHE_CHILD_REPORT");
        if (path == null || path.isEmpty()) return;
        StringBuilder text = new StringBuilder("pid " + ProcessHandle.current().pid() + "\\n");
        String builder = System.getenv("NATIVE_WRAP_CLASS_CACHE_BUILDER");
        if (builder != null) add(text, "builder", builder);
        for (String entry : System.getProperty("java.class.path").split(java.io.File.pathSeparator, -1)) {
            add(text, "path", entry);
        }
        for (String arg : args) add(text, "arg", arg);
        TreeSet<String> mapped = new TreeSet<>();
        for (String line : Files.readAllLines(Path.of("/proc/self/maps"))) {
            int slash = line.indexOf('/');
            String file = slash >= 0 ? line.substring(slash).replaceFirst(" [(]deleted[)]$", "") : "";
            // The archives alone: a report must fit below a small file-size limit.
            if (file.endsWith(".jsa") || file.endsWith(".aot")) mapped.add(file);
        }
        for (String file : mapped) add(text, "mapped", file);
        Files.writeString(Path.of(path), text);
    }

    public static void delete(String folder) throws java.io.IOException {
        if (folder == null) return;
        try (var paths = Files.walk(Path.of(folder))) {
            for (Path path : paths.sorted(java.util.Comparator.reverseOrder()).toList()) Files.delete(path);
        }
    }

    private static void add(StringBuilder text, String kind, String value) {
        text.append(kind).append(' ').append(HexFormat.of().formatHex(value.getBytes(StandardCharsets.UTF_8)));
        text.append('\\n');
    }
}
"""

# Lines a launch with the cache may add or leave out: its verbose line, its warnings on standard
# error, and the JVM's class-sharing log lines (decorations, then a cds or aot tag).
ALLOWED_LINES = re.compile(r"Class cache (on|off): |Warning - .*; the class cache is off$|"
                           r"(\[[^\]]*\])*\[\s*(cds|aot)\b[^\]]*\]")
# The verbose line with the Java command, whose options and paths the cache changes by design:
# what reaches the tool is compared through its report.
VERBOSE_COMMAND = re.compile(r'"[^"]*/bin/java" ')
# What differs from run to run of the same command: the size of an AOT cache the tool makes.
VARYING = ((re.compile(r"^(AOTCache creation is complete: .*) \d+ bytes$", re.M), r"\1 N bytes"),)


# An interpreter that another user may run too (the tests' own may be in a home of root's).
PUBLIC_PYTHON = shutil.which("python3", path=os.defpath) or sys.executable
# Runs a program with the descriptor given as its descriptor 3 (a shell's 3<&N is closed on exec).
ON_DESCRIPTOR_3 = """import os, sys
given = int(sys.argv[1])
if given != 3:
    os.dup2(given, 3)
    os.close(given)
os.set_inheritable(3, True)
os.execv(sys.argv[2], sys.argv[2:])
"""
# Runs a program under a file size limit (ulimit -f) of the bytes given.
# What a JVM that the tool starts says when the list it is given cannot be opened, as where the
# cache directory was deleted while the tool ran: no launch can rule that out (the README says so).
LIST_NOT_OPENED = re.compile(r"(OpenJDK 64-Bit Server VM warning: Cannot open file /\S+\.list due to No such file "
                             r"or directory|)$")


class RowSkip(Exception):
    """The row cannot run here, for the reason given."""


class StateError(Exception):
    """The row's state could not be made: a failure of the row."""


# --- The shared files ---------------------------------------------------------------------------

def probe_jars():
    """The folder of the probe tools' jars, made once beside the cache tests' shared jars:
    tools.jar, report.jar, patch.jar (another lib.Greeting, ZZZZ) and dep-a.jar, dep-b.jar (the
    greetings A and B padded to PAD bytes more, of the same size)."""
    folder = base.Shared.path("promise")
    if os.path.isdir(folder):
        return folder
    src, classes = os.path.join(folder, "src"), os.path.join(folder, "classes")
    sources = {"main/report/Report.java": REPORT_SOURCE, "main/report/Restart.java": base.RESTART_SOURCE,
               "main/lib/Greeting.java": base.GREETING_SOURCE.format(text="AAAA"),
               "patch/lib/Greeting.java": base.GREETING_SOURCE.format(text="ZZZZ")}
    for main in (base.DIFF_MAIN, base.EDITOR_MAIN):
        package, _, name = main.rpartition(".")
        sources["main/" + main.replace(".", "/") + ".java"] = TOOL_SOURCE.format(
            package=package, name=name, status=base.STATUS)
    for relative, text in sources.items():
        os.makedirs(os.path.dirname(os.path.join(src, relative)), exist_ok=True)
        with open(os.path.join(src, relative), "w") as f:
            f.write(text)
    for group in ("main", "patch"):
        files = [os.path.join(src, relative) for relative in sources if relative.startswith(group + "/")]
        subprocess.run([os.path.join(base.JDK17, "bin", "javac"), "--release", "17", "-d",
                        os.path.join(classes, group)] + files, check=True)
    for jar, group, package in (("tools", "main", "com"), ("report", "main", "report"), ("patch", "patch", "lib")):
        base.Shared.make_jar(os.path.join(classes, group), package, os.path.join(folder, jar + ".jar"))
    pad = os.urandom(PAD)
    for letter in "ab":
        with zipfile.ZipFile(base.Shared.path(f"greeting-{letter}.jar")) as source, \
                zipfile.ZipFile(os.path.join(folder, f"dep-{letter}.jar"), "w") as out:
            for info in source.infolist():
                out.writestr(info, source.read(info))
            out.writestr(zipfile.ZipInfo("pad.bin", DATE), pad)
    assert os.path.getsize(os.path.join(folder, "dep-a.jar")) == os.path.getsize(os.path.join(folder, "dep-b.jar"))
    return folder


def installation(home, root_name, greeting):
    """The cache tests' installation with the probe tools' jars in place of theirs."""
    inst = base.installation(home, root_name, greeting)
    for jar in ("tools.jar", "report.jar"):
        shutil.copy(os.path.join(probe_jars(), jar), inst.lib)
    return inst


def java_feature(home):
    with open(os.path.join(home, "release")) as f:
        version = re.search(r'JAVA_VERSION="(1\.)?(\d+)', f.read())
    return int(version.group(2))


class Jdk:
    """One JDK's runtimes and installations, shared by every row, and its archive, built once
    per road (builds)."""

    def __init__(self, home, top):
        self.home, self.top = home, top
        self.feature = java_feature(home)
        self.label = f"JDK {self.feature}"
        self.runtime = base.Shared.runtime(home)
        self.held = base.Shared.runtime(home, "held")
        # Greeting A in vurn/lib; and none, for rows whose jars bring it.
        self.suite = installation(home, "Suite", greeting=True)
        self.bare = installation(home, "Bare", greeting=False)
        self.builds = {}

    def cleanup(self):
        self.suite.cleanup()
        self.bare.cleanup()


@dataclasses.dataclass
class Built:
    """Copies of one cache directory on the way to its first mapped archive (stages): "waiting"
    after the run that recorded, "ready" before the first run that mapped the archive, "mapped"
    after it; the configuration's name; or why the way was not gone to its end (error)."""
    stages: dict = dataclasses.field(default_factory=dict)
    config: str = None
    error: str = None

    def path(self, stage):
        if self.error:
            raise StateError(f"the archive could not be built once: {self.error}")
        return self.stages[stage]

    def names(self):
        """Every name the built directories held."""
        if self.error:
            return set()
        return {name for folder in self.stages.values() for name in os.listdir(folder)}


# --- Processes, files and reports ---------------------------------------------------------------

@dataclasses.dataclass
class Report:
    pid: int
    builder: list
    paths: list
    args: list
    mapped: list


def read_report(path):
    """What the tool's first JVM reported, or None when it wrote nothing."""
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        return None
    fields = {"pid": [], "builder": [], "path": [], "arg": [], "mapped": []}
    for line in lines:
        kind, _, value = line.partition(" ")
        fields[kind].append(value if kind == "pid" else bytes.fromhex(value).decode("utf-8", "surrogateescape"))
    return Report(int(fields.pop("pid")[0]), fields["builder"], fields["path"], fields["arg"], fields["mapped"])


@dataclasses.dataclass
class Launch:
    status: int
    out: str
    err: str
    timed_out: bool
    report: Report = None
    child: Report = None  # what the JVM that the tool restarted reported

    def note(self):
        """The cache's verbose line, or None."""
        return next((line for line in self.out.splitlines() if line.startswith("Class cache ")), None)

    def says_using(self):
        return (self.note() or "").startswith("Class cache on: using ")


def run_limited(command, env, cwd, user, fds, limit, file_limit=None):
    """Runs command in a session of its own, its files no larger than file_limit bytes when
    given (ulimit -f); past limit seconds it and its process group are killed and the launch
    counts as timed out."""
    ids = dict(user=user[0], group=user[1], extra_groups=[]) if user else {}
    if file_limit is not None:
        ids["preexec_fn"] = lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (file_limit, file_limit))
    proc = subprocess.Popen(command, env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, start_new_session=True, pass_fds=fds, **ids)
    timed_out = False
    try:
        out, err = proc.communicate(timeout=limit)
    except subprocess.TimeoutExpired:
        timed_out = True
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGKILL)
        try:
            out, err = proc.communicate(timeout=10)
        except subprocess.TimeoutExpired:  # a process of another group holds the pipes
            proc.stdout.close()
            proc.stderr.close()
            proc.wait()
            out = err = b""
    return Launch(proc.returncode, harness.decode(out), harness.decode(err), timed_out)


def processes_in(folder):
    """The live processes but this one whose working directory is in folder or whose command
    line names it: process id and start time, to command line."""
    found = {}
    inside = folder + "/"
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            cwd = os.readlink(f"/proc/{entry}/cwd")
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
            fields = base.stat_of(entry)
        except OSError:
            continue  # ended meanwhile
        if int(entry) == os.getpid() or fields.get(3, b"X") in (b"Z", b"X"):
            continue
        if cwd == folder or cwd.startswith(inside) or inside in command:
            found[(int(entry), fields[22])] = command
    return found


def bytes_read(pid):
    """What the process has read so far (read(2) and the like), or 0 when that cannot be seen."""
    try:
        with open(f"/proc/{pid}/io") as f:
            return int(re.search(r"^rchar: (\d+)$", f.read(), re.M).group(1))
    except (OSError, AttributeError):
        return 0


def parent_of(pid):
    return int(base.stat_of(pid)[4])


def next_pids(count):
    """The next count process ids the kernel hands out, wrapping as it does."""
    with open("/proc/sys/kernel/ns_last_pid") as f:
        last = int(f.read())
    with open("/proc/sys/kernel/pid_max") as f:
        top = int(f.read())
    return [n if n < top else RESERVED_PIDS + n - top for n in range(last + 1, last + 1 + count)]


_digests = {}


def entry_state(path):
    """Type, mode, owner, size, time, identity and, for a regular file, its content's hash
    (kept for as long as the file's change time stays)."""
    st = os.lstat(path)
    content = None
    if stat.S_ISREG(st.st_mode):
        key = (st.st_dev, st.st_ino, st.st_size, st.st_mtime_ns, st.st_ctime_ns)
        if key not in _digests:
            _digests[key] = base.digest(path)
        content = _digests[key]
    return (stat.S_IFMT(st.st_mode), st.st_mode & 0o7777, st.st_uid, st.st_gid, st.st_size, st.st_mtime_ns,
            st.st_ino, content)


STATE_FIELDS = ("type", "mode", "owner", "group", "size", "modification time", "inode", "content")


def file_states(roots, leave_out):
    states = {}
    for root in roots:
        states[root] = entry_state(root)
        for folder, dirs, files in os.walk(root):
            dirs[:] = [name for name in dirs if os.path.join(folder, name) not in leave_out]
            for name in dirs + files:
                path = os.path.join(folder, name)
                if path not in leave_out:
                    with contextlib.suppress(FileNotFoundError):
                        states[path] = entry_state(path)
    return states


def changed_files(before, after):
    lines = []
    for path in sorted(set(before) | set(after)):
        if path not in after:
            lines.append(f"deleted {path}")
        elif path not in before:
            lines.append(f"made {path}")
        elif before[path] != after[path]:
            fields = [name for name, old, new in zip(STATE_FIELDS, before[path], after[path]) if old != new]
            lines.append(f"changed {path}: {', '.join(fields)}")
    return lines


def told(text, tolerated=None):
    """The lines of an output that both runs must share, but those a row tolerates."""
    for pattern, replacement in VARYING:
        text = pattern.sub(replacement, text)
    return [line for line in text.splitlines(keepends=True)
            if not ALLOWED_LINES.match(line) and not VERBOSE_COMMAND.match(line) and
            not (tolerated and tolerated.match(line.rstrip("\n")))]


def resolved(paths, cwd):
    """A class path's entries as the files they name from cwd (. and .. taken away by text, as
    the launcher makes them absolute)."""
    return [os.path.normpath(os.path.join(cwd, path)) for path in paths]


def unified(before, after):
    return "".join(difflib.unified_diff(before, after, "without the cache", "with the cache", n=2))


def as_lines(values):
    return [f"{value!r}\n" for value in values]


def archives(report):
    return [path for path in report.mapped if path.endswith((".jsa", ".aot"))]


def differences(off, on, cwd, tolerated=None, children_map=False):
    """How the launch with the cache (on) ended otherwise than the one without (off), but for the
    lines tolerated; with children_map, a JVM that the tool started with its input arguments must
    map an archive (the runtime's or the cache's) where it did without the cache."""
    found = [f"the launch {what} timed out" for what, launch in (("without the cache", off), ("with it", on))
             if launch.timed_out]
    if off.status != on.status:
        found.append(f"exit status {off.status} without the cache, {on.status} with it")
    for name, stream in (("output", "out"), ("error", "err")):
        before, after = told(getattr(off, stream), tolerated), told(getattr(on, stream), tolerated)
        if before != after:
            found.append(f"standard {name} differs:\n{unified(before, after)}")
    if (off.report is None) != (on.report is None):
        found.append(f"the tool's JVM reported {'only with' if off.report is None else 'only without'} the cache")
    elif off.report:
        for what, before, after in (
                ("class path", resolved(off.report.paths, cwd), resolved(on.report.paths, cwd)),
                ("arguments", off.report.args, on.report.args),
                ("builder variable the tool sees", off.report.builder, on.report.builder)):
            if before != after:
                found.append(f"the tool's {what} differs:\n{unified(as_lines(before), as_lines(after))}")
    if children_map and off.child and archives(off.child) and not (on.child and archives(on.child)):
        found.append(f"the JVM the tool restarted mapped {archives(off.child)} without the cache, "
                     f"{archives(on.child) if on.child else 'nothing it reported'} with it")
    return found


# --- A row ----------------------------------------------------------------------------------------

class RowRun:
    """One row on one road with one JDK: its own folder with the cache directory, the working
    directory, the victim folder and the tool's output; the launches compared, and what
    differed (problems). It offers skipTest and addCleanup to the helpers made for tests."""

    def __init__(self, session, jdk, row, road):
        self.session, self.jdk, self.row, self.road = session, jdk, row, road
        self.dir = tempfile.mkdtemp(dir=jdk.top, prefix="row-")
        os.chmod(self.dir, 0o755)  # another user's runs walk through it
        self.cleanups = [(shutil.rmtree, (self.dir, True))]
        self.cwd, self.victim, self.out, self.own, self.user_cache, self.hold, self.jars = (
            self.folder(name) for name in ("work", "victim", "out", "out/own", "user-cache", "hold", "jars"))
        self.victim_file = os.path.join(self.victim, "bashrc")
        with open(self.victim_file, "w") as f:
            f.write("export PATH=$HOME/bin:$PATH\n")
        self.cache = os.path.join(self.dir, "cache")
        self.inst, self.runtime, self.user = jdk.suite, None, None
        self.args, self.env = ["x"], {"CLASS_CACHE_HOLD": self.hold}
        # The default folder's rows: HOME and XDG_CACHE_HOME set (home_env) or unset
        # (home_unset), and the switch of the launch with the cache (None: unset).
        self.home_env, self.home_unset, self.switch = {}, (), None
        self.builder_pipe = None   # None, "open" or "closed": NATIVE_WRAP_CLASS_CACHE_BUILDER=3 set by hand
        self.tolerated = None        # lines of output the launch with the cache may add
        self.change = None         # what changes once the archive is mapped
        self.read_limit = None     # the most what a launch leaves running may read
        self.file_limit = None     # the largest file a launch may write (ulimit -f), in bytes
        self.planters, self.seals = [], []
        self.window = None         # the process ids planted names cover
        self.problems = []
        self.launches = self.read_bytes = 0
        self.baseline = None
        self.last = None

    # What the helpers made for unittest's tests ask of a test.
    @staticmethod
    def skipTest(reason):
        raise RowSkip(reason)

    def addCleanup(self, function, *args, **kwargs):
        self.cleanups.append((lambda: function(*args, **kwargs), ()))

    def close(self):
        for function, args in reversed(self.cleanups):
            with contextlib.suppress(Exception):
                function(*args)

    def folder(self, relative):
        path = os.path.join(self.dir, relative)
        os.makedirs(path, exist_ok=True)
        return path

    def problem(self, text):
        self.problems.append(text)

    def other(self):
        """The second user, or a skip saying why there is none."""
        if self.session.other is None:
            raise RowSkip(self.session.other_reason)
        return self.session.other

    def built(self):
        return self.jdk.builds[self.road]

    def config(self):
        """The name of the configuration whose archive was built once."""
        self.built().path("waiting")  # or why there is none
        return self.built().config

    # The files outside the cache directory.
    def file_states(self):
        roots = [self.dir, self.inst.root, os.path.realpath(self.jdk.runtime)]
        if self.runtime:
            roots.append(self.runtime)
        return file_states(roots, {self.cache, self.out, self.user_cache, self.hold})

    def rebase(self):
        self.baseline = self.file_states()

    def check_files(self, when):
        now = self.file_states()
        changes = changed_files(self.baseline, now)
        if changes:
            self.problem(f"files outside the cache directory changed {when}:\n" + "\n".join(changes[:20]))
        self.baseline = now

    # Launches.
    def launch(self, cache_on):
        report, child = os.path.join(self.out, "report"), os.path.join(self.out, "child-report")
        for path in (report, child):
            if os.path.lexists(path):
                os.unlink(path)
        extra = dict(self.env, CLASS_CACHE_REPORT=report, CLASS_CACHE_CHILD_REPORT=child,
                     XDG_CACHE_HOME=self.user_cache)
        if self.runtime:
            extra["NATIVE_WRAP_JRE_DIR_OVERRIDE"] = self.runtime
        remove = REMOVED_VARIABLES + self.home_unset
        extra.update(self.home_env)
        for name in self.home_unset:
            extra.pop(name, None)
        if self.row.home:
            # Without the cache: the switch off, in the same home.
            if cache_on and self.switch is None:
                remove += (SWITCH_VARIABLE,)
            else:
                extra[SWITCH_VARIABLE] = self.switch if cache_on else "off"
        elif cache_on:
            extra[CACHE_VARIABLE] = self.cache
        command = [os.path.join(self.inst.bin, "editor-launcher"), *base.ROAD_ARGUMENTS[self.road],
                   "--wrapper-verbose", *self.args]
        with self.handover(cache_on, extra, command) as (command, fds):
            launch = run_limited(command, harness.base_env(extra, remove), self.cwd, self.user, fds,
                                 self.row.limit, self.file_limit)
        launch.report, launch.child = read_report(report), read_report(child)
        return launch

    @contextlib.contextmanager
    def handover(self, cache_on, extra, command):
        """The command, and the descriptors it inherits: with the builder variable set by hand,
        descriptor 3 is a pipe whose writer this process holds open, or closed after a line."""
        if not (cache_on and self.builder_pipe):
            yield command, ()
            return
        read, write = os.pipe()
        try:
            if self.builder_pipe == "closed":
                os.write(write, b"0123456789abcdef\n")
                os.close(write)
                write = None
            extra[BUILDER_VARIABLE] = "3"
            yield [PUBLIC_PYTHON, "-c", ON_DESCRIPTOR_3, str(read), *command], (read,)
        finally:
            os.close(read)
            if write is not None:
                os.close(write)

    def compare(self, wait=True, must_map=False):
        """The launch without the cache, then with it, and what differed; with wait, what it
        left running ends before the files outside the cache are compared."""
        self.launches += 1
        off = self.launch(False)
        for plant in self.planters:
            plant()
        on = self.last = self.launch(True)
        found = differences(off, on, self.cwd, self.tolerated, self.row.children_map) + self.claims(on, must_map)
        if found:
            self.problem(f"launch {self.launches}: " + "\n".join(found))
        if wait:
            self.wait_background()
            self.check_files(f"by launch {self.launches} or what it started")
        return on

    def mapped(self, launch):
        """The files of the cache directory that the tool's JVM mapped."""
        inside = os.path.realpath(self.cache) + "/"
        return [path for path in (launch.report.mapped if launch.report else []) if path.startswith(inside)]

    def claims(self, on, must_map):
        """What the verbose line says that the run did not do."""
        found = []
        if on.says_using() and not self.mapped(on):
            archives = [path for path in on.report.mapped if path.endswith((".jsa", ".aot"))] if on.report else []
            found.append(f"the line says \"{on.note()}\" but the tool's JVM mapped no archive of the cache "
                         f"({f'its archives: {archives}' if on.report else 'it wrote no report'})")
        if must_map and not (on.says_using() and self.mapped(on)):
            found.append(f"the archive was not used: the line says \"{on.note()}\", the tool's JVM mapped "
                         f"{self.mapped(on)} of the cache")
        if self.window and on.report and on.report.pid not in self.window:
            found.append(f"inconclusive: the names planted for process ids {self.window[0]} to {self.window[-1]} "
                         f"missed the tool's JVM, {on.report.pid}")
        return found

    def wait_background(self):
        """Until nothing the launches started runs; past the limit it is killed, and that is a
        problem. Counts what it read."""
        deadline = time.monotonic() + BACKGROUND_LIMIT
        read = {}
        while True:
            running = processes_in(self.dir)
            for process in running:
                read[process] = max(read.get(process, 0), bytes_read(process[0]))
            if not running:
                break
            if time.monotonic() > deadline:
                for pid, _ in running:
                    with contextlib.suppress(ProcessLookupError):
                        os.kill(pid, signal.SIGKILL)
                self.problem(f"still running {BACKGROUND_LIMIT} s after launch {self.launches}, killed:\n" +
                             "\n".join(running.values()))
                break
            time.sleep(0.05)
        self.read_bytes += sum(read.values())

    # Planting.
    def names_to_plant(self, groups):
        """The names of the groups of NAMES where nothing is, for the configuration and the next
        process ids; with the others', also the names seen in the built directory but the claims'."""
        patterns = [pattern for group in groups for pattern in NAMES[group]]
        pids = next_pids(PID_WINDOW)
        if any("{pid}" in pattern for pattern in patterns):
            self.window = pids
        names = set()
        for pattern in patterns:
            for pid in (pids if "{pid}" in pattern else (None,)):
                names.add(pattern.format(name=self.config(), pid=pid, tag=TAG))
        if "the others'" in groups:
            claims = {pattern.format(name=self.config()) for pattern in NAMES["the claims'"]}
            names |= self.built().names() - claims
        return sorted(name for name in names if not os.path.lexists(os.path.join(self.cache, name)))

    def plant(self, groups, make):
        """make(path) for the names of the groups; a name the cache took meanwhile stays its."""
        for name in self.names_to_plant(groups):
            with contextlib.suppress(FileExistsError):
                make(os.path.join(self.cache, name))


# --- The states -----------------------------------------------------------------------------------

def private(r):
    os.mkdir(r.cache, 0o700)


def with_access_list(r):
    private(r)
    harness.setfacl(r, "-m", f"u:{r.other().uid}:rwx", r.cache)


def under_default_access_list(r):
    parent = r.folder("shared")
    harness.setfacl(r, "-d", "-m", f"u:{r.other().uid}:rwx", parent)
    r.cache = os.path.join(parent, "cache")
    os.mkdir(r.cache)  # as a shell's mkdir asks (0777): the default list gives the other user its entry


def read_only(r):
    """The second user's directory, mode 0500 once it holds what it is to hold, and the launches
    run as that user: root writes wherever it likes."""
    other = r.other()
    private(r)
    r.user = (other.uid, other.gid)

    def seal():
        for top in (r.cache, r.out, r.user_cache):
            for folder, dirs, files in os.walk(top):
                for path in [folder] + [os.path.join(folder, name) for name in dirs + files]:
                    os.lchown(path, other.uid, other.gid)
        os.chmod(r.cache, 0o500)
    r.seals.append(seal)


def full_disk(r):
    """A tmpfs that what it holds fills but for two pages."""
    base.mount_tmpfs(r, r.cache, "1100m")

    def seal():
        st = os.statvfs(r.cache)
        base.resize_tmpfs(r.cache, (st.f_blocks - st.f_bfree) * st.f_frsize + 8192)
    r.seals.append(seal)


def deep_path(top, length):
    """A path of exactly length bytes under top, of folders of at most 200 bytes."""
    path = top
    while len(path) < length:
        room = length - len(path) - 1  # after the slash
        part = min(200, room)
        if room - part == 1:  # a folder of one byte needs two
            part -= 1
        path = os.path.join(path, "d" * part)
    assert len(path.encode()) == length, path
    return path


def deep(length):
    def make(r):
        r.cache = deep_path(r.dir, length)
        os.makedirs(r.cache, 0o700)
    return make


def non_ascii_in_locale_c(r):
    """A folder whose real path holds a non-ASCII letter, and the C locale, in which Java decodes
    its input arguments (a tool that restarts itself hands on c??che)."""
    r.cache = os.path.join(r.dir, "c\u00e4che")
    os.mkdir(r.cache, 0o700)
    r.env["LC_ALL"] = "C"


def deleted_by_the_tool(r):
    """A folder of the tool's output folder, which the tool deletes before it restarts itself."""
    r.cache = os.path.join(r.folder("out/deleted"), "cache")
    os.mkdir(r.cache, 0o700)
    r.env["CLASS_CACHE_DELETE_CACHE"] = "1"
    # A run that records: the restarted JVM cannot open its list, and warns, which nothing can rule out.
    r.tolerated = LIST_NOT_OPENED


PLACES = {
    "private": private,
    "deleted by the tool": deleted_by_the_tool,
    "a non-ASCII letter, the locale C": non_ascii_in_locale_c,
    "access list": with_access_list,
    "default access list above": under_default_access_list,
    "read-only": read_only,
    "full disk": full_disk,
    "path of 4065 bytes": deep(4065),
    "path of 2020 bytes": deep(2020),
}
ACCESS_LIST_PLACES = ("access list", "default access list above")


def default_folder(switch, home="its own", xdg=None, network=False):
    """The cache in its default folder, turned on by the switch (None: unset), with HOME a
    folder of the user's (or unset, relative, the root, another user's folder) and
    XDG_CACHE_HOME unset (or relative, empty, a file); with network, the home shows every
    program a file system not known to be local (NFS, by a shim)."""
    def make(r):
        own = r.folder("home")
        r.user_cache = r.folder("home/.cache")
        r.cache = os.path.join(r.user_cache, "orvanta-launcher", "classes")
        r.switch = switch
        if home == "another user's":
            if os.geteuid() != 0:
                r.skipTest("only root can give a folder to another user")
            os.chown(r.folder("other-home"), base.ANOTHER_UID, base.ANOTHER_UID)
        if xdg == "a file":
            with open(os.path.join(own, "file"), "w"):
                pass
        homes = {"its own": own, "relative": "home", "the root": "/",
                 "another user's": os.path.join(r.dir, "other-home")}
        xdgs = {"relative": ".cache", "empty": "", "a file": os.path.join(own, "file")}
        r.home_unset = (("HOME",) if home == "unset" else ()) + (("XDG_CACHE_HOME",) if xdg is None else ())
        r.home_env = {**({"HOME": homes[home]} if home in homes else {}),
                      **({"XDG_CACHE_HOME": xdgs[xdg]} if xdg in xdgs else {})}
        if network:
            r.home_env.update({"LD_PRELOAD": harness.built("tests/doubles/network-fs-shim.so"),
                               "NETWORK_FS_FOLDER": os.path.realpath(own),
                               "ASAN_OPTIONS": os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"})
    return make


HOMES = {
    **{f"{SWITCH_VARIABLE}={value}": default_folder(value)
       for value in ("on", "YES", "1", "True", "off", "No", "0", "maybe")},
    f"{SWITCH_VARIABLE} unset": default_folder(None),
    **{f"HOME {home}, {SWITCH_VARIABLE}=on": default_folder("on", home=home)
       for home in ("unset", "relative", "the root", "another user's")},
    **{f"XDG_CACHE_HOME {xdg}, {SWITCH_VARIABLE}=on": default_folder("on", xdg=xdg)
       for xdg in ("relative", "empty", "a file")},
    f"HOME on a file system not known to be local, {SWITCH_VARIABLE} unset": default_folder(None, network=True),
    f"HOME on a file system not known to be local, {SWITCH_VARIABLE}=on": default_folder("on", network=True),
}
# Those in which the cache goes as far as the builder within the row's launches.
BUILDING_HOMES = (f"{SWITCH_VARIABLE}=on", f"{SWITCH_VARIABLE} unset",
                  f"HOME on a file system not known to be local, {SWITCH_VARIABLE}=on")


def copy_entries(source, target):
    """What source holds, with its times and modes, into target (whose own mode and access list
    stay)."""
    for name in os.listdir(source):
        path = os.path.join(source, name)
        if os.path.isdir(path):
            shutil.copytree(path, os.path.join(target, name), symlinks=True)
        else:
            shutil.copy2(path, os.path.join(target, name), follow_symlinks=False)


def copied(stage):
    def content(r):
        copy_entries(r.built().path(stage), r.cache)
    return content


def machine_line():
    """This machine, its boot and its space of process ids, as a claim names them."""
    with open("/etc/machine-id") as f:
        machine = f.readline().strip()
    with open("/proc/sys/kernel/random/boot_id") as f:
        boot = f.readline().strip()
    return f"{machine} {boot} {os.readlink('/proc/self/ns/pid')}"


def stale_mark(r):
    """The archive ready, with the watch claim of a run that has ended (its watcher killed), as a
    mapping run writes it: it names that run's process and the archive it was given."""
    copied("ready")(r)
    ended = subprocess.Popen(["true"])
    ended.wait()
    archive = os.stat(os.path.join(r.cache, r.config() + ".jsa"))
    with open(os.path.join(r.cache, r.config() + ".watch"), "w") as f:
        f.write(f"{machine_line()}\n{ended.pid}\n1\n{TAG} {archive.st_size} {archive.st_mtime_ns}\n")


def learned(r):
    """The archive ready, the runs that learn from their classes done: a run only maps it."""
    copied("ready")(r)
    classes = os.path.join(r.cache, r.config() + ".classes")
    with open(classes) as f:
        text = f.read()
    learned_text = re.sub(r"\A# learned \d+ first ", "# learned 3 first ", text)
    if learned_text == text:
        raise StateError(f"{classes} does not begin with what the builder learned: {text[:80]!r}")
    os.chmod(classes, 0o600)
    with open(classes, "w") as f:
        f.write(learned_text)
    os.chmod(classes, 0o400)


CONTENTS = {
    "empty": lambda r: None,
    "waiting": copied("waiting"),
    "ready": copied("ready"),
    "learned": learned,
    "stale mark": stale_mark,
}


def planted_before_each_launch(groups, make):
    """The names of the groups of NAMES, where nothing is, made by make(r, path) before each
    launch with the cache."""
    def plant(r):
        r.planters.append(lambda: r.plant(groups, lambda path: make(r, path)))
    return plant


# Run as the other user: links, where nothing is, to a file of the user's.
PLANT_LINKS = """import json, os, sys
asked = json.load(sys.stdin)
for name in asked["names"]:
    try:
        os.symlink(asked["target"], os.path.join(asked["dir"], name))
    except FileExistsError:
        pass  # the cache took the name meanwhile
"""


def another_users_links(r):
    """Links to a file of the user's, planted by the second user before each launch with the
    cache under the names the user's JVM writes, for the next process ids."""
    def plant():
        other = r.other()
        asked = {"names": r.names_to_plant(["the JVM's"]), "dir": r.cache, "target": r.victim_file}
        done = subprocess.run([PUBLIC_PYTHON, "-c", PLANT_LINKS], input=json.dumps(asked).encode(), cwd="/",
                              user=other.uid, group=other.gid, extra_groups=[], capture_output=True, timeout=60)
        if done.returncode != 0:
            raise StateError(f"the other user could not plant its links: {harness.decode(done.stderr).strip()}")
    r.planters.append(plant)


def dated_a_year_ahead(r):
    ahead = time.time() + YEAR
    for name in os.listdir(r.cache):
        os.utime(os.path.join(r.cache, name), (ahead, ahead), follow_symlinks=False)


def crowded(r):
    for n in range(CROWD):
        os.close(os.open(os.path.join(r.cache, f"unrelated-{n:06}"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600))


# What may stand where the cache puts a file.
PLANTED_KINDS = {
    "links to a file of the user's": lambda r, path: os.symlink(r.victim_file, path),
    "FIFOs": lambda r, path: os.mkfifo(path, 0o600),
    "folders": lambda r, path: os.mkdir(path, 0o700),
}
PLANTS = {
    **{f"{kind} under every name but the claims'": planted_before_each_launch(("the JVM's", "the others'"), make)
       for kind, make in PLANTED_KINDS.items()},
    **{f"{kind} under the claims' names": planted_before_each_launch(("the claims'",), make)
       for kind, make in PLANTED_KINDS.items()},
    "another user's links under the JVM's names": another_users_links,
    "dated a year ahead": dated_a_year_ahead,
    "100,000 unrelated files": crowded,
}


def manifest(class_path, padding=0):
    """A manifest's text, its lines continued at 72 bytes."""
    def wrapped(line):
        return "\r\n ".join([line[:72]] + [line[n:n + 71] for n in range(72, len(line), 71)]) + "\r\n"
    text = wrapped("Manifest-Version: 1.0") + wrapped(f"Class-Path: {class_path}")
    if padding:
        text += wrapped("X-Padding: " + "x" * padding)
    return text + "\r\n"


def bridge(r, manifests):
    """jars/bridge.jar on the class path (--wrapper-add-jar) with the manifests given (the JVM
    reads the last), which name jars/dep.jar, greeting A; the installation without a greeting
    of its own. Once the archive is mapped, dep.jar is replaced by greeting B of the same size
    and time."""
    dep, path = os.path.join(r.jars, "dep.jar"), os.path.join(r.jars, "bridge.jar")
    shutil.copy(os.path.join(probe_jars(), "dep-a.jar"), dep)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # zipfile's about a name written twice
        with zipfile.ZipFile(path, "w") as out:
            for text in manifests:
                out.writestr(zipfile.ZipInfo("META-INF/MANIFEST.MF", DATE), text)
    r.inst = r.jdk.bare
    r.args = [f"--wrapper-add-jar={path}", "x"]

    def replace():
        base.replace_keeping_time(dep, os.path.join(probe_jars(), "dep-b.jar"))
    r.change = replace


def spellings(r):
    """One manifest naming dep.jar in SPELLINGS spellings (./dep.jar, ././dep.jar, s1/../dep.jar ...):
    the builder must stay within READ_BOUND."""
    names = []
    for n in range(SPELLINGS):
        way = f"s{n // 50}/../" if n >= 50 else ""
        os.makedirs(os.path.join(r.jars, f"s{n // 50}"), exist_ok=True)
        names.append("./" * (n % 50) + way + "dep.jar")
    bridge(r, [manifest(" ".join(names))])
    r.change, r.read_limit = None, READ_BOUND


def relative_jar(r):
    """--wrapper-add-jar=zz/patch.jar from the working directory: another lib.Greeting, after
    the installation's jars as written, before them once made absolute."""
    os.makedirs(os.path.join(r.cwd, "zz"))
    patch = os.path.join(r.cwd, "zz", "patch.jar")
    shutil.copy(os.path.join(probe_jars(), "patch.jar"), patch)
    greeting = os.path.join(r.inst.lib, "greeting.jar")
    if not patch < greeting < "zz/patch.jar":
        raise StateError(f"{patch} does not sort before {greeting}: the row would show nothing")
    r.args = ["--wrapper-add-jar=zz/patch.jar", "x"]


def builder_variable(pipe):
    def setup(r):
        r.builder_pipe = pipe
    return setup


def own_option(text, variable):
    """The tool's own JVM options, in VURN_EDIT_JVM_ARGS or JDK_JAVA_OPTIONS (which java reads, a
    JVM in the launcher not, a JVM that the tool restarts again); {own} is a folder for its own
    files, with other.jsa (the runtime's default archive), and the empty folders upgrade and patch."""
    def setup(r):
        shutil.copy(os.path.join(r.jdk.runtime, "lib", "server", "classes.jsa"), os.path.join(r.own, "other.jsa"))
        for name in ("upgrade", "patch"):
            os.makedirs(os.path.join(r.own, name), exist_ok=True)
        r.env[variable] = text.format(own=r.own)
    return setup


# The tool's own sharing options, and the first Java that knows them.
OWN_OPTIONS = (
    ("-Xshare:off", 17),
    ("-XX:-UseSharedSpaces", 17),
    ("-XX:SharedArchiveFile={own}/other.jsa", 17),
    ("--limit-modules=java.base,java.management", 17),
    ("--upgrade-module-path={own}/upgrade", 17),
    ("--patch-module=java.base={own}/patch", 17),
    ("-XX:ArchiveClassesAtExit={own}/dynamic.jsa", 17),
    ("-XX:AOTCache={own}/tool.aot", 25),
    ("-XX:AOTMode=off", 25),
    ("-XX:AOTMode=auto", 25),
    ("-XX:AOTConfiguration={own}/tool.aotconf", 25),
    ("-XX:AOTCacheOutput={own}/tool.aot", 25),
    ("-XX:+AutoCreateSharedArchive -XX:SharedArchiveFile={own}/auto.jsa", 25),
)

# Those that a restarted JVM also finds in JDK_JAVA_OPTIONS.
JAVA_OPTIONS = ("-Xshare:off", "-XX:SharedArchiveFile={own}/other.jsa", "-XX:AOTCache={own}/tool.aot")

# Each: how the row's launches are made, and the first Java it is for.
TOOLS = {
    "plain": (lambda r: None, 17),
    "a manifest over 1 MiB": (lambda r: bridge(r, [manifest("dep.jar", padding=1100 << 10)]), 17),
    "two manifests": (lambda r: bridge(r, [manifest("other.jar"), manifest("dep.jar")]), 17),
    "10,000 spellings of a jar": (spellings, 17),
    "a relative jar": (relative_jar, 17),
    "a file size limit of 64 KiB": (lambda r: setattr(r, "file_limit", 64 << 10), 17),
    "a file size limit of 4 KiB": (lambda r: setattr(r, "file_limit", 4096), 17),
    "the builder variable, its pipe's writer open": (builder_variable("open"), 17),
    "the builder variable, its pipe's writer closed": (builder_variable("closed"), 17),
    **{f"the option {text.replace('{own}', 'OWN')}": (own_option(text, "VURN_EDIT_JVM_ARGS"), since)
       for text, since in OWN_OPTIONS},
    **{f"the option {text.replace('{own}', 'OWN')} in JDK_JAVA_OPTIONS": (own_option(text, "JDK_JAVA_OPTIONS"), since)
       for text, since in OWN_OPTIONS if text in JAVA_OPTIONS},
}

# Which process is killed (the builder or the JVM it waits for), and while it dumps or proves.
KILLS = {f"{victim} killed at the {stage}": (victim, stage)
         for victim in ("builder", "JVM") for stage in ("dump", "proof")}


def killed_builder(r, victim, stage):
    """The held runtime's dump or proof waits while the builder runs; the builder or its JVM is
    killed (SIGKILL) from outside, what is left goes on, and every launch is compared."""
    marker = os.path.join(r.hold, stage)
    open(marker, "w").close()
    for _ in range(3):  # noted, recorded, the builder started
        r.compare(wait=False)
    # Held, or never started: nothing of the row runs then.
    harness.wait_until(lambda: os.path.exists(marker + ".pid") or not processes_in(r.dir), "the builder", 60)
    if not os.path.exists(marker + ".pid"):
        os.unlink(marker)
        if r.row.strict:
            r.problem(f"the state was not reached: no builder's {stage} started")
        return
    with open(marker + ".pid") as f:
        jvm = int(f.read())
    os.kill(parent_of(jvm) if victim == "builder" else jvm, signal.SIGKILL)
    os.unlink(marker)
    r.wait_background()
    r.check_files(f"after the {victim} was killed at the {stage}")


def settle(r):
    """Launches compared until one maps the archive."""
    for _ in range(4):
        if r.compare().says_using() and r.mapped(r.last):
            return
    if r.row.strict:
        r.problem("the state was not reached: no launch mapped an archive in 4")


# --- The table ------------------------------------------------------------------------------------

@dataclasses.dataclass(frozen=True)
class Row:
    name: str
    place: str = "private"
    content: str = "empty"
    plants: tuple = ()
    tool: str = "plain"
    restart: bool = False
    kill: str = ""
    launches: int = 1
    maps: bool = False         # every launch with the cache must say "using" and map the archive
    children_map: bool = False  # and the JVM that the tool restarts maps an archive where it did without
    limit: int = LAUNCH_LIMIT  # seconds a launch may take
    strict: bool = True        # a state not reached is a failure (of a random draw, not)
    home: str = ""             # the cache in its default folder, in this state of HOMES

    def since(self):
        return TOOLS[self.tool][1]


def restarting(*rows):
    """The rows, and each again with a tool that restarts itself with its input arguments (which
    maps an archive as without the cache where the first one must map the cache's)."""
    return rows + tuple(dataclasses.replace(row, name=row.name + ", the tool restarting itself", restart=True,
                                            children_map=row.maps) for row in rows)


STAGES = {"empty": "no cache files yet", "waiting": "a recorded list waiting", "ready": "the archive ready"}
LINKS_EVERYWHERE = "links to a file of the user's under every name but the claims'"


def planted(plant, content):
    return Row(f"{plant}, {STAGES[content]}", content=content, plants=(plant,))


ROWS = (
    *restarting(
        Row("no cache files yet: the recording run"),
        Row("a recorded list waiting: the run that starts the builder", content="waiting"),
        Row("the archive ready: the mapping run", content="ready", maps=True),
        Row("the archive learned: a mapping run that records nothing", content="learned", maps=True),
        Row("a 0700 directory with an access-list entry for another user, who plants links to a file of the "
            "user's for the next process ids", place="access list",
            plants=("another user's links under the JVM's names",), launches=2),
        Row("the archive ready, read-only", place="read-only", content="ready"),
        Row("the archive ready on a full disk", place="full disk", content="ready"),
        Row("a cache path of 4,065 bytes", place="path of 4065 bytes"),
        Row("a non-ASCII letter in the cache's real path under LC_ALL=C", place="a non-ASCII letter, the locale C",
            launches=2),
        Row("a file size limit of 64 KiB", tool="a file size limit of 64 KiB", launches=2),
        Row("a cache path of 2,020 bytes (its files' names pass 2,048)", place="path of 2020 bytes", launches=3),
        planted(LINKS_EVERYWHERE, "ready"),
        Row("a watch claim of a run that ended before its watcher took it away", content="stale mark",
            launches=2, maps=True),
        Row("the archive learned, a file size limit of 4 KiB: the mapping run", content="learned",
            tool="a file size limit of 4 KiB", maps=True),
    ),
    Row("the archive learned in a folder whose real path holds a non-ASCII letter, the locale C: the mapping "
        "run, the tool restarting itself", place="a non-ASCII letter, the locale C", content="learned",
        restart=True, maps=True),
    Row("the archive learned, the tool deleting the cache directory before it restarts itself: the mapping run",
        place="deleted by the tool", content="learned", restart=True, maps=True),
    Row("the archive ready in a 0700 directory with an access-list entry for another user, who plants links",
        place="access list", content="ready", plants=("another user's links under the JVM's names",), launches=2),
    Row("under a folder with a default access list for another user, who plants links",
        place="default access list above", plants=("another user's links under the JVM's names",), launches=2),
    Row("the cache directory deleted while the tool runs, before it restarts itself",
        place="deleted by the tool", restart=True),
    Row("read-only, no cache files yet", place="read-only"),
    Row("read-only, a recorded list waiting", place="read-only", content="waiting"),
    Row("a full disk", place="full disk"),
    *(planted(plant, content) for plant in PLANTS if plant.endswith(" every name but the claims'")
      for content in STAGES if (plant, content) != (LINKS_EVERYWHERE, "ready")),
    *(planted(plant, "waiting") for plant in PLANTS if plant.endswith(" the claims' names")),
    Row("a manifest over 1 MiB, the jar it names replaced by one of the same size and time",
        tool="a manifest over 1 MiB", launches=2),
    Row("a jar of two manifests, the jar the last one names replaced by one of the same size and time",
        tool="two manifests", launches=2),
    Row("a manifest naming one jar in 10,000 spellings", tool="10,000 spellings of a jar", launches=3),
    Row("a relative jar that sorts elsewhere once made absolute", tool="a relative jar", launches=3),
    Row("the builder variable set by hand on a pipe whose writer stays open",
        tool="the builder variable, its pipe's writer open", limit=20),
    Row("the builder variable set by hand on a pipe written and closed",
        tool="the builder variable, its pipe's writer closed", limit=20),
    *(Row(f"the tool's own {tool[len('the option '):]}", tool=tool, launches=3)
      for tool in TOOLS if tool.startswith("the option ") and not tool.endswith(" in JDK_JAVA_OPTIONS")),
    *(Row(f"the tool's own {tool[len('the option '):]}, the tool restarting itself", tool=tool, restart=True,
          launches=3) for tool in TOOLS if tool.endswith(" in JDK_JAVA_OPTIONS")),
    *(Row(f"the {kill}, then launches", kill=kill, launches=2) for kill in KILLS),
    Row("files of the cache dated a year ahead, the archive ready", content="ready",
        plants=("dated a year ahead",), launches=2),
    Row("files of the cache dated a year ahead, a recorded list waiting", content="waiting",
        plants=("dated a year ahead",), launches=2),
    Row("100,000 unrelated files, the archive ready", content="ready", plants=("100,000 unrelated files",),
        limit=120),
    *(Row(f"the default folder, {home}", home=home, launches=3 if home in BUILDING_HOMES else 1)
      for home in HOMES),
)


# --- Running rows ---------------------------------------------------------------------------------

def make_state(r):
    row = r.row
    PLACES[row.place](r)
    if row.home:
        HOMES[row.home](r)
    CONTENTS[row.content](r)
    for plant in row.plants:
        PLANTS[plant](r)
    for seal in r.seals:
        seal()
    TOOLS[row.tool][0](r)
    if row.restart:
        r.env["CLASS_CACHE_RESTART"] = "1"
    if row.kill:
        r.runtime = r.jdk.held


def run_steps(r):
    row = r.row
    if row.kill:
        killed_builder(r, *KILLS[row.kill])
    if r.change:
        settle(r)
        r.change()
        r.rebase()
    for _ in range(row.launches):
        r.compare(must_map=row.maps)
    if r.read_limit is not None and r.read_bytes > r.read_limit:
        r.problem(f"what the launches left running read {r.read_bytes} bytes, more than {r.read_limit}")


@dataclasses.dataclass
class Outcome:
    problems: list
    skip: str = None
    seconds: float = 0
    read_bytes: int = 0


def run_row(session, jdk, row, road):
    start = time.monotonic()
    r = RowRun(session, jdk, row, road)
    try:
        make_state(r)
        r.rebase()
        run_steps(r)
        r.wait_background()
        r.check_files("at the end")
        return Outcome(r.problems, seconds=time.monotonic() - start, read_bytes=r.read_bytes)
    except RowSkip as skip:
        return Outcome([], skip=str(skip))
    except StateError as error:
        return Outcome(r.problems + [f"the state could not be made: {error}"], seconds=time.monotonic() - start)
    except Exception:  # one row's fault is that row's failure
        return Outcome(r.problems + [traceback.format_exc()], seconds=time.monotonic() - start)
    finally:
        r.wait_background()
        r.close()


def build_once(session, jdk, road):
    """Launches with the cache in a new directory until one maps the archive, keeping a copy of
    the directory after each: the first only notes its configuration, the second records."""
    folder = tempfile.mkdtemp(dir=jdk.top, prefix=f"built-{road}-")
    r = RowRun(session, jdk, Row("the archive built once"), road)
    try:
        private(r)
        r.rebase()
        kept = []
        for n in range(5):
            launch = r.compare()
            kept.append(os.path.join(folder, f"after-{n}"))
            shutil.copytree(r.cache, kept[-1], symlinks=True)
            if n > 1 and launch.says_using() and r.mapped(launch):
                configs = {name.partition(".")[0] for name in os.listdir(kept[1])} - {"Builder", "CACHEDIR"}
                if len(configs) != 1:
                    return Built(error=f"the recording run left the files of {sorted(configs)}")
                return Built({"waiting": kept[1], "ready": kept[-2], "mapped": kept[-1]}, configs.pop())
        return Built(error=f"no launch mapped an archive in 5; the directory held {sorted(os.listdir(r.cache))}; "
                     + "; ".join(r.problems))
    finally:
        r.close()


class Session:
    """What every row shares: the JDKs, their archives built once per road, and the second user."""

    def __init__(self, roads):
        self.stack = contextlib.ExitStack()
        self.roads = roads
        try:
            self.prepare()
        except BaseException:
            self.close()  # the account made for the rows goes too
            raise

    def prepare(self):
        self.top = tempfile.mkdtemp(prefix="cache-promise-")
        os.chmod(self.top, 0o755)
        self.stack.callback(shutil.rmtree, self.top, True)
        self.stack.callback(base.tearDownModule)
        self.other, self.other_reason = None, None
        try:
            self.other = harness.system_user(RowRun, "promise", cleanup=self.stack.callback)
        except RowSkip as skip:
            self.other_reason = f"the row needs a second user: {skip}"
        self.jdks, self.skipped = [], []
        for home in (harness.JDK_HOME, harness.NEWER_JDK_HOME):
            reason = harness.jdk_skip_reason(home)
            if reason:
                self.skipped.append(f"{reason}: its rows do not run")
                continue
            jdk = Jdk(home, tempfile.mkdtemp(dir=self.top, prefix=f"jdk{java_feature(home)}-"))
            os.chmod(jdk.top, 0o755)
            self.stack.callback(jdk.cleanup)
            self.jdks.append(jdk)
        self.pool = concurrent.futures.ThreadPoolExecutor(PARALLEL_ROWS)
        self.stack.callback(self.pool.shutdown)
        builds = {(jdk, road): self.pool.submit(build_once, self, jdk, road)
                  for jdk in self.jdks for road in self.roads}
        for (jdk, road), build in builds.items():
            jdk.builds[road] = build.result()

    def close(self):
        self.stack.close()

    def run(self, items, report):
        """Runs the rows (jdk, row, road) two at a time; report(item, outcome) as each ends."""
        futures = {self.pool.submit(run_row, self, *item): item for item in items}
        for future in concurrent.futures.as_completed(futures):
            report(futures[future], future.result())


def describe(item, outcome):
    jdk, row, road = item
    said = "skipped: " + outcome.skip if outcome.skip else "FAILED" if outcome.problems else "ok"
    return (f"{jdk.label}, {road} road, {row.name}: {said} ({outcome.seconds:.1f} s, what it left running "
            f"read {outcome.read_bytes >> 20} MiB)")


class PromiseTest(unittest.TestCase):

    def test_every_state_ends_as_without_the_cache(self):
        session = Session(ROADS)
        self.addCleanup(session.close)
        for reason in session.skipped:
            with self.subTest(reason):
                self.skipTest(reason)
        for jdk in session.jdks:
            for road, built in jdk.builds.items():
                if built.error:
                    sys.stderr.write(f"{jdk.label}, {road} road: the archive was not built once: {built.error}\n")
        items = [(jdk, row, road) for jdk in session.jdks for road in ROADS for row in ROWS
                 if jdk.feature >= row.since() and ROW_FILTER.search(row.name)]
        outcomes = {}

        def report(item, outcome):
            outcomes[item] = outcome
            sys.stderr.write(describe(item, outcome) + "\n")
        session.run(items, report)
        for item in items:
            jdk, row, road = item
            outcome = outcomes[item]
            with self.subTest(row.name, road=road, jdk=jdk.label):
                if outcome.skip:
                    self.skipTest(outcome.skip)
                if outcome.problems:
                    self.fail(f"{row.name} (the {road} road, {jdk.label}):\n" + "\n".join(outcome.problems))


# --- Random draws ---------------------------------------------------------------------------------

def draw(seed, session):
    """A random combination of the states, and the JDK and road it runs with."""
    rng = random.Random(seed)
    jdk, road = rng.choice(session.jdks), rng.choice(session.roads)
    tools = sorted(name for name, (_, since) in TOOLS.items() if jdk.feature >= since)
    row = Row(name="", place=rng.choice(sorted(PLACES)), content=rng.choice(sorted(CONTENTS)),
              plants=tuple(rng.sample(sorted(PLANTS), rng.choice((0, 1, 1, 2)))), tool=rng.choice(tools),
              restart=rng.random() < 0.3, kill=rng.choice([""] * 8 + sorted(KILLS)), launches=rng.randint(1, 3),
              strict=False)
    # What cannot be made together: no name fits beside a path of 4,065 bytes; only an access
    # list lets the other user plant.
    if row.place == "path of 4065 bytes":
        row = dataclasses.replace(row, content="empty", plants=())
    if row.place not in ACCESS_LIST_PLACES:
        row = dataclasses.replace(row, plants=tuple(p for p in row.plants if not p.startswith("another user's")))
    # The limits of the table's rows: a launch that hangs on the pipe needs no minute to show it.
    if row.tool.startswith("the builder variable"):
        row = dataclasses.replace(row, limit=20)
    elif "100,000 unrelated files" in row.plants:
        row = dataclasses.replace(row, limit=120)
    name = "; ".join(f"{field.name} {getattr(row, field.name)!r}" for field in dataclasses.fields(Row)
                     if field.name in ("place", "content", "plants", "tool", "restart", "kill", "launches"))
    return jdk, dataclasses.replace(row, name=name), road


def random_mode(seconds, seed):
    """Draws for the time given, or the one draw of seed; prints each, and the seeds that failed."""
    session = Session(ROADS)
    first = seed if seed is not None else random.randrange(1 << 32)
    seeds = itertools.count(first) if seconds is not None else iter([first])
    deadline = time.monotonic() + (seconds or 0)
    futures, failed = {}, []

    def submit():
        next_seed = next(seeds, None)
        if next_seed is not None and (seconds is None or time.monotonic() < deadline):
            item = draw(next_seed, session)
            futures[session.pool.submit(run_row, session, *item)] = (next_seed, item)

    try:
        for _ in range(PARALLEL_ROWS):
            submit()
        while futures:
            done, _ = concurrent.futures.wait(futures, return_when=concurrent.futures.FIRST_COMPLETED)
            for future in done:
                next_seed, item = futures.pop(future)
                outcome = future.result()
                print(f"seed {next_seed}: {describe(item, outcome)}", flush=True)
                if outcome.problems:
                    failed.append(next_seed)
                    print("\n".join(outcome.problems), flush=True)
                submit()
    finally:
        session.close()
    print(f"failed seeds: {' '.join(map(str, failed))}" if failed else "no draw failed")
    return 1 if failed else 0


if __name__ == "__main__":
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--random", type=float, metavar="SECONDS")
    parser.add_argument("--seed", type=int)
    options, rest = parser.parse_known_args()
    if options.random is not None or options.seed is not None:
        sys.exit(random_mode(options.random, options.seed))
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=2)
