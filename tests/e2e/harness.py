"""Host-side harness of the end-to-end tests.

It generates installation trees in temporary directories, runs programs in
them (under Wine for the Windows build, natively for the Linux build) with
their arguments passed straight through, and captures standard output,
standard error and the exit status.

ctest passes the build to test through the environment:
  LAUNCHER_BUILD_DIR  the build directory of the preset
  LAUNCHER_TARGET     "windows" or "linux"
  LAUNCHER_TEST_NAME  the test's name in ctest
  WINEPREFIX          the private Wine prefix of the test run (Windows)
The JDK is JAVA_HOME, else the project's default (cmake/default-jdk.txt).

Every script that imports this module says at its end why tests were
skipped, one line per reason, and appends those lines to the file that
LAUNCHER_SKIP_LOG names, where scripts/test-all.sh sums them up.
"""

import atexit
import collections
import dataclasses
import grp
import json
import os
import pwd
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BUILD_DIR = os.environ.get("LAUNCHER_BUILD_DIR", "")
TARGET = os.environ.get("LAUNCHER_TARGET", "linux")
WINDOWS = TARGET == "windows"
EXE = ".exe" if WINDOWS else ""
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
with open(os.path.join(SOURCE_DIR, "cmake", "default-jdk.txt"), encoding="utf-8") as default_jdk:
    JDK_HOME = os.environ.get("JAVA_HOME") or default_jdk.readline().strip()
# A newer JDK that the start-up cache's tests and benchmark also run where it
# is installed (it is not one of Debian's packages): NEWER_JAVA_HOME, else this.
NEWER_JDK_HOME = os.environ.get("NEWER_JAVA_HOME") or "/usr/lib/jvm/temurin-25-jdk-amd64"

# The reasons tests were skipped, counted, whichever way a script runs them.
_skipped = collections.Counter()
_record_skip = unittest.TestResult.addSkip


def _count_skip(result, test, reason):
    _skipped[reason] += 1
    _record_skip(result, test, reason)


unittest.TestResult.addSkip = _count_skip


@atexit.register
def _report_skips():
    if not _skipped:
        return
    name = os.environ.get("LAUNCHER_TEST_NAME") or os.path.basename(sys.argv[0])
    preset = os.path.basename(os.path.normpath(BUILD_DIR)) if BUILD_DIR else TARGET
    lines = [f"{preset} {name}: {count} {'test' if count == 1 else 'tests'} skipped: {reason}\n"
             for reason, count in sorted(_skipped.items())]
    sys.stderr.write("".join(lines))
    log = os.environ.get("LAUNCHER_SKIP_LOG")
    if log:
        # One write: tests that run side by side append to the same file.
        with open(log, "a", encoding="utf-8") as f:
            f.write("".join(lines))


def jdk_skip_reason(home, feature=None):
    """None when the JDK at home starts (and is Java feature, when given); the
    reason to skip its tests when there is none; an AssertionError, a failure
    and not a skip, when one is there but does not start or is another Java."""
    java = os.path.join(home, "bin", "java")
    if not os.path.exists(java):
        return f"no JDK {feature} at {home}" if feature else f"no JDK at {home}"
    try:
        proc = subprocess.run([java, "-XX:-UsePerfData", "-version"], env=base_env(), stdin=subprocess.DEVNULL,
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    except (OSError, subprocess.TimeoutExpired) as error:
        raise AssertionError(f"the JDK at {home} does not start: {error}") from None
    said = decode(proc.stderr).strip().splitlines() or ["(nothing)"]
    if proc.returncode != 0:
        raise AssertionError(f"the JDK at {home} does not start: java -version ended with status "
                             f"{proc.returncode}: {said[-1]}")
    version = re.search(r'version "(1\.)?(\d+)', said[0])
    if feature is not None and (version is None or int(version.group(2)) != feature):
        raise AssertionError(f"the JDK at {home} is not Java {feature}: {said[0]}")
    return None


@dataclasses.dataclass(frozen=True)
class Profile:
    """What a launcher's tool profile promises."""
    main_class: str
    jvm_options: tuple  # as the profile lists them
    legal_notice: bool = True

    @property
    def slash_class(self):
        """The main class as JNI looks it up."""
        return self.main_class.replace(".", "/")

    @property
    def max_heap(self):
        """The -Xmx value of the profile, or None."""
        for option in self.jvm_options:
            if option.startswith("-Xmx"):
                return option[4:]
        return None

    @property
    def collector(self):
        """The prefix of the collectors' names; None when the JVM chooses."""
        if "-XX:+UseParallelGC" in self.jvm_options:
            return "PS "
        if "-XX:+UseG1GC" in self.jvm_options:
            return "G1 "
        return None


PARALLEL_1500M = ("-Xmx1500M", "-XX:+UseParallelGC")
G1_6G = ("-Xmx6g", "-XX:+UseG1GC", "-XX:+UseStringDeduplication")
G1_8G = ("-Xmx8g", "-XX:+UseG1GC", "-XX:+UseStringDeduplication")
AA_FONTS = "-Dawt.useSystemAAFontSettings=on"

PROFILES = {
    "makeipx": Profile("com.dunmel.kavumodel.kbtools.kbmakeipx.KbMakeIpx", PARALLEL_1500M),
    "diff": Profile("com.dunmel.vurn.mxdiff.MxDiffTool", PARALLEL_1500M),
    "makefile": Profile("com.dunmel.embeddedsw.commandline.app_lib.AppUpdateMakefileCommand", G1_6G,
                        legal_notice=False),
    "validator": Profile("com.dunmel.vurn.generate.SystemBlackboxIntegrityValidator", G1_6G),
    "generate": Profile("com.dunmel.kavumodel.kbtools.kbgenerate.KbGenerate", G1_6G),
    "datasheet": Profile("com.dunmel.kavureport.datasheet.KbDatasheet", PARALLEL_1500M),
    "editor": Profile("com.dunmel.ipedit.VurnEditorApp", G1_8G),
    "deploy": Profile("com.dunmel.vurn.generate.PlatformBuilderDeploy", G1_6G),
    "simscript": Profile("com.dunmel.kavumodel.kbtools.simscriptgen.SimScriptGen", ()),
}
LAUNCHERS = tuple(PROFILES)

# JVM options that java would read otherwise than written, as the editor's
# arguments and VURN_EDIT_JVM_ARGS: each ends the launch with its one line on
# standard error and status -1 before anything is started.
HEAP_RULE = "a size is digits with an optional k, m, g or t"
UNREADABLE_OPTIONS = (
    (["--jvm-max-heap-size=4g -Dinjected=1", "x"], "",
     f"Error - invalid heap size '4g -Dinjected=1' in --jvm-max-heap-size: {HEAP_RULE}\n"),
    (['--jvm-init-heap-size=1g"', "x"], "", f"Error - invalid heap size '1g\"' in --jvm-init-heap-size: {HEAP_RULE}\n"),
    (["--jvm-max-heap-size=4gb"], "", f"Error - invalid heap size '4gb' in --jvm-max-heap-size: {HEAP_RULE}\n"),
    (["--jvm-max-heap-size=0"], "",
     "Error - invalid heap size '0' in --jvm-max-heap-size: the maximum heap size cannot be zero\n"),
    (["x"], '-Dx="abc',
     "Error - invalid JVM options '-Dx=\"abc' in VURN_EDIT_JVM_ARGS: a double quote is not closed\n"),
)

# The recording child of tests/doubles, built as java.exe on Windows.
RECORDER = "tests/doubles/java" if WINDOWS else "tests/doubles/recorder"


@dataclasses.dataclass
class Result:
    status: int
    out: str
    err: str


def built(relative):
    """Path of a program in the build tree, e.g. built('tests/drivers/env-driver')."""
    return os.path.join(BUILD_DIR, relative + EXE)


_user_cache = None


def user_cache():
    """A cache folder of the user's for this script's runs (XDG_CACHE_HOME): the launchers note
    there which start-up cache warnings they gave, never in the home of whoever runs the tests."""
    global _user_cache
    if _user_cache is None:
        _user_cache = tempfile.mkdtemp(prefix="launcher-user-cache-")
        atexit.register(shutil.rmtree, _user_cache, True)
    return _user_cache


def base_env(extra=None, remove=()):
    env = dict(os.environ)
    env["LC_ALL"] = "C.UTF-8"
    if WINDOWS:
        env["WINEDEBUG"] = env.get("LAUNCHER_WINEDEBUG", "-all")
        env.pop("DISPLAY", None)
    else:
        env["XDG_CACHE_HOME"] = user_cache()
    # The start-up cache stays off unless a test is about it: one that names its folder, or
    # one that sets the switch itself, with a HOME and XDG_CACHE_HOME of its own.
    if "NATIVE_WRAP_CLASS_CACHE_DIR" not in (extra or {}):
        env["NATIVE_WRAP_CLASS_CACHE"] = "off"
    for name in remove:
        env.pop(name, None)
    env.update(extra or {})
    return env


def decode(data):
    return data.decode("utf-8", "surrogateescape").replace("\r\n", "\n")


_wine_server_checked = False


def ensure_wine_server():
    """Starts the prefix's Wine server and services unless they run already.
    They inherit the streams of the Wine process that starts them and hold a
    pipe open long after it ends, so they get /dev/null here, never a pipe
    that a test reads. The ctest fixture starts them for a whole run; this
    covers a script run on its own (the server then ends a minute after the
    last program)."""
    global _wine_server_checked
    if not WINDOWS or _wine_server_checked:
        return
    quiet = dict(env=base_env(), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    if subprocess.run(["wineserver", "-p60"], **quiet).returncode == 0:
        subprocess.run(["wine", "wineboot"], **quiet, check=True)
    _wine_server_checked = True


def run(program, args=(), env=None, cwd=None, timeout=120, remove=(), stdin=subprocess.DEVNULL, merged=False):
    """Runs a program with the given arguments, bytes or text, unchanged. With
    merged, standard error goes into the same pipe as standard output (out)."""
    ensure_wine_server()
    command = (["wine", program] if WINDOWS else [program]) + list(args)
    proc = subprocess.run(command, env=base_env(env, remove), cwd=cwd, stdin=stdin, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT if merged else subprocess.PIPE, timeout=timeout)
    return Result(proc.returncode, decode(proc.stdout), decode(proc.stderr or b""))


def start(program, args=(), env=None, cwd=None, remove=(), ignored_signals=()):
    """Starts a program without waiting, in a session and process group of its
    own, so that signals sent to its group spare the test runner. It starts as
    from a fresh shell: every signal at its default and none blocked, except
    ignored_signals, which it inherits as ignored. Pair with finish()."""
    def reset_signals():
        for number in signal.valid_signals():
            try:
                signal.signal(number, signal.SIG_IGN if number in ignored_signals else signal.SIG_DFL)
            except (OSError, ValueError):
                pass  # SIGKILL, SIGSTOP and the C library's own
        signal.pthread_sigmask(signal.SIG_SETMASK, [])

    command = (["wine", program] if WINDOWS else [program]) + list(args)
    return subprocess.Popen(command, env=base_env(env, remove), cwd=cwd, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            start_new_session=True, preexec_fn=reset_signals)


def finish(proc, timeout=120):
    """Waits for a program from start() and returns what it did."""
    out, err = proc.communicate(timeout=timeout)
    return Result(proc.returncode, decode(out), decode(err))


def kill_group(proc):
    """Ends whatever is left of a program from start() and its process group."""
    try:
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    proc.communicate()


def wait_until(condition, what, timeout=30, interval=0.005):
    """Polls condition() every interval seconds until it holds; fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while not condition():
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


def child_pids(pid):
    """The processes whose parent is pid (Linux, from /proc)."""
    children = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue  # ended meanwhile
        # pid (comm) state ppid ...; comm may hold blanks and parentheses.
        if int(stat[stat.rindex(b")") + 2:].split()[1]) == pid:
            children.append(int(entry))
    return children


def processes_running(fragment):
    """The live processes whose command line holds fragment, as a dict of
    process id to command line (Linux, from /proc; under Wine a Windows
    program's command line is there too)."""
    found = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                command_line = f.read().replace(b"\0", b" ").decode("utf-8", "replace")
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue  # ended meanwhile
        if fragment in command_line and stat[stat.rindex(b")") + 2:].split()[0] not in (b"Z", b"X"):
            found[int(entry)] = command_line
    return found


def native_path(path):
    """How the program under test spells a host path: Z:\\... under Wine."""
    return "Z:" + path.replace("/", "\\") if WINDOWS else path


def host_path(path):
    """The host path of a path a Windows program names under Wine: Z: is the
    host's root, C: the prefix's drive_c."""
    drive, rest = path[:2].upper(), path[2:].replace("\\", "/")
    if drive == "Z:":
        return rest
    return os.path.join(os.environ["WINEPREFIX"], "drive_c") + rest if drive == "C:" else path


def normalized_path(path):
    """A host path as the launchers normalise the program's spelling of it:
    under Wine Z:/... with "/" and lower-case ASCII letters."""
    if not WINDOWS:
        return path
    text = "".join(c.lower() if "A" <= c <= "Z" else c for c in native_path(path).replace("\\", "/"))
    return text[0].upper() + text[1:]


def narrow(text):
    """The bytes a program of the build without a manifest (the doubles and
    drivers, not the launchers, which run in UTF-8) receives for a text
    argument: the system code page under Wine (1252 here), UTF-8 on Linux."""
    return text.encode("cp1252" if WINDOWS else "utf-8")


def failed_call(call, number):
    """How the Linux backend names a failed call: the call and the system's
    error, with the C library's text for it."""
    return f"{call} failed (error {number}: {os.strerror(number)})"


def low_byte(status):
    """The exit status as the host sees it."""
    return status & 0xFF


@dataclasses.dataclass(frozen=True)
class SystemUser:
    """An account of the system that a test made (see system_user)."""
    name: str
    uid: int
    gid: int   # its primary group
    home: str  # a folder of its own, for HOME and XDG_CACHE_HOME

    def run(self, program, args=(), env=None, cwd=None, timeout=120, remove=()):
        """Runs a program natively as this user, with its groups alone (setpriv), in
        its home unless told otherwise."""
        own = {"HOME": self.home, "XDG_CACHE_HOME": os.path.join(self.home, ".cache"), "USER": self.name,
               "LOGNAME": self.name}
        switch = ["--reuid", str(self.uid), "--regid", str(self.gid), "--init-groups", "--", program]
        return run("setpriv", switch + list(args), env={**own, **(env or {})}, cwd=cwd or self.home,
                   timeout=timeout, remove=remove)


def system_user(test, role, primary_group=None, groups=(), cleanup=None):
    """A new account of the system, launcher-ROLE-PID, with a private group of its name (or
    primary_group) and the supplementary groups given, and a home of its own in a folder
    that anyone may pass through; removed with its group and home when the test ends, or
    through cleanup (as test.addCleanup: an ExitStack's callback, say) sooner. Skips the
    test where no account can be made: only root may, with useradd and setpriv."""
    cleanup = cleanup or test.addCleanup
    if os.geteuid() != 0:
        test.skipTest("making an account and running a program as it needs root")
    missing = [tool for tool in ("useradd", "userdel", "setpriv") if shutil.which(tool) is None]
    if missing:
        test.skipTest(f"making an account and running a program as it needs {' and '.join(missing)}")
    name = f"launcher-{role}-{os.getpid()}"
    group = ["--gid", primary_group, "--no-user-group"] if primary_group else ["--user-group"]
    supplementary = ["--groups", ",".join(groups)] if groups else []
    home_folder = tempfile.mkdtemp(prefix="launcher-home-")
    cleanup(shutil.rmtree, home_folder, True)
    os.chmod(home_folder, 0o755)
    home = os.path.join(home_folder, name)
    made = subprocess.run(["useradd", "--no-create-home", "--home-dir", home, "--shell", "/usr/sbin/nologin",
                           *group, *supplementary, name], stdin=subprocess.DEVNULL, capture_output=True)
    assert made.returncode == 0, f"useradd {name}: {decode(made.stderr).strip()}"
    cleanup(_remove_account, name)
    account = pwd.getpwnam(name)
    os.mkdir(home, 0o700)
    os.chown(home, account.pw_uid, account.pw_gid)
    return SystemUser(name, account.pw_uid, account.pw_gid, home)


def _remove_account(name):
    """Removes an account of system_user's, and its private group where userdel leaves it
    (another account still had it as a group then)."""
    quiet = dict(stdin=subprocess.DEVNULL, capture_output=True)
    subprocess.run(["userdel", name], **quiet)
    try:
        grp.getgrnam(name)
    except KeyError:
        return
    subprocess.run(["groupdel", name], **quiet)


class Installation:
    """An installation tree: ROOT/vurn/bin, ROOT/vurn/lib and ROOT/orvanta/bin64/jre64."""

    def __init__(self, root_name="Suite"):
        self.tmp = tempfile.mkdtemp(prefix="launcher-e2e-")
        self.root = os.path.join(self.tmp, root_name)
        self.bin = os.path.join(self.root, "vurn", "bin")
        self.lib = os.path.join(self.root, "vurn", "lib")
        self.jre = os.path.join(self.root, "orvanta", "bin64", "jre64")
        for d in (self.bin, self.lib, os.path.join(self.jre, "bin")):
            os.makedirs(d, exist_ok=True)

    def cleanup(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def copy_program(self, relative, dest_dir=None, name=None):
        """Copies a built program (never a link: the OS would report the target)."""
        source = built(relative)
        dest = os.path.join(dest_dir or self.bin, name or os.path.basename(source))
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        shutil.copy2(source, dest)
        return dest

    def add_launcher(self, tool, dest_dir=None):
        return self.copy_program(f"tools/{tool}-launcher", dest_dir)

    def add_file(self, relative, content=b""):
        path = os.path.join(self.root, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(content)
        return path

    def add_jar(self, name, content=b""):
        return self.add_file(os.path.join("vurn", "lib", name), content)

    def use_installed_jdk(self):
        """Points the runtime directory at the installed JDK (Linux)."""
        shutil.rmtree(self.jre)
        os.symlink(JDK_HOME, self.jre)


class InstallationTest(unittest.TestCase):
    """A test case with a fresh installation per test."""

    root_name = "Suite"

    def setUp(self):
        self.inst = Installation(self.root_name)
        self.addCleanup(self.inst.cleanup)


def read_record(path):
    """Reads what the recorder wrote: argv, command line, cwd, environment and
    the content of @FILE arguments as bytes; on Windows also GetCommandLineW
    (text) and the start-up flags."""
    with open(path, encoding="ascii") as f:
        raw = json.load(f)
    env = {}
    for item in raw["env"]:
        name, _, value = bytes.fromhex(item).partition(b"=")
        env[name.decode("latin-1")] = value
    record = {
        "argv": [bytes.fromhex(a) for a in raw["argv"]],
        "command_line": bytes.fromhex(raw["command_line"]),
        "cwd": bytes.fromhex(raw["cwd"]),
        "env": env,
        "argument_files": [None if a is None else bytes.fromhex(a) for a in raw["argument_files"]],
    }
    if WINDOWS:
        record["command_line_w"] = bytes.fromhex(raw["command_line_w"]).decode("utf-8")
        record["startup"] = raw["startup"]
    return record


def env_lookup(env, name):
    """Looks a name up as the platform does: without case on Windows."""
    if not WINDOWS:
        return env.get(name)
    for key, value in env.items():
        if key.upper() == name.upper():
            return value
    return None


def driver_answers(result, requests):
    """The env-driver's answers, in request order."""
    lines = result.out.splitlines()
    assert len(lines) == len(requests), result
    values = []
    for request, line in zip(requests, lines):
        assert line.startswith(request + "="), (request, line)
        values.append(line[len(request) + 1:])
    return values


def setfacl(test, *args):
    """Runs setfacl with these arguments; skips the test where access lists cannot be set here."""
    if shutil.which("setfacl") is None:
        test.skipTest("setfacl is missing (the acl package, which scripts/install-deps.sh installs)")
    done = subprocess.run(["setfacl", *args], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if done.returncode != 0:
        test.skipTest(f"setfacl {' '.join(args)} failed here: {done.stderr.strip()}")
