"""The version resource of each Windows launcher, read back through the
Windows API under Wine by tests/drivers/version-reader."""

import os
import unittest

import harness
from harness import LAUNCHERS, native_path

VERSION = os.environ["LAUNCHER_VERSION"]  # the CMake project's


class VersionInfoTest(unittest.TestCase):
    def test_each_launcher_carries_its_version_information(self):
        numbers = ".".join((VERSION.split(".") + ["0"] * 4)[:4])
        reader = harness.built("tests/drivers/version-reader")
        for tool in LAUNCHERS:
            with self.subTest(tool=tool):
                name = f"{tool}-launcher"
                result = harness.run(reader, [native_path(harness.built("tools/" + name))])
                self.assertEqual((result.status, result.err), (0, ""))
                self.assertEqual(result.out.splitlines(), [
                    "Translation=040904b0",  # U.S. English, UTF-16
                    f"FileVersionNumbers={numbers}",
                    f"ProductVersionNumbers={numbers}",
                    "CompanyName=Dunmel",
                    "ProductName=Vurn Pro and the Kavu tool suite",
                    f"FileDescription=Vurn Pro {tool} launcher",
                    f"FileVersion={VERSION}",
                    f"ProductVersion={VERSION}",
                    f"InternalName={name}",
                    f"OriginalFilename={name}.exe",
                    "LegalCopyright=Copyright (c) Dunmel. All rights reserved.",
                ])


if __name__ == "__main__":
    unittest.main()
