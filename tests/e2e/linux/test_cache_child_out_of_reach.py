"""A tool that starts its JVM again with its own input arguments where the cache directory cannot
be reached (under another account, as a service run by root hands its work to an account of its
own with setpriv, su or sudo; in a sandbox with a home of its own, as bwrap, firejail or a
container give it) runs as without the start-up cache: the child JVM gets the cache's options
too, and maps nothing it cannot reach, silently. A recording run's list is the one thing such a
child cannot write: it warns of that on the tool's standard error, as the README says, and that
warning is the only difference."""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))  # harness, when run by hand
import harness  # noqa: E402
import test_class_cache as base  # noqa: E402

# The diff launcher's main class, which starts itself again with its input arguments, its command
# led by the words of CHILD_PREFIX (separated by "|").
TOOL_SOURCE = """package com.dunmel.vurn.mxdiff;
import java.util.ArrayList;
import java.util.List;
public final class MxDiffTool {
    public static void main(String[] args) throws Exception {
        if (System.getenv("CHILD_OF_TOOL") == null) {
            List<String> command = new ArrayList<>(List.of(System.getenv("CHILD_PREFIX").split("[|]")));
            command.add(ProcessHandle.current().info().command().get());
            command.addAll(java.lang.management.ManagementFactory.getRuntimeMXBean().getInputArguments());
            command.addAll(List.of("-cp", System.getProperty("java.class.path"), MxDiffTool.class.getName()));
            ProcessBuilder child = new ProcessBuilder(command).inheritIO();
            child.environment().put("CHILD_OF_TOOL", "1");
            System.exit(child.start().waitFor());
        }
        System.out.println("the child runs");
        System.err.println("the child ends");
        System.exit(3);
    }
}
"""
LAUNCHES = 5
# What a JVM that cannot open the list of a recording run says, and the blank line after it.
LIST_NOT_OPENED = re.compile(r"OpenJDK 64-Bit Server VM warning: Cannot open file /\S+\.list due to "
                             r"(Permission denied|No such file or directory)\n\n?")


class ChildOutOfReach(unittest.TestCase):

    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="cache-child-account-")
        self.addCleanup(shutil.rmtree, self.tmp, True)
        os.chmod(self.tmp, 0o755)
        self.account = harness.system_user(self, "child")
        self.jar = os.path.join(self.tmp, "tool.jar")
        src = os.path.join(self.tmp, "src", "MxDiffTool.java")
        os.makedirs(os.path.dirname(src))
        with open(src, "w") as f:
            f.write(TOOL_SOURCE)
        classes = os.path.join(self.tmp, "classes")
        subprocess.run([os.path.join(base.JDK17, "bin", "javac"), "--release", "17", "-d", classes, src], check=True)
        subprocess.run([os.path.join(base.JDK17, "bin", "jar"), "cf", self.jar, "-C", classes, "."], check=True)
        os.chmod(self.jar, 0o644)

    def installation(self, jdk):
        inst = harness.Installation()
        self.addCleanup(inst.cleanup)
        os.chmod(inst.tmp, 0o755)
        inst.add_launcher("diff")
        shutil.copy(self.jar, inst.lib)
        shutil.rmtree(inst.jre)
        os.symlink(base.Shared.runtime(jdk), inst.jre)
        return inst

    def launch(self, inst, cache, prefix):
        env = {"CHILD_PREFIX": "|".join(prefix), "NATIVE_WRAP_CLASS_CACHE_DIR": cache}
        result = harness.run(os.path.join(inst.bin, "diff-launcher"), ["a"], env=env, cwd=self.tmp, timeout=60,
                             remove=("JDK_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS"))
        return result.status, result.out, LIST_NOT_OPENED.sub("", result.err)

    def prefixes(self, box):
        """How the child is started, by name: as another account, and in a mount namespace
        whose box (the folder that holds the cache) is an empty file system of its own."""
        name = self.account.name
        return {"another account": ("setpriv", f"--reuid={name}", f"--regid={name}", "--clear-groups"),
                "a sandbox": ("unshare", "-m", "sh", "-c", f'mount -t tmpfs sandbox {box} && exec "$@"', "sandbox")}

    def test_child_out_of_reach_runs_as_without_the_cache_but_for_the_list_it_cannot_write(self):
        for jdk in (base.JDK17, base.JDK25):
            if harness.jdk_skip_reason(jdk):
                continue
            inst = self.installation(jdk)
            box = tempfile.mkdtemp(dir=self.tmp, prefix="box-")
            for way, prefix in self.prefixes(box).items():
                with self.subTest(jdk=os.path.basename(jdk), child=way):
                    without = self.launch(inst, "", prefix)
                    self.assertEqual(3, without[0], without)
                    cache = tempfile.mkdtemp(dir=box, prefix="cache-")
                    # Recording, building, then mapping and learning: every kind of run.
                    for launch in range(LAUNCHES):
                        self.assertEqual(without, self.launch(inst, cache, prefix), f"launch {launch + 1}")
                        harness.wait_until(lambda: not harness.processes_running(cache + "/"), "the builder", 120,
                                           0.05)


def tearDownModule():
    base.tearDownModule()


if __name__ == "__main__":
    unittest.main()
