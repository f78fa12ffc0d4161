"""The start-up cache's file handling under Wine: exclusive files, the claim by
rename, promotion that never replaces, read-only files and pruning; through the
platform calls themselves and through a launcher whose java.exe double handles
archives as the JVM does (it deletes the target, recreates it, writes the
header last and leaves it read-only)."""

import glob
import os
import stat
import time
import unittest

import harness
from harness import native_path

DRIVER = "tests/drivers/cache-files-driver"
ARCHIVE_SIZE = 16 + 4096  # what the double writes
TOOL_STATUS = 7
DAY = 24 * 3600


def read_only(path):
    """Wine shows the read-only attribute as a file without write permission."""
    return os.stat(path).st_mode & (stat.S_IWUSR | stat.S_IWGRP | stat.S_IWOTH) == 0


class CacheFilesTest(harness.InstallationTest):
    """The platform calls, through the driver."""

    def ask(self, *requests):
        result = harness.run(harness.built(DRIVER), requests)
        self.assertEqual(result.status, 0, result.err)
        return harness.driver_answers(result, requests)

    def path(self, name):
        return os.path.join(self.inst.tmp, name)

    def test_exclusive_files_and_renames_that_never_replace(self):
        a, b = native_path(self.path("a")), native_path(self.path("b"))
        self.assertEqual(self.ask(f"create:{a}=first", f"create:{a}=second", f"read:{a}",
                                  f"rename:{a}>{b}", f"rename:{a}>{b}", f"create:{a}=third", f"rename:{a}>{b}",
                                  f"read:{b}", f"read:{a}"),
                         ["ok", "failed", "first", "ok", "failed", "ok", "failed", "first", "third"])

    def test_read_only_archives_are_flushed_touched_and_deleted(self):
        archive = self.path("made.tmp")
        java = self.inst.copy_program(harness.RECORDER, self.inst.tmp, "java.exe")
        make = f"run:{native_path(self.inst.tmp)}>60000>\"{native_path(java)}\" -XX:ArchiveClassesAtExit={native_path(archive)}"
        self.assertEqual(self.ask(make), ["0"])
        self.assertTrue(read_only(archive))
        os.utime(archive, (time.time() - DAY, time.time() - DAY))
        before = os.stat(archive).st_mtime
        name = native_path(archive)
        self.assertEqual(self.ask(f"flush:{name}", f"touch:{name}"), ["ok", "ok"])
        self.assertTrue(read_only(archive), "flushing keeps the attribute")
        self.assertGreater(os.stat(archive).st_mtime, before + DAY / 2)
        (status,) = self.ask(f"stat:{name}")
        self.assertEqual(status.split()[:2], ["file", str(ARCHIVE_SIZE)])
        self.assertEqual(self.ask(f"delete:{name}", f"delete:{name}"), ["ok", "failed"])
        self.assertFalse(os.path.exists(archive))

    def test_the_check_runs_in_the_directory_given(self):
        java = self.inst.copy_program(harness.RECORDER, self.inst.tmp, "java.exe")
        record = self.path("record.json")
        os.mkdir(self.path("cache"))
        command = f"run:{native_path(self.path('cache'))}>60000>\"{native_path(java)}\" -Xshare:on -version"
        result = harness.run(harness.built(DRIVER), [command, "self"], env={"RECORDER_OUT": native_path(record)})
        self.assertEqual(result.out.splitlines()[0], command + "=0")
        # A check is no tool run: the double records nothing for it.
        self.assertFalse(os.path.exists(record))

    def test_process_identity(self):
        me, own_start, ended = self.ask("self", "start:self", "start:4000000000")
        self.assertEqual(own_start, me.split()[1])
        self.assertEqual(ended, "none")


class CacheLauncherTest(harness.InstallationTest):
    """A launcher with the cache on, its java.exe the recording double."""

    def setUp(self):
        super().setUp()
        self.inst.add_launcher("diff")
        self.inst.add_jar("tool.jar", b"jar")
        self.inst.copy_program(harness.RECORDER, os.path.join(self.inst.jre, "bin"), "java.exe")
        self.inst.add_file("orvanta/bin64/jre64/release", b'JAVA_VERSION="17.0.9"\n')
        for name in ("jvm.dll", "classes.jsa"):
            self.inst.add_file(f"orvanta/bin64/jre64/bin/server/{name}", b"x")
        self.cache = os.path.join(self.inst.tmp, "cache")
        os.mkdir(self.cache)
        self.record = os.path.join(self.inst.tmp, "record.json")

    def launch(self, *args, cache=None):
        env = {"RECORDER_OUT": native_path(self.record), "RECORDER_EXIT": str(TOOL_STATUS),
               "NATIVE_WRAP_CLASS_CACHE_DIR": native_path(cache or self.cache)}
        result = harness.run(os.path.join(self.inst.bin, "diff-launcher.exe"), args, env=env)
        self.assertEqual(result.status, TOOL_STATUS, result.out + result.err)
        return result

    def java_options(self):
        """The cache's options that java was given."""
        argv = [a.decode() for a in harness.read_record(self.record)["argv"]]
        return [a for a in argv if "cds" in a or "Archive" in a or "Verify" in a]

    def cached(self, pattern="*"):
        return sorted(os.path.basename(p) for p in glob.glob(os.path.join(self.cache, pattern)))

    def test_made_then_promoted_then_used(self):
        self.launch()
        (claim,) = self.cached("*.making")
        (made,) = self.cached("*.tmp")
        name = claim[:-len(".making")]
        self.assertEqual(self.java_options(),
                         ["-Xlog:cds*=off", f"-XX:ArchiveClassesAtExit={native_path(os.path.join(self.cache, made))}"])
        self.assertTrue(read_only(os.path.join(self.cache, made)))

        final = f"{name}.{ARCHIVE_SIZE}.jsa"
        use = ["-Xlog:cds*=off", "-XX:+VerifySharedSpaces",
               f"-XX:SharedArchiveFile={native_path(os.path.join(self.cache, final))}"]
        for _ in range(2):
            self.launch()
            self.assertEqual(self.java_options(), use)
            self.assertEqual(self.cached(), [final])
        self.assertTrue(read_only(os.path.join(self.cache, final)))

    def test_a_cache_path_outside_the_system_code_page_means_no_cache(self):
        # The launcher runs in UTF-8, but java.exe names files in code page 1252.
        greek = os.path.join(self.inst.tmp, "\u03ba\u03c1\u03c5\u03c6\u03ae")
        os.mkdir(greek)
        result = self.launch("--wrapper-verbose", cache=greek)
        self.assertIn(f"Class cache off: {native_path(greek)} does not pass through the ANSI code page\n", result.out)
        self.assertEqual((self.java_options(), os.listdir(greek)), ([], []))

    def test_a_broken_archive_is_deleted_although_read_only(self):
        self.launch()
        (made,) = glob.glob(os.path.join(self.cache, "*.tmp"))
        os.chmod(made, 0o644)
        with open(made, "r+b") as f:
            f.truncate(ARCHIVE_SIZE // 2)
        os.chmod(made, 0o444)
        result = self.launch("--wrapper-verbose")
        self.assertIn("Class cache off: the archive of the last making run failed its check; deleted\n",
                      result.out)
        self.assertEqual(self.java_options(), [])
        self.assertEqual(self.cached(), [])

    def test_a_foreign_file_in_the_way_means_no_cache(self):
        self.launch()
        (claim,) = self.cached("*.making")
        for path in glob.glob(os.path.join(self.cache, "*")):
            os.chmod(path, 0o644)
            os.unlink(path)
        # A file where the claim goes, that no launcher wrote: it names no live process.
        with open(os.path.join(self.cache, claim), "w") as f:
            f.write("foreign")
        result = self.launch("--wrapper-verbose")
        self.assertIn("Class cache off: no finished archive of the last making run of ", result.out)
        self.assertEqual(self.java_options(), [])
        self.assertEqual(self.cached(), [], "the stale claim is released")

    def test_pruning_deletes_read_only_archives(self):
        now = time.time()
        names = [f"MxDiffTool-{i:016x}.5.jsa" for i in range(10)]
        for age, name in enumerate(names):
            path = os.path.join(self.cache, name)
            with open(path, "wb") as f:
                f.write(b"12345")
            os.chmod(path, 0o444)
            # The last is unused for 31 days; of the rest, the two oldest are beyond eight.
            days = 31 if age == 9 else age
            os.utime(path, (now - days * DAY, now - days * DAY))
        self.launch()
        self.assertEqual(self.cached("*.5.jsa"), names[:8])


if __name__ == "__main__":
    unittest.main(verbosity=2)
