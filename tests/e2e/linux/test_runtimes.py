"""The Java runtimes the end-to-end tests run: the JDK every test needs, and
the newer JDK that the start-up cache's tests also run where it is
installed. One that is there but does not start fails here with its reason;
a missing newer JDK is a skip that the test summary names."""

import unittest

import harness


class RuntimesTest(unittest.TestCase):
    def test_the_jdk_of_the_tests_starts(self):
        self.assertIsNone(harness.jdk_skip_reason(harness.JDK_HOME))

    def test_the_newer_jdk_starts_where_it_is_installed(self):
        reason = harness.jdk_skip_reason(harness.NEWER_JDK_HOME, 25)
        if reason:
            self.skipTest(reason)


if __name__ == "__main__":
    unittest.main()
