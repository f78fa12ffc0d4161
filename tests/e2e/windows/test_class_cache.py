"""The start-up cache under Wine: the Windows backend's folders, files and
processes through the drivers, and the whole cycle through a launcher whose
java.exe double records a class list, dumps an archive and proves it as a JVM
does (tests/doubles/recorder.cpp).

What Wine 8 shows of security: it keeps no descriptor of its own, but derives
a file's owner and DACL from the Unix owner and mode (the user and SYSTEM with
full control, Everyone with the rights of the mode's bits for others, a file
of another Unix user owned by ANONYMOUS LOGON), and turns a DACL it is given
into a mode: an entry that lets others add to a folder but not rename what is
in it cannot be made, nor one only for what is made inside, nor an owner of
the system's own. A protected DACL's flag and its Administrators entry are
lost on the way. A Unix symbolic link to a file is followed by every call,
whatever its flags; one to a folder is a reparse point only by its name, never
through a handle. Every process runs at normal priority. Those are left to
real Windows."""

import glob
import json
import os
import re
import shutil
import stat
import subprocess
import tempfile
import time
import unittest

import harness
from harness import native_path

DRIVER = "tests/drivers/cache-files-driver"
SECURITY = "tests/drivers/security-driver"
ARCHIVE_SIZE = 16 + 4096  # what the double writes
TOOL_STATUS = 7
DAY = 24 * 3600
MAIN = harness.PROFILES["diff"].main_class
# GetFileType: NUL is a character device, the log a disk file.
FILE_TYPE_DISK, FILE_TYPE_CHAR = 1, 2
# The trustees a private folder's DACL may name besides the user.
SYSTEM, ADMINISTRATORS = "SY", "BA"
HANDOVER = "NATIVE_WRAP_TEST_HANDOVER"
# The facts' flags: mine, root, group-write, group-private, other-write, other-rename, sticky, read-only.
PRIVATE = ["mine"] + ["-"] * 7
OPEN_TO_OTHERS = ["-", "group-write", "-", "other-write", "other-rename", "-", "-"]


def private_folder(test):
    """A folder for the user alone below the prefix's C:\\, as a profile's
    folders are on Windows. None below Z:\\tmp will do: Wine reads the mode
    1777 of /tmp as a DACL that lets everyone rename what is in it."""
    folder = tempfile.mkdtemp(prefix="class-cache-", dir=os.path.join(os.environ["WINEPREFIX"], "drive_c"))
    test.addCleanup(shutil.rmtree, folder, ignore_errors=True)
    return folder


def diff_launcher_with_double(inst):
    """The diff launcher of inst with a tool jar and a Java 17 runtime whose
    java.exe is the double; the launcher's path."""
    launcher = inst.add_launcher("diff")
    inst.add_jar("tool.jar", b"jar")
    inst.copy_program(harness.RECORDER, os.path.join(inst.jre, "bin"), "java.exe")
    inst.add_file("orvanta/bin64/jre64/release", b'JAVA_VERSION="17.0.9"\n')
    return launcher


def windows_path(path):
    """How a Windows program names a host path, as the system resolves it:
    below the prefix's drive_c on C:, elsewhere on Z:."""
    drive_c = os.path.join(os.environ["WINEPREFIX"], "drive_c")
    if path.startswith(drive_c + os.sep):
        return "C:" + path[len(drive_c):].replace("/", "\\")
    return native_path(path)


def read_only(path):
    """Wine shows the read-only attribute as a file without write permission."""
    return os.lstat(path).st_mode & (stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH) == 0


def ask(program, *requests, env=None, cwd=None):
    result = harness.run(harness.built(program), requests, env=env, cwd=cwd)
    assert result.status == 0, result
    return harness.driver_answers(result, requests)


def facts(answer):
    """The type and the flags of a driver's facts or step, without size, times and whether it is listable."""
    return answer.split()[:9]


def listable(answer):
    return answer.endswith(" listable")


def trustees(sddl):
    """Each entry of an SDDL text's DACL as (type, rights, trustee)."""
    dacl = sddl[sddl.index("D:"):]
    return [tuple(entry.split(";")[i] for i in (0, 2, 5)) for entry in re.findall(r"\(([^)]*)\)", dacl)]


def folders_others_can_change(parent):
    """A folder opened to Everyone through its DACL, one of mode 0777 (Wine
    derives the DACL from the mode) and one of another Unix user."""
    everyone, world, foreign = (os.path.join(parent, name) for name in ("everyone", "world", "foreign"))
    os.mkdir(everyone, 0o700)
    assert ask(SECURITY, f"open:{native_path(everyone)}") == ["ok"]
    os.mkdir(world)
    os.chmod(world, 0o777)
    os.mkdir(foreign, 0o755)
    os.chown(foreign, 1234, 1234)
    return everyone, world, foreign


def builder_runs(*runs):
    """The record of runs of the builder's that had a console without a
    window (a JVM of a builder without a console would open one), NUL as
    standard input and the log as standard output and error."""
    return [{"run": run, "console": True, "console_window": False,
             "std_types": [FILE_TYPE_CHAR, FILE_TYPE_DISK, FILE_TYPE_DISK]} for run in runs]


def read_runs(path):
    with open(path) as f:
        return [json.loads(line) for line in f]


class CacheFilesTest(harness.InstallationTest):
    """The platform calls, through the driver; names relative to the folder the last walk or step opened."""

    def path(self, *names):
        return os.path.join(self.inst.tmp, *names)

    def in_folder(self, *requests, folder="work", env=None, cwd=None):
        os.makedirs(self.path(folder), exist_ok=True)
        return ask(DRIVER, f"dir:{native_path(self.path(folder))}", *requests, env=env, cwd=cwd)[1:]

    def test_a_walk_opens_each_name_as_itself(self):
        os.makedirs(self.path("work", "folder"))
        os.makedirs(self.path("elsewhere"))
        open(self.path("work", "file"), "w").close()
        os.symlink(self.path("elsewhere"), self.path("work", "linked"))
        # A Unix link to a folder, seen through Z:, is a reparse point by its name.
        for name, kind, can_list in (("folder", "dir", True), ("file", "file", False), ("linked", "link", False)):
            with self.subTest(name):
                (step,) = self.in_folder(f"step:{name}")
                self.assertEqual((facts(step), listable(step)), ([kind] + PRIVATE, can_list))
        not_single = "failed: not a single name in a folder of a walk: "
        cases = [("step:missing", "missing"), ("link:linked", native_path(self.path("elsewhere")))] + [
            (f"step:{name}", not_single + name) for name in ("a\\b", "..", ".", "x:y", "*", "")]
        self.assertEqual(self.in_folder(*(request for request, _ in cases)), [answer for _, answer in cases])
        walked = ask(DRIVER, "root:Z:\\", "root:Z:\\tmp", f"dir:{native_path(self.path('work', 'linked', 'below'))}")
        self.assertEqual((facts(walked[0])[0], listable(walked[0])), ("dir", True))
        self.assertEqual(walked[1], "failed: not the root of a walk: Z:\\tmp")
        self.assertEqual(walked[2].split()[:4], ["stopped", "at", "below:", "link"])

    def test_a_made_folder_is_the_users_alone(self):
        (user,) = ask(SECURITY, "user")
        answers = self.in_folder("mkdir:new", "mkdir:new", "step:new", "mkdir:cache", "step:cache")
        self.assertEqual(answers[0::3], ["ok", "ok"])
        self.assertEqual(answers[1], f"CreateDirectoryW of {native_path(self.path('work', 'new'))}: system error 183")
        for step in (answers[2], answers[4]):
            self.assertEqual((facts(step), listable(step)), (["dir"] + PRIVATE, True))
        for folder in (self.path("work", "new"), self.path("work", "new", "cache")):
            (sddl,) = ask(SECURITY, f"sddl:{native_path(folder)}")
            self.assertTrue(sddl.startswith(f"O:{user}D:"), sddl)
            entries = trustees(sddl)
            self.assertIn(("A", "FA", user), entries)
            self.assertLessEqual({trustee for _, _, trustee in entries}, {user, SYSTEM, ADMINISTRATORS}, sddl)

    def test_who_owns_a_folder_and_who_else_may_change_or_rename_it(self):
        self.in_folder("mkdir:private")
        everyone, world, foreign = folders_others_can_change(self.inst.tmp)
        cases = [
            (self.path("work", "private"), ["dir"] + PRIVATE),
            (everyone, ["dir", "mine"] + OPEN_TO_OTHERS),
            (world, ["dir", "mine"] + OPEN_TO_OTHERS),
            # Wine gives a file of another Unix user to ANONYMOUS LOGON, with full control.
            (foreign, ["dir", "-"] + OPEN_TO_OTHERS),
        ]
        for folder, expected in cases:
            with self.subTest(folder=os.path.basename(folder)):
                (answer,) = ask(DRIVER, f"dir:{native_path(folder)}")
                self.assertEqual(facts(answer), expected)

    def test_exclusive_files_and_renames_that_never_replace(self):
        self.assertEqual(self.in_folder("create:a=first", "create:a=second", "read:a", "rename:a>b", "rename:a>b",
                                        "create:a=third", "rename:a>b", "read:b", "replace:a>b", "read:b", "names"),
                         ["ok", "failed: CreateFileW: system error 80", "first", "ok", "failed", "ok", "failed", "first",
                          "ok", "third", "b"])

    def test_an_open_folder_cannot_be_renamed_but_its_files_can(self):
        self.assertEqual(self.in_folder("create:a=1", "rename:a>b", "rename:..\\work>..\\moved", "names"),
                         ["ok", "ok", "failed", "b"])
        self.assertEqual(os.listdir(self.path("work")), ["b"])

    def test_children_name_files_relative_to_the_entered_folder(self):
        java = native_path(self.inst.copy_program(harness.RECORDER, self.inst.tmp, "java.exe"))
        record = self.path("record.json")
        # The driver starts elsewhere, where no "list" is.
        answers = self.in_folder("create:list=recorded", "child:list", "enter", "child:list", f"logged:log>60000>\"{java}\"",
                                 env={"RECORDER_OUT": native_path(record)}, cwd=self.inst.tmp)
        self.assertEqual(answers, ["ok", "list closed ", "ok", "list closed recorded", "0"])
        self.assertEqual(harness.read_record(record)["cwd"], native_path(self.path("work")).encode())

    def test_random_bytes_are_new_each_time(self):
        cases = [(0, "0 0 same"), (16, "16 16 differ"), (4096, "4096 4096 differ")]
        self.assertEqual(ask(DRIVER, *(f"random:{count}" for count, _ in cases)), [answer for _, answer in cases])

    def test_files_are_appended_to_and_read_from_an_offset(self):
        self.assertEqual(self.in_folder("create:log=one;", "append:log=two;", "read:log", "append:missing=x"),
                         ["ok", "ok", "one;two;", "failed (missing)"])

    def test_read_only_files_are_sealed_stamped_and_deleted(self):
        work = self.path("work")
        os.mkdir(work)
        with open(os.path.join(work, "made"), "wb") as f:
            f.write(b"archive")
        os.chmod(os.path.join(work, "made"), 0o444)  # as the JVM leaves its archives
        self.assertEqual(self.in_folder("create:new=archive", "seal:new", "seal:made"), ["ok", "ok", "ok"])
        for name in ("new", "made"):
            path = os.path.join(work, name)
            self.assertTrue(read_only(path), name)
            past = time.time() - 3 * DAY
            modified = os.stat(path).st_mtime_ns
            os.utime(path, ns=(int(past * 1e9), modified))
            os.utime(path, ns=(int(past * 1e9), int(past * 1e9)))
            before, stamped, after, deleted, again = self.in_folder(f"at:{name}", f"stamp:{name}", f"at:{name}",
                                                                    f"delete:{name}", f"delete:{name}")
            self.assertEqual(facts(before), ["file", "mine"] + ["-"] * 6 + ["read-only"])
            self.assertEqual(before.split()[9], "7")
            self.assertEqual(stamped, "ok")
            self.assertEqual(after.split()[:10], before.split()[:10], "only the modification time changes")
            self.assertGreater(int(after.split()[10]), int(before.split()[10]) + DAY * 10**9)
            self.assertEqual((deleted, again), ("ok", "failed"))
            self.assertFalse(os.path.lexists(path))

    def test_a_link_to_a_folder_in_place_of_a_file_is_never_read_or_deleted(self):
        os.makedirs(self.path("elsewhere", "inside"))
        os.makedirs(self.path("work"))
        os.symlink(self.path("elsewhere"), self.path("work", "linked"))
        # Windows sees the link itself; Wine follows it, through any handle, to the folder.
        at, read, deleted = self.in_folder("at:linked", "read:linked", "delete:linked")
        self.assertIn(facts(at)[0], ("link", "dir"))
        self.assertEqual((read.split()[0], deleted), ("failed", "failed"))
        self.assertTrue(os.path.islink(self.path("work", "linked")))
        self.assertEqual(os.listdir(self.path("elsewhere")), ["inside"])

    def test_the_real_path_resolves_links(self):
        os.makedirs(self.path("real", "cache"))
        os.symlink(self.path("real"), self.path("link"))
        requests = [f"real:{native_path(self.path('link', 'cache'))}", f"real:{native_path(self.path('none'))}"]
        self.assertEqual(ask(DRIVER, *requests), [native_path(self.path("real", "cache")), "failed"])

    def test_the_builder_s_runs_log_and_end(self):
        java = native_path(self.inst.copy_program(harness.RECORDER, self.inst.tmp, "java.exe"))
        builds = self.path("builds.jsonl")
        gate = self.path("gate")
        env = {"RECORDER_BUILDS": native_path(builds), "RECORDER_DUMP_GATE": native_path(gate),
               "RECORDER_OUT": native_path(self.path("record.json"))}
        with open(self.path("archive"), "wb") as f:
            f.write(b"not an archive")
        proof = f"\"{java}\" -Xshare:on -XX:SharedArchiveFile={native_path(self.path('archive'))} --dry-run {MAIN}"
        made = native_path(self.path("made"))
        dump = f"\"{java}\" -Xshare:dump -XX:SharedClassListFile=list -XX:SharedArchiveFile={made}"
        os.makedirs(self.path("work"))
        requests = [f"dir:{native_path(self.path('work'))}", "create:log=before;", f"logged:log>60000>{proof}",
                    f"logged:log>60000>{proof}", f"logged:killed.log>300>{dump}", "names"]
        self.assertEqual(ask(DRIVER, *requests, env=env)[1:], ["ok", "0", "0", "failed", "killed.log,log"],
                         "a run past its time is ended")
        with open(self.path("work", "log")) as f:
            self.assertEqual(f.read(), "before;" + f"[class,load] {MAIN} source: file:/the/tool.jar\n" * 2,
                             "each run appends")
        harness.wait_until(lambda: not harness.processes_running(made), "the killed dump's end")
        self.assertEqual(read_runs(builds), builder_runs("proof", "proof", "dump"))
        self.assertFalse(os.path.exists(self.path("record.json")), "the builder's runs are no run of the tool")

    def test_a_run_names_its_child_to_the_launcher_before_the_child_runs(self):
        java = native_path(self.inst.copy_program(harness.RECORDER, self.inst.tmp, "java.exe"))
        record = self.path("record.json")
        # The callback writes the id it is given to "started", which the child reads as an argument file.
        answers = self.in_folder("enter", f"run:started>\"{java}\" @started {MAIN}",
                                 env={"RECORDER_OUT": native_path(record), "RECORDER_EXIT": str(TOOL_STATUS)})
        child, status = answers[1].split()
        self.assertEqual(status, str(TOOL_STATUS))
        self.assertEqual(harness.read_record(record)["argument_files"], [child.encode()])
        with open(record) as f:
            self.assertEqual(json.load(f)["process_id"], int(child))

    def test_a_detached_process_gets_exactly_the_bytes_handed_over(self):
        # Each detached driver writes what it received to a file of its working directory. With
        # nothing to hand over, the process ends before it runs: the start fails.
        driver = native_path(harness.built(DRIVER))
        cases = [("a text = with blanks", 100, "received a text = with blanks"),
                 ("", 0, None),
                 ("x" * 10000, 10000, "received " + "x" * 10000),  # more than a pipe holds by default (4 KiB)
                 ("x" * 10001, 10000, "failed")]
        requests = [f"detach:{HANDOVER}={text}>\"{driver}\" handover:{HANDOVER}>{limit}>got{n}"
                    for n, (text, limit, _) in enumerate(cases)]
        for started, (_, _, expected) in zip(self.in_folder(*requests), cases):
            self.assertRegex(started, r"^\d+ \d+$" if expected else "^failed$")
        for n, (_, _, expected) in enumerate(cases):
            with self.subTest(n):
                got = self.path("work", f"got{n}")
                if expected is None:
                    harness.wait_until(lambda: not harness.processes_running(f">got{n}"), "the process to go")
                    self.assertFalse(os.path.exists(got))
                    continue
                harness.wait_until(lambda: os.path.exists(got) and not harness.processes_running(f">got{n}"),
                                   "the detached driver's report")
                with open(got) as f:
                    self.assertEqual(f.read(), expected)

    def test_a_value_that_names_no_handover_is_refused(self):
        # Every small handle value too: the driver's output pipe among them, which stays open.
        values = ["", "abc", "+12", "-12", "012", " 12", "12 ", "0x1c", "18446744073709551616", "4000"] + [
            str(value) for value in range(4, 68, 4)]
        env = {f"{HANDOVER}_{n}": value for n, value in enumerate(values)}
        requests = [f"handover:{name}>100" for name in env] + [f"handover:{HANDOVER}_UNSET>100"]
        self.assertEqual(ask(DRIVER, *requests, env=env), ["failed"] * len(values) + ["unset"])

    def test_a_detached_process_outlives_the_driver_in_its_folder_with_its_variable_alone(self):
        java = native_path(self.inst.copy_program(harness.RECORDER, self.inst.tmp, "java.exe"))
        record, ready = self.path("record.json"), self.path("ready")
        os.makedirs(self.path("work"))
        requests = [f"dir:{native_path(self.path('work'))}", f"detach:{HANDOVER}=secret>\"{java}\"", "self"]
        env = {"RECORDER_OUT": native_path(record), "RECORDER_READY": native_path(ready), "RECORDER_WAIT": "1",
               HANDOVER: "replaced"}
        # The driver's standard output is an inheritable pipe: its end of file
        # before the detached process ends shows that no handle but the
        # handover's was inherited. Wine hands its Unix standard error to
        # every process it starts, so that one tells nothing.
        driver = subprocess.run(["wine", harness.built(DRIVER), *requests], env=harness.base_env(env),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                timeout=60)
        answers = harness.driver_answers(harness.Result(driver.returncode, harness.decode(driver.stdout), ""),
                                         requests)
        identity, me = answers[1].split(), answers[2].split()
        self.assertEqual(len(identity), 2, answers)
        self.addCleanup(lambda: [os.kill(pid, 9) for pid in harness.processes_running(java)])
        harness.wait_until(lambda: os.path.exists(ready), "the detached process")
        self.assertTrue(harness.processes_running(java), "the detached process still runs")
        process = harness.read_record(record)
        self.assertEqual(process["cwd"], native_path(self.path("work")).encode())
        self.assertRegex(harness.env_lookup(process["env"], HANDOVER), rb"^[1-9][0-9]*$", "a handle's value")
        self.assertEqual(ask(DRIVER, f"start:{identity[0]}", f"start:{me[0]}", "start:4000000000"),
                         [identity[1], "none", "none"])


class CacheLauncherTest(harness.InstallationTest):
    """A launcher with the cache on, its java.exe the double."""

    def setUp(self):
        super().setUp()
        self.launcher = diff_launcher_with_double(self.inst)
        self.private = private_folder(self)
        self.cache = os.path.join(self.private, "cache")
        self.record = os.path.join(self.inst.tmp, "record.json")
        self.builds = os.path.join(self.inst.tmp, "builds.jsonl")
        self.gate = os.path.join(self.inst.tmp, "gate")
        # A builder still waiting at the gate goes on, and ends, before the folders go.
        self.addCleanup(lambda: open(self.gate, "w").close())

    def env(self, cache=None, gated=False):
        env = {"RECORDER_OUT": native_path(self.record), "RECORDER_EXIT": str(TOOL_STATUS),
               "RECORDER_BUILDS": native_path(self.builds),
               "NATIVE_WRAP_CLASS_CACHE_DIR": windows_path(cache or self.cache)}
        if gated:
            env["RECORDER_DUMP_GATE"] = native_path(self.gate)
        return env

    # Whether launch() shows a configuration's first launch, which only notes it; else it
    # launches once more, the launch after it.
    every_launch = False

    def launch(self, *args, cache=None):
        notes = glob.glob(os.path.join(glob.escape(cache or self.cache), "*.seen"))
        while True:
            if os.path.exists(self.record):
                os.unlink(self.record)
            result = harness.run(self.launcher, args, env=self.env(cache))
            self.assertEqual(result.status, TOOL_STATUS, result.out + result.err)
            noted = set(glob.glob(os.path.join(glob.escape(cache or self.cache), "*.seen")))
            if self.every_launch or noted <= set(notes):
                return result
            notes = noted

    def java_options(self):
        """The cache's options that java was given."""
        argv = [a.decode() for a in harness.read_record(self.record)["argv"]]
        return [a for a in argv if "cds" in a or "Shared" in a or "DumpLoadedClassList" in a]

    def cached(self, pattern="*"):
        return sorted(os.path.basename(p) for p in glob.glob(os.path.join(self.cache, pattern))
                      if os.path.basename(p) != "CACHEDIR.TAG")

    def in_cache(self, name):
        return windows_path(os.path.join(self.cache, name))

    def built(self):
        """Waits for the builder to finish, and gives the archive's name. What
        it leaves: the archive, which jars the manifests named, and the list
        it was made from."""
        harness.wait_until(lambda: len(self.cached()) == 3 and self.cached("*.jsa") and self.cached("*.jars") and
                           self.cached("*.classes"), "the archive, its jars and its classes alone")
        return self.cached("*.jsa")[0]

    def learned(self):
        """As when three runs have added to the archive's list: later runs only map it."""
        (classes,) = glob.glob(os.path.join(self.cache, "*.classes"))
        with open(classes) as f:
            lines = f.read().split("\n")
        with open(classes, "w") as f:
            f.write("\n".join(["# learned 3 first 2"] + lines[1:]))

    def cycle(self):
        """Records, builds and gives the archive's name."""
        self.launch()
        self.launch()
        return self.built()

    def test_recorded_then_built_in_the_background_then_mapped(self):
        plain = harness.run(self.launcher, env={"RECORDER_EXIT": str(TOOL_STATUS)})
        # The first launch only notes the configuration: its java gets nothing of the cache.
        self.every_launch = True
        noted = self.launch("--wrapper-verbose")
        (note,) = self.cached()
        self.assertRegex(note, r"^[^.]+-[0-9a-f]{16}\.seen$")
        self.assertIn(f"Class cache off: noted {note[:-5]} in {self.in_cache(note)}; the next launch records the "
                      "classes it loads\n", noted.out)
        self.assertEqual(self.java_options(), [])
        first = self.launch()
        # The JVM names its list by the run's tag and its process id, in the
        # file the launcher made for it before it ran: one file, the JVM's classes in it.
        (list_name,) = self.cached("*.list")
        name, run = list_name.split(".")[:2]
        self.assertRegex(list_name, r"^[^.]+\.[0-9a-f]{16}\.pid[1-9][0-9]*\.list$")
        self.assertEqual(self.java_options(),
                         ["-Xlog:cds*=off", f"-XX:DumpLoadedClassList={self.in_cache(f'{name}.{run}.%p.list')}"])
        with open(os.path.join(self.cache, list_name)) as f:
            self.assertIn(MAIN.replace(".", "/") + " id: 2\n", f.read())

        second = self.launch("--wrapper-verbose")
        self.assertIn(f"Class cache off: building the archive of {name} in the background, from the classes a run "
                      "recorded\n", second.out)
        self.assertEqual(self.java_options(), [])
        archive = self.built()
        self.assertEqual(archive, name + ".jsa")
        # Its record says the size and time it was proved with.
        with open(os.path.join(self.cache, name + ".jars")) as f:
            proved = f.readline().split()
        self.assertEqual(proved, ["archive", str(ARCHIVE_SIZE),
                                  str(os.stat(os.path.join(self.cache, archive)).st_mtime_ns // 100 * 100)])
        self.assertTrue(read_only(os.path.join(self.cache, archive)))

        # By its path, and nothing that writes a file for that; Windows shows
        # nothing that tells whether the JVM mapped it, so no run is watched.
        # The first run after the build records too, for the archive to learn.
        mapped = ["-Xlog:cds*=off", f"-XX:SharedArchiveFile={self.in_cache(archive)}"]
        learning = self.launch()
        (list_name,) = self.cached("*.list")
        run = list_name.split(".")[1]
        self.assertEqual(self.java_options(), mapped + [f"-XX:DumpLoadedClassList={self.in_cache(f'{name}.{run}.%p.list')}"])
        self.learned()
        for _ in range(2):
            later = self.launch()
            self.assertEqual(self.java_options(), mapped)
            self.assertEqual(self.cached("*.watch"), [])
        self.assertEqual((first.out, learning.out, later.out), (plain.out,) * 3,
                         "the tool's output as without the cache")
        self.assertEqual(read_runs(self.builds), builder_runs("dump", "proof", "count"))

    def test_the_builder_outlives_the_launch_and_holds_none_of_its_handles(self):
        self.launch()
        name = self.cached("*.list")[0].split(".")[0]
        # Every Wine process inherits the Unix standard error of the one that
        # started it, whatever the Windows handles: only standard output tells.
        launch = subprocess.Popen(["wine", self.launcher], env=harness.base_env(self.env(gated=True)),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        launch.communicate(timeout=60)
        self.assertEqual(launch.returncode, TOOL_STATUS)
        # End of file came before the dump, which waits at its gate, could end.
        dump = f"-XX:SharedArchiveFile={name}."
        harness.wait_until(lambda: harness.processes_running(dump), "the builder's dump")
        self.assertEqual(self.cached("*.jsa"), [])
        open(self.gate, "w").close()
        self.built()

    def test_a_folder_that_others_can_change_is_never_used(self):
        everyone, world, foreign = folders_others_can_change(self.private)
        cases = [(everyone, "lets others rename what is in it"), (world, "lets others rename what is in it"),
                 (foreign, "belongs to another user")]
        for folder, reason in cases:
            with self.subTest(folder=os.path.basename(folder)):
                result = self.launch("--wrapper-verbose", cache=folder)
                self.assertIn(f"Class cache off: {windows_path(folder)} {reason}\n", result.out)
                self.assertEqual((self.java_options(), os.listdir(folder)), ([], []))

    def test_a_missing_folder_is_made_for_the_user_alone(self):
        (user,) = ask(SECURITY, "user")
        self.cache = os.path.join(self.private, "new", "cache")
        self.launch()
        self.assertEqual(len(self.cached("*.list")), 1)
        for folder in (self.cache, os.path.dirname(self.cache)):
            (sddl,) = ask(SECURITY, f"sddl:{windows_path(folder)}")
            self.assertLessEqual({trustee for _, _, trustee in trustees(sddl)}, {user, SYSTEM, ADMINISTRATORS}, sddl)

    def test_a_folder_reached_through_a_link_is_used_at_its_real_path(self):
        real = os.path.join(self.private, "real")
        os.mkdir(real, 0o700)
        os.symlink(real, self.cache)
        result = self.launch("--wrapper-verbose")
        (list_name,) = [name for name in os.listdir(real) if name.endswith(".list")]
        listed = windows_path(os.path.join(real, ".".join(list_name.split(".")[:2]) + ".%p.list"))
        self.assertIn(f"Class cache on: recording the classes this run loads in {listed}\n", result.out)
        self.assertEqual(self.java_options(), ["-Xlog:cds*=off", f"-XX:DumpLoadedClassList={listed}"])

    def test_a_cache_path_outside_the_system_code_page_means_no_cache(self):
        # The launcher runs in UTF-8, but java.exe names files in code page
        # 1252: the folder's real path counts, wherever a link leads from.
        greek = os.path.join(self.private, "\u03ba\u03c1\u03c5\u03c6\u03ae")
        os.mkdir(greek)
        os.symlink(greek, self.cache)
        for folder in (greek, self.cache):
            with self.subTest(folder=folder):
                result = self.launch("--wrapper-verbose", cache=folder)
                self.assertIn(f"Class cache off: {windows_path(greek)} does not pass through the ANSI code page\n",
                              result.out)
                self.assertEqual((self.java_options(), os.listdir(greek)), ([], []))

    def test_an_archive_that_changed_since_its_proof_is_deleted_although_read_only(self):
        archive = os.path.join(self.cache, self.cycle())
        os.utime(archive, (time.time(), time.time() - DAY))
        result = self.launch("--wrapper-verbose")
        self.assertIn(f"Class cache off: {windows_path(archive)} has changed since it was proved; deleted\n",
                      result.out)
        self.assertEqual((self.java_options(), self.cached("*.jsa")), ([], []))

    def test_an_archive_of_another_user_is_never_mapped_nor_deleted(self):
        archive = os.path.join(self.cache, self.cycle())
        os.chown(archive, 1234, 1234)
        result = self.launch("--wrapper-verbose")
        self.assertIn(f"Class cache off: {windows_path(archive)} belongs to another user\n", result.out)
        self.assertEqual((self.java_options(), self.cached("*.jsa")), ([], [os.path.basename(archive)]))

    def test_a_link_to_a_folder_in_place_of_the_archive_is_never_followed(self):
        archive = os.path.join(self.cache, self.cycle())
        os.makedirs(os.path.join(self.inst.tmp, "elsewhere", "inside"))
        os.unlink(archive)
        os.symlink(os.path.join(self.inst.tmp, "elsewhere"), archive)
        result = self.launch("--wrapper-verbose")
        self.assertIn(f"Class cache off: {windows_path(archive)} is not a regular file\n", result.out)
        self.assertEqual(self.java_options(), [])
        self.assertEqual(os.listdir(os.path.join(self.inst.tmp, "elsewhere")), ["inside"])

    def test_pruning_deletes_read_only_archives(self):
        # The builder's upkeep: archives unused for a month go, read-only as they are.
        os.mkdir(self.cache, 0o700)
        now = time.time()
        names = [f"MxDiffTool-{i:016x}.jsa" for i in range(10)]
        for age, name in enumerate(names):
            path = os.path.join(self.cache, name)
            with open(path, "wb") as f:
                f.write(b"12345")
            os.chmod(path, 0o444)
            # Its record says when it was used last: the last one 31 days ago.
            record = os.path.join(self.cache, name.split(".")[0] + ".jars")
            with open(record, "w") as f:
                f.write("archive 5 1\njars 0000000000000000\npaths \n")
            days = 31 if age == 9 else age
            os.utime(record, (now - days * DAY, now - days * DAY))
        self.launch()
        built = self.cached("*.list")[0].split(".")[0] + ".jsa"
        self.launch()
        harness.wait_until(lambda: self.cached("*.jsa") == sorted(names[:9] + [built]) and not self.cached("*.list"),
                           "the build, and the archive unused for a month gone")


if __name__ == "__main__":
    unittest.main(verbosity=2)
