"""cmake --install of the Linux build: each launcher stripped, its debug
information beside it in NAME.debug, which the launcher's debug link names
with that file's checksum, and the README where --wrapper-help looks."""

import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

import harness


def sections(path):
    """The names of an ELF file's sections (64-bit, little-endian)."""
    with open(path, "rb") as f:
        data = f.read()
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3A)
    headers = [struct.unpack_from("<IIQQQQ", data, shoff + i * shentsize) for i in range(shnum)]
    names_offset = headers[shstrndx][4]
    found = {}
    for name, _type, _flags, _addr, offset, size in headers:
        end = data.index(b"\0", names_offset + name)
        found[data[names_offset + name:end].decode()] = data[offset:offset + size]
    return found


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.prefix = tempfile.mkdtemp(prefix="launcher-install-")
        self.addCleanup(shutil.rmtree, self.prefix, True)
        subprocess.run([os.environ["CMAKE_COMMAND"], "--install", harness.BUILD_DIR, "--prefix", self.prefix],
                       check=True, stdout=subprocess.DEVNULL)
        self.bin = os.path.join(self.prefix, "vurn", "bin")

    def test_launchers_are_stripped_with_their_debug_information_beside_them(self):
        for tool in harness.LAUNCHERS:
            with self.subTest(tool=tool):
                launcher = os.path.join(self.bin, f"{tool}-launcher")
                debug = launcher + ".debug"
                self.assertTrue(os.access(launcher, os.X_OK))
                stripped = sections(launcher)
                self.assertFalse({".symtab", ".debug_info", ".debug_line"} & set(stripped))
                link = stripped[".gnu_debuglink"]
                name = link[:link.index(b"\0")].decode()
                checksum, = struct.unpack_from("<I", link, len(link) - 4)
                with open(debug, "rb") as f:
                    self.assertEqual((name, checksum), (f"{tool}-launcher.debug", zlib.crc32(f.read())))
                self.assertTrue({".symtab", ".debug_info", ".debug_line"} <= set(sections(debug)))

    def test_the_installed_launcher_names_the_installed_readme(self):
        readme = os.path.join(self.prefix, "vurn", "doc", "launchers", "README.md")
        with open(readme, "rb") as installed, open(os.path.join(harness.SOURCE_DIR, "README.md"), "rb") as source:
            self.assertEqual(installed.read(), source.read())
        result = harness.run(os.path.join(self.bin, "makefile-launcher"), ["--wrapper-help"])
        self.assertEqual((result.status, result.err), (0, ""))
        self.assertEqual(result.out.splitlines()[-1], "README: " + os.path.join(self.bin, "..", "doc", "launchers",
                                                                               "README.md"))


if __name__ == "__main__":
    unittest.main()
