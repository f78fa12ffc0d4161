// The start-up cache's builder against the fake platform: the JVMs it runs,
// the proof it asks of the archive, and what each outcome leaves behind.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "cache/archiveRecord.hpp"
#include "classCacheFixture.hpp"
#include "textUtils.hpp"

namespace {

using unit::elementAfter;
using unit::kCache;
using unit::madeIn;
using unit::kDay;
using unit::kHome;
using unit::kJre;
using unit::kLib;
using unit::kMachine;
using unit::kMain;
using unit::Strings;

class ClassCacheBuilderTest : public unit::ClassCacheFixture {
protected:
    // Records, then starts the builder from the next launch; the name.
    std::string startBuild() {
        plan();
        const std::string name = config();
        endRecording();
        const ClassCachePlan started = plan();
        EXPECT_EQ(started.outcome, ClassCacheOutcome::kBuildStarted) << started.note;
        return name;
    }

    // The cache's files, by name.
    Strings names() const { return madeIn(kCache); }

    // What the one note of failed builds says; empty when there is none.
    std::string failures() const {
        const std::string failed = only(".failed");
        return fake::hasFile(failed) ? fake::file(failed).content : std::string();
    }
};

TEST_F(ClassCacheBuilderTest, DumpsProvesAndPromotes) {
    request_.jvm_options = {"-Xmx1500M", "-XX:+UseParallelGC", "-Xlog:gc:file=/home/user/gc.log"};
    const std::string name = startBuild();
    EXPECT_EQ(runBuilder(), 0);
    // The launch that started it ends first: the two never compete while the tool starts.
    ASSERT_EQ(fake::awaitedEnds().size(), 1u);
    EXPECT_EQ(fake::awaitedEnds()[0].process.id, 200u);
    EXPECT_EQ(fake::awaitedEnds()[0].process.start, 7000u);
    EXPECT_EQ(fake::awaitedEnds()[0].timeout_ms, 30000);
    const std::vector<std::string>& requests = fake::requests();
    EXPECT_LT(std::find(requests.begin(), requests.end(), "awaitEnd"),
              std::find(requests.begin(), requests.end(), "runLogged"));
    ASSERT_EQ(fake::loggedRuns().size(), 3u);
    const std::string class_path = kLib + "/a.jar:" + kLib + "/b.jar";
    const fake::LoggedRun& dump = fake::loggedRuns()[0];
    // The dump writes into the file the builder made in the directory it
    // verified and works in, never by a name that could be swapped.
    EXPECT_EQ(fake::enteredDirectory(), kCache);
    const std::string temporary = elementAfter(dump.command, "-XX:SharedArchiveFile=");
    EXPECT_TRUE(startsWith(temporary, "/proc/self/fd/")) << temporary;
    const std::string list = elementAfter(dump.command, "-XX:SharedClassListFile=");
    EXPECT_TRUE(startsWith(list, "/proc/self/fd/")) << list;
    // The layout options only: the user's log file is never written by the
    // builder, and no JVM of its leaves an error file, a core or its
    // performance data outside the directory.
    const std::string unwritten = "\"-XX:ErrorFile=/dev/null\" \"-XX:-CreateCoredumpOnCrash\" \"-XX:-UsePerfData\"";
    EXPECT_EQ(dump.command, "\"" + kJre + "/bin/java\" \"-Xmx1500M\" \"-Xshare:dump\" \"-XX:SharedClassListFile=" + list +
                                "\" \"-XX:SharedArchiveFile=" + temporary + "\" " + unwritten + " -cp \"" + class_path + "\" ");
    EXPECT_EQ(dump.log, kCache + "/" + name + ".build.log");
    EXPECT_EQ(dump.timeout_ms, 600000);
    const fake::LoggedRun& proof = fake::loggedRuns()[1];
    const std::string mapped = elementAfter(proof.command, "-XX:SharedArchiveFile=");
    EXPECT_TRUE(startsWith(mapped, "/proc/self/fd/")) << mapped;
    // With the tool's own options, less what writes files: whatever else
    // keeps the archive from serving the tool fails the proof. The JVM says
    // where the main class came from, and which jars it checks.
    EXPECT_EQ(proof.command, "\"" + kJre + "/bin/java\" \"-Xmx1500M\" \"-XX:+UseParallelGC\" \"-Xshare:on\" "
                             "\"-XX:SharedArchiveFile=" + mapped + "\" \"-Xlog:class+load:stdout:tags\" "
                             "\"-Xlog:class+path=info:stdout:tags\" " + unwritten + " -cp \"" + class_path +
                             "\" --dry-run \"" + kMain + "\"");
    EXPECT_EQ(proof.timeout_ms, 120000);
    // Then it counts how many of the recorded classes the archive holds.
    const fake::LoggedRun& count = fake::loggedRuns()[2];
    const std::string counted = elementAfter(count.command, "-XX:SharedArchiveFile=");
    EXPECT_EQ(count.command, "\"" + kJre + "/bin/java\" \"-Xmx1500M\" \"-XX:SharedArchiveFile=" + counted +
                                 "\" \"-XX:+PrintSharedArchiveAndExit\" " + unwritten + " -cp \"" + class_path + "\" ");
    // Sealed, with its record: its size and time, the jars the proving JVM
    // checked and the count; nothing else left.
    const std::string archive = kCache + "/" + name + ".jsa";
    EXPECT_EQ(names(), (Strings{name + ".classes", name + ".jars", name + ".jsa"}));
    EXPECT_EQ(fake::file(kCache + "/" + name + ".classes").content,
              "# learned 0 first 2\njava/lang/Object id: 1\n" + unit::ClassCacheFixture::slashedMain() + " id: 2\n");
    EXPECT_TRUE(fake::file(archive).read_only);
    const Strings jars = {kJre + "/lib/modules", kLib + "/a.jar", kLib + "/b.jar"};
    EXPECT_EQ(fake::file(kCache + "/" + name + ".jars").content,
              "archive 1000 " + std::to_string(fake::file(archive).modified) + "\njars " + unit::fingerprintNow(jars) +
                  "\npaths " + quotedElements(jars) + "\nclasses 1 2\n");
    // One of the two recorded classes: less than a quarter would say so too.
    EXPECT_EQ(plan().note, "Class cache on: using " + archive +
                               " (1 of 2 recorded classes); this run also records the classes it loads");
}

// The dump takes the list as the recording JVM wrote it: a log of class
// loading that a run of an earlier version left beside it (Java 13 to 17
// recorded one) is not read, and goes with the upkeep a day on.
TEST_F(ClassCacheBuilderTest, TheDumpTakesTheListAsRecorded) {
    Strings dumped;
    fake::answerLoggedRuns([&](const std::string& command, std::string& output) {
        if (command.find("-Xshare:dump") != std::string::npos) {
            dumped.push_back(fake::file(fake::pathForChild(elementAfter(command, "-XX:SharedClassListFile="))).content);
        }
        return unit::goodJvm(command, output);
    });
    plan();
    const std::string name = config();
    const std::string list = recordedList();
    endRecording();
    const std::string recorded = "java/lang/Object\n" + slashedMain() + "\n";
    fake::file(list).content = recorded;
    const std::string loads = kCache + "/" + name + ".pid100.loads";
    fake::addFile(loads, "[100] java.lang.Object source: shared objects file\n"
                         "[100]  klass: 0x10 super: 0x0000000000000000 loader: [loader data: 0x1 of 'bootstrap']\n"
                         "[100] b.Task source: file:/opt/b.jar\n"
                         "[100]  klass: 0x20 super: 0x10 loader: [loader data: 0x2 for instance a "
                         "'java/net/URLClassLoader'{0x7}] bytes: 9\n");
    EXPECT_EQ(plan().outcome, ClassCacheOutcome::kBuildStarted);
    EXPECT_EQ(runBuilder(), 0);
    EXPECT_EQ(dumped, Strings{recorded});
    EXPECT_EQ(cached(".jsa").size(), 1u);
    EXPECT_FALSE(fake::hasFile(loads)) << "an earlier version's log, which no build reads";
}

// The role is this process's only when the claim names it: a claim of
// another process, or one that others could have written, leaves the
// descriptor that the variable names alone, and nothing runs: the tool
// would run in the background with the cache directory as its argument. A
// claim that names it but holds another secret is a builder's that failed.
TEST_F(ClassCacheBuilderTest, BuildsOnlyWhenItsClaimNamesItWithTheSecretHandedOver) {
    startBuild();
    const std::string claim = kCache + "/Builder.building";
    const std::string secret = fake::detachedStarts().back().handed;
    ASSERT_EQ(secret.size(), 32u);
    const std::string header = kMachine + "\n900\n9000\n" + secret + "\n";
    ASSERT_EQ(fake::file(claim).content, header + "200\n7000\n");
    const auto handoverRead = [] {
        const Strings& requests = fake::requests();
        return std::find(requests.begin(), requests.end(), "receiveHandover") != requests.end();
    };
    for (const std::string& other : {kMachine + "\n901\n9000\n" + secret, kMachine + "\n900\n9001\n" + secret,
                                     "other boot pid:[1]\n900\n9000\n" + secret}) {
        SCOPED_TRACE(other);
        fake::file(claim).content = other + "\n200\n7000\n";
        EXPECT_EQ(runBuilder(), 0);
        EXPECT_FALSE(handoverRead());
        EXPECT_FALSE(fake::hasEnv("NATIVE_WRAP_CLASS_CACHE_BUILDER"));
        EXPECT_TRUE(fake::loggedRuns().empty());
        EXPECT_TRUE(fake::hasFile(claim));
    }
    fake::file(claim).content = header + "200\n7000\n";
    fake::file(claim).group_may_write = true;
    EXPECT_EQ(runBuilder(), 0) << "nor when others could have written it";
    EXPECT_FALSE(handoverRead());
    fake::file(claim).group_may_write = false;
    fake::file(claim).content = kMachine + "\n900\n9000\n0" + secret.substr(1) + "\n200\n7000\n";
    const unit::Output output = unit::captureOutput([&] { EXPECT_EQ(runBuilder(), 2); });
    EXPECT_EQ(output.err, "Error - the class cache's builder was not handed the secret its claim " + claim + " holds\n");
    EXPECT_TRUE(handoverRead());
    EXPECT_TRUE(fake::loggedRuns().empty());
}

// A launcher started with the variable and other arguments is no builder: it
// makes nothing, and never reads what the variable names.
TEST_F(ClassCacheBuilderTest, WrongArgumentsBuildOrMakeNothing) {
    startBuild();
    const std::string missing = kHome + "/.ssh/cache";
    for (const Strings& argv : {Strings{"launcher"}, Strings{"launcher", kCache, "Tool-0"}, Strings{"launcher", missing}}) {
        SCOPED_TRACE(argv.back());
        unit::handOver(fake::detachedStarts().back());
        fake::setProcess(900, 9000);
        const std::vector<const char*> pointers = unit::argumentVector(argv);
        int status = -1;
        EXPECT_FALSE(runClassCacheBuilder(static_cast<int>(pointers.size()), pointers.data(), status));
        EXPECT_FALSE(fake::hasEnv("NATIVE_WRAP_CLASS_CACHE_BUILDER"));
    }
    const Strings& requests = fake::requests();
    EXPECT_EQ(std::find(requests.begin(), requests.end(), "receiveHandover"), requests.end());
    EXPECT_TRUE(fake::loggedRuns().empty());
    EXPECT_TRUE(madeIn(missing).empty());
    EXPECT_TRUE(platform::openStep(platform::Handle(), kHome + "/.ssh").missing) << "no folder is made for a builder";
}

TEST_F(ClassCacheBuilderTest, TheProofDecides) {
    const std::string escaped = "this runtime serves no class from an archive for jars under a path that a file URI "
                                "escapes (a blank, a non-ASCII letter, #, %, ; and others; Java 13 to 23, fixed in 24 "
                                "and late 21 updates)";
    struct Case {
        const char* what;
        int status;
        std::string output;  // of the proof
        bool blank;          // a jar under a path with a blank
        const char* refusal; // empty: no refusal
        bool archive;
    };
    const std::string main = "[class,load] " + kMain + " source: ";
    const std::vector<Case> cases = {
        {"served", 0, main + "shared objects file\n", false, "", true},
        {"served, CRLF", 0, main + "shared objects file\r\n", false, "", true},
        {"from its jar, under a blank", 0, main + "file:/opt/My%20Suite/a.jar\n", true, escaped.c_str(), false},
        {"from its jar", 0, main + "file:/opt/Suite/a.jar\n", false,
         "the archive does not serve com.dunmel.vurn.mxdiff.MxDiffTool, which came from file:/opt/Suite/a.jar", false},
        {"decorated otherwise", 0, "[0.1s]" + main + "shared objects file\n", false, "", false},
        {"a dynamic archive's word", 0, main + "shared objects file (top)\n", false,
         "the archive does not serve com.dunmel.vurn.mxdiff.MxDiffTool, which came from shared objects file (top)", false},
        {"another class", 0, "[class,load] " + kMain + "$Inner source: shared objects file\n", false, "", false},
        {"failed", 1, main + "shared objects file\nError occurred during initialization of VM\n", false, "", false},
        {"killed", -1, main + "shared objects file\n", false, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        if (c.blank) {
            fake::file(kJre + "/release").content = "JAVA_VERSION=\"21.0.1\"\n";  // passes the launch's own filter
            fake::addFile("/opt/My Suite/a.jar", "a");
            request_.class_path[0] = "/opt/My Suite/a.jar";
        }
        const std::string name = startBuild();
        fake::answerLoggedRuns([&](const std::string& command, std::string& output) {
            if (command.find("-Xshare:dump") != std::string::npos) return unit::goodJvm(command, output);
            output = c.output;
            return c.status;
        });
        runBuilder();
        const std::string refusal = kCache + "/" + name + ".refused";
        // For a day, then recorded and proved again.
        EXPECT_EQ(fake::hasFile(refusal) ? fake::file(refusal).content : "", *c.refusal ? "1 " + std::string(c.refusal) : "");
        EXPECT_EQ(cached(".jsa").size(), c.archive ? 1u : 0u);
        EXPECT_EQ(cached(".tmp"), Strings());
        EXPECT_EQ(cached(".list"), Strings()) << "a later run records again";
        EXPECT_EQ(cached(".building"), Strings());
        EXPECT_EQ(cached(".failed").size(), c.archive || *c.refusal != '\0' ? 0u : 1u);
    }
}

TEST_F(ClassCacheBuilderTest, AFailedBuildIsTriedAgainAndTheThirdInADayRefuses) {
    fake::answerLoggedRuns([](const std::string&, std::string& output) {
        output = "Loading classes\nError: no space left on device\n";
        return 1;
    });
    std::string name;
    for (int build = 1; build <= 3; ++build) {
        SCOPED_TRACE(build);
        name = startBuild();
        fake::setNow(platform::currentTime() + 3600 * std::int64_t(1000000000));
        runBuilder();
        EXPECT_EQ(cached(".jsa"), Strings());
        EXPECT_EQ(cached(".list"), Strings());
        EXPECT_TRUE(fake::hasFile(kCache + "/" + name + ".build.log"));
        EXPECT_EQ(fake::hasFile(kCache + "/" + name + ".refused"), build == 3);
    }
    EXPECT_EQ(fake::file(kCache + "/" + name + ".refused").content,
              "1 three builds failed within a day; the last: the dump ended with status 1: Error: no space left on device");
    EXPECT_EQ(plan().note, "Class cache off: three builds failed within a day; the last: the dump ended with status 1: "
                           "Error: no space left on device (" + kCache + "/" + name + ".refused)");
    // Failures a day apart refuse nothing.
    SetUp();
    fake::answerLoggedRuns([](const std::string&, std::string&) { return -1; });
    for (int build = 1; build <= 3; ++build) {
        name = startBuild();
        fake::setNow(platform::currentTime() + kDay / 2 + 1);
        runBuilder();
    }
    EXPECT_FALSE(fake::hasFile(kCache + "/" + name + ".refused"));
    const std::string failures = fake::file(kCache + "/" + name + ".failed").content;
    EXPECT_EQ(std::count(failures.begin(), failures.end(), '\n'), 3) << failures;
    EXPECT_NE(failures.find(" the dump could not be started, or was ended after 10 minutes\n"), std::string::npos);
}

TEST_F(ClassCacheBuilderTest, AListThatNeverReachedTheMainClassBuildsNothing) {
    const std::string name = startBuild();
    fake::file(kCache + "/" + name + ".list").content = "java/lang/Object id: 1\n" + slashedMain() + "$Inner id: 2\n";
    runBuilder();
    EXPECT_TRUE(fake::loggedRuns().empty());
    EXPECT_EQ(cached(".list"), Strings());
    EXPECT_NE(fake::file(only(".failed")).content.find(" the classes recorded do not reach " + kMain + "\n"),
              std::string::npos);
}

TEST_F(ClassCacheBuilderTest, TheBuildersJvmsTakeNoOptionsFromTheEnvironment) {
    startBuild();
    for (const char* name : {"JDK_JAVA_OPTIONS", "_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS"}) fake::setEnv(name, "-Dx=1");
    std::vector<std::string> seen;
    fake::answerLoggedRuns([&](const std::string& command, std::string& output) {
        for (const char* name : {"JDK_JAVA_OPTIONS", "_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS", "NATIVE_WRAP_CLASS_CACHE_BUILDER"}) {
            if (fake::hasEnv(name)) seen.push_back(name);
        }
        return unit::goodJvm(command, output);
    });
    runBuilder();
    EXPECT_EQ(seen, Strings());
    EXPECT_EQ(cached(".jsa").size(), 1u);
}

TEST_F(ClassCacheBuilderTest, ALongClassPathGoesThroughArgumentFiles) {
    startBuild();
    fake::limitCommands(200, 200);
    runBuilder();
    ASSERT_EQ(fake::loggedRuns().size(), 3u);
    for (const fake::LoggedRun& run : fake::loggedRuns()) {
        const std::string start = "\"" + kJre + "/bin/java\" \"@argfile-";
        EXPECT_TRUE(startsWith(run.command, start)) << run.command;
    }
    ASSERT_EQ(fake::argumentFiles().size(), 3u);
    EXPECT_NE(fake::argumentFiles()[0].content.find("\"-Xshare:dump\"\n"), std::string::npos);
    EXPECT_NE(fake::argumentFiles()[1].content.find("\"-cp\"\n\"" + kLib + "/a.jar:"), std::string::npos);
    for (const fake::ArgumentFile& file : fake::argumentFiles()) EXPECT_TRUE(file.removed);
    EXPECT_EQ(cached(".jsa").size(), 1u);
}

TEST_F(ClassCacheBuilderTest, SomebodyElsesFilesAreNeverDeleted) {
    const std::string name = startBuild();
    Strings foreign;
    for (const char* suffix : {".build.log", ".refused", ".failed"}) {
        foreign.push_back(kCache + "/" + name + suffix);
        fake::addFile(foreign.back(), "planted");
        fake::file(foreign.back()).owner = fake::Owner::other;
    }
    fake::answerLoggedRuns([](const std::string&, std::string&) { return 1; });
    runBuilder();
    for (const std::string& path : foreign) EXPECT_EQ(fake::file(path).content, "planted") << path;
    EXPECT_EQ(cached(".list"), Strings());
}

// Only the archive a build learned from is replaced: one that another
// builder (of another machine, say) put there meanwhile stays as it is.
TEST_F(ClassCacheBuilderTest, APromotionNeverReplacesAnotherBuildersArchive) {
    const std::string name = startBuild();
    const std::string other = kCache + "/" + name + ".jsa";
    fake::beforeFileChange([&](const std::string& path) {
        if (path.find(".tmp") == std::string::npos || fake::hasFile(other)) return;
        fake::addFile(other, std::string(1000, 'o'));
        fake::file(other).read_only = true;
    });
    runBuilder();
    fake::beforeFileChange(nullptr);
    EXPECT_EQ(fake::file(other).content, std::string(1000, 'o'));
    EXPECT_EQ(cached(".tmp"), Strings());
}

// The cache's files stay within the budget: after a build, the archives
// used least recently go first, whatever their tool; one larger than the
// whole budget goes itself, and its configuration gets none for a month.
TEST_F(ClassCacheBuilderTest, ANewArchiveFitsTheBudgetWithTheOnesUsedLast) {
    const auto other = [](const std::string& config, std::int64_t used) {
        const std::string archive = kCache + "/" + config + ".jsa";
        fake::addFile(archive, std::string(1000, 'x'));
        ArchiveRecord record;
        record.archives = {{1000, fake::file(archive).modified}};
        fake::addFile(kCache + "/" + config + ".jars", record.text());
        fake::file(kCache + "/" + config + ".jars").modified = used;
        return archive;
    };
    const std::int64_t now = platform::currentTime();
    const std::string oldest = other("KbGenerate-aaaaaaaaaaaaaaaa", now - 10 * kDay);
    const std::string recent = other("MxDiffTool-bbbbbbbbbbbbbbbb", now - kDay);
    fake::setEnv("NATIVE_WRAP_CLASS_CACHE_MAX_SIZE", "3100");
    const std::string name = startBuild();
    EXPECT_EQ(runBuilder(), 0);
    EXPECT_FALSE(fake::hasFile(oldest)) << "used longest ago, of another tool";
    EXPECT_FALSE(fake::hasFile(kCache + "/KbGenerate-aaaaaaaaaaaaaaaa.jars"));
    EXPECT_TRUE(fake::hasFile(recent));
    EXPECT_EQ(cached(".jsa").size(), 2u);

    // One that fits the budget alone stays, though its other files take the total past it.
    startOver(false);
    fake::setEnv("NATIVE_WRAP_CLASS_CACHE_MAX_SIZE", "1001");
    startBuild();
    runBuilder();
    EXPECT_EQ(cached(".jsa").size(), 1u);

    startOver(false);
    fake::setEnv("NATIVE_WRAP_CLASS_CACHE_MAX_SIZE", "999");
    startBuild();
    runBuilder();
    EXPECT_EQ(cached(".jsa"), Strings());
    EXPECT_EQ(fake::file(kCache + "/" + name + ".refused").content,
              "30 its archive takes 1000 bytes, more than the cache's budget of 999 (NATIVE_WRAP_CLASS_CACHE_MAX_SIZE)");
}

// The jars the JVM checks are fixed (size, times, file identity) before the
// dump reads them, and the archive is kept only when each is still the one
// fixed after the proof. A jar that a manifest names is known before the
// dump only from the record of an earlier build: a first build fixes it once
// the proof names it and makes the archive again with it fixed; a jar
// swapped meanwhile, for one of the same size and time or swapped and put
// back (which changes its change time), keeps the archive out.
TEST_F(ClassCacheBuilderTest, TheJarsAreFixedBeforeTheDump) {
    const std::string dep = kLib + "/dep.jar";
    std::string named;  // the jar the manifest names, as the proof says
    fake::File original = {};
    struct Case {
        const char* what;
        std::function<void(bool dump)> step;  // at each dump (true) and each proof (false)
        std::string failure;                  // the note's end; empty: the archive is kept
    };
    const std::vector<Case> cases = {
        {"as it is", [](bool) {}, ""},
        {"swapped for one of the same size and time after the dump",
         [&](bool dump) {
             if (dump) return;
             const fake::File old = fake::file(dep);
             fake::addFile(dep, "dependencz");
             fake::file(dep).modified = old.modified;
             fake::file(dep).changed = old.changed;
         },
         dep + " changed while the archive was made"},
        {"swapped during the dump and put back before the proof",
         [&](bool dump) {
             if (dump) {
                 original = fake::file(dep);
                 fake::addFile(dep, "dependencz");
                 fake::file(dep).modified = original.modified;
                 return;
             }
             fake::file(dep) = original;
             fake::file(dep).changed += 1;  // as a rename back in place gives it
         },
         dep + " changed while the archive was made"},
        {"another jar named at each proof", [&](bool dump) { named += dump ? "" : "x"; },
         "the proof names " + dep + "xx, a jar not fixed before the dump"},
    };
    const auto dumps = [] {
        return std::count_if(fake::loggedRuns().begin(), fake::loggedRuns().end(), [](const fake::LoggedRun& run) {
            return run.command.find("\"-Xshare:dump\"") != std::string::npos;
        });
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        fake::addFile(dep, "dependency");
        named = dep;
        // The tool's jars' manifest names dep.jar: the proof says it checks it too.
        fake::answerLoggedRuns([&](const std::string& command, std::string& output) {
            const bool dump = command.find("-Xshare:dump") != std::string::npos;
            const bool proof = command.find("-Xshare:on") != std::string::npos;
            if (dump || proof) c.step(dump);
            const int status = unit::goodJvm(command, output);
            if (proof) output += "[class,path] checking shared classpath entry: " + named + "\n[class,path] ok\n";
            return status;
        });
        const std::string name = startBuild();
        EXPECT_EQ(runBuilder(), 0);
        EXPECT_EQ(dumps(), 2) << "once more, with the manifest's jar fixed";
        EXPECT_EQ(cached(".jsa").size(), c.failure.empty() ? 1u : 0u);
        if (!c.failure.empty()) {
            EXPECT_NE(failures().find(" " + c.failure + "\n"), std::string::npos) << failures();
            continue;
        }
        ArchiveRecord record;
        ASSERT_TRUE(ArchiveRecord::parse(fake::file(kCache + "/" + name + ".jars").content, record));
        EXPECT_EQ(record.jars, (Strings{kJre + "/lib/modules", kLib + "/a.jar", kLib + "/b.jar", dep}));
        // A build with the record, from what a run that mapped the archive learned: one dump.
        fake::setNow(platform::currentTime() + unit::kMinute);
        fake::setProcess(1000, 9000);
        EXPECT_EQ(plan().outcome, ClassCacheOutcome::kUsing);
        fake::file(recordedList()).content = "java/lang/Object id: 0\nx/A id: 1\n";
        fake::setProcess(2000, 9000);
        EXPECT_EQ(plan().outcome, ClassCacheOutcome::kUsing);
        const fake::File before = fake::file(kCache + "/" + name + ".jsa");
        const std::size_t runs = fake::loggedRuns().size();
        EXPECT_EQ(runBuilder(), 0);
        EXPECT_EQ(fake::loggedRuns().size() - runs, 3u) << "a dump, a proof and a count";
        EXPECT_NE(fake::file(kCache + "/" + name + ".jsa").index, before.index) << "built again";
    }
}

// Every launch checks each jar the JVM checks: a proof that names more than
// 10,000 keeps the archive out.
TEST_F(ClassCacheBuilderTest, AProofThatNamesMoreThanTenThousandJarsFails) {
    for (const int count : {10000, 10001}) {
        SCOPED_TRACE(count);
        SetUp();
        fake::answerLoggedRuns([&](const std::string& command, std::string& output) {
            const int status = unit::goodJvm(command, output);
            if (command.find("-Xshare:on") == std::string::npos) return status;
            for (int jar = 3; jar < count; ++jar) {  // after the modules and two jars
                output += "[class,path] should be non-existent: " + kLib + "/dep" + std::to_string(jar) + ".jar\n";
            }
            return status;
        });
        startBuild();
        EXPECT_EQ(runBuilder(), 0);
        EXPECT_EQ(cached(".jsa").size(), count <= 10000 ? 1u : 0u);
        if (count > 10000) {
            EXPECT_NE(failures().find(" the JVM checks 10001 jars for the archive, more than 10000\n"),
                      std::string::npos)
                << failures();
        }
    }
}

// From Java 24 the dump links the classes ahead of time, from the same
// list; from 25 on the proof also asks the runtime whether it uses them.
TEST_F(ClassCacheBuilderTest, RuntimesThatLinkAheadOfTimeGetLinkedClasses) {
    struct Case {
        const char* version;
        bool linked;
        bool asked;
    };
    for (const Case& c : {Case{"17.0.9", false, false}, Case{"24.0.1", true, false}, Case{"25.0.3", true, true}}) {
        SCOPED_TRACE(c.version);
        startOver(false);
        fake::addFile(kJre + "/release", std::string("JAVA_VERSION=\"") + c.version + "\"\n");
        startBuild();
        EXPECT_EQ(runBuilder(), 0);
        ASSERT_EQ(fake::loggedRuns().size(), 3u);
        EXPECT_EQ(fake::loggedRuns()[0].command.find("\"-XX:+AOTClassLinking\"") != std::string::npos, c.linked);
        EXPECT_EQ(fake::loggedRuns()[1].command.find("\"-Xlog:aot=info:stdout:tags\"") != std::string::npos, c.asked);
        EXPECT_EQ(cached(".jsa").size(), 1u);
    }
    // A runtime that does not use the linked classes fails the proof.
    startOver(false);
    fake::addFile(kJre + "/release", "JAVA_VERSION=\"25.0.3\"\n");
    startBuild();
    fake::answerLoggedRuns([](const std::string& command, std::string& output) {
        const int status = unit::goodJvm(command, output);
        output = output.substr(0, output.find("Using AOT-linked"));
        return status;
    });
    runBuilder();
    EXPECT_EQ(cached(".jsa"), Strings());
    EXPECT_EQ(cached(".failed").size(), 1u);
}

}  // namespace
