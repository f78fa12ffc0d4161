"""What the user sees of the start-up cache, end to end with the real JDK 17 on the roads
CLASS_CACHE_ROADS names: --wrapper-cache-status from a first run to a proved archive and why a
build failed, --wrapper-cache-clear for the tool and for every tool, what either keeps while a
run records or the builder builds, and the line a run prints on standard error, without
--wrapper-verbose, when the cache directory cannot be used for a reason the user can fix: once a
day, never for what passes. The runtimes are the copies the cache's own tests make, never the
system's JDK."""

import grp
import os
import re
import shutil
import subprocess
import tempfile
import unittest

import harness
import test_class_cache
from test_class_cache import ANOTHER_UID, ROADS, STATUS, Shared, mount_tmpfs

# Stands in for a runtime's java: a run of the tool (not the builder's dump or proof) waits while
# the file "run" exists in the directory CLASS_CACHE_HOLD names, after writing its process id to
# run.pid; the same process then becomes java, so that a recording run's claim stays live.
RUN_HELD_JAVA = """#!/bin/sh
case " $* " in
    *" -Xshare:dump "*|*" -Xshare:on "*) ;;
    *) if [ -n "$CLASS_CACHE_HOLD" ] && [ -e "$CLASS_CACHE_HOLD/run" ]; then
           echo $$ > "$CLASS_CACHE_HOLD/run.pid"
           while [ -e "$CLASS_CACHE_HOLD/run" ]; do sleep 0.02; done
       fi ;;
esac
exec "{java}" "$@"
"""
EDITOR = "VurnEditorApp"
# What the launcher decides before any road is taken is tested on the child road alone.
before_any_road = unittest.skipUnless("child" in ROADS, "decided before the road is taken: run on the child road")
DAY = 24 * 3600


def tearDownModule():
    test_class_cache.tearDownModule()


def run_held_runtime():
    """A runtime whose java holds the tool's runs (RUN_HELD_JAVA), the copy's files linked."""
    path = Shared.path("run-held")
    if not os.path.exists(path):
        copy = Shared.runtime(test_class_cache.JDK17)
        os.makedirs(os.path.join(path, "bin"))
        for name in os.listdir(copy):
            if name != "bin":
                os.symlink(os.path.join(copy, name), os.path.join(path, name))
        java = os.path.join(path, "bin", "java")
        with open(java, "w") as f:
            f.write(RUN_HELD_JAVA.format(java=os.path.join(copy, "bin", "java")))
        os.chmod(java, 0o755)
    return path


class HeldRunsTest(test_class_cache.CacheTest):
    def note_first(self, env):
        """The configuration's first launch, which only notes it: the next one records."""
        result = harness.run(os.path.join(self.inst.bin, "diff-launcher"), ["x"], env=env, cwd=self.cwd,
                             remove=("DISPLAY", "JDK_JAVA_OPTIONS"))
        self.assertEqual(result.status, STATUS, result.err)

    def hold_runs(self):
        """The tool's runs with run_held_runtime() wait until the file returned is deleted."""
        held = os.path.join(self.hold, "run")
        open(held, "w").close()
        self.addCleanup(lambda: os.path.exists(held) and os.unlink(held))
        return held


class CacheViewTest(HeldRunsTest):
    def answer(self, option, road="child", tool="editor", cache=None):
        """A run with a cache option: its status, its answer (no legal notice), its errors; it
        starts no tool (the tool would write its report)."""
        result = self.launch(road, tool, cache=cache, args=(option,))
        self.assertFalse(os.path.exists(self.report_file), "the tool ran")
        self.assertTrue(result.out.startswith("class cache: "), result.out)
        return result.status, result.out, result.err

    def status_facts(self, road="child", tool="editor"):
        """The status of the tool's one configuration, fact by fact, and its name."""
        status, out, err = self.answer("--wrapper-cache-status", road, tool)
        self.assertEqual((status, err), (0, ""))
        configuration = re.search(r"^configuration: (\S+)\n((?:  .*\n)+)", out, re.MULTILINE)
        self.assertIsNotNone(configuration, out)
        self.assertEqual(out.count("configuration: "), 1, out)
        facts = dict(line.strip().split(": ", 1) for line in configuration.group(2).splitlines())
        return configuration.group(1), facts

    def test_status_follows_a_configuration_from_its_first_run_to_its_archive(self):
        for road in ROADS:
            with self.subTest(road):
                self.fresh_cache()
                self.assertEqual(self.answer("--wrapper-cache-status", road),
                                 (0, f"class cache: {self.cache} (set by NATIVE_WRAP_CLASS_CACHE_DIR)\ntrusted: yes\n"
                                     "size: 0 bytes of a budget of 1.0 GiB (1073741824 bytes)\n"
                                     f"builder: not running\nconfigurations of {EDITOR}: none\n", ""))
                self.assertEqual(os.listdir(self.cache), [])
                self.assert_like_without_cache(road)
                config, facts = self.status_facts(road)
                self.assertRegex(config, f"^{EDITOR}-[0-9a-f]{{16}}$")
                self.assertEqual((facts["state"], facts["classes served"], facts["last use"]),
                                 ("waiting", "unknown", "never"))
                self.assertRegex(facts["size"], r"^\d+(\.\d KiB \(\d+ bytes\)| bytes)$")
                self.assert_like_without_cache(road)
                self.wait_for_background()
                config_then, facts = self.status_facts(road)
                self.assertEqual(config_then, config)
                self.assertEqual(facts["state"], "ready")
                served = re.fullmatch(r"(\d+) of (\d+) recorded", facts["classes served"])
                self.assertIsNotNone(served, facts)
                self.assertLessEqual(int(served.group(1)), int(served.group(2)))
                self.assertRegex(facts["last use"], r"^\d{4}-\d\d-\d\d \d\d:\d\d UTC$")
                self.assertRegex(facts["size"], r"^\d+\.\d MiB \(\d+ bytes\)$")

    @before_any_road
    def test_status_says_why_the_last_build_failed(self):
        # The reason noted with the failure; the build's log only where the build left one.
        cases = (
            ("the dump failed", test_class_cache.failing_class_list(), "the dump ended with status 1: ", True),
            ("the list does not reach the main class", "java/lang/Object id: 0\n",
             f"the classes recorded do not reach {test_class_cache.EDITOR_MAIN}", False),
        )
        for what, listed, reason, logged in cases:
            with self.subTest(what):
                self.fresh_cache()
                self.assert_like_without_cache()
                (path,) = self.cached("*.list")
                with open(path, "w") as f:
                    f.write(listed)
                self.assert_like_without_cache()
                self.wait_for_background()
                config, facts = self.status_facts()
                self.assertTrue(facts["build failed"].startswith(reason), facts)
                log = os.path.join(self.cache, f"{config}.build.log")
                self.assertEqual(os.path.exists(log), logged)
                self.assertEqual(facts.get("build log"), log if logged else None)

    def test_clear_deletes_the_tools_files_then_every_tools(self):
        for road in ROADS:
            with self.subTest(road):
                self.fresh_cache()
                self.settle(road)
                self.assert_like_without_cache(road, tool="diff")  # it records
                self.wait_for_background()
                diff_files = self.cached("MxDiffTool-*")
                status, out, err = self.answer("--wrapper-cache-clear", road)
                self.assertEqual((status, err), (0, ""))
                self.assertRegex(out, f"^class cache: {re.escape(self.cache)} \\(set by NATIVE_WRAP_CLASS_CACHE_DIR\\)\n"
                                      rf"deleted: \d+ files of {EDITOR}, \d+\.\d MiB \(\d+ bytes\)\n$")
                self.assertEqual(self.cached(), diff_files)
                self.assertIn(f"configurations of {EDITOR}: none\n", self.answer("--wrapper-cache-status")[1])
                status, out, err = self.answer("--wrapper-cache-clear=all", road, tool="diff")
                self.assertEqual((status, err), (0, ""))
                self.assertRegex(out, r"\ndeleted: \d+ files of every tool, ")
                self.assertEqual(test_class_cache.cache_names(self.cache), [])
                self.assertTrue(self.note(road).startswith("Class cache on: recording the classes this run loads"))

    @before_any_road
    def test_what_the_builder_builds_is_kept_and_named(self):
        runtime = self.runtime("held")
        self.hold_builder("dump")
        self.assert_like_without_cache(runtime=runtime)
        self.assert_like_without_cache(runtime=runtime)
        self.held_process("dump")
        config, facts = self.status_facts()
        self.assertEqual(facts["state"], "building")
        self.assertIn("\nbuilder: at work\n", self.answer("--wrapper-cache-status")[1])
        before = self.cached()
        for option, kept in (("--wrapper-cache-clear", ""),
                             ("--wrapper-cache-clear=all", f"kept {self.cache}/Builder.building: its process still runs\n")):
            with self.subTest(option):
                status, out, err = self.answer(option)
                self.assertEqual((status, err), (1, kept + f"kept {config}: the builder works on it\n"))
                self.assertTrue(out.endswith(" 0 bytes\n"), out)
                self.assertEqual(self.cached(), before)
        self.release_builder("dump")
        self.wait_for_background()
        self.assertEqual(self.status_facts()[1]["state"], "ready")

    @before_any_road
    def test_what_a_run_records_is_kept_and_named(self):
        runtime = run_held_runtime()
        env = {"NATIVE_WRAP_CLASS_CACHE_DIR": self.cache, "NATIVE_WRAP_JRE_DIR_OVERRIDE": runtime,
               "CLASS_CACHE_HOLD": self.hold, "CLASS_CACHE_REPORT": ""}
        self.note_first(env)
        held = self.hold_runs()
        recording = harness.start(os.path.join(self.inst.bin, "diff-launcher"), ["x"], env=env, cwd=self.cwd,
                                  remove=("DISPLAY", "JDK_JAVA_OPTIONS"))
        self.addCleanup(harness.kill_group, recording)
        harness.wait_until(lambda: os.path.exists(os.path.join(self.hold, "run.pid")), "the run to wait", 60)
        config, facts = self.status_facts(tool="diff")
        self.assertEqual(facts["state"], "recording")
        before = self.cached()
        status, _, err = self.answer("--wrapper-cache-clear", tool="diff")
        self.assertEqual((status, err), (1, f"kept {config}: a run records its classes\n"))
        self.assertEqual(self.cached(), before)
        os.unlink(held)
        self.assertEqual(harness.finish(recording).status, STATUS)
        self.assertEqual(self.answer("--wrapper-cache-clear", tool="diff")[0], 0)
        self.assertEqual(test_class_cache.cache_names(self.cache), [])

    @before_any_road
    def test_another_users_file_is_kept_and_named(self):
        mine, theirs = (os.path.join(self.cache, f"{EDITOR}-00000000000000a{n}.list") for n in (1, 2))
        for path in (mine, theirs):
            open(path, "w").close()
        try:
            os.chown(theirs, ANOTHER_UID, ANOTHER_UID)
        except PermissionError:
            self.skipTest("giving a file to another user needs root")
        self.assertEqual(self.answer("--wrapper-cache-clear"),
                         (1, f"class cache: {self.cache} (set by NATIVE_WRAP_CLASS_CACHE_DIR)\ndeleted: 1 file of {EDITOR}, 0 bytes\n",
                          f"kept {theirs}: it belongs to another user\n"))
        self.assertEqual(self.cached(), [theirs])

    @before_any_road
    def test_misused_or_unset(self):
        open(os.path.join(self.cache, f"{EDITOR}-00000000000000a1.list"), "w").close()
        before = self.cached()
        for args, status, err in (
                (("--wrapper-cache-clear=every",), 2, "Error - --wrapper-cache-clear takes no value but =all\n"),
                (("--wrapper-cache-status", "--wrapper-cache-clear"), 2,
                 "Error - --wrapper-version, --wrapper-cache-status and --wrapper-cache-clear are answered one at "
                 "a time\n")):
            with self.subTest(args):
                result = self.launch(args=args)
                self.assertEqual((result.status, result.err), (status, err))
                self.assertEqual(result.out, "")
                self.assertEqual(self.cached(), before)
        for option in ("--wrapper-cache-status", "--wrapper-cache-clear", "--wrapper-cache-clear=all"):
            with self.subTest(option):
                self.assertEqual(self.answer(option, cache=""),
                                 (0, "class cache: off (NATIVE_WRAP_CLASS_CACHE_DIR is set but empty)\n", ""))
                self.assertEqual(self.cached(), before)


class UnusableCacheTest(HeldRunsTest):
    """The line a run prints on standard error when the cache directory cannot be used for a
    reason the user can fix, noted in a cache folder of the user's (XDG_CACHE_HOME) so that it
    comes once a day; the run is the one without the cache otherwise."""

    def fresh_user_cache(self):
        return tempfile.mkdtemp(dir=self.tmp, prefix="user-cache-")

    def assert_said_once(self, cache, reason, road="child"):
        reference = self.reference(road)
        env = {"XDG_CACHE_HOME": self.fresh_user_cache()}
        first = self.launch(road, cache=cache, env=env)
        self.assertEqual((first.status, first.out, first.err),
                         (reference.status, reference.out, f"Class cache off: {reason}\n" + reference.err))
        self.assert_like_without_cache(road, cache=cache, env=env)
        with open(os.path.join(env["XDG_CACHE_HOME"], "orvanta-launcher", "warned")) as f:
            (line,) = f.read().splitlines()
        self.assertRegex(line, r"^\d+ [0-9a-f]{16}$")
        # A day later it is said again.
        warned = os.path.join(env["XDG_CACHE_HOME"], "orvanta-launcher", "warned")
        stamp = int(line.split()[0]) - DAY * 10**9
        with open(warned, "w") as f:
            f.write(f"{stamp} {line.split()[1]}\n")
        self.assertEqual(self.launch(road, cache=cache, env=env).err, f"Class cache off: {reason}\n" + reference.err)

    def folder(self, name, mode, owner=None, group=None):
        path = os.path.join(self.tmp, name)
        os.mkdir(path)
        os.chmod(path, mode)
        try:
            if owner is not None or group is not None:
                os.chown(path, -1 if owner is None else owner, -1 if group is None else group)
        except PermissionError:
            self.skipTest("giving a folder to another user or group needs root")
        return path

    @before_any_road
    def test_each_reason_the_user_can_fix_is_said_once_a_day(self):
        shared_group = next((g.gr_gid for g in grp.getgrall() if g.gr_name in ("users", "staff", "nogroup")
                             and g.gr_gid != os.getgid()), None)
        sticky = self.folder("sticky", 0o1777)

        def link_of_another_user():
            link = os.path.join(sticky, "cache")
            os.symlink(self.cache, link)
            os.chown(link, ANOTHER_UID, ANOTHER_UID, follow_symlinks=False)
            return link, f"{link} is a link of another user"

        def with_an_access_list():
            cache = self.folder("listed", 0o700)
            if shutil.which("setfacl") is None:
                self.skipTest("setfacl is missing (the acl package)")
            subprocess.run(["setfacl", "-m", f"u:{ANOTHER_UID}:rwx", cache], check=True)
            return cache, f"{cache} has an access list"

        def names_too_long():
            # The longest name a JVM could get, DIR/NAME.RUN.pid9999999.list, is DIR and 64
            # bytes for the editor: one byte more than a JVM takes.
            cache = self.tmp
            while len(cache) < 4031:
                cache = os.path.join(cache, "d" * min(200, 4031 - len(cache) - 1))
            os.makedirs(cache, 0o700)
            return cache, f"the names of the files in {cache} would be too long for a JVM (4095 bytes; at most 4094)"

        cases = (
            ("a relative path", lambda: ("cache", "NATIVE_WRAP_CLASS_CACHE_DIR is not an absolute path: cache")),
            ("a % in its path", lambda: (self.folder("100%", 0o700),
                                         f"{self.tmp}/100% holds a %, which a JVM reads as its own in a file's name")),
            ("names too long for a JVM", names_too_long),
            ("an access list", with_an_access_list),
            ("others may write it",
             lambda: (self.folder("open", 0o777), f"{self.tmp}/open can be written by others")),
            ("others may write its folder",
             lambda: (self.folder("team", 0o777) + "/cache", f"{self.tmp}/team can be written by others")),
            ("a shared group may write it",
             lambda: (self.folder("group", 0o770, group=shared_group), f"{self.tmp}/group can be written by its group")),
            ("another user's", lambda: (self.folder("theirs", 0o700, owner=ANOTHER_UID),
                                        f"{self.tmp}/theirs belongs to another user")),
            ("a link of another user", link_of_another_user),
        )
        for what, make in cases:
            with self.subTest(what):
                if what.startswith("a shared group") and shared_group is None:
                    self.skipTest("no group here but the user's own")
                cache, reason = make()
                self.assert_said_once(cache, reason)

    @before_any_road
    def test_a_folder_that_cannot_be_made_is_said_once_a_day(self):
        if os.getuid() != 0:
            self.skipTest("mounting a read-only file system needs root")
        disk = os.path.join(self.tmp, "read-only")
        mount_tmpfs(self, disk, "1m")
        subprocess.run(["mount", "-o", "remount,ro", disk], check=True)
        self.assert_said_once(disk + "/cache", f"cannot create {disk}/cache: Read-only file system")

    @before_any_road
    def test_a_folder_that_cannot_be_read_is_said_once_a_day(self):
        # Root reads any directory: another user runs the tool, with folders of its own.
        if os.getuid() != 0:
            self.skipTest("running the tool as another user needs root")
        os.chmod(self.tmp, 0o755)
        cache = self.folder("unreadable", 0o300, owner=ANOTHER_UID)
        user_cache = self.folder("their-cache", 0o700, owner=ANOTHER_UID)
        env = harness.base_env({"NATIVE_WRAP_CLASS_CACHE_DIR": cache, "XDG_CACHE_HOME": user_cache,
                                "CLASS_CACHE_REPORT": ""}, remove=("DISPLAY", "JDK_JAVA_OPTIONS"))
        errors = []
        for _ in range(2):
            proc = subprocess.run([os.path.join(self.inst.bin, "diff-launcher"), "x"], env=env, cwd=self.cwd,
                                  user=ANOTHER_UID, group=ANOTHER_UID, extra_groups=[], stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=60)
            self.assertEqual(proc.returncode, STATUS, proc.stderr)
            errors.append(proc.stderr)
        self.assertEqual(errors, [f"Class cache off: {cache} cannot be read\nMxDiffTool ends\n", "MxDiffTool ends\n"])

    def test_on_each_road(self):
        for road in ROADS:
            with self.subTest(road):
                self.assert_said_once(self.folder(f"open-{road}", 0o777), f"{self.tmp}/open-{road} can be written by others",
                                      road)

    @before_any_road
    def test_what_passes_is_never_said(self):
        # The builder at work, then a run that records while another launch comes.
        env = {"XDG_CACHE_HOME": self.fresh_user_cache()}
        runtime = self.runtime("held")
        self.hold_builder("dump")
        self.assert_like_without_cache(runtime=runtime, env=env)
        self.assert_like_without_cache(runtime=runtime, env=env)
        self.held_process("dump")
        self.assertTrue(self.note(runtime=runtime, env=env).startswith("Class cache off: the archive of "))
        self.assert_like_without_cache(runtime=runtime, env=env)
        self.release_builder("dump")
        self.wait_for_background()
        self.fresh_cache()
        held_runtime = run_held_runtime()
        run_env = {"NATIVE_WRAP_CLASS_CACHE_DIR": self.cache, "CLASS_CACHE_HOLD": self.hold,
                   "NATIVE_WRAP_JRE_DIR_OVERRIDE": held_runtime, "CLASS_CACHE_REPORT": "", **env}
        self.note_first(run_env)
        held = self.hold_runs()
        recording = harness.start(os.path.join(self.inst.bin, "diff-launcher"), ["x"], cwd=self.cwd, env=run_env,
                                  remove=("DISPLAY", "JDK_JAVA_OPTIONS"))
        self.addCleanup(harness.kill_group, recording)
        harness.wait_until(lambda: os.path.exists(os.path.join(self.hold, "run.pid")), "the run to wait", 60)
        os.unlink(os.path.join(self.hold, "run.pid"))
        # The second run waits too until released: started, it has decided.
        second = harness.start(os.path.join(self.inst.bin, "diff-launcher"), ["--wrapper-verbose", "x"], cwd=self.cwd,
                               env=run_env, remove=("DISPLAY", "JDK_JAVA_OPTIONS"))
        self.addCleanup(harness.kill_group, second)
        harness.wait_until(lambda: os.path.exists(os.path.join(self.hold, "run.pid")), "the second run to wait", 60)
        os.unlink(held)
        first_result, second_result = harness.finish(recording), harness.finish(second)
        self.assertEqual((first_result.status, first_result.err), (STATUS, "MxDiffTool ends\n"))
        self.assertEqual((second_result.status, second_result.err), (STATUS, "MxDiffTool ends\n"))
        self.assertIn("\nClass cache off: another run records the classes of MxDiffTool-", second_result.out)
        self.assertEqual(os.listdir(env["XDG_CACHE_HOME"]), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
