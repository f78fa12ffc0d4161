"""--wrapper-help and --wrapper-version on every launcher, the answers and
usage errors without the legal notice that a run prints, a mistyped launcher
option, and the README's examples for scripts, on Linux and under Wine alike.

The runtime is the recording double in the installation's jre64, beside a
release file: whatever the launcher starts leaves a record, so "nothing
started" is seen, not assumed. The build tells the test its version and
commit (LAUNCHER_VERSION, LAUNCHER_COMMIT)."""

import os
import platform
import unittest

import harness
from harness import EXE, PROFILES, WINDOWS, native_path, normalized_path

JAVA_VERSION = "17.0.99"
RULE = "*" * 63
PLATFORM = "Windows x86_64" if WINDOWS else f"Linux {platform.machine()}"
OPTIONS = ("--wrapper-help", "--wrapper-version", "--wrapper-cache-status", "--wrapper-cache-clear[=all]",
           "--wrapper-verbose", "--wrapper-disable-exec",
           "--wrapper-load-jvm-in-process", "--wrapper-add-jar=PATH", "--jvm-init-heap-size=SIZE",
           "--jvm-max-heap-size=SIZE", "--re-exec-jni-with-env", "--splash=N")


def readme_example(language, after):
    """The first code block in language after the text after, in the README."""
    with open(os.path.join(harness.SOURCE_DIR, "README.md"), encoding="utf-8") as f:
        text = f.read()
    start = text.index(f"```{language}\n", text.index(after)) + len(language) + 4
    return text[start:text.index("```", start)]


class LauncherInfoTest(harness.InstallationTest):
    def setUp(self):
        super().setUp()
        self.inst.copy_program(harness.RECORDER, os.path.join(self.inst.jre, "bin"), "java" + EXE)
        self.inst.add_file(os.path.join(self.inst.jre, "release"),
                           f'IMPLEMENTOR="test"\nJAVA_VERSION="{JAVA_VERSION}"\n'.encode())
        self.readme = self.inst.add_file(os.path.join("vurn", "doc", "launchers", "README.md"), b"# Launchers\n")
        self.record = os.path.join(self.inst.tmp, "record.json")

    def launch(self, launcher, args):
        """Runs a launcher; self.recorded is then what java received, or None."""
        result = harness.run(launcher, args, env={"RECORDER_OUT": native_path(self.record)})
        self.recorded = None
        if os.path.exists(self.record):
            self.recorded = harness.read_record(self.record)
            os.remove(self.record)
        return result

    def java(self):
        """The runtime's java as the launcher spells it."""
        if WINDOWS:
            return normalized_path(self.inst.root) + "/orvanta/bin64\\jre64\\bin\\java.exe"
        return os.path.join(self.inst.root, "orvanta", "bin64", "jre64", "bin", "java")

    def answer(self, result):
        """The answer on standard output, without the legal notice; nothing was started."""
        self.assertEqual((result.status, result.err, self.recorded), (0, "", None))
        self.assertNotIn(RULE, result.out)
        return result.out

    def version_text(self, tool, runtime):
        return (f"{tool}-launcher{EXE} {os.environ['LAUNCHER_VERSION']}\n"
                f"commit: {os.environ['LAUNCHER_COMMIT']}\n"
                f"platform: {PLATFORM}\n"
                f"main class: {PROFILES[tool].main_class}\n"
                f"{runtime}\n")

    def test_help_on_every_launcher(self):
        readme = native_path(os.path.join(self.inst.bin, "..", "doc", "launchers", "README.md"))
        for tool in PROFILES:
            with self.subTest(tool=tool):
                # Among arguments that would end or change a run.
                text = self.answer(self.launch(self.inst.add_launcher(tool),
                                               ["x", "--jvm-max-heap-size=0", "--wrapper-help", "--splash=1"]))
                lines = text.splitlines()
                self.assertEqual(lines[0], f"Usage: {tool}-launcher{EXE} [OPTION]... [ARGUMENT]...")
                self.assertEqual(" ".join(lines[1:3]).split(". ")[0],
                                 f"Runs {PROFILES[tool].main_class} with the suite's Java runtime")
                for option in OPTIONS:
                    self.assertTrue(any(line.startswith(f"  {option} ") for line in lines), option)
                self.assertIn("Exit status:", lines)
                # 80 columns, but for the README's path (a temporary folder's here) on a line of its own.
                self.assertEqual(lines[-2:], ["README, the launchers' guide and reference:", readme])
                self.assertEqual([line for line in lines[:-1] if len(line) > 80], [])

    def test_version_on_every_launcher(self):
        runtime = f"runtime: {self.java()}, JAVA_VERSION {JAVA_VERSION}"
        for tool in PROFILES:
            with self.subTest(tool=tool):
                text = self.answer(self.launch(self.inst.add_launcher(tool), ["--wrapper-version", "x"]))
                self.assertEqual(text, self.version_text(tool, runtime))

    def test_a_launcher_out_of_its_installation_still_answers(self):
        elsewhere = os.path.join(self.inst.tmp, "Downloads")
        launcher = self.inst.add_launcher("diff", elsewhere)
        reason = f"{normalized_path(elsewhere)} - Could Not Discover TOVA Root Directory"
        text = self.answer(self.launch(launcher, ["--wrapper-version"]))
        self.assertEqual(text, self.version_text("diff", f"runtime: not found ({reason})"))
        text = self.answer(self.launch(launcher, ["--wrapper-help"]))
        self.assertEqual(text.splitlines()[-2:],
                         ["README, the launchers' guide and reference: none beside this launcher (an",
                          "installation keeps it in vurn/doc/launchers)"])

    def test_answers_and_usage_errors_print_no_legal_notice(self):
        """Only a run that builds the Java command prints the notice, even one that starts nothing."""
        unset = "class cache: off (NATIVE_WRAP_CLASS_CACHE=off)\n"
        one_at_a_time = ("Error - --wrapper-version, --wrapper-cache-status and --wrapper-cache-clear are answered "
                         "one at a time\n")
        cases = (
            (["--wrapper-cache-status"], 0, unset, ""),
            (["--wrapper-cache-clear"], 0, unset, ""),
            (["--wrapper-cache-clear=all"], 0, unset, ""),
            (["--wrapper-cache-clear=every"], 2, "", "Error - --wrapper-cache-clear takes no value but =all\n"),
            (["--wrapper-version", "--wrapper-cache-clear"], 2, "", one_at_a_time),
            (["--wrapper-disable-exec"], 0, RULE, ""),
        )
        launcher = self.inst.add_launcher("makeipx")
        for args, status, out, err in cases:
            with self.subTest(args=args):
                result = harness.run(launcher, args, env={"RECORDER_OUT": native_path(self.record)},
                                     remove=("NATIVE_WRAP_CLASS_CACHE_DIR",))
                self.assertFalse(os.path.exists(self.record), "java was started")
                self.assertEqual((result.status, result.err), (status, err))
                if out == RULE:
                    self.assertTrue(result.out.startswith(RULE + "\n"), result.out)
                else:
                    self.assertEqual(result.out, out)

    def test_a_mistyped_option_goes_to_the_tool_with_a_warning(self):
        cases = (
            ("--wrapper-verbos", "did you mean --wrapper-verbose?"),
            ("--wrapper-verbose=1", "did you mean --wrapper-verbose?"),
            ("--wrapper-dry-run", "the launcher has no such option (--wrapper-help lists them)"),
        )
        for arg, advice in cases:
            with self.subTest(arg=arg):
                result = self.launch(self.inst.add_launcher("makefile"), ["a", arg, "b"])
                self.assertEqual((result.status, result.err),
                                 (0, f"warning: {arg} is passed to the tool; {advice}\n"))
                main_class = PROFILES["makefile"].main_class
                self.assertEqual(self.recorded["argv"][-4:], [main_class.encode(), b"a", arg.encode(), b"b"])


    def test_the_readme_example_tells_a_failure_by_its_status(self):
        language, name = ("bat", "makeipx-launcher.exe") if WINDOWS else ("sh", "makeipx-launcher")
        launcher = native_path(self.inst.add_launcher("makeipx"))
        script = self.inst.add_file(f"example.{language}",
                                    readme_example(language, "### Exit statuses in a script").replace(name, launcher).encode())
        shell = ["cmd", "/c", native_path(script)] if WINDOWS else ["/bin/sh", script]
        # -1 reads 255 on Linux, which keeps the low byte; a batch file sees all of it.
        for code, seen in ((0, None), (3, "3"), (-1, "-1" if WINDOWS else "255")):
            with self.subTest(code=code):
                result = harness.run(shell[0], shell[1:], env={"RECORDER_OUT": native_path(self.record),
                                                                "RECORDER_EXIT": str(code)})
                failed = f"makeipx failed with status {seen}\n" if seen else ""
                self.assertEqual((result.status, result.err), (1 if seen else 0, failed))
                self.assertTrue(os.path.exists(self.record))
                os.remove(self.record)

    @unittest.skipIf(WINDOWS, "the README gives this example for bash")
    def test_the_readme_example_drops_the_legal_notice(self):
        launcher = self.inst.add_launcher("makeipx")
        script = self.inst.add_file("example.sh", readme_example("bash", "### The legal notice").replace(
            "makeipx-launcher", launcher).encode())
        for code in (0, 3):
            with self.subTest(code=code):
                result = harness.run("bash", [script], cwd=self.inst.tmp, env={
                    "RECORDER_OUT": self.record, "RECORDER_EXIT": str(code), "_JAVA_OPTIONS": "-Dx=1"})
                # Nothing but the tool's output, which is none here, and the launcher's status.
                self.assertEqual((result.status, result.out, result.err), (code, "", ""))
                with open(os.path.join(self.inst.tmp, "result.txt"), encoding="utf-8") as f:
                    self.assertEqual(f.read(), "")
                self.assertTrue(os.path.exists(self.record))
                os.remove(self.record)


if __name__ == "__main__":
    unittest.main()
