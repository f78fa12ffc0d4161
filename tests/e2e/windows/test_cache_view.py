"""--wrapper-cache-status and --wrapper-cache-clear under Wine: the launcher answers without the
legal notice with the variable unset and set, before and after the cache holds an archive (made
by the java.exe double, tests/doubles/recorder.cpp), and starts nothing: the double records
every run, so "nothing started" is seen."""

import glob
import os
import re
import unittest

import harness
from harness import native_path
from test_class_cache import TOOL_STATUS, diff_launcher_with_double, private_folder, windows_path

TOOL = "MxDiffTool"


class CacheViewTest(harness.InstallationTest):
    def setUp(self):
        super().setUp()
        self.launcher = diff_launcher_with_double(self.inst)
        self.cache = os.path.join(private_folder(self), "cache")
        self.record = os.path.join(self.inst.tmp, "record.json")

    def run_launcher(self, args, cache=True):
        env = {"RECORDER_OUT": native_path(self.record), "RECORDER_EXIT": str(TOOL_STATUS)}
        if cache:
            env["NATIVE_WRAP_CLASS_CACHE_DIR"] = windows_path(self.cache)
        return harness.run(self.launcher, args, env=env, remove=("NATIVE_WRAP_CLASS_CACHE_DIR",))

    def answer(self, option, cache=True):
        """Status, the answer (no legal notice) and standard error; nothing was started."""
        result = self.run_launcher([option], cache)
        self.assertFalse(os.path.exists(self.record), "java was started")
        self.assertTrue(result.out.startswith("class cache: "), result.out)
        return result.status, result.out, result.err

    def built(self):
        suffixes = {name.rpartition(".")[2] for name in self.cached()}
        return {"jsa", "jars"} <= suffixes and "building" not in suffixes

    def cached(self):
        return sorted(os.path.basename(path) for path in glob.glob(os.path.join(self.cache, "*"))
                      if os.path.basename(path) != "CACHEDIR.TAG")

    def test_unset(self):
        for option in ("--wrapper-cache-status", "--wrapper-cache-clear", "--wrapper-cache-clear=all"):
            with self.subTest(option):
                self.assertEqual(self.answer(option, cache=False),
                                 (0, "class cache: off (NATIVE_WRAP_CLASS_CACHE=off)\n", ""))

    def test_status_of_a_missing_then_an_empty_folder_makes_nothing(self):
        cache = windows_path(self.cache)
        self.assertEqual(self.answer("--wrapper-cache-status"),
                         (0, f"class cache: {cache} (set by NATIVE_WRAP_CLASS_CACHE_DIR)\ntrusted: not made yet ({cache} does not exist; "
                             "the first launch makes it)\n", ""))
        self.assertFalse(os.path.exists(self.cache))
        os.mkdir(self.cache, 0o700)
        self.assertEqual(self.answer("--wrapper-cache-status"),
                         (0, f"class cache: {cache} (set by NATIVE_WRAP_CLASS_CACHE_DIR)\ntrusted: yes\n"
                             "size: 0 bytes of a budget of 1.0 GiB (1073741824 bytes)\n"
                             f"builder: not running\nconfigurations of {TOOL}: none\n", ""))
        self.assertEqual(os.listdir(self.cache), [])

    def test_status_of_an_archive_then_clear(self):
        for _ in range(3):  # one run notes the configuration, the next records, the third starts the builder
            self.assertEqual(self.run_launcher([]).status, TOOL_STATUS)
            os.unlink(self.record)
        harness.wait_until(self.built, "the archive, its builder ended")
        status, out, err = self.answer("--wrapper-cache-status")
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(out, rf"\nconfigurations of {TOOL}: 1\nconfiguration: {TOOL}-[0-9a-f]{{16}}\n"
                              r"  state: ready\n  size: \d+\.\d KiB \(\d+ bytes\)\n  classes served: [^\n]+\n"
                              r"  last use: \d{4}-\d\d-\d\d \d\d:\d\d UTC\n$")
        status, out, err = self.answer("--wrapper-cache-clear")
        self.assertEqual((status, err), (0, ""))
        self.assertRegex(out, rf"\ndeleted: \d+ files of {TOOL}, ")
        self.assertEqual(self.cached(), [])


if __name__ == "__main__":
    unittest.main(verbosity=2)
