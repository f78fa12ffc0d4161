"""The application manifest of the Windows launchers.

Windows refuses to start a program whose manifest is malformed and honours
longPathAware; Wine does neither. So the built files are parsed here, and
under Wine only the UTF-8 code page the manifest asks for can be seen at work.
"""

import glob
import os
import unittest
import xml.etree.ElementTree as ET

import harness
from harness import LAUNCHERS, native_path
from pe_resources import RT_MANIFEST, read_resources

ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
COMPATIBILITY = "{urn:schemas-microsoft-com:compatibility.v1}"
SETTINGS_2016 = "{http://schemas.microsoft.com/SMI/2016/WindowsSettings}"
SETTINGS_2019 = "{http://schemas.microsoft.com/SMI/2019/WindowsSettings}"
SUPPORTED_OS = {
    "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  # Windows 7
    "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  # Windows 8
    "{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  # Windows 8.1
    "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  # Windows 10 and 11
}


def manifests(path):
    return [r for r in read_resources(path) if r.type == RT_MANIFEST]


def texts(parent, path):
    return [element.text for element in parent.findall(path)]


class ManifestTest(unittest.TestCase):
    def test_each_launcher_has_one_manifest_with_its_settings(self):
        for tool in LAUNCHERS:
            with self.subTest(tool=tool):
                # The linker takes a second manifest with only a warning: count them.
                found = manifests(harness.built(f"tools/{tool}-launcher"))
                self.assertEqual([r.name for r in found], [1])
                root = ET.fromstring(found[0].data)
                self.assertEqual((root.tag, root.get("manifestVersion")), (ASM_V1 + "assembly", "1.0"))
                settings = f"{ASM_V3}application/{ASM_V3}windowsSettings/"
                self.assertEqual(texts(root, settings + SETTINGS_2019 + "activeCodePage"), ["UTF-8"])
                self.assertEqual(texts(root, settings + SETTINGS_2016 + "longPathAware"), ["true"])
                levels = root.findall(f"{ASM_V3}trustInfo/{ASM_V3}security/{ASM_V3}requestedPrivileges/"
                                      f"{ASM_V3}requestedExecutionLevel")
                self.assertEqual([e.attrib for e in levels], [{"level": "asInvoker", "uiAccess": "false"}])
                systems = root.findall(f"{COMPATIBILITY}compatibility/{COMPATIBILITY}application/"
                                       f"{COMPATIBILITY}supportedOS")
                ids = [e.get("Id") for e in systems]
                self.assertEqual((len(ids), set(ids)), (len(SUPPORTED_OS), SUPPORTED_OS))

    def test_test_doubles_and_drivers_have_no_manifest(self):
        # They stand in for the runtime's programs, which read text in the system code page.
        tests = os.path.join(harness.BUILD_DIR, "tests")
        programs = [path for pattern in ("doubles/**/*.exe", "doubles/**/*.dll", "drivers/*.exe")
                    for path in glob.glob(os.path.join(tests, pattern), recursive=True)]
        names = {os.path.basename(path) for path in programs}
        self.assertLessEqual({"java.exe", "jvm.dll", "splashscreen.dll", "jvmdep.dll", "version-reader.exe"}, names)
        for path in programs:
            with self.subTest(program=os.path.relpath(path, tests)):
                self.assertEqual(manifests(path), [])


class Utf8Test(harness.InstallationTest):
    """Text outside the system code page (1252 here) passes through a launcher intact."""

    def test_unicode_arguments_and_paths_reach_the_launcher_intact(self):
        runtime = os.path.join(self.inst.tmp, "Ωμέγα 中文")
        self.inst.copy_program(harness.RECORDER, os.path.join(runtime, "bin"), "java.exe")
        args = ["Ωμέγα", "中文 字"]
        env = {"NATIVE_WRAP_JRE_DIR_OVERRIDE": native_path(runtime),
               "RECORDER_OUT": native_path(os.path.join(self.inst.tmp, "record.json"))}
        result = harness.run(self.inst.add_launcher("simscript"), ["--wrapper-verbose", *args], env=env)
        # java.exe is found in the runtime named in the variable; the command, as
        # shown in the launcher's redirected output, is UTF-8.
        self.assertEqual((result.status, result.err), (0, ""))
        command = result.out.splitlines()[-1]
        java = native_path(runtime) + "\\bin\\java.exe"
        self.assertTrue(command.startswith(f'"{java}" '), command)
        self.assertTrue(command.endswith(' "Ωμέγα" "中文 字" '), command)


if __name__ == "__main__":
    unittest.main()
