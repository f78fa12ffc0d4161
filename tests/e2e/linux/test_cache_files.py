"""The POSIX backend of the start-up cache's calls, through the cache-files driver: the walk
to a directory from the root and what it reports, directories made and entered, files opened
beside a directory without following a link or blocking on a FIFO, made for the user alone,
sealed, renamed without replacing, stamped, named for a JVM or a child; random bytes;
process identity; the detached process with what it is handed, and the logged, timed run."""

import grp
import json
import os
import pwd
import signal
import stat
import subprocess
import sys
import tempfile
import time
import unittest

import harness

DRIVER = harness.built("tests/drivers/cache-files-driver")
ANOTHER_UID = 65534
NOGROUP = 65534
HANDOVER = "CACHE_ROLE"

# Run detached: reports what it inherited, and what the handover pipe named by CACHE_ROLE
# held, to the file named by its argument, written whole.
DETACHED_REPORT = r"""
import json, os, stat, sys
def is_open(fd):
    try:
        os.fstat(fd)
        return True
    except OSError:
        return False
status = dict(line.split(":\t", 1) for line in open("/proc/self/status").read().splitlines() if ":\t" in line)
environ = open("/proc/self/environ", "rb").read().split(b"\0")
handover = int(os.environ["CACHE_ROLE"])
report = {
    "pid": os.getpid(), "ppid": os.getppid(), "sid": os.getsid(0), "nice": os.nice(0), "umask": os.umask(0o77),
    "streams": [os.readlink(f"/proc/self/fd/{fd}") for fd in range(3)],
    "other_descriptors": [fd for fd in range(3, 1024) if fd != handover and is_open(fd)],
    "variable": [entry.decode() for entry in environ if entry.startswith(b"CACHE_ROLE=")],
    "handover_is_a_pipe": stat.S_ISFIFO(os.fstat(handover).st_mode),
    "blocked": int(status["SigBlk"], 16), "ignored": int(status["SigIgn"], 16),
}
with os.fdopen(handover, "rb") as pipe:
    report["handed"] = pipe.read().decode()
with open(sys.argv[1] + ".new", "w") as f:
    json.dump(report, f)
os.rename(sys.argv[1] + ".new", sys.argv[1])
"""


def stat_fields(pid):
    """The fields of /proc/PID/stat after the name: index 0 is field 3, the state."""
    with open(f"/proc/{pid}/stat") as f:
        return f.read().rsplit(")", 1)[1].split()


def group_is_the_users_alone(gid):
    """The group bears the user's name and nobody else belongs to it, as a member or by an
    account's primary group."""
    user = pwd.getpwuid(os.geteuid())
    group = grp.getgrgid(gid)
    return (group.gr_name == user.pw_name and set(group.gr_mem) <= {user.pw_name} and
            all(account.pw_uid == user.pw_uid for account in pwd.getpwall() if account.pw_gid == gid))


def facts(answer):
    """The type and the flags of a driver's facts or step, without size, times and whether it is listable."""
    return answer.split()[:9]


def without_signals(ignored=(), blocked=()):
    def prepare():
        for number in ignored:
            signal.signal(number, signal.SIG_IGN)
        signal.pthread_sigmask(signal.SIG_SETMASK, blocked)
    return prepare


class CacheFilesTest(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="cache-files-")
        self.addCleanup(subprocess.run, ["rm", "-rf", self.tmp])
        self.dir = os.path.join(self.tmp, "private")
        os.mkdir(self.dir, 0o700)

    def path(self, name):
        return os.path.join(self.dir, name)

    def ask(self, *requests, umask=None, preexec=None, env=None, pass_fds=(), stdin=subprocess.DEVNULL, cwd=None):
        """The driver's answers, with the private directory open; under umask when given."""
        requests = (f"dir:{self.dir}",) + requests
        command = [DRIVER, *requests]
        if umask is not None:
            command = ["/bin/sh", "-c", f'umask {umask:03o}; exec "$0" "$@"'] + command
        proc = subprocess.run(command, stdin=stdin, capture_output=True, timeout=30, preexec_fn=preexec,
                              env=harness.base_env(env), pass_fds=pass_fds, cwd=cwd)
        result = harness.Result(proc.returncode, harness.decode(proc.stdout), harness.decode(proc.stderr))
        self.assertEqual((result.status, result.err), (0, ""))
        return harness.driver_answers(result, requests)[1:]

    def write(self, name, content, mode=0o600):
        with open(self.path(name), "w") as f:
            f.write(content)
        os.chmod(self.path(name), mode)
        return self.path(name)

    def test_fifos_and_links_are_never_read_written_or_followed(self):
        target = self.write("target", "the user's own\n")
        os.utime(target, ns=(10**18, 10**18))
        kept = os.stat(target)
        os.mkfifo(self.path("fifo"))
        os.symlink("/dev/zero", self.path("zero"))
        os.symlink(target, self.path("link"))
        os.symlink(self.path("made-through-the-link"), self.path("dangling"))
        calls = ("read:{}", "append:{}=more", "stamp:{}", "seal:{}", "create:{}=new")
        for name, kind in (("fifo", "other"), ("zero", "link"), ("link", "link"), ("dangling", "link")):
            with self.subTest(name):
                answers = self.ask(f"at:{name}", *(call.format(name) for call in calls))
                self.assertTrue(answers[0].startswith(kind + " mine "), answers[0])
                for call, answer in zip(calls, answers[1:-1]):
                    self.assertEqual(answer, f"failed ({answers[0]})", call)
                self.assertEqual(answers[-1], "failed: File exists", "create")
        self.assertEqual(os.stat(target), kept)
        with open(target) as f:
            self.assertEqual(f.read(), "the user's own\n")
        self.assertFalse(os.path.exists(self.path("made-through-the-link")))
        # Deleting a link takes the link, never its target.
        self.assertEqual(self.ask("delete:link", "delete:fifo", "names"), ["ok", "ok", "dangling,target,zero"])

    def test_files_are_made_for_the_user_alone_and_only_once(self):
        self.assertEqual(self.ask("create:new=first", "create:new=second", "read:new", "create:none/x=y", umask=0),
                         ["ok", "failed: File exists", "first", "failed: No such file or directory"])
        self.assertEqual(stat.S_IMODE(os.stat(self.path("new")).st_mode), 0o600)
        self.assertEqual(self.ask("append:new=+more", "read:new"), ["ok", "first+more"])

    def test_a_sealed_file_is_read_only_and_still_deleted_with_its_directory_entry(self):
        self.assertEqual(self.ask("create:archive=data", "seal:archive")[1], "ok")
        self.assertEqual(stat.S_IMODE(os.stat(self.path("archive")).st_mode), 0o400)
        sealed, deleted, names = self.ask("at:archive", "delete:archive", "names")
        self.assertEqual(facts(sealed), ["file", "mine", "root" if os.geteuid() == 0 else "-"] + ["-"] * 5 +
                         ["read-only"])
        self.assertEqual((deleted, names), ("ok", ""))

    def test_renames_never_replace_unless_asked(self):
        self.write("a", "1")
        self.write("b", "2")
        self.assertEqual(self.ask("rename:a>b", "read:a", "read:b", "replace:a>b", "read:b", "rename:b>c", "names"),
                         ["failed", "1", "2", "ok", "1", "ok", "c"])

    def test_a_stamp_sets_the_modification_time_to_now_from_the_past_or_the_future(self):
        path = self.write("record", "data", 0o400)
        for modified in (10**18, 4 * 10**18):  # 2001, and 2096
            with self.subTest(modified=modified):
                os.utime(path, ns=(10**18 + 5, modified))
                before = time.time_ns()
                self.assertEqual(self.ask("stamp:record"), ["ok"])
                after = os.stat(path)
                self.assertGreaterEqual(after.st_mtime_ns, before - 10**9)
                self.assertLessEqual(after.st_mtime_ns, time.time_ns())
                self.assertEqual(after.st_atime_ns, 10**18 + 5, "the access time is the system's")

    def test_a_detached_process_keeps_nothing_of_its_starter(self):
        # Started from a process that ignores SIGCHLD, blocks a signal, has the variable set
        # already and passes a descriptor on.
        script = os.path.join(self.tmp, "report.py")
        with open(script, "w") as f:
            f.write(DETACHED_REPORT)
        report = os.path.join(self.tmp, "report.json")
        inherited = os.open(script, os.O_RDONLY)
        self.addCleanup(os.close, inherited)
        me, started = self.ask("self", f"detach:CACHE_ROLE=the secret>{sys.executable} -I -S {script} {report}",
                               env={"CACHE_ROLE": "tool"}, pass_fds=(inherited,),
                               preexec=without_signals(ignored=(signal.SIGCHLD,), blocked=(signal.SIGUSR1,)))
        harness.wait_until(lambda: os.path.exists(report), "the detached process's report")
        with open(report) as f:
            got = json.load(f)
        driver_pid = int(me.split()[0])
        self.assertEqual(int(started.split()[0]), got["pid"])
        self.assertNotEqual(got["ppid"], driver_pid)
        self.assertNotIn(got["sid"], (os.getsid(0), got["pid"]), "a session of its own, never its leader")
        self.assertEqual((got["nice"], got["umask"]), (19, 0o77))
        self.assertEqual(got["streams"], ["/dev/null"] * 3)
        self.assertEqual(got["other_descriptors"], [])
        (variable,) = got["variable"]
        self.assertRegex(variable, r"^CACHE_ROLE=[1-9][0-9]*$", "the handover's descriptor")
        self.assertEqual((got["handover_is_a_pipe"], got["handed"]), (True, "the secret"))
        self.assertEqual(got["blocked"], 0)
        self.assertFalse(got["ignored"] & (1 << (signal.SIGCHLD - 1)), "SIGCHLD ignored")

    def test_a_detached_process_leaves_no_zombie(self):
        # The process that forked it is waited for: the starter's only child is the next one.
        children = '/bin/sh -c "echo $$; cat /proc/$PPID/task/*/children"'
        self.assertEqual(self.ask("detach:CACHE_ROLE=builder>/bin/true", f"logged:children>20000>{children}")[1],
                         "0")
        with open(self.path("children")) as f:
            shell, *children = f.read().split()
        self.assertEqual(children, [shell])

    def test_a_logged_run(self):
        cases = (
            ("output and errors in the log", '/bin/sh -c "echo out; echo err >&2; exit 3"', "3", "out\nerr\n"),
            ("ended by a signal", '/bin/sh -c "echo before; kill -TERM $$"', str(128 + signal.SIGTERM), "before\n"),
            ("killed", '/bin/sh -c "kill -KILL $$"', str(128 + signal.SIGKILL), ""),
            ("an empty input", '/bin/sh -c "cat; echo read all"', "0", "read all\n"),
            ("a program that cannot start", "/nonexistent/java -version", "failed", ""),
        )
        # The driver's own input stays open: a run that read it would wait for the time limit.
        read_end, write_end = os.pipe()
        self.addCleanup(os.close, write_end)
        self.addCleanup(os.close, read_end)
        answers = self.ask(*(f"logged:{n}>20000>{command}" for n, (_, command, _, _) in enumerate(cases)),
                           stdin=read_end)
        for n, ((what, _, status, log), answer) in enumerate(zip(cases, answers)):
            with self.subTest(what):
                self.assertEqual(answer, status)
                with open(self.path(str(n))) as f:
                    self.assertEqual(f.read(), log)

    def test_a_logged_run_past_its_time_limit_is_killed(self):
        self.assertEqual(self.ask("logged:log>200>/bin/sleep 37.25"), ["failed"])
        self.assertEqual(harness.processes_running("sleep 37.25"), {})

    def test_a_run_whose_status_cannot_be_had_is_a_failure(self):
        # With SIGCHLD ignored the system reaps the child itself.
        self.assertEqual(self.ask("logged:log>20000>/bin/true", preexec=without_signals(ignored=(signal.SIGCHLD,))),
                         ["failed"])

    def test_process_identity(self):
        zombie = subprocess.Popen(["true"])
        self.addCleanup(zombie.wait)
        harness.wait_until(lambda: stat_fields(zombie.pid)[0] == "Z", "the child to end unreaped")
        own, ended, never = self.ask(f"start:{os.getpid()}", f"start:{zombie.pid}", "start:4000000000")
        self.assertEqual(own, stat_fields(os.getpid())[19], "field 22, the start time")
        self.assertEqual((ended, never), ("none", "none"), "a zombie has ended")

    def test_a_walk_opens_each_name_as_itself(self):
        os.mkdir(self.path("folder"))
        os.mkdir(self.path("passage"), 0o300)  # no read right: passed through, never listed, but by root
        self.addCleanup(os.chmod, self.path("passage"), 0o700)
        self.write("file", "")
        os.symlink(self.path("folder"), self.path("absolute"))
        os.symlink("folder", self.path("relative"))
        cases = (("folder", "dir", True), ("passage", "dir", os.geteuid() == 0), ("file", "file", False),
                 ("absolute", "link", False), ("relative", "link", False))
        for name, kind, listable in cases:
            with self.subTest(name):
                (step,) = self.ask(f"step:{name}")
                self.assertEqual((facts(step)[:2], step.endswith(" listable")), ([kind, "mine"], listable))
        self.assertEqual(self.ask("step:missing", "link:absolute", "link:relative", "link:folder"),
                         ["missing", self.path("folder"), "folder", "failed: Invalid argument"])
        os.symlink(self.dir, os.path.join(self.tmp, "link"))
        root, through, onto, real = self.ask("root:/", f"dir:{self.tmp}/link/folder", f"dir:{self.tmp}/link",
                                             f"real:{self.tmp}/link")
        self.assertEqual((facts(root)[0], root.endswith(" listable")), ("dir", True))
        self.assertEqual(through.split()[:4], ["stopped", "at", "folder:", "link"])
        self.assertEqual(facts(onto)[:2], ["link", "mine"])
        self.assertEqual(real, self.dir)

    def test_a_made_directory_is_the_users_alone(self):
        answers = self.ask("mkdir:new", "mkdir:new", "step:new", "mkdir:cache", "step:cache", umask=0)
        self.assertEqual((answers[0::3], answers[1]), (["ok", "ok"], "File exists"))
        for step in (answers[2], answers[4]):
            self.assertEqual((facts(step)[:2], step.endswith(" listable")), (["dir", "mine"], True))
        for path in (self.path("new"), os.path.join(self.path("new"), "cache")):
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), 0o700, path)

    def test_children_run_in_the_entered_directory_and_name_files_by_descriptor(self):
        self.write("list", "recorded")
        answers = self.ask("logged:before>20000>/bin/pwd", "enter", "logged:after>20000>/bin/pwd", "child:list",
                           cwd=self.tmp)
        self.assertEqual(answers[:3], ["0", "ok", "0"])
        self.assertRegex(answers[3], r"^/proc/self/fd/[0-9]+ open recorded$")
        for log, where in (("before", self.tmp), ("after", self.dir)):
            with open(self.path(log)) as f:
                self.assertEqual(f.read(), where + "\n")

    def test_random_bytes_are_new_each_time(self):
        cases = [(0, "0 0 same"), (16, "16 16 differ"), (4096, "4096 4096 differ")]
        self.assertEqual(self.ask(*(f"random:{count}" for count, _ in cases)), [answer for _, answer in cases])

    def test_a_detached_process_gets_exactly_the_bytes_handed_over(self):
        # Each detached driver writes what it received to a file of its working directory. With
        # nothing to hand over, the process ends before it runs: the start fails.
        cases = [("a text = with blanks", 100, "received a text = with blanks"),
                 ("", 0, None),
                 ("x" * 100000, 100000, "received " + "x" * 100000),  # more than a pipe holds (64 KiB)
                 ("x" * 100001, 100000, "failed")]
        requests = [f"detach:{HANDOVER}={text}>{DRIVER} handover:{HANDOVER}>{limit}>got{n}"
                    for n, (text, limit, _) in enumerate(cases)]
        for started, (_, _, expected) in zip(self.ask(*requests), cases):
            self.assertRegex(started, r"^[0-9]+ [0-9]+$" if expected else "^failed$")
        for n, (_, _, expected) in enumerate(cases):
            with self.subTest(n):
                got = self.path(f"got{n}")
                if expected is None:
                    harness.wait_until(lambda: not harness.processes_running(f">got{n}"), "the process to go")
                    self.assertFalse(os.path.exists(got))
                    continue
                harness.wait_until(lambda: os.path.exists(got) and not harness.processes_running(f">got{n}"),
                                   "the detached driver's report")
                with open(got) as f:
                    self.assertEqual(f.read(), expected)

    def test_a_handover_is_read_from_a_pipe_alone(self):
        pipes = []
        for _ in range(2):
            read_end, write_end = os.pipe()
            os.write(write_end, b"data")
            os.close(write_end)
            self.addCleanup(os.close, read_end)
            pipes.append(read_end)
        regular = os.open(self.write("regular", "not a pipe"), os.O_RDONLY)
        self.addCleanup(os.close, regular)
        # The write end of a pipe, as the tool's own output may be: no handover.
        read_end, writer = os.pipe()
        os.close(read_end)
        self.addCleanup(os.close, writer)
        junk = ["", "abc", "+4", "-4", "04", " 4", "4 ", "0x4", "99999999999999999999", "4000"]
        cases = [(str(pipes[0]), 4, "received data"), (str(pipes[1]), 3, "failed"), (str(regular), 100, "failed"),
                 (str(writer), 100, "failed")]
        cases += [(value, 100, "failed") for value in junk]
        env = {f"{HANDOVER}_{n}": value for n, (value, _, _) in enumerate(cases)}
        requests = [f"handover:{HANDOVER}_{n}>{limit}" for n, (_, limit, _) in enumerate(cases)]
        self.assertEqual(self.ask(*requests, f"handover:{HANDOVER}_UNSET>100", env=env, pass_fds=(*pipes, regular, writer)),
                         [answer for _, _, answer in cases] + ["unset"])

    def test_what_a_directory_reports(self):
        owner = "root" if os.geteuid() == 0 else "-"
        own_group = "group-private" if group_is_the_users_alone(os.getegid()) else "-"
        cases = (
            (0o700, None, None, ["dir", "mine", owner] + ["-"] * 6),
            (0o770, None, None, ["dir", "mine", owner, "group-write", own_group] + ["-"] * 4),
            (0o770, None, NOGROUP, ["dir", "mine", owner, "group-write"] + ["-"] * 5),
            # Whether the group is the user's alone decides nothing here: not looked up.
            (0o1777, None, None, ["dir", "mine", owner, "group-write", "-", "other-write", "-", "sticky", "-"]),
            (0o700, ANOTHER_UID, None, ["dir"] + ["-"] * 8),
        )
        for mode, uid, gid, expected in cases:
            with self.subTest(mode=oct(mode), uid=uid, gid=gid):
                path = tempfile.mkdtemp(dir=self.tmp)
                os.chmod(path, mode)
                if uid is not None or gid is not None:
                    if os.geteuid() != 0:
                        self.skipTest("giving a directory away needs root")
                    os.chown(path, -1 if uid is None else uid, -1 if gid is None else gid)
                walked, free = self.ask(f"dir:{path}", "free")
                self.assertEqual(facts(walked), expected)
                self.assertGreater(int(free), 0)


if __name__ == "__main__":
    unittest.main(verbosity=2)
