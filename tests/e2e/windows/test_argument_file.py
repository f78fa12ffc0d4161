"""Java commands past the Windows limit under Wine: the JVM options and the
class path go to java.exe in an argument file, in the system's code page
(1252 here), removed once java.exe has ended.

The recording java.exe keeps the content of each @FILE it is given; a reader
of java's argument-file syntax reads it back here.
"""

import os
import unittest

import harness
from harness import AA_FONTS, PROFILES, native_path, normalized_path


def read_argument_file(text):
    """The elements of an argument file, read as java reads one: blanks and
    line ends separate, both quotes group, a backslash inside quotes escapes
    the next character, '#' outside quotes starts a comment."""
    escapes = {"n": "\n", "r": "\r", "t": "\t", "f": "\f"}
    elements, current, quote, started, i = [], "", None, False, 0
    while i < len(text):
        c = text[i]
        if quote:
            if c == quote:
                quote = None
            elif c == "\\" and i + 1 < len(text):
                i += 1
                current += escapes.get(text[i], text[i])
            else:
                current += c
        elif c in " \t\r\n\f":
            if started:
                elements.append(current)
            current, started = "", False
        elif c == "#" and not started:
            i = text.find("\n", i)
            i = len(text) if i < 0 else i
            continue
        elif c in "\"'":
            quote, started = c, True
        else:
            current, started = current + c, True
        i += 1
    if started:
        elements.append(current)
    return elements


class ArgumentFileTest(harness.InstallationTest):
    root_name = "My Suite"
    jar_count = 2000

    def setUp(self):
        super().setUp()
        self.inst.copy_program(harness.RECORDER, os.path.join(self.inst.jre, "bin"), "java.exe")
        self.record = os.path.join(self.inst.tmp, "record.json")
        self.orvanta = normalized_path(self.inst.root) + "/orvanta"

    def add_jars(self, suffix=""):
        names = [f"plugin-{n:04}{suffix}.jar" for n in range(self.jar_count)]
        for name in names:
            self.inst.add_jar(name)
        return [self.orvanta + "/../vurn/lib\\" + name for name in sorted(names)]

    def launch(self, tool, args, env=None):
        env = {"RECORDER_OUT": native_path(self.record), **(env or {})}
        return harness.run(self.inst.add_launcher(tool), args, env=env)

    def test_two_thousand_jars_reach_java_through_a_file(self):
        jars = self.add_jars()
        extra = '-Dtitle="Big Chip" -Dpath="C:\\dir\\\\"'
        result = self.launch("editor", ["@x", "two words", "--wrapper-verbose"], env={"VURN_EDIT_JVM_ARGS": extra})
        self.assertEqual((result.status, result.err), (0, ""))
        record = harness.read_record(self.record)
        java = self.orvanta + "/bin64\\jre64\\bin\\java.exe"
        argv = [a.decode("cp1252") for a in record["argv"]]
        self.assertEqual(argv[0], java)
        self.assertTrue(argv[1].startswith("@"), argv)
        self.assertEqual(argv[2:], [PROFILES["editor"].main_class, "@x", "two words"])
        [content] = record["argument_files"]
        splash = f'-splash:{self.orvanta}/../vurn/lib/marvane_splashscreen_2020.png'
        self.assertEqual(read_argument_file(content.decode("cp1252")),
                         list(PROFILES["editor"].jvm_options) + [splash, AA_FONTS, "-Dtitle=Big Chip",
                                                                 "-Dpath=C:\\dir\\", "-cp", ";".join(jars)])
        # Verbose shows the command that ran, then the file.
        self.assertIn(f' "{argv[1]}" "{PROFILES["editor"].main_class}" "@x" "two words" \n', result.out)
        self.assertTrue(result.out.endswith(content.decode("cp1252").replace("\r\n", "\n")), result.out[-300:])
        # The file is gone once java.exe has ended; its folder is still there.
        path = harness.host_path(argv[1][1:])
        self.assertTrue(os.path.isdir(os.path.dirname(path)), path)
        self.assertFalse(os.path.exists(path))

    def test_text_the_system_code_page_holds_is_written_in_it(self):
        jars = self.add_jars("-\u00e9")
        result = self.launch("diff", [])
        self.assertEqual((result.status, result.err), (0, ""))
        [content] = harness.read_record(self.record)["argument_files"]
        self.assertIn(("\\" + "plugin-0000-\u00e9.jar").encode("cp1252"), content)
        self.assertEqual(read_argument_file(content.decode("cp1252"))[-1], ";".join(jars))

    def test_text_it_cannot_hold_is_one_clear_line(self):
        self.add_jars("-\u03b1")
        result = self.launch("diff", [])
        self.assertEqual(result.status, 255)
        self.assertEqual(result.err, "Error - cannot hand the Java command to java in an argument file: "
                                     "the system's code page 1252 cannot hold U+03B1 (\u03b1)\n")
        self.assertFalse(os.path.exists(self.record), "java.exe ran")

    def test_temporary_folder_with_a_greek_name(self):
        jars = self.add_jars()
        temp = os.path.join(self.inst.tmp, "\u03a0\u03c1\u03bf\u03c3\u03c9\u03c1\u03b9\u03bd\u03ac")
        os.makedirs(temp)
        # Wine sets TMP and TEMP from its registry: the command shell sets them
        # here, and runs the launcher from its own folder (no blank to quote).
        self.inst.add_launcher("diff")
        result = harness.run("cmd", ["/c", "set", f"TMP={native_path(temp)}&&", "diff-launcher.exe"],
                             env={"RECORDER_OUT": native_path(self.record)}, cwd=self.inst.bin)
        self.assertEqual((result.status, result.err), (0, ""))
        record = harness.read_record(self.record)
        reference = record["argv"][1]
        self.assertTrue(reference.startswith(b"@") and reference.isascii(), reference)
        self.assertEqual(read_argument_file(record["argument_files"][0].decode("cp1252"))[-1], ";".join(jars))
        self.assertEqual(os.listdir(temp), [])


if __name__ == "__main__":
    unittest.main()
