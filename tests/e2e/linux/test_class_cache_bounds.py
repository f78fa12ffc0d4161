"""The start-up cache at the scale of a real installation, end to end with the real JDK 17 and,
where installed, JDK 25, on the child road: many configurations launched at once get one
builder and one dump JVM at a time; a size budget bounds the directory and evicts the archive
used least recently; configurations in rotation keep their archives; an archive made from a
run that loaded few classes learns the classes of later runs; claims name their process by
machine, boot and process-id space; a file dated in the future ages from when a launch, or the
builder's upkeep, first sees it; the verbose line counts what the archive serves.

The tools, their runtimes and the helpers are those of test_class_cache; configurations of
the editor differ by a property in VURN_EDIT_JVM_ARGS. Every runtime is a copy of the JDK."""

import os
import re
import shutil
import subprocess
import time
import unittest

import harness
import test_class_cache as base

BUDGET_VARIABLE = "NATIVE_WRAP_CLASS_CACHE_MAX_SIZE"
CONFIG = r"VurnEditorApp-[0-9a-f]{16}"
DAY = 24 * 3600
MINUTE = 60
YEAR = 365 * DAY
# A process id above any the kernel hands out: no JVM's list has its name.
NO_PROCESS = "4194304"
# A run's tag, as a launch draws one at random.
RUN = "0123456789abcdef"
PARTS = 300

# The editor of a tool that, asked for help, loads hardly a class of its own; a real run loads
# PARTS classes from a jar of their own.
HELP_TOOL_SOURCE = """package com.dunmel.ipedit;
public final class VurnEditorApp {
    public static void main(String[] args) throws Exception {
        if (args.length == 1 && args[0].equals("--help")) {
            System.out.println("usage: editor FILE...");
        } else {
            System.out.println("VurnEditorApp counts " + work.Parts.count() + " parts");
        }
        report.Report.write();
        System.exit(%d);
    }
}
""" % base.STATUS


def tearDownModule():
    base.tearDownModule()


def help_jars():
    """help-tool.jar with the help tool's editor, parts.jar with the classes of its real runs;
    made once, beside the shared jars."""
    tool, parts = base.Shared.path("help-tool.jar"), base.Shared.path("parts.jar")
    if os.path.exists(parts):
        return tool, parts
    src, classes = base.Shared.path("help-src"), base.Shared.path("help-classes")
    sources = {"com/dunmel/ipedit/VurnEditorApp.java": HELP_TOOL_SOURCE,
               "work/Parts.java": "package work;\npublic final class Parts {\n    public static int count() {\n"
                                  "        return " + " + ".join(f"P{n}.one()" for n in range(PARTS)) + ";\n    }\n}\n"}
    for n in range(PARTS):
        sources[f"work/P{n}.java"] = (f"package work;\n"
                                      f"public final class P{n} {{ public static int one() {{ return 1; }} }}\n")
    for relative, text in sources.items():
        path = os.path.join(src, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    subprocess.run([os.path.join(base.JDK17, "bin", "javac"), "--release", "17", "-d", classes,
                    "-cp", base.Shared.path("report.jar")] + [os.path.join(src, r) for r in sources], check=True)
    base.Shared.make_jar(classes, "com", tool)
    base.Shared.make_jar(classes, "work", parts)
    return tool, parts


def help_installation(jdk):
    """The editor launcher with the help tool and the report, its runtime the module's copy of jdk."""
    inst = harness.Installation("Help")
    os.chmod(inst.tmp, 0o755)
    inst.add_launcher("editor")
    for jar in help_jars() + (base.Shared.path("report.jar"),):
        shutil.copy(jar, inst.lib)
    shutil.rmtree(inst.jre)
    os.symlink(base.Shared.runtime(jdk), inst.jre)
    return inst


def processes():
    """The parent and the arguments of every live process, by its id (zombies have no arguments)."""
    found = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                arguments = f.read().split(b"\0")[:-1]
            with open(f"/proc/{entry}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue  # ended meanwhile
        if arguments:
            parent = int(stat[stat.rindex(b")") + 2:].split()[1])
            found[int(entry)] = (parent, [argument.decode("utf-8", "surrogateescape") for argument in arguments])
    return found


def contained_process(parent):
    """The child of parent that is the first process of a namespace of its own, or None."""
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/status") as f:
                status = dict(line.split(":\t", 1) for line in f.read().splitlines() if ":\t" in line)
        except OSError:
            continue
        if status.get("PPid") == str(parent) and status.get("NSpid", "").split("\t")[-1:] == ["1"]:
            return int(name)
    return None


def start_time(pid):
    """A process's start as the kernel gives it (proc(5), field 22), as a claim records it."""
    return int(base.stat_of(pid)[22])


def recording_claim(machine, pid, start):
    """The lines of a recording claim: machine, boot and process-id space, the process and its
    start, the run's tag, the JVM whose list it records."""
    return f"{machine}\n{pid}\n{start}\n{RUN}\n{NO_PROCESS}\n"


def set_age(path, seconds):
    """Dates path the given seconds in the past (in the future when negative)."""
    when = time.time() - seconds
    os.utime(path, (when, when))


class BoundsTest(base.CacheTest):
    """Several configurations of the editor in one directory, with JDK 17."""
    measured = None  # what one configuration's archive and its records take, once per class
    claimed = None   # the default configuration's name and this machine's line in a claim

    def config(self, n, budget=None):
        """The environment of the editor's configuration n, with a budget when given."""
        env = {"VURN_EDIT_JVM_ARGS": f"-Dx={n}"}
        if budget is not None:
            env[BUDGET_VARIABLE] = f"{budget // 1024}k"
        return env

    def in_scratch_cache(self, work):
        """work() done in a cache of its own, the test's cache kept."""
        kept = self.cache
        self.fresh_cache()
        try:
            return work()
        finally:
            self.wait_for_background()
            self.cache = kept

    def assert_ended_as(self, result, reference, n):
        """A run of configuration n that ended as reference, configuration 0's without the
        cache: the launcher names the options it applies."""
        out = reference.out.replace("VURN_EDIT_JVM_ARGS=-Dx=0\n", f"VURN_EDIT_JVM_ARGS=-Dx={n}\n")
        self.assertIn(f"VURN_EDIT_JVM_ARGS=-Dx={n}\n", out)
        self.assertEqual((result.status, result.out, result.err), (reference.status, out, reference.err))

    def total(self):
        """The bytes of every file in the cache directory."""
        return sum(os.lstat(path).st_size for path in self.cached())

    def archived(self):
        """The configurations that have an archive."""
        return {os.path.basename(path).partition(".")[0] for path in self.cached("*.jsa")}

    def build(self, env):
        """Records a configuration and has the builder make its archive, until it has ended;
        the configuration's name."""
        config, _ = self.recording(self.verbose_run(env=env, class_log=False)[1], config=CONFIG)
        self.assertEqual(self.note(env=env, class_log=False), f"Class cache off: building the archive of {config} "
                         "in the background, from the classes a run recorded")
        self.wait_for_background()
        return config

    def mapped_config(self, env, wait=True):
        """The configuration whose archive a run maps, which its line names too; None when none.
        With wait, the builder is left to end after the run."""
        _, note = self.verbose_run(env=env, class_log=False)
        mapped = self.mapped_from_cache()
        if wait:
            self.wait_for_background()
        self.assertEqual(bool(mapped), note.startswith("Class cache on: using "), note)
        if not mapped:
            return None
        self.assertEqual(mapped, [self.using(note)])
        return os.path.basename(mapped[0]).partition(".")[0]

    def footprint(self):
        """The bytes of one configuration's archive and the records kept with it."""
        cls = type(self)
        if cls.measured is None:
            def measure():
                config = self.build(self.config("measured"))
                return sum(os.path.getsize(path) for path in self.cached(config + ".*")
                           if path.endswith((".jsa", ".jars", ".classes")))
            cls.measured = self.in_scratch_cache(measure)
        return cls.measured

    def own_claim(self):
        """The default configuration's name, and the first line of the claims this launcher writes."""
        cls = type(self)
        if cls.claimed is None:
            def record():
                self.assert_like_without_cache()
                (claim,) = self.cached("*.recording")
                with open(claim) as f:
                    return os.path.basename(claim).partition(".")[0], f.read().split("\n")[0]
            cls.claimed = self.in_scratch_cache(record)
        return cls.claimed

    def write_claim(self, config, machine, pid, start):
        """A recording claim as a launcher on machine writes one: machine, boot and process-id
        space, the process and its start, the run's tag, the JVM whose list it records."""
        path = os.path.join(self.cache, config + ".recording")
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, recording_claim(machine, pid, start).encode())
        os.close(fd)
        return path

    @base.child_road_only
    def test_thirty_configurations_at_once_have_one_builder_and_one_dump_at_a_time(self):
        # Each is recorded first; then all thirty launch together, and a scan of the processes
        # every 20 ms counts the dump JVMs of this installation's runtime and the builders of
        # this cache until everything has ended.
        count = 30
        reference = self.reference(env=self.config(0), class_log=False)
        for n in range(count):
            self.assert_ended_as(self.launch(env=self.config(n), class_log=False), reference, n)
        recorded = {os.path.basename(path).partition(".")[0] for path in self.cached("*.request")}
        self.assertEqual(len(recorded), count)
        cache = os.path.realpath(self.cache)
        java = os.path.join(self.inst.root, "")
        starts = []
        for n in range(count):
            extra = self.environment("editor", None, False, self.config(n))
            extra.update({"NATIVE_WRAP_CLASS_CACHE_DIR": self.cache, "CLASS_CACHE_REPORT": f"{self.report_file}-{n}"})
            starts.append(harness.start(os.path.join(self.inst.bin, "editor-launcher"), ["x"], env=extra,
                                        cwd=self.cwd, remove=("DISPLAY", "JDK_JAVA_OPTIONS")))
        dumps, builders = [], []
        deadline = time.monotonic() + 300
        try:
            while True:
                alive = processes()
                dumps.append(sum(1 for _, argv in alive.values()
                                 if argv[0].startswith(java) and "-Xshare:dump" in argv))
                # A builder's child is a copy of it until it becomes java.
                building = {pid for pid, (_, argv) in alive.items() if argv[1:] == [cache]}
                builders.append(sum(1 for pid in building if alive[pid][0] not in building))
                # The launches, the builder and its JVMs all name this test's folder or installation.
                if all(proc.poll() is not None for proc in starts) and not any(
                        self.tmp + "/" in " ".join(argv) or argv[0].startswith(java) for _, argv in alive.values()):
                    break
                self.assertLess(time.monotonic(), deadline, "the launches and the builder to end")
                time.sleep(0.02)
            results = [harness.finish(proc) for proc in starts]
        finally:
            for proc in starts:
                if proc.returncode is None:
                    harness.kill_group(proc)
        for n, result in enumerate(results):
            self.assert_ended_as(result, reference, n)
        self.assertEqual(max(dumps), 1, "dump JVMs alive at once")
        self.assertEqual(max(builders), 1, "builders alive at once")
        self.assertEqual(self.archived(), recorded)
        self.assertEqual(self.cached("*.list") + self.cached("*.building"), [])

    @base.child_road_only
    def test_a_budget_of_three_archives_evicts_the_one_used_least_recently(self):
        # Three fit, a fourth does not. The first is used again after the others, so the second
        # goes. A use is stamped at most once an hour: the records are dated back two hours.
        budget = 7 * self.footprint() // 2
        envs = [self.config(n, budget) for n in range(4)]
        configs = []
        for env in envs[:3]:
            configs.append(self.build(env))
            self.learned(configs[-1])
            self.assertLessEqual(self.total(), budget)
            self.assertEqual(self.mapped_config(env), configs[-1])
        first, second, third = configs
        for path in self.cached("*.jars"):
            status = os.stat(path)
            os.utime(path, ns=(status.st_atime_ns, status.st_mtime_ns - 2 * 3600 * 10**9))
        self.assertEqual(self.mapped_config(envs[0]), first)
        self.assertLessEqual(self.total(), budget)
        ages = {config: os.stat(os.path.join(self.cache, config + ".jars")).st_mtime for config in configs}
        self.assertGreater(ages[first], max(ages[second], ages[third]), "the use stamped")
        fourth = self.build(envs[3])
        self.assertLessEqual(self.total(), budget)
        self.assertEqual(self.archived(), {first, third, fourth})
        self.assertEqual(self.mapped_config(envs[0]), first)
        self.assertEqual(self.mapped_config(envs[3]), fourth)
        self.assertLessEqual(self.total(), budget)

    @base.child_road_only
    def test_twelve_configurations_in_rotation_keep_their_archives(self):
        # Each round launches every configuration once; the builder is left to end after each
        # round, having built every list that the round's launches took over.
        count, rounds = 12, 4
        budget = (2 * count + 1) * self.footprint() // 2
        mapped = []
        for _ in range(rounds):
            configs = [self.mapped_config(self.config(n, budget), wait=False) for n in range(count)]
            mapped.append(sum(1 for config in configs if config))
            self.wait_for_background()
            self.assertLessEqual(self.total(), budget)
        self.assertEqual(len(self.archived()), count)
        for round_number, hits in enumerate(mapped[2:], start=3):
            self.assertGreaterEqual(hits, count - 1, f"round {round_number} of {mapped}")

    def assert_claim_outcome(self, claim, expected, config, ours):
        """A launch with the claim in place: busy with it untouched, or recording under a claim
        of its own ("taken")."""
        with open(claim) as f:
            before = f.read()
        note = self.note()
        with open(claim) as f:
            after = f.read()
        if expected == "taken":
            self.recording(note, config=re.escape(config))
            self.assertEqual(after.split("\n")[0], ours, "the claim is the new run's")
            self.assertNotEqual(after.split("\n")[1], str(os.getpid()))
        else:
            self.assertEqual(note, expected)
            self.assertEqual(after, before)

    @base.child_road_only
    def test_a_recording_claim_of_another_boot_machine_or_container(self):
        # Each claim names a process that runs (this test's), by its id and start; only the
        # machine line differs.
        config, ours = self.own_claim()
        machine, boot, space = ours.split(" ")
        self.assertTrue(space.startswith("pid:["), ours)
        busy = f"Class cache off: another run records the classes of {config}"
        cases = (
            # (who claims, its machine line, what a launch does, what it does a day later)
            ("this boot, a process that runs", ours, busy, busy),
            # A clone sharing this machine's id, or this machine before it booted again.
            ("this machine id, another boot", f"{machine} 00000000-0000-4000-8000-000000000000 {space}",
             busy, "taken"),
            ("another machine", f"{'0' * 32} {boot} {space}", busy, "taken"),
            # Seen from here, where every container's processes are in sight: none is its.
            ("a container on this machine whose process has ended", f"{machine} {boot} pid:[1]", "taken", None),
        )
        for who, line, at_once, a_day_later in cases:
            with self.subTest(who):
                self.fresh_cache()
                claim = self.write_claim(config, line, os.getpid(), start_time(os.getpid()))
                self.assert_claim_outcome(claim, at_once, config, ours)
                if a_day_later:
                    set_age(claim, DAY + MINUTE)
                    self.assert_claim_outcome(claim, a_day_later, config, ours)

    @base.child_road_only
    def test_a_recording_claim_of_a_container_whose_process_runs(self):
        # The claim names the first process of a namespace of its own, by its id there (1) and
        # its start time as it reads it: in a time namespace whose boot clock runs ahead, later
        # than this namespace reads it.
        if os.geteuid() != 0:
            self.skipTest("a process-id namespace needs root")
        config, ours = self.own_claim()
        machine, boot, _ = ours.split(" ")
        ahead = 100000  # seconds
        for what, options, shift in (("its own clock", (), 0),
                                     ("a boot clock ahead", ("--time", "--boottime", str(ahead)),
                                      ahead * os.sysconf("SC_CLK_TCK"))):
            with self.subTest(what):
                holder = subprocess.Popen(["unshare", "--pid", "--fork", "--mount-proc", *options, "sleep", "60"])
                self.addCleanup(holder.wait)
                self.addCleanup(holder.kill)
                harness.wait_until(lambda: contained_process(holder.pid), "the namespace's first process", 10, 0.02)
                contained = contained_process(holder.pid)
                space = os.readlink(f"/proc/{contained}/ns/pid")
                self.fresh_cache()
                claim = self.write_claim(config, f"{machine} {boot} {space}", 1, start_time(contained) + shift)
                self.assert_claim_outcome(claim, f"Class cache off: another run records the classes of {config}",
                                          config, ours)
                os.kill(contained, 9)
                harness.wait_until(lambda: not os.path.exists(f"/proc/{contained}"), "the namespace to end", 10, 0.02)
                self.assert_claim_outcome(claim, "taken", config, ours)

    def see(self, by_launch, n):
        """The file seen: by a launch of the default configuration, whose line is returned, or
        by the builder's upkeep, which it does before it builds configuration n."""
        if by_launch:
            return self.note()
        self.build(self.config(n))
        return None

    @base.child_road_only
    def test_a_file_dated_a_year_ahead_ages_from_when_it_is_first_seen(self):
        config, ours = self.own_claim()
        _, boot, space = ours.split(" ")
        busy = f"Class cache off: another run records the classes of {config}"
        cases = (
            # (what, its name, its content, the line while it holds: None where a launch never
            # sees it, only the builder's upkeep)
            ("a refusal for a day", f"{config}.refused", "1 refused by the test",
             "Class cache off: refused by the test ({path})"),
            ("a claim of another machine", f"{config}.recording",
             recording_claim(f"{'0' * 32} {boot} {space}", os.getpid(), start_time(os.getpid())), busy),
            ("a failed build's log", "VurnEditorApp-0123456789abcdef.build.log", "Error: the dump failed\n", None),
        )
        for what, name, content, holding in cases:
            with self.subTest(what):
                self.fresh_cache()
                path = os.path.join(self.cache, name)
                fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
                os.write(fd, content.encode())
                os.close(fd)
                set_age(path, -YEAR)
                if not holding:
                    # A launch lists nothing: what is not its configuration's it never sees.
                    ahead = os.stat(path).st_mtime_ns
                    self.assert_like_without_cache()
                    self.assertEqual(os.stat(path).st_mtime_ns, ahead, "seen by a launch")
                # Seen, it is reset to now; a minute short of a day later it holds still.
                for n, age in enumerate((None, DAY - MINUTE)):
                    if age is not None:
                        set_age(path, age)
                    seen = time.time()
                    note = self.see(holding is not None, n)
                    self.assertTrue(os.path.exists(path), f"{what} is kept")
                    if holding:
                        self.assertEqual(note, holding.format(path=path))
                    if age is None:
                        self.assertLessEqual(seen - MINUTE, os.stat(path).st_mtime, "reset to now")
                        self.assertLessEqual(os.stat(path).st_mtime, time.time(), "reset to now")
                # A minute past a day, it has ended. (A builder at work would keep what it might need.)
                self.wait_for_background()
                set_age(path, DAY + MINUTE)
                note = self.see(holding is not None, 2)
                if holding:
                    self.recording(note, config=re.escape(config))
                if name.endswith(".recording"):
                    with open(path) as f:
                        self.assertEqual(f.read().split("\n")[0], ours, "the claim is the new run's")
                else:
                    self.assertFalse(os.path.exists(path), f"{what} is gone")


class JdkCases:
    """What the runtime decides: the classes a run records on top of a mapped archive, the
    classes an archive holds, the linking of classes ahead of time."""
    links_classes = False  # the dump links classes ahead of time, and the JVM says so

    def part_sources(self):
        """Where the help tool's parts came from in its last run, by its class-load log."""
        with open(self.class_log) as f:
            return [line.partition(" source: ")[2] for line in f.read().splitlines()
                    if re.search(r" work\.P\d+ ", line)]

    @base.child_road_only
    def test_an_archive_made_from_a_help_run_learns_the_classes_of_real_runs(self):
        inst = help_installation(self.jdk)
        self.addCleanup(inst.cleanup)
        result = self.launch(inst=inst, args=("--wrapper-verbose", "--help"))
        self.assertEqual(result.status, base.STATUS, result.err)
        self.assertIn("usage: editor FILE...\n", result.out)
        (note,) = [line for line in result.out.splitlines() if line.startswith("Class cache ")]
        (request,) = self.cached("*.request")
        self.recording(note, config=re.escape(os.path.basename(request).partition(".")[0]))
        self.assertEqual(self.part_sources(), [])
        archives = []
        for _ in range(10):
            result = self.launch(inst=inst)
            self.assertEqual(result.status, base.STATUS, result.err)
            self.assertIn(f"VurnEditorApp counts {PARTS} parts\n", result.out)
            sources = self.part_sources()
            self.assertEqual(len(sources), PARTS)
            archives.append((self.mapped_from_cache(), sorted(set(sources))))
            if archives[-1][0] and archives[-1][1] == [base.FROM_ARCHIVE]:
                break
            self.wait_for_background()
        else:
            self.fail(f"the parts never came from the archive in 10 runs: {archives}")
        # The archive of the help run served the main class, not the parts.
        self.assertTrue(any(mapped and base.FROM_ARCHIVE not in sources for mapped, sources in archives), archives)
        self.assertEqual(self.editor_source(), base.FROM_ARCHIVE)

    @base.child_road_only
    def test_the_using_line_counts_the_recorded_classes_the_archive_serves(self):
        aot_log = os.path.join(self.tmp, "aot.log")
        options = f"-Xlog:class+load:file={self.class_log}"
        if self.links_classes:
            options += f" -Xlog:aot=info:file={aot_log}"
        env = {"VURN_EDIT_JVM_ARGS": options}
        _, archive = self.settle(env=env)
        config = os.path.basename(archive).partition(".")[0]
        with open(os.path.join(self.cache, config + ".classes")) as f:
            listed = [line for line in f.read().splitlines() if line and line[0] not in "#@"]
        if self.links_classes:
            os.unlink(aot_log)
        note = self.note(env=env)
        count = re.fullmatch(r"Class cache on: using (.*) \((\d+) of (\d+) recorded classes\)", note)
        self.assertIsNotNone(count, note)
        path, served, recorded = count.group(1), int(count.group(2)), int(count.group(3))
        self.assertEqual(self.mapped_from_cache(), [path])
        self.assertEqual(recorded, len(listed))
        self.assertGreater(recorded, 0)
        # The tool's classes all come from the class path's loader: more than a quarter is served.
        self.assertLessEqual(served, recorded)
        self.assertGreaterEqual(4 * served, recorded)
        self.assertEqual(self.editor_source(), base.FROM_ARCHIVE)
        if self.links_classes:
            with open(aot_log) as f:
                self.assertIn("Using AOT-linked classes: true", f.read())


class Jdk17Test(JdkCases, base.CacheTest):
    jdk = base.JDK17


@unittest.skipUnless(os.path.isdir(base.JDK25), f"no JDK 25 in {base.JDK25}")
class Jdk25Test(JdkCases, base.CacheTest):
    jdk = base.JDK25
    links_classes = True


if __name__ == "__main__":
    unittest.main(verbosity=2)
