// The start-up cache's decisions at launch, against the fake platform: the
// archive's name, when the cache stands aside, which directories it trusts,
// and what each launch does from the files and claims it finds.
#include <functional>
#include <string>
#include <vector>

#include "cache/store.hpp"
#include "classCacheFixture.hpp"
#include "textUtils.hpp"

namespace {

using unit::kCache;
using unit::kDay;
using unit::kHome;
using unit::kJre;
using unit::kLib;
using unit::kMachine;
using unit::kMinute;
using unit::Strings;

class ClassCacheTest : public unit::ClassCacheFixture {};

TEST(FnvTest, PublishedTestVectors) {
    EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
    EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
    EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);
    // Continued hashing is hashing of the concatenation.
    EXPECT_EQ(fnv1a64("bar", fnv1a64("foo")), fnv1a64("foobar"));
}

TEST(FnvTest, FieldsAreLengthPrefixed) {
    Fingerprint ab_c;
    ab_c.add("ab");
    ab_c.add("c");
    Fingerprint a_bc;
    a_bc.add("a");
    a_bc.add("bc");
    EXPECT_NE(ab_c.value(), a_bc.value());
    Fingerprint same;
    same.add("ab");
    same.add("c");
    EXPECT_EQ(ab_c.value(), same.value());
}

TEST_F(ClassCacheTest, EachInputChangesTheName) {
    plan();
    const std::string base = config();
    EXPECT_TRUE(startsWith(base, "MxDiffTool-")) << base;
    EXPECT_EQ(base.size(), std::string("MxDiffTool-").size() + 16);
    SetUp();
    plan();
    EXPECT_EQ(config(), base) << "the name is stable";

    struct Change {
        const char* what;
        std::function<void(ClassCacheRequest&)> apply;
    };
    const std::vector<Change> changes = {
        {"runtime directory", [](ClassCacheRequest& r) {
             r.jre_dir = "/opt/jre2";
             fake::addFile("/opt/jre2/release", fake::file(kJre + "/release").content);
             fake::addFile("/opt/jre2/lib/server/libjvm.so", "jvm");
         }},
        {"release file", [](ClassCacheRequest&) { fake::file(kJre + "/release").content += "X=1\n"; }},
        {"JVM library size", [](ClassCacheRequest&) { fake::file(kJre + "/lib/server/libjvm.so").content = "jvm2"; }},
        {"JVM library time", [](ClassCacheRequest&) { fake::file(kJre + "/lib/server/libjvm.so").modified += 1; }},
        {"an option", [](ClassCacheRequest& r) { r.jvm_options[0] = "-Xmx1501M"; }},
        {"option boundaries", [](ClassCacheRequest& r) { r.jvm_options = {"-Xmx1500M -XX:+UseParallelGC"}; }},
        {"main class", [](ClassCacheRequest& r) { r.main_class = "com.dunmel.other.MxDiffTool"; }},
        {"the runtime's modules", [](ClassCacheRequest&) { fake::addFile(kJre + "/lib/modules", "m"); }},
        {"jar size", [](ClassCacheRequest&) { fake::file(kLib + "/a.jar").content = "aaaa"; }},
        {"jar time at full resolution", [](ClassCacheRequest&) { fake::file(kLib + "/a.jar").modified += 1; }},
        {"jar change time", [](ClassCacheRequest&) { fake::file(kLib + "/b.jar").changed += 1; }},
        // Replaced by a file of the same size and times, as installers that keep times do.
        {"jar identity", [](ClassCacheRequest&) {
             const fake::File old = fake::file(kLib + "/a.jar");
             fake::addFile(kLib + "/a.jar", old.content);
             fake::file(kLib + "/a.jar").modified = old.modified;
             fake::file(kLib + "/a.jar").changed = old.changed;
         }},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        SetUp();
        change.apply(request_);
        plan();
        EXPECT_NE(config(), base);
        EXPECT_TRUE(startsWith(config(), "MxDiffTool-")) << config();
    }
}

TEST_F(ClassCacheTest, AnUnsetVariableTouchesNothing) {
    request_.cache_dir.clear();
    const ClassCachePlan result = plan();
    EXPECT_EQ(result.outcome, ClassCacheOutcome::kUnset);
    EXPECT_EQ(result.options, Strings());
    EXPECT_EQ(fake::counters().list_directory, 0);
    EXPECT_TRUE(fake::filesIn(kCache).empty());
}

TEST_F(ClassCacheTest, StepsAsideBeforeTouchingTheDirectory) {
    struct Case {
        const char* note;
        std::function<void(ClassCacheRequest&)> apply;
    };
    const std::vector<Case> cases = {
        {"the command is only shown", [](ClassCacheRequest& r) { r.runs = false; }},
        {"NATIVE_WRAP_CLASS_CACHE_DIR is not an absolute path: cache", [](ClassCacheRequest& r) { r.cache_dir = "cache"; }},
        {"the JVM options hold -Xshare:off", [](ClassCacheRequest& r) { r.jvm_options.push_back("-Xshare:off"); }},
        {"the JVM options hold -XX:SharedArchiveFile=x.jsa",
         [](ClassCacheRequest& r) { r.jvm_options.push_back("-XX:SharedArchiveFile=x.jsa"); }},
        {"the JVM options hold -XX:ArchiveClassesAtExit=x.jsa",
         [](ClassCacheRequest& r) { r.jvm_options.push_back("-XX:ArchiveClassesAtExit=x.jsa"); }},
        {"the JVM options hold -XX:DumpLoadedClassList=my.list",
         [](ClassCacheRequest& r) { r.jvm_options.push_back("-XX:DumpLoadedClassList=my.list"); }},
        {"the JVM options hold -XX:SharedClassListFile=my.list",
         [](ClassCacheRequest& r) { r.jvm_options.push_back("-XX:SharedClassListFile=my.list"); }},
        {"the JVM options hold -XX:+AutoCreateSharedArchive",
         [](ClassCacheRequest& r) { r.jvm_options.push_back("-XX:+AutoCreateSharedArchive"); }},
        {"the JVM options hold -XX:AOTCache=app.aot", [](ClassCacheRequest& r) { r.jvm_options.push_back("-XX:AOTCache=app.aot"); }},
        {"the JVM options hold -XX:Flags=.hotspotrc", [](ClassCacheRequest& r) { r.jvm_options.push_back("-XX:Flags=.hotspotrc"); }},
        {"the JVM options hold -XX:VMOptionsFile=o.txt", [](ClassCacheRequest& r) { r.jvm_options.push_back("-XX:VMOptionsFile=o.txt"); }},
        {"the JVM options hold @more.txt", [](ClassCacheRequest& r) { r.jvm_options.push_back("@more.txt"); }},
        {"the JVM options hold -agentlib:jdwp=transport=dt_socket,server=y,suspend=y",
         [](ClassCacheRequest& r) { r.jvm_options.push_back("-agentlib:jdwp=transport=dt_socket,server=y,suspend=y"); }},
        {"the JVM options hold -javaagent:a.jar", [](ClassCacheRequest& r) { r.jvm_options.push_back("-javaagent:a.jar"); }},
        {"the JVM options hold -agentpath:/x.so", [](ClassCacheRequest& r) { r.jvm_options.push_back("-agentpath:/x.so"); }},
        {"the JVM options hold -Xrunjdwp:suspend=y", [](ClassCacheRequest& r) { r.jvm_options.push_back("-Xrunjdwp:suspend=y"); }},
        {"JDK_JAVA_OPTIONS is set", [](ClassCacheRequest&) { fake::setEnv("JDK_JAVA_OPTIONS", "-Dx=1"); }},
        {"the tool has no class path", [](ClassCacheRequest& r) { r.class_path.clear(); }},
        {"the runtime has no release file /opt/none/release", [](ClassCacheRequest& r) { r.jre_dir = "/opt/none"; }},
        {"the runtime is older than Java 13",
         [](ClassCacheRequest&) { fake::file(kJre + "/release").content = "JAVA_VERSION=\"12.0.2\"\n"; }},
        {"the runtime is older than Java 13",
         [](ClassCacheRequest&) { fake::file(kJre + "/release").content = "JAVA_VERSION=\"1.8.0_392\"\n"; }},
        {"the runtime is older than Java 13", [](ClassCacheRequest&) { fake::file(kJre + "/release").content = "x"; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        SetUp();
        c.apply(request_);
        const ClassCachePlan result = plan();
        EXPECT_EQ(result.note, "Class cache off: " + std::string(c.note));
        EXPECT_EQ(result.outcome, ClassCacheOutcome::kStandsAside);
        EXPECT_EQ(result.options, Strings());
        EXPECT_EQ(fake::counters().list_directory, 0);
        EXPECT_TRUE(fake::filesIn(kCache).empty());
    }
}

TEST_F(ClassCacheTest, RuntimesThatServeNoJarUnderAnEscapedPathNeverRecord) {
    struct Case {
        const char* what;
        std::function<void(ClassCacheRequest&)> apply;
    };
    const std::string blank_lib = "/opt/My Suite/vurn/lib";
    const std::vector<Case> cases = {
        {"a blank", [&](ClassCacheRequest& r) { r.class_path.push_back(blank_lib + "/c.jar"); }},
        // The path the JVM sees is the real one.
        {"a link to a non-ASCII letter", [](ClassCacheRequest& r) {
             fake::addLink("/opt/lib", "/opt/Caf\xC3\xA9/lib");
             r.class_path.push_back("/opt/lib/c.jar");
         }},
        {"a hash sign, Java 20", [](ClassCacheRequest& r) {
             fake::file(kJre + "/release").content = "JAVA_VERSION=\"20\"\n";
             r.class_path.push_back("/opt/a#b/c.jar");
         }},
        {"a semicolon, Java 23", [](ClassCacheRequest& r) {
             fake::file(kJre + "/release").content = "JAVA_VERSION=\"23.0.1\"\n";
             r.class_path.push_back("/opt/a;b/c.jar");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.apply(request_);
        const ClassCachePlan result = plan();
        EXPECT_EQ(result.note, "Class cache off: this runtime serves no class from an archive for jars under a path "
                               "with a blank or non-ASCII character (Java 13 to 23; fixed in 24 and late 21 updates)");
        EXPECT_EQ(result.outcome, ClassCacheOutcome::kStandsAside);
        EXPECT_EQ(result.options, Strings());
        EXPECT_TRUE(fake::filesIn(kCache).empty());
    }
}

TEST_F(ClassCacheTest, RuntimesThatServeJarsUnderAnyPathRecord) {
    for (const char* version : {"21.0.2", "24", "25.0.1"}) {
        SCOPED_TRACE(version);
        SetUp();
        fake::file(kJre + "/release").content = "JAVA_VERSION=\"" + std::string(version) + "\"\n";
        request_.class_path.push_back("/opt/My Suite/c.jar");
        EXPECT_EQ(plan().outcome, ClassCacheOutcome::kRecording);
    }
}

TEST(ClassCachePaths, WhatAFileUriEscapes) {
    fake::reset(fake::Os::posix);
    for (const char* path : {"/opt/a b", "/opt/caf\xC3\xA9", "/opt/a#b", "/opt/a%b", "/opt/a;b", "/opt/a=b", "/opt/a?b",
                             "/opt/a[b", "/opt/a]b", "/opt/a\\b", "/opt/a\"b", "/opt/a\tb", "/opt/a{b", "/opt/a}b",
                             "/opt/a|b", "/opt/a^b", "/opt/a`b", "/opt/a<b", "/opt/a>b", "/opt/a\x7F"}) {
        EXPECT_TRUE(escapedInFileUri(path)) << path;
    }
    EXPECT_FALSE(escapedInFileUri("/opt/a+b,c~d(e)'f!g$h&i@j:k*l-m_n.o/p.jar"));
    fake::reset(fake::Os::windows);
    EXPECT_FALSE(escapedInFileUri("C:\\Suite\\lib\\a.jar")) << "the separator is no character of a name";
    EXPECT_TRUE(escapedInFileUri("C:\\Program Files\\lib\\a.jar"));
}

TEST_F(ClassCacheTest, OnlyADirectoryNobodyElseCanChangeIsUsed) {
    struct Case {
        const char* what;
        std::function<void()> apply;
        const char* note;  // empty: the cache is used
    };
    const std::vector<Case> cases = {
        {"the user's own, closed to others", [] {}, ""},
        {"owned by another user", [] { fake::directory(kCache).owner = fake::Owner::other; },
         "/home/user/cache belongs to another user"},
        {"owned by root", [] { fake::directory(kCache).owner = fake::Owner::root; },
         "/home/user/cache belongs to another user"},
        {"0770", [] { fake::directory(kCache).group_may_write = true; }, "/home/user/cache can be written by its group"},
        {"0770 with the user's private group", [] {
             fake::directory(kCache).group_may_write = true;
             fake::directory(kCache).group_private = true;
         }, ""},
        {"0777", [] { fake::directory(kCache).others_may_write = true; }, "/home/user/cache can be written by others"},
        {"1777", [] {
             fake::directory(kCache).others_may_write = true;
             fake::directory(kCache).sticky = true;
         }, "/home/user/cache can be written by others"},
        {"a parent of another user's", [] { fake::directory(kHome).owner = fake::Owner::other; },
         "/home/user belongs to another user"},
        {"a parent others may write", [] { fake::directory("/home").others_may_write = true; },
         "/home can be written by others"},
        {"a sticky parent others may write, as /tmp", [] {
             fake::directory("/home").others_may_write = true;
             fake::directory("/home").sticky = true;
         }, ""},
        {"a parent its group may write", [] { fake::directory(kHome).group_may_write = true; },
         "/home/user can be written by its group"},
        {"a parent of the user's private group", [] {
             fake::directory(kHome).group_may_write = true;
             fake::directory(kHome).group_private = true;
         }, ""},
        {"a file", [] { fake::addFile("/home/user/file"); }, "/home/user/file is not a directory"},
        {"a directory that cannot be read", [] { fake::directory(kCache).unreadable = true; },
         "/home/user/cache cannot be read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        c.apply();
        if (std::string(c.what) == "a file") request_.cache_dir = "/home/user/file";
        const ClassCachePlan result = plan();
        if (*c.note == '\0') {
            EXPECT_EQ(result.outcome, ClassCacheOutcome::kRecording) << result.note;
        } else {
            EXPECT_EQ(result.note, "Class cache off: " + std::string(c.note));
            EXPECT_EQ(result.options, Strings());
            EXPECT_TRUE(fake::filesIn(kCache).empty());
        }
    }
}

TEST_F(ClassCacheTest, ADirectoryReachedThroughALinkIsCheckedWhereItReallyIs) {
    fake::addDirectory("/srv/shared", {});
    fake::directory("/srv/shared").others_may_write = true;
    fake::addLink(kHome + "/link", "/srv/shared");
    request_.cache_dir = kHome + "/link";
    EXPECT_EQ(plan().note, "Class cache off: /srv/shared can be written by others");
    fake::directory("/srv/shared").others_may_write = false;
    const ClassCachePlan result = plan();
    EXPECT_EQ(result.outcome, ClassCacheOutcome::kRecording);
    EXPECT_NE(result.note.find(" in /srv/shared/MxDiffTool-"), std::string::npos) << result.note;
}

// A link on the way is followed only when it is the user's or root's, and
// its target is walked by the same rules; relative targets from the link's folder.
TEST_F(ClassCacheTest, LinksOnTheWayAreFollowedOnlyWhenTheUsersOrRoots) {
    fake::addDirectory("/tmp", {});
    fake::directory("/tmp").owner = fake::Owner::root;
    fake::directory("/tmp").others_may_write = true;
    fake::directory("/tmp").sticky = true;
    fake::addLink("/tmp/planted", kHome + "/private", fake::Owner::other);
    request_.cache_dir = "/tmp/planted/cache";
    EXPECT_EQ(plan().note, "Class cache off: /tmp/planted is a link of another user");
    EXPECT_FALSE(platform::openStep(platform::Handle(), kHome + "/private").handle) << "nothing made behind it";

    for (const fake::Owner owner : {fake::Owner::user, fake::Owner::root}) {
        SetUp();
        fake::addDirectory(kHome + "/real", {});
        fake::addLink(kHome + "/here", "real/../real/./cache", owner);
        request_.cache_dir = kHome + "/here";
        const ClassCachePlan result = plan();
        EXPECT_EQ(result.outcome, ClassCacheOutcome::kRecording) << result.note;
        EXPECT_NE(result.note.find(" in /home/user/real/cache/MxDiffTool-"), std::string::npos) << result.note;
    }

    SetUp();
    fake::addLink(kHome + "/loop", kHome + "/loop");
    request_.cache_dir = kHome + "/loop";
    EXPECT_EQ(plan().note, "Class cache off: more than 40 links on the way to /home/user/loop");
}

TEST_F(ClassCacheTest, AMissingDirectoryIsMadeForTheUserAlone) {
    request_.cache_dir = kHome + "/new/cache/";
    EXPECT_EQ(plan().outcome, ClassCacheOutcome::kRecording);
    for (const std::string& made : {kHome + "/new", kHome + "/new/cache"}) {
        const fake::Directory& dir = fake::directory(made);
        EXPECT_EQ(dir.owner, fake::Owner::user) << made;
        EXPECT_FALSE(dir.group_may_write || dir.others_may_write) << made;
    }
    fake::failWrites();
    request_.cache_dir = kHome + "/other";
    EXPECT_EQ(plan().note, "Class cache off: cannot create /home/user/other: read-only file system");
}

TEST_F(ClassCacheTest, WindowsTrustsTheFolderAloneAndItsAnsiPath) {
    fake::reset(fake::Os::windows);
    fake::setCurrentDirectory("C:\\Users\\me");
    const std::string lib = "C:\\Suite\\vurn\\lib";
    fake::addDirectory("C:\\Cache", {});
    fake::addDirectory("C:\\", {});
    fake::directory("C:\\").others_may_write = true;  // users may add folders at the top of C:
    fake::addFile("C:\\jre\\release", "JAVA_VERSION=\"17.0.9\"\n");
    fake::addFile(lib + "\\a.jar", "a");
    fake::setExecutablePath("C:\\Suite\\vurn\\bin\\diff-launcher.exe");
    request_ = {"C:\\Cache", "C:\\jre", "C:\\jre\\bin\\java.exe", {"-Xmx1g"}, unit::kMain, {lib + "\\a.jar"},
                true, true, true};
    const ClassCachePlan result = planClassCache(request_);
    EXPECT_EQ(result.outcome, ClassCacheOutcome::kRecording) << result.note;
    const std::string list = result.options.back().substr(std::string("-XX:DumpLoadedClassList=").size());
    EXPECT_TRUE(startsWith(list, "C:\\Cache\\MxDiffTool-") && endsWith(list, ".%p.list")) << list;
    // The child java, suspended, gets its list made under its own id.
    result.on_java_start(fake::child_process_id);
    EXPECT_TRUE(fake::hasFile(list.substr(0, list.size() - 8) + ".pid700.list"));

    // Nobody else may rename what is in a folder on the way.
    fake::directory("C:\\Cache").others_may_rename = true;
    EXPECT_EQ(planClassCache(request_).note, "Class cache off: C:\\Cache lets others rename what is in it");

    // A share of the network is a path as absolute as a drive's.
    fake::reset(fake::Os::windows);
    fake::setCurrentDirectory("C:\\Users\\me");
    fake::addFile("C:\\jre\\release", "JAVA_VERSION=\"17.0.9\"\n");
    fake::addDirectory("\\\\server\\share\\cache", {});
    request_.cache_dir = "\\\\server\\share\\cache";
    EXPECT_EQ(planClassCache(request_).outcome, ClassCacheOutcome::kRecording);

    // java.exe opens the files by the folder's real path, which a link may
    // take out of the code page.
    fake::addDirectory("C:\\Caf\xC3\xA9", {});
    fake::addLink("C:\\Link", "C:\\Caf\xC3\xA9");
    for (const char* dir : {"C:\\Caf\xC3\xA9", "C:\\Link"}) {
        request_.cache_dir = dir;
        EXPECT_EQ(planClassCache(request_).note,
                  "Class cache off: C:\\Caf\xC3\xA9 does not pass through the ANSI code page")
            << dir;
    }
    EXPECT_EQ(fake::filesIn("C:\\Caf\xC3\xA9"), std::vector<std::string>());
}

TEST_F(ClassCacheTest, RecordingClaimsAndHandsTheListToTheJvm) {
    fake::setMachine({"pc-7", "b-1", "pid:[9]"});
    ClassCachePlan result = planClassCache(request_);
    const std::string claim = only(".recording");
    const std::string name = claim.substr(kCache.size() + 1, claim.size() - kCache.size() - 11);
    EXPECT_EQ(result.outcome, ClassCacheOutcome::kRecording);
    // The JVM names the list by its own process id: a JVM that the tool
    // starts with its own options writes a list of its own, and no JVM is
    // ever given a descriptor to write to.
    const std::string list = kCache + "/" + name + ".%p.list";
    EXPECT_EQ(result.note, "Class cache on: recording the classes this run loads in " + list);
    // Java 17's list leaves out the classes of the tool's own class loaders:
    // the JVM logs its class loading, for the builder to find them there.
    const std::string loads = kCache + "/" + name + ".%p.loads";
    EXPECT_EQ(result.options, (Strings{"-Xlog:cds*=off", "-Xlog:class+load=debug:file=" + loads + ":none:filecount=0",
                                       "-XX:DumpLoadedClassList=" + list}));
    EXPECT_EQ(fake::file(claim).content, "pc-7 b-1 pid:[9]\n100\n5000\n");
    EXPECT_TRUE(cached(".list").empty()) << "made for the JVM when it starts";
    // This process becomes java: the list is made for its id, and the claim says so.
    result.on_java_start(100);
    EXPECT_EQ(fake::file(kCache + "/" + name + ".pid100.list").content, "");
    EXPECT_EQ(fake::file(claim).content, "pc-7 b-1 pid:[9]\n100\n5000\n100\n");
    result.on_java_start = nullptr;
    EXPECT_EQ(fake::openHandles(), 0u);
    EXPECT_TRUE(fake::detachedStarts().empty());
    // Later runtimes' lists hold those classes.
    SetUp();
    fake::addFile(kJre + "/release", "JAVA_VERSION=\"18\"\n");
    const Strings later = planClassCache(request_).options;
    ASSERT_EQ(later.size(), 2u);
    EXPECT_TRUE(startsWith(later[1], "-XX:DumpLoadedClassList=")) << later[1];
}

// The list of the JVM the claim names is built; a list of a JVM that the
// tool restarted with its own options is never used, and goes with the day.
TEST_F(ClassCacheTest, OnlyTheListOfTheJvmTheClaimNamesIsBuilt) {
    plan();
    const std::string name = config();
    fake::addFile(kCache + "/" + name + ".pid555.list", "restarted/Jvm id: 1\n");
    endRecording();
    EXPECT_EQ(plan().outcome, ClassCacheOutcome::kBuildStarted);
    runBuilder();
    doneLearning();
    ASSERT_FALSE(fake::loggedRuns().empty());
    EXPECT_TRUE(fake::hasFile(kCache + "/" + name + ".pid555.list"));
    EXPECT_FALSE(fake::hasFile(kCache + "/" + name + ".pid100.list"));
    fake::setNow(fake::file(kCache + "/" + name + ".pid555.list").modified + 2 * kDay);
    EXPECT_EQ(plan().outcome, ClassCacheOutcome::kUsing);
    EXPECT_FALSE(fake::hasFile(kCache + "/" + name + ".pid555.list"));
    EXPECT_TRUE(fake::hasFile(kCache + "/" + name + ".jars")) << "it goes with its archive alone";
    fake::setNow(platform::currentTime() + 31 * kDay);
    EXPECT_EQ(plan().outcome, ClassCacheOutcome::kRecording);
    EXPECT_FALSE(fake::hasFile(kCache + "/" + name + ".jars"));
}

TEST_F(ClassCacheTest, ARunThatDoesNotWaitNeverRecords) {
    request_.waits = false;
    EXPECT_EQ(plan().note, "Class cache off: this run does not wait for java");
    EXPECT_TRUE(fake::filesIn(kCache).empty());
}

// A read-only disk: the claim that cannot be made is nobody's, and the line says why.
TEST_F(ClassCacheTest, AClaimThatCannotBeMadeIsNeverAnotherRunsClaim) {
    plan();
    const std::string name = config();
    for (const bool recorded : {false, true}) {
        SCOPED_TRACE(recorded ? "to build" : "to record");
        startOver(recorded);
        fake::failWrites();
        const ClassCachePlan result = plan();
        EXPECT_EQ(result.outcome, ClassCacheOutcome::kStandsAside);
        // The ended run's claim cannot be taken away either: never taken for a live one.
        EXPECT_EQ(result.note, recorded ? "Class cache off: cannot take away " + kCache + "/" + name +
                                              ".recording of a run that has ended"
                                        : "Class cache off: cannot create " + kCache + "/" + name +
                                              ".recording: read-only file system");
        EXPECT_TRUE(fake::detachedStarts().empty());
    }
}

TEST_F(ClassCacheTest, ClaimsDecideWhoRecordsAndWhoBuilds) {
    struct Case {
        const char* what;
        std::function<void(const std::string& claim)> apply;
        ClassCacheOutcome outcome;
    };
    const std::vector<Case> cases = {
        {"the recording run goes on", [](const std::string&) { fake::addProcess(100, 5000); }, ClassCacheOutcome::kBusy},
        {"its id now names another process", [](const std::string&) { fake::addProcess(100, 5001); },
         ClassCacheOutcome::kBuildStarted},
        {"it has ended", [](const std::string&) {}, ClassCacheOutcome::kBuildStarted},
        {"another machine, written an hour ago", [](const std::string& claim) {
             fake::file(claim).content = "other boot pid:[1]\n100\n5000\n";
             fake::setNow(fake::file(claim).modified + 60 * kMinute);
         }, ClassCacheOutcome::kBusy},
        // Its list of a day ago goes with it: recorded anew.
        {"another machine, written a day ago", [](const std::string& claim) {
             fake::file(claim).content = "other boot pid:[1]\n100\n5000\n";
             fake::setNow(fake::file(claim).modified + kDay + 1);
         }, ClassCacheOutcome::kRecording},
        {"this machine before it booted again", [](const std::string& claim) {
             fake::addProcess(100, 5000);
             fake::file(claim).content = "machine earlier pid:[1]\n100\n5000\n100\n";
         }, ClassCacheOutcome::kBuildStarted},
        // Its ids are not this space's: the process cannot be looked up.
        {"a container's, written an hour ago", [](const std::string& claim) {
             fake::file(claim).content = "machine boot pid:[2]\n100\n5000\n100\n";
             fake::setNow(fake::file(claim).modified + 60 * kMinute);
         }, ClassCacheOutcome::kBusy},

        {"still being written", [](const std::string& claim) { fake::file(claim).content = kMachine + "\n10"; },
         ClassCacheOutcome::kBusy},
        // Its JVM never started: no list is its.
        {"left half-written a minute ago", [](const std::string& claim) {
             fake::file(claim).content = kMachine + "\n10";
             fake::setNow(fake::file(claim).modified + kMinute);
         }, ClassCacheOutcome::kRecording},
        {"somebody else's", [](const std::string& claim) { fake::file(claim).owner = fake::Owner::other; },
         ClassCacheOutcome::kBusy},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        plan();
        const std::string claim = only(".recording");
        endRecording();
        c.apply(claim);
        const std::string before = fake::file(claim).content;
        const ClassCachePlan result = plan();
        EXPECT_EQ(result.outcome, c.outcome) << result.note;
        EXPECT_EQ(fake::detachedStarts().size(), c.outcome == ClassCacheOutcome::kBuildStarted ? 1u : 0u);
        const bool kept = fake::hasFile(claim) && fake::file(claim).content == before;
        EXPECT_EQ(kept, c.outcome == ClassCacheOutcome::kBusy) << "an ended claim is released";
    }
}

TEST_F(ClassCacheTest, TheBuilderIsTheLauncherItselfAndItsClaimSaysWhatToBuild) {
    request_.jvm_options = {"-Xmx1500M", "-XX:+UseParallelGC", "-Xlog:gc:file=/home/user/gc.log",
                            "-XX:+UseCompressedOops", "-XX:ObjectAlignmentInBytes=16", "-XX:OnOutOfMemoryError=kill"};
    plan();
    const std::string name = config();
    // What to build is kept beside the classes by the run that records them.
    BuildRequest request;
    ASSERT_TRUE(BuildRequest::parse(fake::file(kCache + "/" + name + ".request").content, request));
    EXPECT_EQ(request.java_program, kJre + "/bin/java");
    EXPECT_EQ(request.main_class, unit::kMain);
    EXPECT_EQ(request.class_path, kLib + "/a.jar:" + kLib + "/b.jar");
    EXPECT_EQ(request.java_feature, 17u);
    // Only what shapes the archive: never a collector, a log file or an action.
    EXPECT_EQ(request.layout_options, (Strings{"-Xmx1500M", "-XX:+UseCompressedOops", "-XX:ObjectAlignmentInBytes=16"}));
    endRecording();
    const ClassCachePlan result = plan();
    EXPECT_EQ(result.outcome, ClassCacheOutcome::kBuildStarted);
    EXPECT_EQ(result.note, "Class cache off: building the archive of " + name +
                               " in the background, from the classes a run recorded");
    ASSERT_EQ(fake::detachedStarts().size(), 1u);
    const fake::DetachedStart& start = fake::detachedStarts()[0];
    EXPECT_EQ(start.command, "\"/opt/Suite/vurn/bin/diff-launcher\" \"" + kCache + "\"");
    EXPECT_EQ(start.dir, kCache) << "it holds no other directory open";
    EXPECT_EQ(start.variable, "NATIVE_WRAP_CLASS_CACHE_BUILDER");
    // The directory's one claim names the builder before it runs, with the
    // secret handed to it alone, then the launch it lets end first.
    EXPECT_EQ(start.handed.size(), 32u);
    EXPECT_EQ(fake::file(kCache + "/Builder.building").content,
              kMachine + "\n900\n9000\n" + start.handed + "\n200\n7000\n");
    EXPECT_FALSE(fake::hasFile(kCache + "/" + name + ".recording"));
    EXPECT_EQ(fake::openHandles(), 0u);
}

// Recording too: a list that could not be built from is not worth the run's writes.
TEST_F(ClassCacheTest, BuildingNeedsFreeSpaceAndAStartedBuilder) {
    fake::setFreeSpace((1u << 30) - 1);
    EXPECT_EQ(plan().note, "Class cache off: less than 1 GiB, or less than four times the tool's largest archive, free in " + kCache);
    EXPECT_TRUE(fake::filesIn(kCache).empty());
    fake::setFreeSpace(1u << 30);
    plan();
    const std::string name = config();
    endRecording();
    fake::setFreeSpace((1u << 30) - 1);
    EXPECT_EQ(plan().note, "Class cache off: less than 1 GiB, or less than four times the tool's largest archive, free in " + kCache);
    // Another configuration's, with the record of its jars.
    fake::addFile(kCache + "/MxDiffTool-0123456789abcdef.400000000.5.jsa");
    fake::addFile(kCache + "/MxDiffTool-0123456789abcdef.jars", jarsFingerprint({}) + "\n\n");
    fake::setFreeSpace(1600000000 - 1);
    EXPECT_EQ(plan().outcome, ClassCacheOutcome::kStandsAside);
    EXPECT_TRUE(fake::detachedStarts().empty());
    fake::setFreeSpace(1600000000);
    fake::failDetachedStarts();
    EXPECT_EQ(plan().note, "Class cache off: cannot start the launcher /opt/Suite/vurn/bin/diff-launcher to build the "
                           "archive of " + name);
    EXPECT_EQ(cached(".building"), Strings()) << "no claim without a builder";
}

// One builder per directory: a launch that finds it at work, whatever the
// configuration, starts no other; the builder builds its list too.
TEST_F(ClassCacheTest, OneBuilderAtATime) {
    plan();
    const std::string name = config();
    endRecording();
    plan();
    fake::addProcess(900, 9000);  // the builder runs
    ClassCachePlan result = plan();
    EXPECT_EQ(result.note, "Class cache off: the archive of " + name + " is built in the background, by the builder at work");
    request_.main_class = "com.dunmel.other.Tool";  // another tool's list, recorded meanwhile
    fake::setProcess(150, 6000);
    plan();
    fake::file(kCache + "/" + config() + ".pid150.list").content = "com/dunmel/other/Tool id: 1\n";
    fake::setProcess(160, 6000);
    result = plan();
    EXPECT_EQ(result.outcome, ClassCacheOutcome::kBusy) << result.note;
    EXPECT_EQ(fake::detachedStarts().size(), 1u);
    // A builder that was killed: the next launch starts another.
    fake::setProcess(400, 9500);
    fake::addProcess(900, 1);  // its id now names another process
    EXPECT_EQ(plan().outcome, ClassCacheOutcome::kBuildStarted);
    EXPECT_EQ(fake::detachedStarts().size(), 2u);
    EXPECT_TRUE(startsWith(fake::file(kCache + "/Builder.building").content,
                           kMachine + "\n901\n9000\n" + fake::detachedStarts()[1].handed + "\n"));
    // It builds both, the one recorded last first, and leaves.
    EXPECT_EQ(runBuilder(), 0);
    EXPECT_EQ(cached(".jsa").size(), 2u);
    ASSERT_EQ(fake::loggedRuns().size(), 6u);
    EXPECT_NE(fake::loggedRuns()[1].command.find("com.dunmel.other.Tool"), std::string::npos);
    EXPECT_EQ(cached(".building"), Strings());
    EXPECT_EQ(cached(".list"), Strings());
    EXPECT_EQ(cached(".request"), Strings());
}

TEST_F(ClassCacheTest, AfterTakingAClaimTheArchiveIsLookedForAgain) {
    const std::string archive = makeArchive();
    const fake::File proved = fake::file(archive);
    for (const bool recorded : {false, true}) {
        SCOPED_TRACE(recorded ? "to build" : "to record");
        startOver(recorded);
        // Another launcher's builder promotes right after this launch listed the directory.
        fake::beforeFileChange([&](const std::string&) {
            fake::addFile(archive);
            fake::file(archive) = proved;
            fake::beforeFileChange(nullptr);
        });
        const ClassCachePlan result = plan();
        EXPECT_EQ(result.outcome, ClassCacheOutcome::kUsing) << result.note;
        EXPECT_EQ(cached(".recording"), Strings());
        EXPECT_EQ(cached(".building"), Strings());
        EXPECT_TRUE(fake::detachedStarts().empty());
    }
}

TEST_F(ClassCacheTest, UsingMapsTheProvedArchiveThroughItsDescriptor) {
    const std::string archive = makeArchive();
    fake::setNow(fake::file(archive).modified + kDay);
    ClassCachePlan result = plan();
    EXPECT_EQ(result.outcome, ClassCacheOutcome::kUsing);
    // The JVM that is given the archive is marked before it runs, for its log alone to count.
    EXPECT_EQ(cached(".mapped"), Strings{kCache + "/" + config() + ".300.mapped"});
    result.on_java_start = nullptr;
    EXPECT_EQ(result.note, "Class cache on: using " + archive + " (1 of 2 recorded classes)");
    ASSERT_EQ(result.options.size(), 3u);
    EXPECT_EQ(result.options[0], "-Xlog:cds*=off");
    EXPECT_TRUE(startsWith(result.options[1], "-XX:SharedArchiveFile=/proc/self/fd/")) << result.options[1];
    // The JVM says in a log of its own whether it mapped the archive.
    EXPECT_EQ(result.options[2], "-Xlog:cds=info:file=" + kCache + "/" + config() + ".%p.cds::filecount=0");
    // Its use is stamped on the record of its jars, at most once an hour.
    const std::string jars = kCache + "/" + config() + ".jars";
    EXPECT_EQ(fake::file(jars).modified, platform::currentTime());
    EXPECT_NE(fake::file(archive).modified, platform::currentTime()) << "the time it was proved at stays";
    EXPECT_EQ(fake::openHandles(), 0u);
    fake::setNow(platform::currentTime() + 30 * kMinute);
    plan();
    EXPECT_EQ(fake::file(jars).modified, platform::currentTime() - 30 * kMinute);
    // The builder's count says how much of the recorded classes it serves, and when too little.
    const std::string record = fake::file(jars).content.substr(0, fake::file(jars).content.find("classes"));
    for (const auto& count : std::vector<std::pair<std::string, std::string>>{
             {"classes 5 723", " (5 of 723 recorded classes; too few to speed up the start much)"},
             {"classes 181 723", " (181 of 723 recorded classes)"},
             {"classes 9 3", ""},
             {"", ""}}) {
        fake::file(jars).content = record + count.first + "\n";
        EXPECT_EQ(plan().note, "Class cache on: using " + archive + count.second);
    }
}

// What the JVMs of earlier runs logged decides: an archive a JVM refused to
// map is never "used" again, and counts as a failed build; a log that says
// nothing (the user's own -Xlog:disable) is no reason to build anew.
TEST_F(ClassCacheTest, AnArchiveAJvmRefusedIsBuiltAnew) {
    struct Case {
        const char* what;
        const char* log;
        bool given;  // the launcher gave that JVM the archive: else the tool started it
        bool refused;
    };
    const char* const mismatch = "[info][cds] UseSharedSpaces: shared class paths mismatch\n"
                                 "[info][cds] UseSharedSpaces: Unable to map shared spaces\n";
    const std::vector<Case> cases = {
        {"mapped", "[info][cds] Mapped static region #0 at base 0x800000000\n", true, false},
        {"empty", "", true, false},
        {"a mismatch on 17", mismatch, true, true},
        {"a mismatch on 25", "[error  ][cds] shared class paths mismatch\n[info   ][cds] Unable to map shared spaces\n",
         true, true},
        {"an unusable file", "[info][cds] Unable to use shared archive: bad magic\n", true, true},
        // It inherited the options, not the descriptor: its log says nothing of the archive.
        {"a JVM the tool restarted", mismatch, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const std::string archive = makeArchive();
        fake::setProcess(4711, 1);
        plan();  // the launcher's JVM, given the archive and marked
        fake::setProcess(4712, 1);
        const std::string log = kCache + "/" + config() + (c.given ? ".4711.cds" : ".4799.cds");
        fake::addFile(log, c.log);
        const ClassCachePlan result = plan();
        EXPECT_EQ(result.outcome, c.refused ? ClassCacheOutcome::kRecording : ClassCacheOutcome::kUsing) << result.note;
        EXPECT_EQ(fake::hasFile(archive), !c.refused);
        EXPECT_FALSE(fake::hasFile(log)) << "each log is read once";
        EXPECT_EQ(fake::hasFile(kCache + "/" + config() + ".4711.mapped"), !c.given) << "its mark goes with it";
        EXPECT_EQ(cached(".failed").size(), c.refused ? 1u : 0u);
    }
}

// The jars that the manifests named when the archive was built are checked
// at every use: one replaced, or a record that no longer matches, and the
// configuration is built anew.
TEST_F(ClassCacheTest, AnArchiveServesWhileTheManifestJarsAreAsBuilt) {
    const std::string dep = kLib + "/dep.jar";
    fake::addFile(dep, "dependency");
    const std::string archive = makeArchive();
    const std::string jars = kCache + "/" + config() + ".jars";
    const std::string fingerprint = fake::file(jars).content.substr(0, 16);
    fake::file(jars).content = jarsFingerprint({dep}) + "\n\"" + dep + "\"\n";
    EXPECT_EQ(plan().outcome, ClassCacheOutcome::kUsing);
    fake::addFile(dep, "dependency");  // replaced, of the same size
    const ClassCachePlan result = plan();
    EXPECT_EQ(result.outcome, ClassCacheOutcome::kRecording) << result.note;
    EXPECT_FALSE(fake::hasFile(archive));
    EXPECT_FALSE(fake::hasFile(jars));
    EXPECT_EQ(fingerprint, jarsFingerprint({}));
}

TEST_F(ClassCacheTest, AnArchiveIsUsedOnlyAsItWasProved) {
    struct Case {
        const char* what;
        std::function<void(fake::File&)> apply;
        const char* fault;  // the note's end
        bool deleted;
    };
    const std::vector<Case> cases = {
        {"cut short", [](fake::File& f) { f.content.resize(500); }, " has changed since it was proved; deleted", true},
        {"written in place", [](fake::File& f) { f.modified += 1; }, " has changed since it was proved; deleted", true},
        {"made writable", [](fake::File& f) { f.read_only = false; }, " has changed since it was proved; deleted", true},
        {"writable by the group", [](fake::File& f) { f.group_may_write = true; }, " can be written by its group; deleted", true},
        {"somebody else's", [](fake::File& f) { f.owner = fake::Owner::other; }, " belongs to another user", false},
        {"a link", [](fake::File& f) { f.type = fake::FileType::link; }, " is not a regular file; deleted", true},
        {"a FIFO", [](fake::File& f) { f.type = fake::FileType::fifo; }, " is not a regular file; deleted", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const std::string archive = makeArchive();
        c.apply(fake::file(archive));
        const ClassCachePlan result = plan();
        EXPECT_EQ(result.note, "Class cache off: " + archive + c.fault);
        EXPECT_EQ(result.options, Strings());
        EXPECT_EQ(fake::hasFile(archive), !c.deleted);
        EXPECT_EQ(cached(".jars").size(), c.deleted ? 0u : 1u) << "the record of its jars goes with it";
    }
}

// A builder that learned from earlier runs puts its archive in the place of
// the one this launch listed, before the launch opens it: the new one is used.
TEST_F(ClassCacheTest, AnArchiveReplacedSinceTheListingIsFoundAgain) {
    const std::string archive = makeArchive();
    std::string learned;
    fake::beforeOpen([&](const std::string& path) {
        if (path != archive || !learned.empty()) return;
        fake::File newer = fake::file(archive);
        newer.content += "learned";
        newer.modified += kMinute;
        learned = kCache + "/" + archiveFileName(config(), newer.content.size(), newer.modified);
        fake::addFile(learned);
        fake::file(learned) = newer;
        fake::removeFile(archive);
    });
    const ClassCachePlan result = plan();
    EXPECT_EQ(result.note, "Class cache on: using " + learned + " (1 of 2 recorded classes)");
    EXPECT_EQ(cached(".jsa"), Strings{learned});
    EXPECT_EQ(cached(".jars").size(), 1u);
}

// A refusal holds for the days its first word says: a day for failed
// builds, a month for an archive beyond the whole budget.
TEST_F(ClassCacheTest, ARefusalHoldsForItsDays) {
    for (const int days : {1, 30}) {
        SCOPED_TRACE(days);
        SetUp();
        plan();
        const std::string refusal = kCache + "/" + config() + ".refused";
        fake::addFile(refusal, std::to_string(days) + " the runtime said no");
        endRecording();
        EXPECT_EQ(plan().note, "Class cache off: the runtime said no (" + refusal + ")");
        EXPECT_TRUE(fake::detachedStarts().empty());
        fake::setNow(fake::file(refusal).modified + days * kDay - 1);
        EXPECT_EQ(plan().outcome, ClassCacheOutcome::kStandsAside);
        fake::setNow(fake::file(refusal).modified + days * kDay + 1);
        EXPECT_EQ(plan().outcome, ClassCacheOutcome::kRecording) << "its list of a day ago goes too";
        EXPECT_FALSE(fake::hasFile(refusal));
    }
}

TEST_F(ClassCacheTest, OnlyARegularFileOfTheUsersOwnIsBelieved) {
    struct Case {
        const char* what;
        std::function<void(fake::File&)> apply;
    };
    const std::vector<Case> cases = {
        {"somebody else's", [](fake::File& f) { f.owner = fake::Owner::other; }},
        {"writable by the group", [](fake::File& f) { f.group_may_write = true; }},
        {"writable by others", [](fake::File& f) { f.others_may_write = true; }},
        {"a FIFO", [](fake::File& f) { f.type = fake::FileType::fifo; }},
        {"a link", [](fake::File& f) { f.type = fake::FileType::link; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        plan();
        const std::string refusal = kCache + "/" + config() + ".refused";
        fake::addFile(refusal, "planted");
        c.apply(fake::file(refusal));
        endRecording();
        EXPECT_EQ(plan().outcome, ClassCacheOutcome::kBuildStarted) << "a planted refusal is nobody's reason";
    }
}

TEST_F(ClassCacheTest, AClaimWrittenAnewMeanwhileIsPutBack) {
    plan();
    const std::string claim = only(".recording");
    endRecording();
    // Between reading the ended claim and taking it away, a new run claims.
    fake::beforeFileChange([&](const std::string& path) {
        if (path != claim) return;
        fake::file(claim).content = kMachine + "\n300\n9000\n";
        fake::addProcess(300, 9000);
        fake::beforeFileChange(nullptr);
    });
    plan();
    EXPECT_EQ(fake::file(claim).content, kMachine + "\n300\n9000\n");
    EXPECT_EQ(cached(".stale"), Strings());
}

// An archive's last use is the time of the record of its jars, which the
// launches that map it stamp.
std::string addArchive(const std::string& config, std::int64_t used, fake::Owner owner = fake::Owner::user) {
    const std::string archive = kCache + "/" + config + ".5.7.jsa";
    fake::addFile(archive, "12345");
    fake::file(archive).owner = owner;
    fake::addFile(kCache + "/" + config + ".jars", jarsFingerprint({}) + "\n\n");
    fake::file(kCache + "/" + config + ".jars").modified = used;
    return archive;
}

TEST_F(ClassCacheTest, PruningKeepsArchivesInUseAndWhatLiveClaimsHold) {
    fake::setNow(100 * kDay);
    Strings archives;
    for (int i = 0; i < 12; ++i) archives.push_back(addArchive("MxDiffTool-00000000000000" + std::to_string(10 + i), (90 + i) * kDay));
    const auto add = [](const std::string& name, std::int64_t modified, fake::Owner owner = fake::Owner::user) {
        fake::addFile(kCache + "/" + name, "x");
        fake::file(kCache + "/" + name).modified = modified;
        fake::file(kCache + "/" + name).owner = owner;
        return kCache + "/" + name;
    };
    const std::string unused = addArchive("MxDiffTool-aaaaaaaaaaaaaaaa", 69 * kDay);
    const std::string unrecorded = add("MxDiffTool-ffffffffffffffff.5.7.jsa", 99 * kDay);
    const std::string orphan_record = add("MxDiffTool-9999999999999999.jars", 98 * kDay);
    const std::string other_tool = addArchive("KbGenerate-aaaaaaaaaaaaaaaa", 1 * kDay);
    const std::string foreign = addArchive("MxDiffTool-cccccccccccccccc", 1, fake::Owner::other);
    const std::string old_list = add("MxDiffTool-bbbbbbbbbbbbbbbb.list", 98 * kDay);
    const std::string new_log = add("MxDiffTool-bbbbbbbbbbbbbbbb.build.log", 99 * kDay + 1);
    const std::string dead_temporary = add("MxDiffTool-dddddddddddddddd.0123456789abcdef.tmp", 100 * kDay);
    // The builder at work: its temporaries bear the tag of the process its claim names.
    const std::string live_claim = add("Builder.building", 90 * kDay);
    fake::file(live_claim).content = kMachine + "\n777\n1\n";
    fake::addProcess(777, 1);
    const std::string tag = hex64(fnv1a64(kMachine + "\n777\n1\n"));
    const std::string live_temporary = add("MxDiffTool-eeeeeeeeeeeeeeee." + tag + ".tmp", 100 * kDay);
    const std::string old_live_list = add("MxDiffTool-eeeeeeeeeeeeeeee.list", 90 * kDay);
    const std::string stranger = add("MxDiffTool-notes.txt", 1);
    plan();
    for (const std::string& archive : archives) EXPECT_TRUE(fake::hasFile(archive)) << "no count per tool: " << archive;
    EXPECT_FALSE(fake::hasFile(unused));
    EXPECT_FALSE(fake::hasFile(kCache + "/MxDiffTool-aaaaaaaaaaaaaaaa.jars")) << "its record goes with it";
    EXPECT_FALSE(fake::hasFile(unrecorded)) << "an archive without the record of its jars serves nobody";
    EXPECT_FALSE(fake::hasFile(orphan_record));
    EXPECT_TRUE(fake::hasFile(other_tool)) << "another tool's archives are its own launches' business";
    EXPECT_TRUE(fake::hasFile(foreign)) << "never delete another user's file";
    EXPECT_TRUE(fake::hasFile(new_log));
    EXPECT_FALSE(fake::hasFile(dead_temporary)) << "a temporary goes with its builder";
    EXPECT_TRUE(fake::hasFile(live_temporary));
    EXPECT_TRUE(fake::hasFile(live_claim));
    EXPECT_TRUE(fake::hasFile(old_list)) << "the builder at work may be building it";
    EXPECT_TRUE(fake::hasFile(old_live_list));
    EXPECT_TRUE(fake::hasFile(stranger)) << "a name the cache never makes is not the cache's";
    fake::addProcess(777, 2);  // the builder has ended
    plan();
    for (const std::string& path : {live_temporary, old_list, old_live_list}) EXPECT_FALSE(fake::hasFile(path)) << path;
    EXPECT_TRUE(fake::hasFile(new_log));
}

TEST_F(ClassCacheTest, AnArchiveUnusedForThirtyDaysIsDeleted) {
    fake::setNow(100 * kDay);
    const std::string used = addArchive("MxDiffTool-aaaaaaaaaaaaaaaa", 70 * kDay);
    const std::string unused = addArchive("MxDiffTool-bbbbbbbbbbbbbbbb", 70 * kDay - 1);
    plan();
    EXPECT_TRUE(fake::hasFile(used));
    EXPECT_FALSE(fake::hasFile(unused));
}

TEST_F(ClassCacheTest, ADeleteThatFailsIsTriedAgainLater) {
    fake::setNow(100 * kDay);
    const std::string unused = addArchive("MxDiffTool-aaaaaaaaaaaaaaaa", 60 * kDay);
    fake::failDeletes();
    plan();
    EXPECT_TRUE(fake::hasFile(unused));
    fake::failDeletes(false);
    plan();
    EXPECT_FALSE(fake::hasFile(unused));
}

// A time from the future (a clock set back, a backup restored) is reset to
// now when first seen: a claim or a refusal then ages as any other.
TEST_F(ClassCacheTest, TimesFromTheFutureAgeFromWhenTheyAreSeen) {
    plan();
    const std::string claim = only(".recording");
    const std::string name = config();
    fake::setProcess(200, 7000);
    fake::file(claim).content = kMachine + "\n10";  // half-written
    fake::file(claim).modified = platform::currentTime() + 365 * kDay;
    EXPECT_EQ(plan().outcome, ClassCacheOutcome::kBusy);
    EXPECT_EQ(fake::file(claim).modified, platform::currentTime());
    fake::setNow(platform::currentTime() + 2 * kMinute);
    EXPECT_EQ(plan().outcome, ClassCacheOutcome::kRecording) << "a claim never finished is taken away a minute on";

    SetUp();
    const std::string refusal = kCache + "/" + name + ".refused";
    fake::addFile(refusal, "1 the runtime said no");
    fake::file(refusal).modified = platform::currentTime() + 365 * kDay;
    EXPECT_EQ(plan().note, "Class cache off: the runtime said no (" + refusal + ")");
    fake::setNow(platform::currentTime() + kDay + 1);
    EXPECT_EQ(plan().outcome, ClassCacheOutcome::kRecording);
    EXPECT_FALSE(fake::hasFile(refusal));
}

// The cache's files take at most NATIVE_WRAP_CLASS_CACHE_MAX_SIZE: a size
// as the heap options take it, 1 GiB by default.
TEST_F(ClassCacheTest, ABudgetThatIsNoSizeKeepsTheCacheOffWithAWarning) {
    for (const char* value : {"0", "12x", "-1", "1.5g", "99999999999999999999"}) {
        SCOPED_TRACE(value);
        SetUp();
        fake::setEnv("NATIVE_WRAP_CLASS_CACHE_MAX_SIZE", value);
        const ClassCachePlan result = plan();
        EXPECT_EQ(result.outcome, ClassCacheOutcome::kStandsAside);
        EXPECT_TRUE(startsWith(result.warning, std::string("Warning - invalid size '") + value +
                                                   "' in NATIVE_WRAP_CLASS_CACHE_MAX_SIZE: "))
            << result.warning;
        EXPECT_TRUE(endsWith(result.warning, "; the class cache is off")) << result.warning;
        EXPECT_TRUE(fake::filesIn(kCache).empty());
    }
    for (const char* value : {"", "2g", "512M", "1073741824"}) {
        SCOPED_TRACE(value);
        SetUp();
        fake::setEnv("NATIVE_WRAP_CLASS_CACHE_MAX_SIZE", value);
        const ClassCachePlan result = plan();
        EXPECT_EQ(result.outcome, ClassCacheOutcome::kRecording) << result.note;
        EXPECT_EQ(result.warning, "");
    }
}

TEST(ClassCacheNames, FinalArchivesRecordSizeAndTime) {
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    EXPECT_TRUE(parseArchiveName("T-a.18446744073709551615.9223372036854775807.jsa", "T-a", size, modified));
    EXPECT_EQ(size, 18446744073709551615ull);
    EXPECT_EQ(modified, 9223372036854775807ll);
    EXPECT_EQ(archiveFileName("T-a", 5, 7), "T-a.5.7.jsa");
    for (const char* name : {"T-a.18446744073709551616.1.jsa", "T-a.1.9223372036854775808.jsa", "T-a.05.1.jsa",
                             "T-a.+5.1.jsa", "T-a.5.jsa", "T-a.5.1.2.jsa", "T-b.5.1.jsa", "T-a.5.1.jsa.tmp", "T-a..1.jsa"}) {
        EXPECT_FALSE(parseArchiveName(name, "T-a", size, modified)) << name;
    }
}

// The archive follows the tool's real use: the first runs that map it
// record too, each list is merged with the archive's, and when that grows
// by more than a few percent the archive is built again and takes the old
// one's place; after three, runs only map.
TEST_F(ClassCacheTest, AnArchiveLearnsFromTheRunsThatMapIt) {
    plan();
    const std::string name = config();
    endRecording();
    plan();
    runBuilder();
    const std::string classes = kCache + "/" + name + ".classes";
    std::string archive = only(".jsa");
    std::vector<std::string> extra = {"x/A", "x/B", "x/C"};
    for (std::uint64_t run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        fake::setNow(platform::currentTime() + kMinute);  // a new archive, a new time in its name
        fake::setProcess(1000 + run, 9000);
        const ClassCachePlan mapped = plan();
        EXPECT_EQ(mapped.outcome, ClassCacheOutcome::kUsing);
        EXPECT_TRUE(endsWith(mapped.note, "; this run also records the classes it loads")) << mapped.note;
        EXPECT_EQ(mapped.options.back(), "-XX:DumpLoadedClassList=" + kCache + "/" + name + ".%p.list");
        // The run loads a class the archive lacks, the first two times.
        fake::file(kCache + "/" + name + ".pid" + std::to_string(1000 + run) + ".list").content =
            "java/lang/Object id: 0\n" + (run < 3 ? extra[run - 1] + " id: 1\n" : "");
        fake::setProcess(2000 + run, 9000);
        EXPECT_EQ(plan().outcome, ClassCacheOutcome::kUsing) << "it maps while the builder merges";
        // A launch at any step of the builder finds an archive and the record
        // of its jars whole, and maps it: it never takes the record for
        // another's and deletes the archive.
        std::vector<std::string> steps;
        bool launching = false;
        fake::beforeFileChange([&](const std::string& path) {
            if (launching) return;
            launching = true;
            const ClassCachePlan during = planClassCache(request_);
            if (during.outcome != ClassCacheOutcome::kUsing) steps.push_back(path + ": " + during.note);
            launching = false;
        });
        EXPECT_EQ(runBuilder(), 0);
        fake::beforeFileChange(nullptr);
        EXPECT_EQ(steps, Strings());
        const std::string rebuilt = only(".jsa");
        EXPECT_EQ(rebuilt != archive, run < 3) << "grown by half: built again, the old one gone";
        archive = rebuilt;
        EXPECT_TRUE(startsWith(fake::file(classes).content, "# learned " + std::to_string(run) + " first 2\n"))
            << fake::file(classes).content;
    }
    EXPECT_NE(fake::file(classes).content.find("x/B id: 4\n"), std::string::npos) << fake::file(classes).content;
    fake::setProcess(3000, 9000);
    const ClassCachePlan after = plan();
    EXPECT_EQ(after.outcome, ClassCacheOutcome::kUsing);
    EXPECT_EQ(after.options.size(), 3u) << "three runs learned: now it only maps";
}

}  // namespace
