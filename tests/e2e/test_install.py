"""cmake --install as a user installs the launchers: the nine launchers,
stripped, in vurn/bin and the README with the pages it links to where
--wrapper-help looks, nothing else. The debug information is the component
"debug", installed only when asked for: on Linux each NAME.debug in
vurn/bin/.debug, where gdb finds it through the launcher's debug link (its
name and checksum); the Windows launchers are linked stripped and have none."""

import os
import re
import shutil
import struct
import subprocess
import tempfile
import unittest
import zlib

import harness
from harness import EXE, WINDOWS, native_path

DEBUG_SECTIONS = {".symtab", ".debug_info", ".debug_line"}
DOCS = os.path.join(harness.SOURCE_DIR, "docs")


def elf_sections(path):
    """The sections of an ELF file (64-bit, little-endian), by name."""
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


def pe_debug_traces(path):
    """What a PE file keeps for a debugger: a COFF symbol table, and sections with long names
    (the debug sections are named through the string table, as /4) or named .debug*."""
    with open(path, "rb") as f:
        data = f.read()
    header = struct.unpack_from("<I", data, 0x3C)[0] + 4
    _machine, sections, _time, symbols_at, symbols, optional_size, _flags = struct.unpack_from("<HHIIIHH", data, header)
    table = header + 20 + optional_size
    names = [data[table + 40 * i:table + 40 * i + 8].rstrip(b"\0").decode() for i in range(sections)]
    traces = [name for name in names if name.startswith(("/", ".debug"))]
    return traces + (["a symbol table"] if symbols_at or symbols else [])


def files_under(prefix):
    """Every file below prefix, as a sorted list of paths relative to it, with / between names."""
    found = []
    for folder, _dirs, files in os.walk(prefix):
        found += [os.path.relpath(os.path.join(folder, name), prefix).replace(os.sep, "/") for name in files]
    return sorted(found)


def launcher(tool):
    return f"vurn/bin/{tool}-launcher{EXE}"


class InstallTest(unittest.TestCase):
    def setUp(self):
        self.prefix = tempfile.mkdtemp(prefix="launcher-install-")
        self.addCleanup(shutil.rmtree, self.prefix, True)

    def install(self, name, component=None):
        """cmake --install into PREFIX/name, the component alone when given; returns that folder."""
        prefix = os.path.join(self.prefix, name)
        command = [os.environ["CMAKE_COMMAND"], "--install", harness.BUILD_DIR, "--prefix", prefix]
        subprocess.run(command + (["--component", component] if component else []), check=True,
                       stdout=subprocess.DEVNULL)
        return prefix

    def assert_same_file(self, installed, source):
        with open(installed, "rb") as a, open(source, "rb") as b:
            self.assertEqual(a.read(), b.read(), installed)

    def test_a_plain_install_holds_the_stripped_launchers_and_the_guide_only(self):
        prefix = self.install("plain")
        docs = [f"vurn/doc/launchers/docs/{name}" for name in os.listdir(DOCS)]
        self.assertEqual(files_under(prefix), sorted([launcher(tool) for tool in harness.LAUNCHERS] + docs +
                                                     ["vurn/doc/launchers/README.md"]))
        self.assert_same_file(os.path.join(prefix, "vurn/doc/launchers/README.md"),
                              os.path.join(harness.SOURCE_DIR, "README.md"))
        for name in os.listdir(DOCS):
            self.assert_same_file(os.path.join(prefix, "vurn/doc/launchers/docs", name), os.path.join(DOCS, name))
        for tool in harness.LAUNCHERS:
            with self.subTest(tool=tool):
                path = os.path.join(prefix, launcher(tool))
                self.assertTrue(os.access(path, os.X_OK))
                if WINDOWS:
                    self.assertEqual(pe_debug_traces(path), [])
                else:
                    self.assertEqual(DEBUG_SECTIONS & set(elf_sections(path)), set())

    def test_the_readme_links_hold_in_an_installation(self):
        readme = os.path.join(self.install("plain"), "vurn", "doc", "launchers", "README.md")
        with open(readme, encoding="utf-8") as f:
            links = re.findall(r"\]\((docs/[^)#]+)", f.read())
        self.assertNotEqual(links, [])
        for link in links:
            self.assertTrue(os.path.isfile(os.path.join(os.path.dirname(readme), link)), link)

    def test_the_debug_component_holds_what_each_debug_link_names(self):
        prefix = self.install("debug", "debug")
        if WINDOWS:
            self.assertEqual(files_under(prefix), [])
            return
        debug_files = [f"vurn/bin/.debug/{tool}-launcher.debug" for tool in harness.LAUNCHERS]
        self.assertEqual(files_under(prefix), sorted(debug_files))
        plain = self.install("plain")
        for tool, debug in zip(harness.LAUNCHERS, debug_files):
            with self.subTest(tool=tool):
                link = elf_sections(os.path.join(plain, launcher(tool)))[".gnu_debuglink"]
                name = link[:link.index(b"\0")].decode()
                checksum, = struct.unpack_from("<I", link, len(link) - 4)
                with open(os.path.join(prefix, debug), "rb") as f:
                    self.assertEqual((name, checksum), (f"{tool}-launcher.debug", zlib.crc32(f.read())))
                self.assertLessEqual(DEBUG_SECTIONS, set(elf_sections(os.path.join(prefix, debug))))

    if not WINDOWS:  # linked stripped, the Windows launchers give a debugger nothing to find
        def test_gdb_finds_the_symbols_once_the_debug_component_is_installed(self):
            prefix = self.install("both")
            program = os.path.join(prefix, launcher("diff"))
            env = dict(os.environ)
            env.pop("DEBUGINFOD_URLS", None)  # the symbols come from the installation or from nowhere

            def functions():
                return subprocess.run(["gdb", "-nx", "-batch", "-ex", "info functions runLauncher", program],
                                      env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                      stderr=subprocess.STDOUT, text=True, timeout=120, check=True).stdout

            symbol = "int runLauncher(ToolProfile const&, int, char const* const*);"
            self.assertNotIn(symbol, functions())
            self.install("both", "debug")
            self.assertIn(symbol, functions())

    def test_the_installed_launcher_names_the_installed_readme(self):
        bin_dir = os.path.join(self.install("plain"), "vurn", "bin")
        result = harness.run(os.path.join(bin_dir, f"makefile-launcher{EXE}"), ["--wrapper-help"])
        self.assertEqual((result.status, result.err), (0, ""))
        self.assertEqual(result.out.splitlines()[-1],
                         native_path(os.path.join(bin_dir, "..", "doc", "launchers", "README.md")))


if __name__ == "__main__":
    unittest.main()
