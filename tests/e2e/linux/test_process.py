"""How the Java command reaches java on Linux, with the installed JDK: the
launcher becomes the tool (exec), commands past the system's limits go
through an argument file that java itself reads, and an installation whose
path holds a double quote runs every tool with every option."""

import errno
import os
import resource
import signal
import subprocess
import unittest

import harness
from harness import PROFILES
from probe_report import (LEGAL_NOTICE_RULE, PROBE_JAR, Report, assert_profile_applied, install, jar_holding,
                          lib_path)

IN_PROCESS = "--wrapper-load-jvm-in-process"
ARG_MAX = os.sysconf("SC_ARG_MAX")


def launcher(inst, tool):
    return os.path.join(inst.bin, f"{tool}-launcher")


class OneProcessTest(harness.InstallationTest):
    def setUp(self):
        super().setUp()
        install(self.inst, ["diff"])
        self.ready = os.path.join(self.inst.tmp, "ready")

    def start_probe(self):
        """The diff probe, held by a non-daemon thread once its JVM is up."""
        release = os.path.join(self.inst.tmp, "release")
        proc = harness.start(launcher(self.inst, "diff"),
                             [f"--probe-linger={release}", f"--probe-ready={self.ready}"], remove=("DISPLAY",))
        self.addCleanup(harness.kill_group, proc)
        harness.wait_until(lambda: os.path.exists(self.ready), "the probe's ready file", timeout=60)
        return proc

    def test_the_probe_runs_in_the_launchers_process(self):
        proc = self.start_probe()
        self.assertEqual(harness.child_pids(proc.pid), [])
        os.kill(proc.pid, signal.SIGTERM)
        result = harness.finish(proc)
        self.assertEqual(Report(result.out).one("pid"), str(proc.pid))

    def test_the_jvm_handles_interrupt_and_termination_itself(self):
        # The JVM's own handlers run the shutdown and end with 128 + N.
        for number in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=number):
                if os.path.exists(self.ready):
                    os.remove(self.ready)
                proc = self.start_probe()
                os.kill(proc.pid, number)
                self.assertEqual(harness.finish(proc).status, 128 + number)

    def test_a_killed_launcher_is_the_killed_tool(self):
        proc = self.start_probe()
        proc.kill()
        self.assertEqual(harness.finish(proc).status, -signal.SIGKILL)

    def test_java_that_cannot_run(self):
        java = os.path.join(self.inst.jre, "bin", "java")
        os.unlink(self.inst.jre)  # the link to the installed JDK
        os.makedirs(os.path.dirname(java))
        for case, error in (("missing", errno.ENOENT), ("not executable", errno.EACCES)):
            with self.subTest(case=case):
                if case == "not executable":
                    with open(java, "w") as f:
                        f.write("#!/bin/sh\nexit 0\n")
                result = harness.run(launcher(self.inst, "diff"), ["x"])
                self.assertEqual(result.status, 255)
                self.assertTrue(result.err.startswith(f"Error - failed to launch '\"{java}\" "), result.err)
                self.assertTrue(result.err.endswith(f" \"x\" '.\n{harness.failed_call('execvp', error)}\n"),
                                result.err)

    def test_an_exec_the_system_refuses_names_its_reason(self):
        # With a 512 KiB stack the system takes 128 KiB of arguments and
        # environment together. A variable fills the room so that the
        # launcher itself just starts; java's exec, with what the launcher
        # adds and even through an argument file, does not fit.
        program = launcher(self.inst, "diff")
        disable = "--wrapper-disable-exec"
        stand_in = "a" * len(disable)  # a tool argument of the same size

        def run(filler, arg):
            def small_stack():
                resource.setrlimit(resource.RLIMIT_STACK, (512 << 10, 512 << 10))
            return subprocess.run([program, arg], env=harness.base_env({"FILLER": "f" * filler}),
                                  preexec_fn=small_stack, stdin=subprocess.DEVNULL, capture_output=True)

        def starts(filler):
            try:
                return run(filler, disable).returncode == 0
            except OSError as error:
                self.assertEqual(error.errno, errno.E2BIG)
                return False

        low, high = 0, 128 << 10  # the launcher starts with low, not with high
        while high - low > 1:
            middle = (low + high) // 2
            low, high = (middle, high) if starts(middle) else (low, middle)
        result = run(low, stand_in)
        err = harness.decode(result.stderr)
        self.assertEqual(result.returncode, 255)
        java = os.path.join(self.inst.jre, "bin", "java")
        self.assertTrue(err.startswith(f"Error - failed to launch '\"{java}\" \"@/dev/fd/"), err)
        self.assertTrue(err.endswith(f" \"{stand_in}\" '.\n{harness.failed_call('execvp', errno.E2BIG)}\n"), err)


# Texts that the argument file's syntax must carry: blanks, both quotes,
# backslashes, '#', a line end, non-ASCII.
HOSTILE = ["a b", 'dq"uote', "sq'uote", "back\\slash\\", "#hash", "line\nend", "t\tab", "\u00e9\u03b1\u4e2d"]


def quoted(text):
    """One element as the C runtime's rules read it back: quoted, with the
    backslashes before a double quote doubled and the quote escaped."""
    out, backslashes = '"', 0
    for c in text:
        if c == "\\":
            backslashes += 1
            continue
        out += "\\" * (backslashes * 2 + 1) + c if c == '"' else "\\" * backslashes + c
        backslashes = 0
    return out + "\\" * (backslashes * 2) + '"'


class ArgumentFileTest(harness.InstallationTest):
    """Past the limits the options and the class path go to java in a file;
    java reads them exactly as it would read them from the command line."""

    def launch(self, args, env=None, road=()):
        return harness.run(launcher(self.inst, "editor"), [*road, *args], env=env, remove=("DISPLAY",))

    def test_five_thousand_jars(self):
        install(self.inst, ["editor"])
        jar = jar_holding()
        names = [f"plugin-{n:04}-with-a-long-descriptive-name.jar" for n in range(5000)]
        for name in names:
            self.inst.add_jar(name, jar)
        class_path = sorted([lib_path(self.inst, n) for n in names] + [lib_path(self.inst, "probes.jar")])
        self.assertGreater(len(":".join(class_path)), 131071)
        for road in ((), (IN_PROCESS,)):
            with self.subTest(road=road):
                result = self.launch(["@x", "@@y", "--probe-exit=7"], road=road)
                self.assertEqual(result.status, 7, result.err)
                report = Report(result.out)
                self.assertEqual(report.class_path(), class_path)
                # Java expands no @ after the main class: the tool gets them as given.
                self.assertEqual(report.args(), ["@x", "@@y", "--probe-exit=7"])
                assert_profile_applied(self, report, PROFILES["editor"])

    def test_hostile_texts_arrive_as_below_the_limit(self):
        install(self.inst, ["editor"])
        for text in HOSTILE:
            self.inst.add_jar(f"j {text}.jar", jar_holding())
        # About 100 KB of class path: below the limit of one argument.
        padding = [f"pad-{n:03}-{'x' * 150}.jar" for n in range(100000 // (len(self.inst.lib) + 160))]
        for name in padding:
            self.inst.add_jar(name, jar_holding())
        extra = " ".join(quoted(f"-Dprobe.hostile.{i}={t}") for i, t in enumerate(HOSTILE))
        env = {"VURN_EDIT_JVM_ARGS": extra}
        below = self.launch(["@arg", "x"], env=env)
        # An environment that leaves the launcher room to start, but not java
        # with the class path on its command line.
        room = ARG_MAX - sum(len(k) + len(v) + 10 for k, v in harness.base_env(env).items()) - 64 * 1024
        filler = {f"ORVANTA_FILLER_{n}": "f" * min(100000, room - n * 100000) for n in range(room // 100000 + 1)}
        above = self.launch(["@arg", "x", "--wrapper-verbose"], env={**env, **filler})
        for result in (below, above):
            self.assertEqual(result.status, 0, result.err[-2000:])
        self.assertNotIn("/dev/fd/", below.out)
        self.assertIn(' "@/dev/fd/', above.out)
        report_below, report_above = Report(below.out), Report(above.out)
        inputs = report_below.jvm_inputs()
        self.assertEqual(report_above.jvm_inputs(), inputs)
        self.assertEqual([i for i in inputs if i.startswith("-Dprobe.hostile")],
                         [f"-Dprobe.hostile.{i}={t}" for i, t in enumerate(HOSTILE)])
        self.assertEqual(report_above.class_path(), report_below.class_path())
        self.assertEqual(len(report_below.class_path()), len(HOSTILE) + len(padding) + 1)
        self.assertEqual(report_above.args(), ["@arg", "x"])


class QuoteInInstallationPathTest(harness.InstallationTest):
    root_name = 'q"uote/Suite'

    def test_every_tool_runs_with_every_option_on_both_roads(self):
        install(self.inst)
        for tool, profile in PROFILES.items():
            for road in ((), (IN_PROCESS,)):
                with self.subTest(tool=tool, road=road):
                    result = harness.run(launcher(self.inst, tool), [*road, "a b"], remove=("DISPLAY",))
                    self.assertEqual(result.status, 0, result.err)
                    report = Report(result.out)
                    self.assertEqual(report.args(), ["a b"])
                    assert_profile_applied(self, report, profile)
                    self.assertEqual(report.class_path(), [lib_path(self.inst, "probes.jar")])


class UnreadableOptionsTest(harness.InstallationTest):
    """Options that java would read otherwise than written start nothing on
    either road: no java, no JVM in the launcher, no check JVM of the start-up
    cache and no file made there, no command shown."""

    def test_one_line_and_nothing_started(self):
        install(self.inst, ["editor"])
        cache = os.path.join(self.inst.tmp, "cache")
        os.mkdir(cache, 0o700)
        for args, editor_args, error in harness.UNREADABLE_OPTIONS:
            for road in ((), (IN_PROCESS,), ("--wrapper-disable-exec", "--wrapper-verbose")):
                with self.subTest(args=args, editor_args=editor_args, road=road):
                    env = {"VURN_EDIT_JVM_ARGS": editor_args, "NATIVE_WRAP_CLASS_CACHE_DIR": cache}
                    result = harness.run(launcher(self.inst, "editor"), [*road, *args], env=env, remove=("DISPLAY",))
                    self.assertEqual((result.status, result.err), (255, error))
                    self.assertTrue(result.out.endswith(LEGAL_NOTICE_RULE + "\n\n"), "printed after the notice: " +
                                    result.out)
                    self.assertEqual(os.listdir(cache), [])


if __name__ == "__main__":
    unittest.main()
