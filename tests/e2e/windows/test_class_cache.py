"""The start-up cache under Wine: the Windows backend's folders, files and
processes through the drivers, and the whole cycle through a launcher whose
java.exe double records a class list, dumps an archive and proves it as a JVM
does (tests/doubles/recorder.cpp).

What Wine 8 shows of security: it keeps no descriptor of its own, but derives
a file's owner and DACL from the Unix owner and mode (the user and SYSTEM with
full control, Everyone with the rights of the mode's bits for others, a file
of another Unix user owned by ANONYMOUS LOGON), and turns a DACL it is given
into a mode. A protected DACL's flag and its Administrators entry are lost on
the way. A Unix symbolic link to a file is followed by every call, whatever
its flags; one to a folder is a reparse point only by its name, never through
a handle. Every process runs at normal priority. Those are left to real
Windows."""

import glob
import json
import os
import re
import stat
import subprocess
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


def read_only(path):
    """Wine shows the read-only attribute as a file without write permission."""
    return os.lstat(path).st_mode & (stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH) == 0


def ask(program, *requests, env=None):
    result = harness.run(harness.built(program), requests, env=env)
    assert result.status == 0, result
    return harness.driver_answers(result, requests)


def facts(answer):
    """The type and the flags of a driver's facts, without size and times."""
    return answer.split()[:7]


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
    """The platform calls, through the driver; names relative to the folder of the last dir: request."""

    def path(self, *names):
        return os.path.join(self.inst.tmp, *names)

    def in_folder(self, *requests, folder="work"):
        os.makedirs(self.path(folder), exist_ok=True)
        return ask(DRIVER, f"dir:{native_path(self.path(folder))}", *requests)[1:]

    def test_a_new_folder_and_its_missing_parents_are_the_users_alone(self):
        (user,) = ask(SECURITY, "user")
        made = [self.path("new"), self.path("new", "cache")]
        self.assertEqual(ask(DRIVER, f"make:{native_path(made[-1])}", f"make:{native_path(made[-1])}"), ["ok", "ok"])
        for folder in made:
            (sddl,) = ask(SECURITY, f"sddl:{native_path(folder)}")
            self.assertTrue(sddl.startswith(f"O:{user}D:"), sddl)
            entries = trustees(sddl)
            self.assertIn(("A", "FA", user), entries)
            self.assertLessEqual({trustee for _, _, trustee in entries}, {user, SYSTEM, ADMINISTRATORS}, sddl)
            (answer,) = ask(DRIVER, f"facts:{native_path(folder)}")
            self.assertEqual(facts(answer), ["dir", "mine", "-", "-", "-", "-", "-"])
        open(self.path("plain"), "w").close()
        (error,) = ask(DRIVER, f"make:{native_path(self.path('plain', 'below'))}")
        self.assertTrue(error.startswith(f"CreateDirectoryW of {native_path(self.path('plain', 'below'))}: "
                                         "system error "), error)

    def test_who_owns_a_folder_and_who_else_may_change_it(self):
        private = self.path("private")
        ask(DRIVER, f"make:{native_path(private)}")
        everyone, world, foreign = folders_others_can_change(self.inst.tmp)
        cases = [
            (private, ["dir", "mine", "-", "-", "-", "-", "-"]),
            (everyone, ["dir", "mine", "-", "group-write", "other-write", "-", "-"]),
            (world, ["dir", "mine", "-", "group-write", "other-write", "-", "-"]),
            # Wine gives a file of another Unix user to ANONYMOUS LOGON, with full control.
            (foreign, ["dir", "-", "-", "group-write", "other-write", "-", "-"]),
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

    def test_files_are_appended_to_and_read_from_an_offset(self):
        self.assertEqual(self.in_folder("create:log=one;", "append:log=two;", "read:log", "append:missing=x"),
                         ["ok", "ok", "one;two;", "failed (missing)"])

    def test_read_only_files_are_sealed_used_and_deleted(self):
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
            before, used, after, deleted, again = self.in_folder(f"at:{name}", f"used:{name}", f"at:{name}",
                                                                 f"delete:{name}", f"delete:{name}")
            self.assertEqual(before.split()[:7], ["file", "mine", "-", "-", "-", "-", "read-only"])
            self.assertEqual(before.split()[7:9], ["7", str(modified // 100 * 100)])
            self.assertEqual(used, "ok")
            self.assertEqual(after.split()[:9], before.split()[:9], "only the access time changes")
            self.assertGreater(int(after.split()[9]), int(before.split()[9]) + DAY * 10**9)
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
            self.assertEqual(f.read(), "before;" + f"{MAIN} source: file:/the/tool.jar\n" * 2, "each run appends")
        harness.wait_until(lambda: not harness.processes_running(made), "the killed dump's end")
        self.assertEqual(read_runs(builds), builder_runs("proof", "proof", "dump"))
        self.assertFalse(os.path.exists(self.path("record.json")), "the builder's runs are no run of the tool")

    def test_a_detached_process_outlives_the_driver_in_its_folder_with_its_variable(self):
        java = native_path(self.inst.copy_program(harness.RECORDER, self.inst.tmp, "java.exe"))
        record, ready = self.path("record.json"), self.path("ready")
        os.makedirs(self.path("work"))
        requests = [f"dir:{native_path(self.path('work'))}", f"detach:NATIVE_WRAP_TEST=given>\"{java}\"", "self"]
        env = {"RECORDER_OUT": native_path(record), "RECORDER_READY": native_path(ready), "RECORDER_WAIT": "1",
               "NATIVE_WRAP_TEST": "replaced"}
        # Wine hands its Unix standard error to every process it starts: only
        # standard output tells whether the process holds the driver's.
        driver = subprocess.run(["wine", harness.built(DRIVER), *requests], env=harness.base_env(env),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                timeout=60)
        answers = harness.driver_answers(harness.Result(driver.returncode, harness.decode(driver.stdout), ""),
                                         requests)
        identity, me = answers[1].split(), answers[2].split()
        self.assertEqual(len(identity), 2, answers)
        self.addCleanup(lambda: [os.kill(pid, 9) for pid in harness.processes_running(java)])
        harness.wait_until(lambda: os.path.exists(ready), "the detached process")
        process = harness.read_record(record)
        self.assertEqual(process["cwd"], native_path(self.path("work")).encode())
        self.assertEqual(harness.env_lookup(process["env"], "NATIVE_WRAP_TEST"), b"given")
        self.assertEqual(ask(DRIVER, f"start:{identity[0]}", f"start:{me[0]}", "start:4000000000"),
                         [identity[1], "none", "none"])


class CacheLauncherTest(harness.InstallationTest):
    """A launcher with the cache on, its java.exe the double."""

    def setUp(self):
        super().setUp()
        self.launcher = self.inst.add_launcher("diff")
        self.inst.add_jar("tool.jar", b"jar")
        self.inst.copy_program(harness.RECORDER, os.path.join(self.inst.jre, "bin"), "java.exe")
        self.inst.add_file("orvanta/bin64/jre64/release", b'JAVA_VERSION="17.0.9"\n')
        self.cache = os.path.join(self.inst.tmp, "cache")
        self.record = os.path.join(self.inst.tmp, "record.json")
        self.builds = os.path.join(self.inst.tmp, "builds.jsonl")
        self.gate = os.path.join(self.inst.tmp, "gate")
        # A builder still waiting at the gate goes on, and ends, before the folders go.
        self.addCleanup(lambda: open(self.gate, "w").close())

    def env(self, cache=None, gated=False):
        env = {"RECORDER_OUT": native_path(self.record), "RECORDER_EXIT": str(TOOL_STATUS),
               "RECORDER_BUILDS": native_path(self.builds),
               "NATIVE_WRAP_CLASS_CACHE_DIR": native_path(cache or self.cache)}
        if gated:
            env["RECORDER_DUMP_GATE"] = native_path(self.gate)
        return env

    def launch(self, *args, cache=None):
        if os.path.exists(self.record):
            os.unlink(self.record)
        result = harness.run(self.launcher, args, env=self.env(cache))
        self.assertEqual(result.status, TOOL_STATUS, result.out + result.err)
        return result

    def java_options(self):
        """The cache's options that java was given."""
        argv = [a.decode() for a in harness.read_record(self.record)["argv"]]
        return [a for a in argv if "cds" in a or "Shared" in a or "DumpLoadedClassList" in a]

    def cached(self, pattern="*"):
        return sorted(os.path.basename(p) for p in glob.glob(os.path.join(self.cache, pattern)))

    def in_cache(self, name):
        return native_path(os.path.join(self.cache, name))

    def built(self):
        """Waits for the builder to finish, and gives the archive's name."""
        harness.wait_until(lambda: len(self.cached()) == 1 and self.cached("*.jsa"), "the archive alone")
        return self.cached()[0]

    def cycle(self):
        """Records, builds and gives the archive's name."""
        self.launch()
        self.launch()
        return self.built()

    def test_recorded_then_built_in_the_background_then_mapped(self):
        plain = harness.run(self.launcher, env={"RECORDER_EXIT": str(TOOL_STATUS)})
        first = self.launch()
        (list_name,) = self.cached("*.list")
        name = list_name[:-len(".list")]
        self.assertEqual(self.java_options(), ["-Xlog:cds*=off", f"-XX:DumpLoadedClassList={self.in_cache(list_name)}"])
        with open(os.path.join(self.cache, list_name)) as f:
            self.assertIn(MAIN.replace(".", "/") + " id: 2\n", f.read())

        second = self.launch("--wrapper-verbose")
        self.assertIn(f"Class cache off: building the archive of {name} in the background, from the classes a run "
                      "recorded\n", second.out)
        self.assertEqual(self.java_options(), [])
        archive = self.built()
        size, modified = archive[len(name) + 1:-len(".jsa")].split(".")
        self.assertEqual(int(size), ARCHIVE_SIZE)
        self.assertEqual(int(modified), os.stat(os.path.join(self.cache, archive)).st_mtime_ns // 100 * 100)
        self.assertTrue(read_only(os.path.join(self.cache, archive)))

        for _ in range(2):
            later = self.launch()
            self.assertEqual(self.java_options(), ["-Xlog:cds*=off", f"-XX:SharedArchiveFile={self.in_cache(archive)}"])
            self.assertEqual(self.cached(), [archive])
        self.assertEqual((first.out, later.out), (plain.out, plain.out), "the tool's output as without the cache")
        self.assertEqual(read_runs(self.builds), builder_runs("dump", "proof"))

    def test_the_builder_outlives_the_launch_and_holds_none_of_its_handles(self):
        self.launch()
        # Every Wine process inherits the Unix standard error of the one that
        # started it, whatever the Windows handles: only standard output tells.
        launch = subprocess.Popen(["wine", self.launcher], env=harness.base_env(self.env(gated=True)),
                                  stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        launch.communicate(timeout=60)
        self.assertEqual(launch.returncode, TOOL_STATUS)
        # End of file came before the dump, which waits at its gate, could end.
        dump = f"-XX:SharedArchiveFile={native_path(self.cache)}"
        harness.wait_until(lambda: harness.processes_running(dump), "the builder's dump")
        self.assertEqual(self.cached("*.jsa"), [])
        open(self.gate, "w").close()
        self.built()

    def test_a_folder_that_others_can_change_is_never_used(self):
        everyone, world, foreign = folders_others_can_change(self.inst.tmp)
        cases = [(everyone, "can be written by others"), (world, "can be written by others"),
                 (foreign, "belongs to another user")]
        for folder, reason in cases:
            with self.subTest(folder=os.path.basename(folder)):
                result = self.launch("--wrapper-verbose", cache=folder)
                self.assertIn(f"Class cache off: {native_path(folder)} {reason}\n", result.out)
                self.assertEqual((self.java_options(), os.listdir(folder)), ([], []))

    def test_a_missing_folder_is_made_for_the_user_alone(self):
        (user,) = ask(SECURITY, "user")
        self.cache = os.path.join(self.inst.tmp, "new", "cache")
        self.launch()
        self.assertEqual(len(self.cached("*.list")), 1)
        for folder in (self.cache, os.path.dirname(self.cache)):
            (sddl,) = ask(SECURITY, f"sddl:{native_path(folder)}")
            self.assertLessEqual({trustee for _, _, trustee in trustees(sddl)}, {user, SYSTEM, ADMINISTRATORS}, sddl)

    def test_a_folder_reached_through_a_link_is_used_at_its_real_path(self):
        real = os.path.join(self.inst.tmp, "real")
        os.mkdir(real, 0o700)
        os.symlink(real, self.cache)
        result = self.launch("--wrapper-verbose")
        (list_name,) = [name for name in os.listdir(real) if name.endswith(".list")]
        listed = native_path(os.path.join(real, list_name))
        self.assertIn(f"Class cache on: recording the classes this run loads in {listed}\n", result.out)
        self.assertEqual(self.java_options(), ["-Xlog:cds*=off", f"-XX:DumpLoadedClassList={listed}"])

    def test_a_cache_path_outside_the_system_code_page_means_no_cache(self):
        # The launcher runs in UTF-8, but java.exe names files in code page
        # 1252: the folder's real path counts, wherever a link leads from.
        greek = os.path.join(self.inst.tmp, "\u03ba\u03c1\u03c5\u03c6\u03ae")
        os.mkdir(greek)
        os.symlink(greek, self.cache)
        for folder in (greek, self.cache):
            with self.subTest(folder=folder):
                result = self.launch("--wrapper-verbose", cache=folder)
                self.assertIn(f"Class cache off: {native_path(greek)} does not pass through the ANSI code page\n",
                              result.out)
                self.assertEqual((self.java_options(), os.listdir(greek)), ([], []))

    def test_an_archive_that_changed_since_its_proof_is_deleted_although_read_only(self):
        archive = os.path.join(self.cache, self.cycle())
        os.utime(archive, (time.time(), time.time() - DAY))
        result = self.launch("--wrapper-verbose")
        self.assertIn(f"Class cache off: {native_path(archive)} has changed since it was proved; deleted\n",
                      result.out)
        self.assertEqual((self.java_options(), self.cached()), ([], []))

    def test_an_archive_of_another_user_is_never_mapped_nor_deleted(self):
        archive = os.path.join(self.cache, self.cycle())
        os.chown(archive, 1234, 1234)
        result = self.launch("--wrapper-verbose")
        self.assertIn(f"Class cache off: {native_path(archive)} belongs to another user\n", result.out)
        self.assertEqual((self.java_options(), self.cached()), ([], [os.path.basename(archive)]))

    def test_a_link_to_a_folder_in_place_of_the_archive_is_never_followed(self):
        archive = os.path.join(self.cache, self.cycle())
        os.makedirs(os.path.join(self.inst.tmp, "elsewhere", "inside"))
        os.unlink(archive)
        os.symlink(os.path.join(self.inst.tmp, "elsewhere"), archive)
        result = self.launch("--wrapper-verbose")
        self.assertIn(f"Class cache off: {native_path(archive)} is not a regular file\n", result.out)
        self.assertEqual(self.java_options(), [])
        self.assertEqual(os.listdir(os.path.join(self.inst.tmp, "elsewhere")), ["inside"])

    def test_pruning_deletes_read_only_archives(self):
        os.mkdir(self.cache, 0o700)
        now = time.time()
        names = [f"MxDiffTool-{i:016x}.5.{i}.jsa" for i in range(10)]
        for age, name in enumerate(names):
            path = os.path.join(self.cache, name)
            with open(path, "wb") as f:
                f.write(b"12345")
            os.chmod(path, 0o444)
            # The last is unused for 31 days; of the rest, the two oldest are beyond eight.
            days = 31 if age == 9 else age
            os.utime(path, (now - days * DAY, now - days * DAY))
        self.launch()
        self.assertEqual(self.cached("*.jsa"), names[:8])


if __name__ == "__main__":
    unittest.main(verbosity=2)
