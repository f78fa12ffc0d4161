"""CommandLine and the child process of the Linux build.

tests/drivers/command-driver runs a program through a real CommandLine (its
command string is split again and run by the POSIX backend) and prints
"status=N" when execute returns. On Linux a waited-for program replaces the
driver (exec): the driver's process becomes the program, its status is the
program's, and "status=N" appears only when the program could not start.
The recording child, tests/doubles/recorder, writes its argv to RECORDER_OUT,
then RECORDER_READY; with RECORDER_WAIT it pauses until a signal ends it.
"""

import errno
import os
import random
import signal
import stat
import unittest

import harness

DRIVER = "tests/drivers/command-driver"

HOSTILE_VECTORS = [
    [],
    ["plain", "two words", "tab\there", "  lead and trail  ", "line\nbreak"],
    ['say "hi"', '"', '""', 'a"b"c', '" "'],
    ["/My Dir/\\", "next"],                         # a trailing backslash swallows no quote
    ["\\", "\\\\", "\\\\server\\share\\", "a\\\\\\b", 'a\\\\\\"b', '\\"', '\\\\"'],
    ["", "", " ", "\t", ""],
    ["café", "Größe €5", "日本語", '😀 "ü"\\', b"\xff\xfe not UTF-8"],
    ["--Wrapper-Verbose", "--wrapper-verbose=1", "--wrapper-disable-exec ", "--wrapper-load-jvm-in-process"],
    ["'single'", "$HOME", "*", "; rm -rf x", "&&", "|", "`id`", "%PATH%"],
    [f"arg{i}" for i in range(40)],                 # the argument array grows twice
    ['\\"' * 500 + " x" * 500, "y" * 100000],       # long and dense
]


def random_vectors(count=25, seed=20261211):
    """Argument vectors drawn from the characters that quoting must get right."""
    rng = random.Random(seed)
    alphabet = [" ", "\t", '"', "\\", "\\", "a", "Z", "é", "€", "😀", "\n"]
    return [["".join(rng.choices(alphabet, k=rng.randrange(12))) for _ in range(rng.randrange(8))]
            for _ in range(count)]


def signal_set(pid, field):
    """The signals of a process in one /proc mask, "SigIgn" or "SigBlk"."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                mask = int(line.split()[1], 16)
                return {n for n in range(1, 65) if mask & (1 << (n - 1))}
    raise AssertionError(f"no {field} for {pid}")



class CommandLineTest(harness.InstallationTest):
    def setUp(self):
        super().setUp()
        self.driver = self.inst.copy_program(DRIVER)
        self.child = self.inst.copy_program(harness.RECORDER)
        self.record = os.path.join(self.inst.tmp, "record.json")
        self.ready = os.path.join(self.inst.tmp, "ready")

    def child_env(self, exit_code=0, wait=False):
        env = {"RECORDER_OUT": self.record, "RECORDER_READY": self.ready, "RECORDER_EXIT": str(exit_code)}
        if wait:
            env["RECORDER_WAIT"] = "1"
        return env

    def forget_last_child(self):
        for path in (self.record, self.ready):
            if os.path.exists(path):
                os.remove(path)

    def drive(self, args, exit_code=0, env=None, cwd=None):
        self.forget_last_child()
        return harness.run(self.driver, args, env={**self.child_env(exit_code), **(env or {})}, cwd=cwd)

    def start_waiting_tool(self, ignored_signals=()):
        """The driver with a recorder that waits for a signal; it runs once the
        recorder's ready file is there."""
        self.forget_last_child()
        proc = harness.start(self.driver, [self.child], env=self.child_env(wait=True),
                             ignored_signals=ignored_signals)
        self.addCleanup(harness.kill_group, proc)
        harness.wait_until(lambda: os.path.exists(self.ready), "the tool's ready file")
        return proc

    def assertEnded(self, proc, status):
        """The process ended with status (-N: by signal N), having printed nothing."""
        result = harness.finish(proc, timeout=30)
        self.assertEqual((result.status, result.out, result.err), (status, "", ""))

    def assertFailedToLaunch(self, result, command, error):
        """The documented line, then the system's reason (error is an errno)."""
        self.assertEqual((result.status, result.err),
                         (255, f"Error - failed to launch '{command}'.\n{harness.failed_call('execvp', error)}\n"))
        self.assertFalse(os.path.exists(self.record), "something ran")

    # Arguments and statuses

    def test_hostile_arguments_arrive_intact(self):
        for vector in HOSTILE_VECTORS + random_vectors():
            with self.subTest(vector=vector[:6]):
                result = self.drive([self.child] + vector)
                self.assertEqual((result.status, result.out, result.err), (0, "", ""))
                self.assertEqual(harness.read_record(self.record)["argv"],
                                 [os.fsencode(a) for a in [self.child] + vector])

    def test_exit_codes_come_back(self):
        for code in (0, 3, 255):
            with self.subTest(code=code):
                result = self.drive([self.child], exit_code=code)
                self.assertEqual((result.status, result.out), (code, ""))

    def test_programs_that_cannot_start(self):
        not_executable = self.inst.add_file("data.txt", b"#!/bin/sh\nexit 3\n")
        here = os.path.join(self.inst.tmp, "here")
        self.inst.copy_program(harness.RECORDER, here, "orvanta-here-only")
        cases = [
            (os.path.join(self.inst.tmp, "missing"), None, errno.ENOENT),
            ("orvanta-no-such-program", None, errno.ENOENT),
            (not_executable, None, errno.EACCES),
            (self.inst.tmp, None, errno.EACCES),                  # a directory
            ("orvanta-here-only", here, errno.ENOENT),            # the current directory is not searched
        ]
        for program, cwd, error in cases:
            with self.subTest(program=program):
                result = self.drive([program, "a b"], env={"PATH": "/usr/bin:/bin"}, cwd=cwd)
                self.assertFailedToLaunch(result, f'"{program}" "a b" ', error)
                self.assertEqual(result.out, "status=-1\n")

    def test_program_found_on_the_search_path_or_by_relative_path(self):
        tools = os.path.join(self.inst.tmp, "Tools Dir")
        self.inst.copy_program(harness.RECORDER, tools, "orvanta-recorder")
        cases = [
            ("orvanta-recorder", {"PATH": tools + ":/usr/bin:/bin"}, None),
            ("Tools Dir/orvanta-recorder", {}, self.inst.tmp),
        ]
        for program, env, cwd in cases:
            with self.subTest(program=program):
                result = self.drive([program, "a b", ""], env=env, cwd=cwd)
                self.assertEqual((result.status, result.err), (0, ""))
                self.assertEqual(harness.read_record(self.record)["argv"], [program.encode(), b"a b", b""])

    # Wrapper options

    def test_verbose_prints_the_exact_command_before_the_child_runs(self):
        script = 'echo "child: $1|$2"'
        result = self.drive(["sh", "-c", script, "--wrapper-verbose", "sh", 'say "hi"', "dir\\"])
        command = '"sh" "-c" "echo \\"child: $1|$2\\"" "sh" "say \\"hi\\"" "dir\\\\" '
        self.assertEqual(result.out.splitlines(), [command, 'child: say "hi"|dir\\'])

    def test_verbose_prints_the_command_also_when_the_start_fails(self):
        missing = os.path.join(self.inst.tmp, "missing")
        result = self.drive([missing, "--wrapper-verbose", "x"])
        command = f'"{missing}" "x" '
        self.assertFailedToLaunch(result, command, errno.ENOENT)
        self.assertEqual(result.out, command + "\nstatus=-1\n")

    def test_disabled_execution_runs_nothing(self):
        result = self.drive([self.child, "--wrapper-disable-exec", "a"], exit_code=3)
        self.assertEqual((result.status, result.out, result.err), (0, "status=0\n", ""))
        result = self.drive([self.child, "--wrapper-disable-exec", "a", "--wrapper-verbose"], exit_code=3)
        self.assertEqual((result.status, result.out), (0, f'"{self.child}" "a" \nstatus=0\n'))
        self.assertFalse(os.path.exists(self.record))

    # One process: the launcher becomes the tool

    def test_the_tool_runs_in_the_launchers_process(self):
        proc = self.start_waiting_tool()
        self.assertEqual(os.readlink(f"/proc/{proc.pid}/exe"), os.path.realpath(self.child))
        self.assertEqual(harness.child_pids(proc.pid), [])
        os.kill(proc.pid, signal.SIGUSR1)
        self.assertEnded(proc, -signal.SIGUSR1)

    def test_signals_reach_the_tool_itself(self):
        for number in (signal.SIGINT, signal.SIGQUIT, signal.SIGTERM, signal.SIGHUP, signal.SIGKILL):
            with self.subTest(signal=number):
                proc = self.start_waiting_tool()
                os.kill(proc.pid, number)
                self.assertEnded(proc, -number)

    def test_the_tool_gets_the_signal_handling_the_launcher_was_given(self):
        proc = self.start_waiting_tool()
        self.assertEqual((signal_set(proc.pid, "SigIgn"), signal_set(proc.pid, "SigBlk")), (set(), set()))
        os.kill(proc.pid, signal.SIGUSR1)
        self.assertEnded(proc, -signal.SIGUSR1)

        nohup = {signal.SIGHUP, signal.SIGINT}      # a background job under nohup
        proc = self.start_waiting_tool(ignored_signals=nohup)
        self.assertEqual(signal_set(proc.pid, "SigIgn"), nohup)
        os.kill(proc.pid, signal.SIGHUP)            # ignored, as it would be without the launcher
        os.kill(proc.pid, signal.SIGUSR1)
        self.assertEnded(proc, -signal.SIGUSR1)


if __name__ == "__main__":
    unittest.main()
