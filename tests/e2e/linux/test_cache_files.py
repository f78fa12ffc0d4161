"""The POSIX backend's calls for the start-up cache, through the driver:
exclusive files, renames that never replace, file identity, and the throwaway
process: its directory, its status, its silenced output and its time limit."""

import os
import time

import harness

DRIVER = "tests/drivers/cache-files-driver"


class CacheFilesTest(harness.InstallationTest):

    def ask(self, *requests):
        result = harness.run(harness.built(DRIVER), requests)
        self.assertEqual((result.status, result.err), (0, ""))
        return harness.driver_answers(result, requests)

    def path(self, name):
        return os.path.join(self.inst.tmp, name)

    def test_exclusive_files_and_renames_that_never_replace(self):
        a, b = self.path("a"), self.path("b")
        self.assertEqual(self.ask(f"create:{a}=first", f"create:{a}=second", f"rename:{a}>{b}", f"rename:{a}>{b}",
                                  f"create:{a}=third", f"rename:{a}>{b}", f"read:{b}", f"read:{a}"),
                         ["ok", "failed", "ok", "failed", "ok", "failed", "first", "third"])
        self.assertEqual(self.ask(f"create:{self.path('none')}/x=y"), ["failed"])

    def test_a_replaced_file_has_a_new_identity_whatever_its_times(self):
        a = self.path("a.jar")
        _, before = self.ask(f"create:{a}=1234", f"stat:{a}")
        old = os.stat(a)
        os.unlink(a)
        with open(a, "w") as f:
            f.write("5678")
        os.utime(a, ns=(old.st_atime_ns, old.st_mtime_ns))
        (after,) = self.ask(f"stat:{a}")
        kind, size, modified, changed, volume, index = after.split()
        self.assertEqual(before.split()[:3], [kind, size, modified])
        self.assertEqual(int(modified), old.st_mtime_ns, "full resolution")
        self.assertNotEqual(before.split()[3:], [changed, volume, index])

    def test_the_throwaway_process(self):
        work = self.path("work")
        os.mkdir(work)
        run = f"run:{work}>60000>/bin/sh -c \"pwd > where; echo noise; echo noise >&2; exit 3\""
        result = harness.run(harness.built(DRIVER), [run])
        self.assertEqual((result.out, result.err), (run + "=3\n", ""))
        with open(os.path.join(work, "where")) as f:
            self.assertEqual(f.read(), work + "\n")

        started = time.monotonic()
        (answer,) = self.ask(f"run:{work}>300>/bin/sleep 3")
        self.assertEqual(answer, "failed")
        self.assertLess(time.monotonic() - started, 2.5)
        self.assertEqual(self.ask(f"run:{work}>60000>/nonexistent/java -version"), ["failed"])

    def test_process_identity(self):
        me, own_start, ended = self.ask("self", "start:self", "start:4000000000")
        self.assertEqual(own_start, me.split()[1])
        self.assertEqual(ended, "none")


if __name__ == "__main__":
    import unittest
    unittest.main()
