// What the user sees of the start-up cache, against the fake platform:
// --wrapper-cache-status and its words, --wrapper-cache-clear and what it
// keeps, the scan that finds both before anything else, and the line a
// cache that cannot be used prints once a day without --wrapper-verbose.
#include <functional>
#include <string>
#include <vector>

#include "cache/folder.hpp"
#include "cache/store.hpp"
#include "classCacheFixture.hpp"
#include "javaCommandLine.hpp"
#include "launcherInfo.hpp"
#include "launcherMain.hpp"
#include "textUtils.hpp"
#include "toolProfiles.hpp"
#include "unitSupport.hpp"

namespace {

using unit::kCache;
using unit::madeIn;
using unit::kDay;
using unit::kHome;
using unit::kMinute;
using unit::Strings;

// Configurations of the tool (MxDiffTool) and of another.
const std::string kA = "MxDiffTool-00000000000000a1";
// kA to kE share the tool's prefix, so the status lists them and a clear of the tool counts them
// as one tool's. kOther carries another prefix: the status leaves it out of the list of
// configurations but adds its bytes to the cache's total size, and only a clear of every tool
// deletes it.
const std::string kB = "MxDiffTool-00000000000000b2";
const std::string kC = "MxDiffTool-00000000000000c3";
const std::string kD = "MxDiffTool-00000000000000d4";
const std::string kE = "MxDiffTool-00000000000000e5";
const std::string kOther = "KbMakeIpx-00000000000000f6";
// SetUp points XDG_CACHE_HOME here, so the once-a-day notes of an unusable cache are written to
// kWarned, inside the launcher's folder under this path.
const std::string kUserCache = "/var/cache/user";
const std::string kWarned = kUserCache + "/orvanta-launcher/warned";

// Adds small helpers over the class-cache fixture: files put straight into the cache directory,
// claims that name a fake process, and the status, clear and warning calls, with their result kept
// in status_.
class ClassCacheViewTest : public unit::ClassCacheFixture {
protected:
    // The base SetUp runs first, and then the cache directory, the user's cache folder and that
    // folder's directory are set. Tests that go row by row call SetUp again for each row, so each
    // row starts from what SetUp makes.
    void SetUp() override {
        ClassCacheFixture::SetUp();
        fake::setEnv(class_cache_variable, kCache);
        fake::setEnv("XDG_CACHE_HOME", kUserCache);
        fake::addDirectory(kUserCache, {});
    }

    // The default content is one byte. That is why a clear of a file put with no content reports
    // "1 file ..., 1 byte".
    static void put(const std::string& name, const std::string& content = "x") {
        fake::addFile(kCache + "/" + name, content);
    }

    // A claim's lines for the process id, and the process made live or not.
    static std::string claim(std::uint64_t id, bool live) {
        // A live claim registers a fake process whose second value is id * 10, and the header
        // carries the same pair. A claim is therefore only live while a process with that id and
        // that second value exists; with live false the header names a process that is not there.
        // Every header written here is 28 bytes long, as the size sums below show.
        if (live) fake::addProcess(id, id * 10);
        return claimHeader({id, id * 10});
    }

    // Captures standard output and standard error around reportClassCache and keeps its return
    // value in status_, for the tests to check.
    unit::Output status() {
        return unit::captureOutput([&] { status_ = reportClassCache(unit::kMain); });
    }

    // every_tool false clears only the tool's configurations; true clears every tool's. The return
    // value is kept in status_.
    unit::Output clear(bool every_tool) {
        return unit::captureOutput([&] { status_ = clearClassCache(unit::kMain, every_tool); });
    }

    // The state line of one configuration in the status.
    std::string stateOf(const std::string& config) {
        // Runs a full status and takes the line that follows "configuration: <config>", which is
        // that configuration's state line. The loop stops one line short of the end because it
        // reads lines[i + 1]. If the configuration is not listed, a "(no ...)" marker comes back,
        // so the comparison fails and shows why. The call also overwrites status_.
        const Strings lines = linesOf(status().out);
        for (std::size_t i = 0; i + 1 < lines.size(); ++i) {
            if (lines[i] == "configuration: " + config) return lines[i + 1];
        }
        return "(no " + config + ")";
    }

    // Plans a launch with the fixture's current request and asks whether the plan should print a
    // line. An empty string means nothing is printed.
    std::string warn() { return unusableCacheWarning(planned(), request_); }

    // Starts at -2, a value none of the checks expects, so a test that never reached a status or
    // clear call cannot pass by chance.
    int status_ = -2;
};

// Each of kA to kE stands for one state the status can report. kOther and notes.txt test what is
// counted and what is listed.
TEST_F(ClassCacheViewTest, StatusNamesEachConfigurationOfTheToolOneFactALine) {
    put(kA + ".jsa", std::string(3000, 'a'));
    put(kA + ".jars", "archive 3000 5\njars f\npaths \"/opt/x.jar\"\nclasses 4980 5012\n");
    // The status takes "last use" from this modification time of the .jars file and prints it in
    // UTC to the minute. Configurations without one print "never".
    fake::file(kCache + "/" + kA + ".jars").modified = 998 * kDay + (13 * 60 + 44) * kMinute;
    put(kB + ".failed", "1 the dump failed\n");
    // The status shows only this log's path, never its text. The failure reason it prints comes
    // from the .failed file.
    put(kB + ".build.log", "Dumping\nError: class \x1b[2Jnot found\n\n  \t\n");
    put(kC + ".refused", "30 its archive takes more than the budget");
    put(kD + ".recording", claim(50, true));
    put(kE + ".list", std::string(2000, 'l'));
    // Adds 100 bytes to the total size, yet does not appear among the tool's configurations.
    put(kOther + ".list", std::string(100, 'o'));
    put("notes.txt", std::string(5000, 'n'));  // not the cache's: neither counted nor listed
    const unit::Output output = status();
    EXPECT_EQ(status_, 0);
    EXPECT_EQ(output.err, "");
    // Sizes are the bytes of each configuration's files. kA is 3000 (.jsa) + 59 (.jars) = 3059,
    // shown as 3.0 KiB. kB is 18 (.failed) + 40 (.build.log) = 58, below 1024 and so shown in
    // bytes only. kC is 41, kD is 28 and kE is 2000. Their sum, 5186, plus kOther's 100 gives the
    // total of 5286, shown as 5.2 KiB; notes.txt adds nothing. The text after the leading number
    // in .failed and .refused becomes the reason shown.
    EXPECT_EQ(output.out, "class cache: /home/user/cache (set by NATIVE_WRAP_CLASS_CACHE_DIR)\n"
                          "trusted: yes\n"
                          "size: 5.2 KiB (5286 bytes) of a budget of 1.0 GiB (1073741824 bytes)\n"
                          "builder: not running\n"
                          "configurations of MxDiffTool: 5\n"
                          "configuration: " + kA + "\n"
                          "  state: ready\n"
                          "  size: 3.0 KiB (3059 bytes)\n"
                          "  classes served: 4980 of 5012 recorded\n"
                          "  last use: 1972-09-25 13:44 UTC\n"
                          "configuration: " + kB + "\n"
                          "  state: idle\n"
                          "  size: 58 bytes\n"
                          "  classes served: unknown\n"
                          "  last use: never\n"
                          "  build failed: the dump failed\n"
                          "  build log: /home/user/cache/" + kB + ".build.log\n"
                          "configuration: " + kC + "\n"
                          "  state: refused (its archive takes more than the budget)\n"
                          "  size: 41 bytes\n"
                          "  classes served: unknown\n"
                          "  last use: never\n"
                          "configuration: " + kD + "\n"
                          "  state: recording\n"
                          "  size: 28 bytes\n"
                          "  classes served: unknown\n"
                          "  last use: never\n"
                          "configuration: " + kE + "\n"
                          "  state: waiting\n"
                          "  size: 2.0 KiB (2000 bytes)\n"
                          "  classes served: unknown\n"
                          "  last use: never\n");
}

// After a failed build the status gives the builder's own reason, and the
// path of the build's log only where there is one; an archive that would
// not serve the tool is a refusal, under state.
TEST_F(ClassCacheViewTest, StatusSaysWhyABuildFailed) {
    using Jvm = std::function<int(const std::string&, std::string&)>;
    // A JVM that answers as a good one, but for the step named, which ends with status and output.
    const auto failing = [](const std::string& step, int status, const std::string& said) -> Jvm {
        // A command that contains the step's text gets the row's output and status. Every other
        // command gets goodJvm's answer, so only that one step fails.
        return [=](const std::string& command, std::string& output) {
            if (command.find(step) == std::string::npos) return unit::goodJvm(command, output);
            output = said;
            return status;
        };
    };
    struct Row {
        const char* what;
        Jvm jvm;
        std::string recorded;  // the list the recording run wrote
        std::string lines;     // what the status says of it after its state
    };
    // A class-load log line for the main class with its source left open. The rows append either
    // the shared archive or a JDK module as that source.
    const std::string main_source = "[class,load] " + std::string(unit::kMain) + " source: ";
    // The start of a "build log:" line. A row whose expected text ends with it expects the path to
    // be completed with "<name>.build.log".
    const std::string log = "  build log: " + kCache + "/";
    // The first row replaces the recorded list with one that holds only java/lang/Object, so the
    // main class is never reached. The others fail the dump or the proof in turn. In the fourth
    // row the proof returns 0, but its class-path log holds a line the cache cannot read. The last
    // row's main class loads from jrt:/java.base, which gives a refusal rather than a failed
    // build.
    const Row rows[] = {
        {"the run never reached the main class", unit::goodJvm, "java/lang/Object id: 1\n",
         "  state: idle\n  build failed: the classes recorded do not reach " + std::string(unit::kMain) + "\n"},
        {"the dump failed", failing("-Xshare:dump", 1, "Dumping\nError: no room\n"), "",
         "  state: idle\n  build failed: the dump ended with status 1: Error: no room\n" + log},
        {"the proof failed", failing("-Xshare:on", 134, "# A fatal error\n"), "",
         "  state: idle\n  build failed: the proof ended with status 134: # A fatal error\n" + log},
        {"the proof's account of the jars cannot be read",
         failing("-Xshare:on", 0, main_source + "shared objects file\n[class,path] a new line\n"), "",
         "  state: idle\n  build failed: the proof's class-path log has a line the cache cannot read: "
         "[class,path] a new line\n" + log},
        {"the archive does not serve the tool", failing("-Xshare:on", 0, main_source + "jrt:/java.base\n"), "",
         "  state: refused (the archive does not serve " + std::string(unit::kMain) +
             ", which came from jrt:/java.base)\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // Resets the fixture before the row's JVM is installed, so answers from an earlier row do
        // not carry over.
        SetUp();
        fake::answerLoggedRuns(row.jvm);
        // The first plan() names the configuration and starts its recording. endRecording() ends
        // that recording, and the second plan() with runBuilder() runs the build under the row's
        // JVM.
        plan();
        const std::string name = config();
        endRecording();
        // The recorded list is overwritten after the recording ends and before the second plan, so
        // the build works only from the row's classes.
        if (!row.recorded.empty()) fake::file(recordedList()).content = row.recorded;
        plan();
        runBuilder();
        const std::string out = status().out;
        // Everything before the first state line, such as the directory and size lines, is cut
        // off, so only the configuration's own lines are read.
        const std::size_t state = out.find("  state: ");
        ASSERT_NE(state, std::string::npos) << out;
        std::string said;
        for (const std::string& line : linesOf(out.substr(state))) {
            // Only the state line and the "build ..." lines are kept. Size, classes served and
            // last use vary between rows and are not compared here.
            if (startsWith(line, "  state: ") || startsWith(line, "  build ")) said += line + "\n";
        }
        // A row whose expected text ends with the log prefix expects a log path. Rows ending in a
        // state line expect none.
        const bool logged = endsWith(row.lines, log);
        EXPECT_EQ(said, row.lines + (logged ? name + ".build.log\n" : ""));
        // Checked only for failed builds: the log file must exist exactly when the status names
        // it. A refusal is not checked here.
        if (row.lines.find("build failed") != std::string::npos) {
            EXPECT_EQ(fake::hasFile(kCache + "/" + name + ".build.log"), logged) << "named only where there is one";
        }
    }
}

// Each row builds one configuration's files and claims from nothing, then reads back the single
// state the status derives from them.
TEST_F(ClassCacheViewTest, StatusStatesFromTheFilesAndClaims) {
    struct Row {
        const char* what;
        std::function<void()> files;
        std::string state;
    };
    // The rows show the rules at work. A list waits unless a live builder claim exists, and then
    // it counts as building. A recording claim whose process has ended leaves "waiting" if its run
    // left a list, and "idle" otherwise. An archive and a live recording are both named. A refusal
    // counts until its file is a day old.
    const Row rows[] = {
        {"what to build, nothing recorded", [] { put(kA + ".request"); }, "idle"},
        {"launched once", [] { put(kA + ".seen"); }, "noted"},
        {"a note and a list", [] { put(kA + ".seen"), put(kA + ".list"); }, "waiting"},
        {"a note and an archive", [] { put(kA + ".seen"), put(kA + ".jsa"); }, "ready"},
        {"a list, no builder", [] { put(kA + ".list"); }, "waiting"},
        {"a list, the builder at work", [] { put(kA + ".list"), put(builder_claim, claim(60, true)); }, "building"},
        {"the builder's temporary", [] { put(kA + ".0123456789abcdef.tmp"), put(builder_claim, claim(60, true)); },
         "building"},
        {"a list, the builder ended", [] { put(kA + ".list"), put(builder_claim, claim(60, false)); }, "waiting"},
        {"a run records", [] { put(kA + ".recording", claim(50, true)); }, "recording"},
        {"another user's claim counts as live",
         [] {
             // The claim's process is not live, yet the status still reports recording, because
             // the claim file belongs to another user.
             put(kA + ".recording", claim(50, false));
             fake::file(kCache + "/" + kA + ".recording").owner = fake::Owner::other;
         },
         "recording"},
        {"the recording run ended with its list",
         [] { put(kA + ".recording", claim(50, false)), put(kA + ".0123456789abcdef.pid70.list"); }, "waiting"},
        {"the recording run ended without a list", [] { put(kA + ".recording", claim(50, false)); }, "idle"},
        {"an archive that a run also records for", [] { put(kA + ".jsa"), put(kA + ".recording", claim(50, true)); },
         "ready, recording"},
        {"refused", [] { put(kA + ".refused", "1 three builds failed within a day"); },
         "refused (three builds failed within a day)"},
        {"a refusal run out", [] {
             // Moving the modification time back a whole day makes the refusal lapse, so the
             // configuration reads idle again.
             put(kA + ".refused", "1 three builds failed within a day");
             fake::file(kCache + "/" + kA + ".refused").modified -= kDay;
         },
         "idle"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        // Runs the row's set-up after SetUp, so only the row's files and the fixture's own content
        // are present.
        row.files();
        EXPECT_EQ(stateOf(kA), "  state: " + row.state);
        EXPECT_EQ(status_, 0);
    }
}

// Each row is a directory the status must not use. Its status line and exit code are checked, and
// so is the fact that nothing was created.
TEST_F(ClassCacheViewTest, StatusOfADirectoryThatCannotBeUsedMakesNothing) {
    struct Row {
        const char* what;
        std::function<void()> apply;
        std::string out;
        int status;
    };
    // An empty variable turns the cache off with status 0. A relative path, or a directory its
    // group can write, is untrusted with status 1. A missing directory counts as not made yet with
    // status 0, unless a parent of it is writable by its group. A link is followed and its real
    // path shown. A budget that is not a size turns the cache off, yet the rest of the status
    // still prints.
    const Row rows[] = {
        {"empty", [] { fake::setEnv(class_cache_variable, ""); },
         "class cache: off (NATIVE_WRAP_CLASS_CACHE_DIR is set but empty)\n", 0},
        {"relative", [] { fake::setEnv(class_cache_variable, "cache"); },
         "class cache: cache (set by NATIVE_WRAP_CLASS_CACHE_DIR)\ntrusted: no (cache is not an absolute path)\n", 1},
        {"missing", [] { fake::setEnv(class_cache_variable, kCache + "/new/cache"); },
         "class cache: /home/user/cache/new/cache (set by NATIVE_WRAP_CLASS_CACHE_DIR)\ntrusted: not made yet (/home/user/cache/new does not exist; "
         "the first launch makes it)\n",
         0},
        {"missing below a folder that others can write", [] {
             // The missing path sits below kCache, so a parent that its group can write makes the
             // path untrusted even before it exists.
             fake::directory(kCache).group_may_write = true;
             fake::setEnv(class_cache_variable, kCache + "/new/cache");
         },
         "class cache: /home/user/cache/new/cache (set by NATIVE_WRAP_CLASS_CACHE_DIR)\ntrusted: no (/home/user/cache can be written by its group)\n", 1},
        {"group-writable", [] { fake::directory(kCache).group_may_write = true; },
         "class cache: /home/user/cache (set by NATIVE_WRAP_CLASS_CACHE_DIR)\ntrusted: no (/home/user/cache can be written by its group)\n", 1},
        {"through a link", [] {
             // The status keeps the link's own path in its first line and adds the real path after
             // "trusted: yes".
             fake::addLink("/home/user/link", kCache);
             fake::setEnv(class_cache_variable, "/home/user/link");
         },
         "class cache: /home/user/link (set by NATIVE_WRAP_CLASS_CACHE_DIR)\ntrusted: yes\nreal path: /home/user/cache\n"
         "size: 0 bytes of a budget of 1.0 GiB (1073741824 bytes)\nbuilder: not running\n"
         "configurations of MxDiffTool: none\n",
         0},
        {"no budget", [] { fake::setEnv(class_cache_budget_variable, "lots"); },
         "class cache: /home/user/cache (set by NATIVE_WRAP_CLASS_CACHE_DIR)\ntrusted: yes\nsize: 0 bytes; the cache is off: invalid size 'lots' in "
         "NATIVE_WRAP_CLASS_CACHE_MAX_SIZE: a size is digits with an optional k, m, g or t\nbuilder: not running\n"
         "configurations of MxDiffTool: none\n",
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        row.apply();
        const unit::Output output = status();
        EXPECT_EQ(output.out, row.out);
        EXPECT_EQ(output.err, "");
        EXPECT_EQ(status_, row.status);
        platform::FileStatus made;
        // In every row, including the missing-directory rows, the status must leave kCache/new
        // uncreated; the first launch is what makes it.
        EXPECT_FALSE(platform::fileStatus(kCache + "/new", made));
    }
}

// The cache works only in a directory that is its own: marked, or holding
// nothing but names of its own (then marked). A folder with anything else
// is refused by a launch, the status and clear alike, and nothing in it is
// touched; a mark of another program's, a link or another user's refuses too.
TEST_F(ClassCacheViewTest, TheCacheWorksOnlyInADirectoryOfItsOwn) {
    // The mark file inside the cache directory. What it holds decides whether the directory is the
    // cache's own.
    const std::string mark = kCache + "/" + cache_mark_name;
    // The reason given when the directory holds names the cache does not make, such as a user's
    // file or a lookalike with an extra suffix.
    const std::string foreign = kCache + " holds files the cache did not make; name an empty folder or a new one";
    struct Row {
        const char* what;
        std::function<void()> apply;
        std::string refused;  // empty: the launch records, and the directory is marked
    };
    // An empty directory, one holding only names the cache makes, or one with an empty or
    // half-written mark is taken and marked in full. Unknown files, a mark of another program or
    // another user, or a mark that is a link refuse it.
    const Row rows[] = {
        {"empty", [] {}, ""},
        {"an earlier version's files alone", [] { put("MxDiffTool-7777777777777777.77.cds"); }, ""},
        {"the user's files", [] { put("todo.list"); }, foreign},
        {"a name like the cache's", [] { put("MxDiffTool-00000000000000a1.list.bak"); }, foreign},
        {"another program's mark", [&] { fake::addFile(mark, "Signature: 8a477f597d28d172789f06886806bc55\n# x\n"); },
         mark + " marks the cache of another program"},
        {"another user's mark", [&] { fake::addFile(mark, cache_mark); fake::file(mark).owner = fake::Owner::other; },
         mark + " belongs to another user"},
        {"a mark that is a link", [&] { fake::addLink(mark, kHome + "/mark"); }, mark + " is not a regular file"},
        // A disk full, or a launch killed, while the mark was written: it is written whole.
        {"an empty mark", [&] { fake::addFile(mark, ""); }, ""},
        {"half a mark", [&] { fake::addFile(mark, cache_mark.substr(0, 30)); }, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        // Removes any mark that SetUp left, so the row's own files alone decide the outcome.
        fake::removeFile(mark);
        row.apply();
        // Taken after the row's files are in place, this snapshot is what a refused directory must
        // still hold after the status, the clear and the launch have all run.
        const Strings before = fake::filesIn(kCache);
        const std::string status_out = status().out;
        const int status_status = status_;
        // The status, the clear of every tool and the planned launch run in that order against one
        // directory, so each must refuse or accept it in the same way.
        const unit::Output cleared = clear(true);
        const ClassCachePlan plan = planned();
        if (row.refused.empty()) {
            EXPECT_EQ(plan.outcome, ClassCacheOutcome::kRecording) << plan.note;
            // A directory that is accepted ends with the full mark, even when an empty or half
            // mark was there before, so a broken write is replaced whole.
            EXPECT_EQ(fake::file(mark).content, cache_mark);
            EXPECT_EQ(status_status, 0);
            continue;
        }
        EXPECT_EQ(plan.note, "Class cache off: " + row.refused);
        EXPECT_TRUE(plan.directory_refused);
        // A refused directory yields only the directory line and "trusted: no" with the launch's
        // reason. The same reason appears in the clear's error and in the launch's note.
        EXPECT_EQ(status_out, "class cache: " + kCache + " (set by NATIVE_WRAP_CLASS_CACHE_DIR)\ntrusted: no (" + row.refused + ")\n");
        EXPECT_EQ(status_status, 1);
        EXPECT_EQ(cleared.err, "cannot clear the class cache: " + row.refused + "\n");
        EXPECT_EQ(fake::filesIn(kCache), before);
    }
}

// In a marked directory, whatever the user keeps there under names the cache
// does not make stays, through launches, the builder's upkeep and budget,
// and a clear of every tool.
TEST_F(ClassCacheViewTest, WhatTheUserKeepsBesideTheCacheStays) {
    // Every name here uses a suffix the cache also uses, or a name close to one, but none has the
    // form of the cache's configuration names, so none is the cache's.
    const Strings users = {"todo.list",    "packages.list", "notes.failed", "nightly.build.log", "demo.recording",
                           "server.watch", "old.refused",   "release.jars", "release.classes",   "Tool.list",
                           "app.jsa",      "app.jars",      "lib.jsa",      "lib.jars",          "api.request"};
    for (const std::string& name : users) put(name, "the user's own");
    // A budget of 1 byte, so any upkeep the builder does to meet the budget has to delete what it
    // counts as the cache's own.
    fake::setEnv(class_cache_budget_variable, "1");
    makeArchive();
    plan();
    // makeArchive, plan and the clear of every tool each run over the user's files. Afterwards
    // only they and the mark may remain.
    EXPECT_EQ(clear(true).err, "");
    EXPECT_EQ(status_, 0);
    Strings expected = users;
    expected.push_back(cache_mark_name);
    // fake::filesIn is compared against a sorted list that holds the user's names plus the mark.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(fake::filesIn(kCache), expected);
    for (const std::string& name : users) EXPECT_EQ(fake::file(kCache + "/" + name).content, "the user's own") << name;
}

// Every kind of file the cache makes goes, the user's own only; other tools'
// files stay unless all are asked for, and files the cache did not make stay.
TEST_F(ClassCacheViewTest, ClearDeletesWhatTheCacheMadeForTheToolOrForAll) {
    // The run part of the names for a run's list, a temporary file and a stale file, which clear
    // must recognise as well.
    const std::string run = ".0123456789abcdef";
    // One file for each name form the tool's configuration can take, 13 in all. Each holds 5
    // bytes, except the recording claim, which holds 28.
    const Strings tool_files = {kA + ".jsa",         kA + ".jars",          kA + ".list",           kA + run + ".pid70.list",
                                kA + ".watch",
                                kA + ".request",     kA + ".recording",     kA + ".build.log",      kA + ".failed",
                                kA + ".refused",     kA + ".classes",       kA + run + ".tmp",      kA + run + ".stale"};
    const Strings other_files = {kOther + ".list", builder_claim};
    // Names that resemble the cache's, or have none of its forms, and so are never deleted.
    const Strings foreign = {"notes.txt", "MxDiffTool-00000000000000a1", "MxDiffTool-1.list.bak"};
    for (const bool every_tool : {false, true}) {
        SCOPED_TRACE(every_tool ? "all" : "the tool");
        SetUp();
        // The recording claim's process is not live, so nothing protects kA and the claim itself
        // goes.
        for (const std::string& name : tool_files) put(name, name == kA + ".recording" ? claim(50, false) : "12345");
        // A read-only archive is still deleted. Read-only does not keep a file back.
        fake::file(kCache + "/" + kA + ".jsa").read_only = true;
        put(kOther + ".list", "12345");
        put(builder_claim, claim(60, false));
        for (const std::string& name : foreign) put(name);
        const unit::Output output = clear(every_tool);
        EXPECT_EQ(output.err, "");
        EXPECT_EQ(status_, 0);
        Strings left = foreign;
        // A clear of the tool leaves the other tool's list and the builder's claim. A clear of
        // every tool leaves only the foreign names.
        if (!every_tool) left.insert(left.end(), other_files.begin(), other_files.end());
        std::sort(left.begin(), left.end());
        EXPECT_EQ(madeIn(kCache), left);
        // Tool only: 12 files × 5 bytes + 28 for the claim gives 13 files and 88 bytes. Every tool
        // adds kOther's 5 bytes and the builder claim's 28: 15 files and 121 bytes.
        const std::string deleted = every_tool ? "deleted: 15 files of every tool, 121 bytes\n"
                                               : "deleted: 13 files of MxDiffTool, 88 bytes\n";
        EXPECT_EQ(output.out, "class cache: /home/user/cache (set by NATIVE_WRAP_CLASS_CACHE_DIR)\n" + deleted);
    }
}

// A configuration that a run records or the builder builds is kept whole;
// another user's file and one that cannot be deleted stay; each is named.
TEST_F(ClassCacheViewTest, ClearKeepsAndNamesWhatItMayNotDelete) {
    // Each row leaves something behind. The exit status must then be 1, and each kept item is
    // named on standard error.
    struct Row {
        const char* what;
        bool every_tool;
        std::function<void()> files;
        Strings left;
        std::string err;
    };
    const std::string path = kCache + "/" + kA + ".jsa";
    // A live recording keeps every file of its configuration. A live builder keeps the
    // configuration it works on, and a clear of every tool also keeps and names the builder's
    // claim. Another user's file is kept by its path. When deletes fail, every file stays, kB
    // included, and each is named.
    const Row rows[] = {
        {"a run records", false, [] { put(kA + ".recording", claim(50, true)), put(kA + ".request"); },
         {kA + ".recording", kA + ".request"}, "kept " + kA + ": a run records its classes\n"},
        {"the builder works on a list", false,
         [] { put(kA + ".list"), put(kA + ".request"), put(builder_claim, claim(60, true)); },
         {builder_claim, kA + ".list", kA + ".request"}, "kept " + kA + ": the builder works on it\n"},
        {"the builder works on a temporary", true,
         [] { put(kA + ".0123456789abcdef.tmp"), put(builder_claim, claim(60, true)); },
         {builder_claim, kA + ".0123456789abcdef.tmp"},
         "kept /home/user/cache/Builder.building: its process still runs\nkept " + kA + ": the builder works on it\n"},
        {"another user's file", false,
         [] {
             put(kA + ".jsa");
             fake::file(kCache + "/" + kA + ".jsa").owner = fake::Owner::other;
         },
         {kA + ".jsa"}, "kept " + path + ": it belongs to another user\n"},
        {"nothing can be deleted", false, [] { put(kA + ".jsa"), fake::failDeletes(); },
         {kA + ".jsa", kB + ".request"},
         "cannot delete " + path + ": file in use\ncannot delete " + kCache + "/" + kB + ".request: file in use\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        // kB has no claim on it. It must go in every row except the one where deletes fail, which
        // shows that the clear goes on past what it keeps.
        put(kB + ".request");  // nothing works on it: it goes
        row.files();
        const unit::Output output = clear(row.every_tool);
        EXPECT_EQ(output.err, row.err);
        EXPECT_EQ(status_, 1);
        EXPECT_EQ(madeIn(kCache), row.left);
    }
}

TEST_F(ClassCacheViewTest, ClearWithoutAUsableDirectory) {
    // An empty variable means the cache is off: one line and status 0, with nothing to clear.
    fake::setEnv(class_cache_variable, "");
    unit::Output output = clear(true);
    EXPECT_EQ(output.out, "class cache: off (NATIVE_WRAP_CLASS_CACHE_DIR is set but empty)\n");
    EXPECT_EQ(status_, 0);
    // A directory that does not exist is an empty cache: nothing is deleted and the status is 0.
    fake::setEnv(class_cache_variable, kCache + "/new");
    output = clear(true);
    EXPECT_EQ(output.out, "class cache: /home/user/cache/new (set by NATIVE_WRAP_CLASS_CACHE_DIR)\ndeleted: nothing (/home/user/cache/new does not exist)\n");
    EXPECT_EQ(status_, 0);
    fake::setEnv(class_cache_variable, kCache);
    // Others may write the directory, so the clear refuses it with status 1, and the tool's list
    // stays.
    fake::directory(kCache).others_may_write = true;
    put(kA + ".list");
    output = clear(true);
    EXPECT_EQ(output.out, "class cache: /home/user/cache (set by NATIVE_WRAP_CLASS_CACHE_DIR)\n");
    EXPECT_EQ(output.err, "cannot clear the class cache: /home/user/cache can be written by others\n");
    EXPECT_EQ(status_, 1);
    EXPECT_EQ(madeIn(kCache), Strings{kA + ".list"});
}

// Each reason the user can fix in the directory or the variable is said
// once a day for that directory and reason, and noted in the launcher's
// folder of the user's cache folder, which is made for the user alone.
TEST_F(ClassCacheViewTest, AnUnusableDirectoryIsSaidOnceADay) {
    // Each row makes the directory unusable for a reason the user can fix. The line appears, and
    // then stays silent until a full day has passed.
    struct Row {
        const char* what;
        std::function<void(ClassCacheRequest&)> apply;
        std::string reason;
    };
    const Row rows[] = {
        {"a relative path", [](ClassCacheRequest& r) { r.cache_dir = "cache"; },
         "NATIVE_WRAP_CLASS_CACHE_DIR is not an absolute path: cache"},
        {"its group may write", [](ClassCacheRequest&) { fake::directory(kCache).group_may_write = true; },
         "/home/user/cache can be written by its group"},
        {"others may write a parent", [](ClassCacheRequest&) { fake::directory(kHome).others_may_write = true; },
         "/home/user can be written by others"},
        {"another owner", [](ClassCacheRequest&) { fake::directory(kCache).owner = fake::Owner::other; },
         "/home/user/cache belongs to another user"},
        {"a link of another user", [](ClassCacheRequest& r) {
             fake::addLink("/home/user/shared", kCache, fake::Owner::other);
             r.cache_dir = "/home/user/shared";
         },
         "/home/user/shared is a link of another user"},
        {"it cannot be read", [](ClassCacheRequest&) { fake::directory(kCache).unreadable = true; },
         "/home/user/cache cannot be read"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        // The row edits the fixture's request, or the fake file system, before warn() plans a
        // launch.
        row.apply(request_);
        const std::string line = "Class cache off: " + row.reason;
        EXPECT_EQ(warn(), line);
        // The note file must belong to the user, and the launcher's folder that holds it must not
        // be writable by its group.
        EXPECT_EQ(fake::file(kWarned).owner, fake::Owner::user);
        EXPECT_FALSE(fake::directory(kUserCache + "/orvanta-launcher").group_may_write);
        // One second short of a day stays silent. One more second, a full day after the note,
        // prints the line again.
        fake::setNow(platform::currentTime() + kDay - 1);
        EXPECT_EQ(warn(), "") << "within the day";
        fake::setNow(platform::currentTime() + 1);
        EXPECT_EQ(warn(), line) << "a day later";
        // Warning never creates anything in the cache directory itself.
        EXPECT_TRUE(madeIn(kCache).empty());
    }
}

// One directory, two reasons; one reason, two directories: each is said.
TEST_F(ClassCacheViewTest, EachDirectoryAndReasonIsSaidOnItsOwn) {
    // The same directory with a second reason, then a second directory with a reason, are each
    // said at once. Repeating the last pair is silent.
    fake::directory(kCache).group_may_write = true;
    EXPECT_EQ(warn(), "Class cache off: /home/user/cache can be written by its group");
    fake::directory(kCache).group_may_write = false;
    fake::directory(kCache).others_may_write = true;
    EXPECT_EQ(warn(), "Class cache off: /home/user/cache can be written by others");
    fake::addDirectory(kHome + "/second", {});
    fake::directory(kHome + "/second").others_may_write = true;
    request_.cache_dir = kHome + "/second";
    EXPECT_EQ(warn(), "Class cache off: /home/user/second can be written by others");
    EXPECT_EQ(warn(), "");
    // Three notes, one per directory and reason pair, each end in a newline, so linesOf gives
    // three lines and a last empty one.
    EXPECT_EQ(linesOf(fake::file(kWarned).content).size(), 4u);  // three lines and the end
}

// A run that records, the builder at work, and any reason that does not
// lie in the directory say nothing, and nothing is noted.
TEST_F(ClassCacheViewTest, WhatPassesOrLiesElsewhereIsNotSaid) {
    // Each row leaves the plan short of using a cache, but for reasons the warning must not
    // report. No note file may appear.
    struct Row {
        const char* what;
        std::function<void(ClassCacheRequest&)> apply;
    };
    // A recording in progress, the builder running, a JDK_JAVA_OPTIONS setting, a JVM option such
    // as -Xshare:off, a command that is only shown, and lack of disk space do not lie in the
    // directory. Each therefore wins over a directory problem present at the same time.
    const Row rows[] = {
        {"another run records", [this](ClassCacheRequest&) { plan(); }},
        {"the builder works", [this](ClassCacheRequest&) {
             plan();
             endRecording();
             plan();
             // Makes the most recent detached start, the builder, a live process, so the next plan
             // finds it at work.
             fake::addProcess(fake::detachedStarts().back().identity.id, fake::detachedStarts().back().identity.start);
         }},
        {"JDK_JAVA_OPTIONS, the directory missing", [](ClassCacheRequest& r) {
             fake::setEnv("JDK_JAVA_OPTIONS", "-Dx=1");
             r.cache_dir = kCache + "/new";
         }},
        {"an option in the way of a directory others may write", [](ClassCacheRequest& r) {
             r.jvm_options.push_back("-Xshare:off");
             fake::directory(kCache).others_may_write = true;
         }},
        {"the command only shown, the path relative", [](ClassCacheRequest& r) {
             r.runs = false;
             r.cache_dir = "cache";
         }},
        {"no room to build", [this](ClassCacheRequest&) {
             plan();
             endRecording();
             // Sets the free disk space to 1 after the recording ends, so the build has no room.
             fake::setFreeSpace(1);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        row.apply(request_);
        const ClassCachePlan plan = planned();
        // Checks that the plan does not use the cache, so the silence of the warning is not just a
        // cache at work.
        EXPECT_NE(plan.outcome, ClassCacheOutcome::kUsing) << plan.note;
        EXPECT_EQ(unusableCacheWarning(plan, request_), "") << plan.note;
        EXPECT_FALSE(fake::hasFile(kWarned));
    }
}

// Without a file it can keep safely, the launcher says it every time; it
// never writes through a link or into another user's file.
TEST_F(ClassCacheViewTest, WhereNothingCanBeNotedItIsSaidEveryTime) {
    // Each row takes away a note file the launcher can keep safely. Two warnings in a row must
    // then both print the same line.
    struct Row {
        const char* what;
        std::function<void()> apply;
    };
    const Row rows[] = {
        {"no cache folder", [] { fake::setEnv("XDG_CACHE_HOME", ""), fake::setEnv("HOME", ""); }},
        {"a relative cache folder and no home", [] { fake::setEnv("XDG_CACHE_HOME", "c"), fake::setEnv("HOME", ""); }},
        {"a cache folder others may write", [] { fake::directory(kUserCache).others_may_write = true; }},
        {"a link in the file's place", [] { fake::addLink(kWarned, "/home/user/elsewhere"); }},
        {"another user's file", [] {
             fake::addFile(kWarned, "");
             fake::file(kWarned).owner = fake::Owner::other;
         }},
        {"no write succeeds, and the directory cannot be made", [] { fake::failWrites(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        // A missing directory below a kCache that others may write gives a reason to warn in every
        // row. The rows differ only in where the note would go.
        request_.cache_dir = kCache + "/new";
        fake::directory(kCache).others_may_write = true;
        row.apply();
        const std::string first = warn();
        EXPECT_TRUE(startsWith(first, "Class cache off: ")) << first;
        EXPECT_EQ(warn(), first);
        // A link in the note's place must not lead to a file being created at its target, and an
        // existing note file must still be empty afterwards.
        EXPECT_FALSE(fake::hasFile("/home/user/elsewhere"));
        EXPECT_TRUE(!fake::hasFile(kWarned) || fake::file(kWarned).content.empty());
    }
}

// A note from the future (a clock set back since) holds nothing back: the
// line is said, and noted again from now.
TEST_F(ClassCacheViewTest, ANoteDatedInTheFutureSilencesNothing) {
    // Others may write the cache directory, so the first warn() prints and writes a note.
    fake::directory(kCache).others_may_write = true;
    const std::string line = warn();
    ASSERT_NE(line, "");
    std::string& notes = fake::file(kWarned).content;
    // Replaces the time before the first space of the note with one a day ahead, and keeps the
    // rest of the note as it was.
    notes = std::to_string(platform::currentTime() + unit::kDay) + notes.substr(notes.find(' '));
    // A note from the future does not silence the line. It is written again from the present, so
    // the next call is silent.
    EXPECT_EQ(warn(), line);
    EXPECT_EQ(warn(), "");
}

TEST_F(ClassCacheViewTest, TheNotesGoToTheUsersCacheFolderAndStayBounded) {
    // This setting is lost when SetUp runs in the loop below, so each pass sets it again.
    fake::directory(kCache).others_may_write = true;
    // Without XDG_CACHE_HOME, or with a relative one, the folder is ~/.cache.
    for (const char* xdg : {"", "relative"}) {
        SCOPED_TRACE(xdg);
        // Each pass starts from SetUp and then overrides XDG_CACHE_HOME. An empty or relative
        // value sends the note to HOME/.cache.
        SetUp();
        fake::directory(kCache).others_may_write = true;
        fake::setEnv("XDG_CACHE_HOME", xdg);
        fake::setEnv("HOME", kHome);
        EXPECT_NE(warn(), "");
        EXPECT_EQ(warn(), "");
        EXPECT_TRUE(fake::hasFile(kHome + "/.cache/orvanta-launcher/warned"));
    }
    // A file grown beyond its bound starts afresh.
    SetUp();
    fake::directory(kCache).others_may_write = true;
    // A note file of 5000 empty lines. The launcher drops it and starts a new one, which holds one
    // note and the empty last line.
    fake::addDirectory(kUserCache + "/orvanta-launcher", {});
    fake::addFile(kWarned, std::string(5000, '\n'));
    EXPECT_NE(warn(), "");
    EXPECT_EQ(linesOf(fake::file(kWarned).content).size(), 2u);
    // The new note still counts, so the next call is silent.
    EXPECT_EQ(warn(), "");
}

// On the Windows install, the note goes under LOCALAPPDATA, in the same launcher folder and file
// names.
TEST(ClassCacheViewWindowsTest, TheNotesGoToLocalAppData) {
    unit::useWindowsInstall();
    const std::string local = "C:\\Users\\me\\AppData\\Local";
    fake::addDirectory(local, {});
    fake::addDirectory("C:\\Cache", {});
    fake::directory("C:\\Cache").others_may_write = true;
    fake::setEnv("LOCALAPPDATA", local);
    fake::addFile("C:\\Java\\release", "JAVA_VERSION=\"17.0.9\"\n");
    // A request built field by field. The first field is the cache directory that others may
    // write.
    const ClassCacheRequest request = {"C:\\Cache", "C:\\Java", "C:\\Java\\bin\\java.exe", {}, "a.b.Tool",
                                       {"C:\\lib\\a.jar"}, true, true, true, "", true};
    const std::string line = "Class cache off: C:\\Cache can be written by others";
    // The plan is made again for each call, so the second call is silent only because of the note
    // the first call wrote.
    EXPECT_EQ(unusableCacheWarning(planClassCache(request), request), line);
    EXPECT_EQ(unusableCacheWarning(planClassCache(request), request), "");
    EXPECT_TRUE(fake::hasFile(local + "\\orvanta-launcher\\warned"));
}

// The options are found anywhere among the arguments. The same option given twice is one answer,
// while two different answers are an error. --wrapper-help wins over everything, even a bad value.
TEST(ClassCacheOptionsTest, FoundBeforeAnythingElseOneAnswerAtATime) {
    // The last row shows that matching is exact and case-sensitive: a different case, an
    // unexpected value or a longer or shorter name is not an option.
    const std::pair<Strings, InfoRequest> rows[] = {
        {{"--wrapper-cache-status"}, InfoRequest::kCacheStatus},
        {{"x", "--wrapper-cache-clear", "y"}, InfoRequest::kCacheClear},
        {{"--wrapper-cache-clear=all"}, InfoRequest::kCacheClearAll},
        {{"--wrapper-cache-clear=foo"}, InfoRequest::kWrongClearValue},
        {{"--wrapper-cache-clear="}, InfoRequest::kWrongClearValue},
        {{"--wrapper-cache-status", "x", "--wrapper-cache-status"}, InfoRequest::kCacheStatus},
        {{"--wrapper-cache-status", "--wrapper-cache-clear"}, InfoRequest::kTwoAnswers},
        {{"--wrapper-cache-clear", "--wrapper-cache-clear=all"}, InfoRequest::kTwoAnswers},
        {{"--wrapper-version", "--wrapper-cache-clear=all"}, InfoRequest::kTwoAnswers},
        {{"--wrapper-cache-clear=foo", "--wrapper-cache-status", "--wrapper-help"}, InfoRequest::kHelp},
        {{"--Wrapper-Cache-Status", "--wrapper-cache-status=1", "--wrapper-cache-clearall", "--wrapper-cache"},
         InfoRequest::kNone},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.first));
        // The program name comes first and has the text of an option, yet the last row must still
        // give kNone, so the name itself is not scanned.
        const std::vector<const char*> argv = unit::argumentVector(row.first, "--wrapper-cache-status");
        EXPECT_EQ(findInfoRequest(static_cast<int>(argv.size()), argv.data()), row.second);
    }
}

class ClassCacheOptionsLaunchTest : public ClassCacheViewTest {
protected:
    // Runs the launcher's main entry with the profile and the arguments after a program path,
    // capturing output and keeping the status in status_.
    unit::Output launch(const ToolProfile& profile, const Strings& args) {
        const std::vector<const char*> argv = unit::argumentVector(args, "/opt/Suite/vurn/bin/diff-launcher");
        return unit::captureOutput([&] { status_ = runLauncher(profile, static_cast<int>(argv.size()), argv.data()); });
    }

    // Checks that no process was run, no library was loaded, no environment was changed and
    // nothing was started detached or logged: answering an option starts nothing.
    static void expectNothingStarted() {
        EXPECT_EQ(fake::counters().run_process, 0);
        EXPECT_EQ(fake::counters().load_library, 0);
        EXPECT_EQ(fake::counters().put_env, 0);
        EXPECT_TRUE(fake::detachedStarts().empty());
        EXPECT_TRUE(fake::loggedRuns().empty());
    }
};

// The answer alone, without the legal notice that a run prints, and its
// status; nothing started.
TEST_F(ClassCacheOptionsLaunchTest, AnsweredWithTheirStatuses) {
    struct Row {
        Strings args;
        std::string out;
        std::string err;
        int status;
    };
    // The directory line that every answer from the cache begins with. The rows add what each
    // option says after it.
    const std::string dir = "class cache: /home/user/cache (set by NATIVE_WRAP_CLASS_CACHE_DIR)\n";
    // kA's list is the tool's only file nobody works on: 1 file, 1 byte. Clearing all adds
    // kOther's list: 2 files, 2 bytes. kB records, so both clears keep it and end with status 1. A
    // wrong value, and two answers at once, are errors with status 2 and no output.
    const Row rows[] = {
        {{"--wrapper-cache-status"}, dir + "trusted: yes\n", "", 0},
        {{"--wrapper-cache-clear"}, dir + "deleted: 1 file of MxDiffTool, 1 byte\n",
         "kept " + kB + ": a run records its classes\n", 1},
        {{"--wrapper-cache-clear=all"}, dir + "deleted: 2 files of every tool, 2 bytes\n",
         "kept " + kB + ": a run records its classes\n", 1},
        {{"--wrapper-cache-clear=yes"}, "", "Error - --wrapper-cache-clear takes no value but =all\n", 2},
        {{"--wrapper-cache-status", "--wrapper-cache-clear"}, "",
         "Error - --wrapper-version, --wrapper-cache-status and --wrapper-cache-clear are answered one at a time\n", 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.args[0]);
        SetUp();
        put(kA + ".list");
        put(kB + ".recording", claim(50, true));
        put(kOther + ".list");
        const unit::Output output = launch(diff_profile, row.args);
        EXPECT_EQ(status_, row.status);
        // Only the start of the output is compared. The status goes on after "trusted: yes", and
        // the check on the next line requires the error rows to print nothing at all.
        EXPECT_TRUE(startsWith(output.out, row.out)) << output.out;
        EXPECT_EQ(output.out.empty(), row.out.empty()) << output.out;
        EXPECT_EQ(output.err, row.err);
        expectNothingStarted();
    }
    SetUp();
    // Another profile gets the same start of the status answer.
    const unit::Output quiet = launch(makefile_profile, {"--wrapper-cache-status"});
    EXPECT_TRUE(startsWith(quiet.out, dir + "trusted: yes\n")) << quiet.out;
}

// An ordinary run, without --wrapper-verbose, says once a day why the cache
// is off, and runs the tool as usual.
TEST_F(ClassCacheOptionsLaunchTest, ARunSaysOnceADayWhyTheCacheIsOff) {
    // A JDK release file and the profile's lib folder let an ordinary run start the tool, while a
    // directory writable by its group keeps the cache off.
    fake::addFile("/opt/Suite/orvanta/bin64/jre64/release", "JAVA_VERSION=\"17.0.9\"\n");
    fake::directory(kCache).group_may_write = true;
    fake::addDirectory("/opt/Suite/orvanta/../vurn/lib", {"a.jar"});  // as the profile names it
    const unit::Output first = launch(diff_profile, {"in"});
    EXPECT_EQ(first.err, "Class cache off: /home/user/cache can be written by its group\n");
    // The second run within the day is silent.
    const unit::Output second = launch(diff_profile, {"in"});
    EXPECT_EQ(second.err, "");
    ASSERT_EQ(fake::startedProcesses().size(), 2u);
    // Both runs start the tool. The second run's command has no "cds" in it, as the cache stays
    // off.
    EXPECT_EQ(fake::startedProcesses()[1].command.find("cds"), std::string::npos);
}

}  // namespace

// A cache nobody asked for says nothing on standard error, whatever keeps
// it from serving: --wrapper-verbose and the status say it. One asked for,
// by the switch, says it as before; a switch that says neither, every time.
TEST_F(ClassCacheOptionsLaunchTest, NobodyHearsOfACacheTheyDidNotAskFor) {
    // The default folder lies under kUserCache. With kUserCache open to others, the refusal names
    // that folder.
    const std::string refused = "Class cache off: " + kUserCache + " can be written by others";
    const std::string budget = "Warning - invalid size 'lots' in NATIVE_WRAP_CLASS_CACHE_MAX_SIZE: ";
    const std::string neither =
        "Warning - NATIVE_WRAP_CLASS_CACHE is 'maybe', which is neither on nor off; the class cache is off\n";
    struct Row {
        const char* what;
        std::function<void()> apply;
        std::string err;  // the start of each run's standard error
        std::string verbose;
    };
    // Without the switch, neither the folder that others may write nor a bad budget prints
    // anything. The verbose output still gives the reason. Once the switch turns the cache on,
    // both print. A switch value that is neither on nor off prints its warning every run, and
    // verbose then says nothing of the cache.
    const Row rows[] = {
        {"a folder others may write", [] {}, "", refused},
        {"asked for", [] { fake::setEnv(class_cache_switch_variable, "on"); }, refused, refused},
        {"a budget that is no size", [] { fake::directory(kUserCache).others_may_write = false;
                                          fake::setEnv(class_cache_budget_variable, "lots"); },
         "", "Class cache off: invalid size 'lots'"},
        {"a budget that is no size, asked for", [] { fake::directory(kUserCache).others_may_write = false;
                                                     fake::setEnv(class_cache_budget_variable, "lots");
                                                     fake::setEnv(class_cache_switch_variable, "1"); },
         budget, "Class cache off: invalid size 'lots'"},
        {"a switch that says neither", [] { fake::setEnv(class_cache_switch_variable, "maybe"); }, neither, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        SetUp();
        std::string error;
        // Removing the directory variable leaves the default folder, and turnClassCacheOnByDefault
        // makes it apply without the switch.
        platform::unsetEnv(class_cache_variable, error);
        fake::turnClassCacheOnByDefault();
        fake::addFile("/opt/Suite/orvanta/bin64/jre64/release", "JAVA_VERSION=\"17.0.9\"\n");
        fake::addDirectory("/opt/Suite/orvanta/../vurn/lib", {"a.jar"});  // as the profile names it
        fake::directory(kUserCache).others_may_write = true;
        row.apply();
        // The folder that would keep what was said is the refused one: said every time.
        for (int run = 0; run < 2; ++run) {
            const unit::Output output = launch(diff_profile, {"in"});
            EXPECT_TRUE(startsWith(output.err, row.err)) << output.err;
            EXPECT_EQ(output.err.empty(), row.err.empty()) << output.err;
        }
        const unit::Output verbose = launch(diff_profile, {"--wrapper-verbose", "in"});
        // When the verbose reason is empty, the test instead checks that "Class cache" is absent
        // from the verbose output.
        const std::string said = row.verbose.empty() ? "Class cache" : row.verbose;
        EXPECT_EQ(verbose.out.find(said) != std::string::npos, !row.verbose.empty()) << verbose.out;
        EXPECT_FALSE(fake::hasFile(kWarned));
        // Two plain runs and one verbose run each start the tool, whatever the cache says.
        EXPECT_EQ(fake::startedProcesses().size(), 3u);
    }
}

// The status names the default folder, why it is the one, and its budget.
TEST_F(ClassCacheViewTest, StatusOfTheDefaultFolder) {
    std::string error;
    // With the variable unset, the status takes the default folder. Its directory and mark are
    // made below, so the folder is trusted.
    platform::unsetEnv(class_cache_variable, error);
    const std::string folder = kUserCache + "/orvanta-launcher/classes";
    fake::addDirectory(kUserCache + "/orvanta-launcher", {});
    fake::addDirectory(folder, {});
    fake::addFile(folder + "/" + cache_mark_name, cache_mark);
    // The default folder's budget is shown as 256.0 MiB, which is 268435456 bytes.
    EXPECT_TRUE(startsWith(status().out, "class cache: " + folder + " (the default folder, on by default on a local "
                                         "disk)\ntrusted: yes\nsize: 0 bytes of a budget of 256.0 MiB (268435456 bytes)\n"))
        << status().out;
    fake::setEnv(class_cache_switch_variable, "off");
    // With the switch off, the status is a single line and names the switch.
    EXPECT_EQ(status().out, "class cache: off (NATIVE_WRAP_CLASS_CACHE=off)\n");
}
