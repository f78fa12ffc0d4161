// The start-up cache against the fake platform: the archive's name, and what
// each launch decides from the files it finds in the cache directory.
#include <functional>
#include <string>
#include <vector>

#include "classCache.hpp"
#include "platform/platform.hpp"
#include "unitSupport.hpp"

namespace {

using Strings = std::vector<std::string>;

const std::string kCache = "/cache";
const std::string kJre = "/opt/jre";
const std::string kServer = "/opt/jre/lib/server";
const std::string kLib = "/opt/Suite/vurn/lib";
const std::int64_t kDay = 24 * 3600 * std::int64_t(1000000000);

// A POSIX installation with a Java 17 runtime and two jars, and an empty cache.
class ClassCacheTest : public testing::Test {
protected:
    void SetUp() override {
        fake::reset(fake::Os::posix);
        fake::addDirectory(kCache, {});
        fake::addDirectory(kServer, {});
        fake::addDirectory(kLib, {});
        fake::addFile(kJre + "/release", "IMPLEMENTOR=\"x\"\nJAVA_VERSION=\"17.0.9\"\n");
        fake::addFile(kServer + "/libjvm.so", "jvm");
        fake::addFile(kServer + "/classes.jsa", "base");
        fake::addFile(kLib + "/a.jar", "aaa");
        fake::addFile(kLib + "/b.jar", "bbb");
        request_.cache_dir = kCache;
        request_.jre_dir = kJre;
        request_.jvm_options = {"-Xmx1500M", "-XX:+UseParallelGC"};
        request_.main_class = "com.dunmel.vurn.mxdiff.MxDiffTool";
        request_.class_path = {kLib + "/a.jar", kLib + "/b.jar"};
        request_.child_road = true;
        request_.runs = true;
        request_.waits = true;
        request_.run_check = [](const std::string& options, const std::string& dir, int timeout_ms, int& exit_code) {
            return platform::runAndWait("java " + options + " -version", dir, timeout_ms, exit_code);
        };
    }

    ClassCachePlan plan() { return planClassCache(request_); }

    // The cache's files of one kind (".making", ".tmp", ".jsa", ...).
    Strings cached(const std::string& suffix) const {
        Strings found;
        for (const std::string& name : fake::filesIn(kCache)) {
            if (name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                found.push_back(kCache + "/" + name);
            }
        }
        return found;
    }

    std::string only(const std::string& suffix) const {
        const Strings found = cached(suffix);
        return found.size() == 1 ? found[0] : "(" + std::to_string(found.size()) + " files " + suffix + ")";
    }

    // The name of the archive this request makes: the tool and the hash.
    std::string archiveName() {
        const ClassCachePlan made = plan();
        const std::string claim = only(".making");
        clearCache();
        const std::string prefix = kCache + "/";
        if (claim.compare(0, prefix.size(), prefix) != 0) return "(no claim: " + made.note + ")";
        return claim.substr(prefix.size(), claim.size() - prefix.size() - 7);
    }

    void clearCache() {
        for (const std::string& path : cached("")) platform::deleteFile(path);
    }

    // A finished making run: its process has ended, its archive is written.
    std::string finishMakingRun(const std::string& archive_content = std::string(1000, 'x')) {
        const std::string target = only(".tmp");
        fake::addFile(target, archive_content);
        fake::setProcess(200, 7000);  // the next launch is another process
        return target;
    }

    ClassCacheRequest request_;
};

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
    const std::string base = archiveName();
    EXPECT_EQ(base.substr(0, 11), "MxDiffTool-");
    EXPECT_EQ(base.size(), 11u + 16u);
    EXPECT_EQ(archiveName(), base) << "the name is stable";

    struct Change {
        const char* what;
        std::function<void(ClassCacheRequest&)> apply;
    };
    const std::vector<Change> changes = {
        {"runtime directory", [](ClassCacheRequest& r) {
             r.jre_dir = "/opt/jre2";
             fake::addDirectory("/opt/jre2/lib/server", {});
             fake::addFile("/opt/jre2/release", fake::file(kJre + "/release").content);
             fake::addFile("/opt/jre2/lib/server/libjvm.so", "jvm");
             fake::addFile("/opt/jre2/lib/server/classes.jsa", "base");
         }},
        {"release file", [](ClassCacheRequest&) { fake::file(kJre + "/release").content += "X=1\n"; }},
        {"JVM library size", [](ClassCacheRequest&) { fake::file(kServer + "/libjvm.so").content = "jvm2"; }},
        {"JVM library time", [](ClassCacheRequest&) { fake::file(kServer + "/libjvm.so").modified += 1; }},
        {"base archive time", [](ClassCacheRequest&) { fake::file(kServer + "/classes.jsa").modified += 1; }},
        {"another base archive", [](ClassCacheRequest&) { fake::addFile(kServer + "/classes_nocoops.jsa", "b"); }},
        {"an option", [](ClassCacheRequest& r) { r.jvm_options[0] = "-Xmx1501M"; }},
        {"option boundaries", [](ClassCacheRequest& r) { r.jvm_options = {"-Xmx1500M -XX:+UseParallelGC"}; }},
        {"main class", [](ClassCacheRequest& r) { r.main_class = "com.dunmel.other.MxDiffTool"; }},
        {"class-path order", [](ClassCacheRequest& r) { std::swap(r.class_path[0], r.class_path[1]); }},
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
        const std::string changed = archiveName();
        EXPECT_NE(changed, base);
        EXPECT_EQ(changed.substr(0, 11), "MxDiffTool-");
    }
}

TEST_F(ClassCacheTest, AnUnsetVariableTouchesNothing) {
    request_.cache_dir.clear();
    const ClassCachePlan result = plan();
    EXPECT_EQ(result.note, "Class cache off: NATIVE_WRAP_CLASS_CACHE_DIR is not set");
    EXPECT_EQ(result.options, "");
    EXPECT_EQ(fake::counters().list_directory, 0);
    EXPECT_TRUE(fake::checkRuns().empty());
    EXPECT_TRUE(fake::filesIn(kCache).empty());
}

TEST_F(ClassCacheTest, StepsAside) {
    struct Case {
        const char* note;
        std::function<void(ClassCacheRequest&)> apply;
    };
    const std::vector<Case> cases = {
        {"the command is only shown", [](ClassCacheRequest& r) { r.runs = false; }},
        {"NATIVE_WRAP_CLASS_CACHE_DIR is not an absolute path: cache", [](ClassCacheRequest& r) { r.cache_dir = "cache"; }},
        {"/none is not a directory", [](ClassCacheRequest& r) { r.cache_dir = "/none"; }},
        {"/opt/Suite/vurn/lib/a.jar is not a directory", [](ClassCacheRequest& r) { r.cache_dir = kLib + "/a.jar"; }},
        {"the JVM options hold -Xshare:off", [](ClassCacheRequest& r) { r.jvm_options.push_back("-Xshare:off"); }},
        {"the JVM options hold -Xshare:auto", [](ClassCacheRequest& r) { r.jvm_options.push_back("-Xshare:auto"); }},
        {"the JVM options hold -XX:SharedArchiveFile=x.jsa",
         [](ClassCacheRequest& r) { r.jvm_options.push_back("-XX:SharedArchiveFile=x.jsa"); }},
        {"the JVM options hold -XX:ArchiveClassesAtExit=x.jsa",
         [](ClassCacheRequest& r) { r.jvm_options.push_back("-XX:ArchiveClassesAtExit=x.jsa"); }},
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
        {"the runtime has no release file /opt/jre/release",
         [](ClassCacheRequest&) { platform::deleteFile(kJre + "/release"); }},
        {"the runtime is older than Java 13",
         [](ClassCacheRequest&) { fake::file(kJre + "/release").content = "JAVA_VERSION=\"11.0.20\"\n"; }},
        {"the runtime is older than Java 13",
         [](ClassCacheRequest&) { fake::file(kJre + "/release").content = "JAVA_VERSION=\"1.8.0_392\"\n"; }},
        {"the runtime is older than Java 13", [](ClassCacheRequest&) { fake::file(kJre + "/release").content = "x"; }},
        {"the runtime has no base archive beside /opt/jre/lib/server/libjvm.so",
         [](ClassCacheRequest&) { platform::deleteFile(kServer + "/classes.jsa"); }},
        {"less than 1 GiB, or less than four times the tool's largest archive, free in /cache",
         [](ClassCacheRequest&) { fake::setFreeSpace((1u << 30) - 1); }},
        {"this run does not wait for java", [](ClassCacheRequest& r) { r.waits = false; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.note);
        SetUp();
        c.apply(request_);
        const ClassCachePlan result = plan();
        EXPECT_EQ(result.note, "Class cache off: " + std::string(c.note));
        EXPECT_EQ(result.options, "");
        EXPECT_TRUE(fake::filesIn(kCache).empty());
        EXPECT_TRUE(fake::checkRuns().empty());
    }
}

TEST_F(ClassCacheTest, FreeSpaceMustHoldFourTimesTheToolsLastArchive) {
    fake::addFile(kCache + "/MxDiffTool-0123456789abcdef.400000000.jsa");  // the name records the size
    fake::setFreeSpace(1600000000 - 1);
    EXPECT_EQ(plan().note, "Class cache off: less than 1 GiB, or less than four times the tool's largest archive, free in /cache");
    fake::setFreeSpace(1600000000);
    EXPECT_EQ(plan().note.substr(0, 23), "Class cache on: making ");
}

TEST_F(ClassCacheTest, JdkJavaOptionsMatterOnlyToTheChildRoad) {
    fake::setEnv("JDK_JAVA_OPTIONS", "-Dx=1");
    request_.child_road = false;
    EXPECT_NE(plan().options, "");
}

TEST_F(ClassCacheTest, AWindowsPathOutsideTheAnsiCodePage) {
    fake::reset(fake::Os::windows);
    fake::addDirectory("C:\\Caf\xC3\xA9", {});
    request_.cache_dir = "C:\\Caf\xC3\xA9";
    EXPECT_EQ(plan().note, "Class cache off: C:\\Caf\xC3\xA9 does not pass through the ANSI code page");
}

TEST_F(ClassCacheTest, MakingClaimsChecksTheBaseArchiveAndNamesAFreshTarget) {
    const ClassCachePlan result = plan();
    const std::string claim = only(".making");
    const std::string target = only(".tmp");
    const std::string archive = claim.substr(0, claim.size() - 7);
    EXPECT_EQ(fake::file(claim).content, "host\n100\n5000\n");
    EXPECT_EQ(fake::file(target).content, "");
    EXPECT_EQ(target.substr(0, archive.size() + 1), archive + ".");
    EXPECT_EQ(result.options, "-Xlog:cds*=off \"-XX:ArchiveClassesAtExit=" + target + "\"");
    EXPECT_EQ(result.note, "Class cache on: making " + archive + ".jsa at this run's exit, in " + target);
    ASSERT_EQ(fake::checkRuns().size(), 1u);
    EXPECT_EQ(fake::checkRuns()[0].dir, kCache);
    EXPECT_EQ(fake::checkRuns()[0].timeout_ms, 60000);
    EXPECT_EQ(fake::checkRuns()[0].command,
              "java -Xshare:on \"-XX:ErrorFile=/dev/null\" -XX:-CreateCoredumpOnCrash -version");
}

TEST_F(ClassCacheTest, ARuntimeThatCannotMapItsBaseArchiveIsRememberedAndLeftAlone) {
    fake::answerChecks([](const std::string&) { return 1; });
    EXPECT_EQ(plan().note, "Class cache off: the runtime cannot map its base archive with these options");
    EXPECT_TRUE(cached(".making").empty());
    EXPECT_TRUE(cached(".tmp").empty());
    const std::string marker = only(".refused");
    EXPECT_EQ(plan().note, "Class cache off: the runtime cannot map its base archive with these options (" + marker + ")");
    EXPECT_EQ(fake::checkRuns().size(), 1u) << "checked once only";
}

TEST_F(ClassCacheTest, AWriterCountsAsLiveOnlyWithTheSameHostIdAndStartTime) {
    struct Case {
        const char* what;
        std::function<void()> apply;
        bool live;
    };
    const std::vector<Case> cases = {
        {"the making launcher itself still runs", [] { fake::setProcess(200, 7000); fake::addProcess(100, 5000); }, true},
        {"its id now names another process", [] { fake::setProcess(200, 7000); fake::addProcess(100, 5001); }, false},
        {"no process of its id", [] { fake::setProcess(200, 7000); }, false},
        {"another host", [] { fake::setProcess(200, 7000); fake::addProcess(100, 5000); fake::setHost("other"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        plan();
        const std::string claim = only(".making");
        fake::addFile(only(".tmp"), std::string(1000, 'x'));
        c.apply();
        const ClassCachePlan result = plan();
        if (c.live) {
            EXPECT_EQ(result.note, "Class cache off: " + claim.substr(0, claim.size() - 7) + ".jsa is being made by another process");
            EXPECT_EQ(result.options, "");
            EXPECT_TRUE(fake::hasFile(claim));
        } else {
            EXPECT_EQ(result.note.substr(0, 44), "Class cache on: checked and promoted, using ");
        }
    }
}

TEST_F(ClassCacheTest, PromotionChecksInTheCacheDirectoryAndRenamesToTheFinalName) {
    plan();
    const std::string claim = only(".making");
    const std::string archive = claim.substr(0, claim.size() - 7);
    finishMakingRun();
    const ClassCachePlan result = plan();
    const std::string promoted = archive + ".1000.jsa";
    EXPECT_EQ(cached(""), Strings{promoted}) << "claim, target and checked copy are gone";
    EXPECT_EQ(result.note, "Class cache on: checked and promoted, using " + promoted);
    EXPECT_EQ(result.options, "-Xlog:cds*=off -XX:+VerifySharedSpaces \"-XX:SharedArchiveFile=" + promoted + "\"");
    ASSERT_EQ(fake::checkRuns().size(), 2u);
    const fake::CheckRun& check = fake::checkRuns()[1];
    EXPECT_EQ(check.dir, kCache);
    // Checked under a name of its own: another launcher cannot take it meanwhile.
    const std::string taken = check.command.substr(check.command.find("SharedArchiveFile=") + 18);
    EXPECT_EQ(taken.substr(0, archive.size() + 1), archive + ".");
    EXPECT_EQ(taken.substr(taken.size() - 16), ".check\" -version");
    const std::string options =
        "java -Xshare:on \"-XX:ErrorFile=/dev/null\" -XX:-CreateCoredumpOnCrash -XX:+VerifySharedSpaces \"-XX:Shared";
    EXPECT_EQ(check.command.substr(0, options.size()), options);
}

TEST_F(ClassCacheTest, AnArchiveThatFailsItsCheckIsDeletedAndMadeAgain) {
    plan();
    finishMakingRun();
    fake::answerChecks([](const std::string& command) { return command.find("Verify") != std::string::npos ? 1 : 0; });
    EXPECT_EQ(plan().note, "Class cache off: the archive of the last making run failed its check; deleted");
    EXPECT_TRUE(fake::filesIn(kCache).empty());
    EXPECT_EQ(plan().note.substr(0, 23), "Class cache on: making ");
}

TEST_F(ClassCacheTest, PromotionNeverReplacesAnArchivePromotedMeanwhile) {
    plan();
    const std::string claim = only(".making");
    const std::string other = claim.substr(0, claim.size() - 7) + ".77.jsa";
    finishMakingRun();
    fake::answerChecks([&](const std::string&) {
        fake::addFile(other, std::string(77, 'o'));  // another launcher wins the race
        return 0;
    });
    const ClassCachePlan result = plan();
    EXPECT_EQ(result.note, "Class cache off: another launcher promoted " + claim.substr(0, claim.size() - 7) + ".jsa first");
    EXPECT_EQ(cached(""), Strings{other});
    EXPECT_EQ(fake::file(other).content, std::string(77, 'o'));
}

TEST_F(ClassCacheTest, AMakingRunThatLeftNoArchiveReleasesItsClaim) {
    plan();
    platform::deleteFile(only(".tmp"));
    fake::setProcess(200, 7000);
    EXPECT_EQ(plan().note.substr(0, 61), "Class cache off: no finished archive of the last making run o");
    EXPECT_TRUE(fake::filesIn(kCache).empty());
    EXPECT_EQ(plan().note.substr(0, 23), "Class cache on: making ");
}

TEST_F(ClassCacheTest, AClaimMadeByAnotherLauncherMeanwhileIsPutBack) {
    plan();
    const std::string claim = only(".making");
    finishMakingRun();
    // While this launch checks, the stale claim is released by another one and a new run claims.
    fake::answerChecks([](const std::string&) { return 0; });
    fake::file(claim).content = "host\n300\n9000\n";
    fake::addProcess(300, 9000);
    EXPECT_EQ(plan().note, "Class cache off: " + claim.substr(0, claim.size() - 7) + ".jsa is being made by another process");
    EXPECT_EQ(fake::file(claim).content, "host\n300\n9000\n");
}

TEST_F(ClassCacheTest, UsingTouchesTheArchive) {
    plan();
    finishMakingRun();
    const std::string promoted = plan().note.substr(44);
    fake::setNow(fake::file(promoted).modified + kDay);
    const ClassCachePlan result = plan();
    EXPECT_EQ(result.note, "Class cache on: using " + promoted);
    EXPECT_EQ(result.options, "-Xlog:cds*=off -XX:+VerifySharedSpaces \"-XX:SharedArchiveFile=" + promoted + "\"");
    EXPECT_EQ(fake::file(promoted).modified, platform::currentTime());
    EXPECT_EQ(fake::checkRuns().size(), 2u) << "no check on use";
}

TEST_F(ClassCacheTest, AnArchiveOfAnotherSizeIsDeletedNotOffered) {
    plan();
    finishMakingRun();
    const std::string promoted = plan().note.substr(44);
    fake::file(promoted).content.resize(500);  // cut in half
    const ClassCachePlan result = plan();
    EXPECT_EQ(result.note, "Class cache off: " + promoted + " is not the size it was checked at; deleted");
    EXPECT_EQ(result.options, "");
    EXPECT_FALSE(fake::hasFile(promoted));
}

TEST_F(ClassCacheTest, AReadOnlyOrForeignCacheMeansNoCache) {
    fake::failWrites();
    EXPECT_EQ(plan().note.substr(0, 29), "Class cache off: cannot claim");
    SetUp();
    plan();
    const std::string target = only(".tmp");
    clearCache();
    fake::addFile(target, "foreign");  // a file this launcher did not create
    fake::setProcess(100, 5000);
    EXPECT_EQ(plan().note, "Class cache off: cannot create " + target);
    EXPECT_EQ(cached(""), Strings{target});
}

TEST_F(ClassCacheTest, PruningKeepsEightRecentArchivesPerTool) {
    fake::setNow(100 * kDay);
    Strings names;
    for (int i = 0; i < 10; ++i) {
        names.push_back(kCache + "/MxDiffTool-00000000000000" + std::to_string(10 + i) + ".5.jsa");
        fake::addFile(names.back(), "12345");
        fake::file(names.back()).modified = (90 + i) * kDay;  // the oldest is 10 days old
    }
    const std::string unused = kCache + "/MxDiffTool-aaaaaaaaaaaaaaaa.5.jsa";
    const std::string other_tool = kCache + "/KbGenerate-aaaaaaaaaaaaaaaa.5.jsa";
    const std::string old_leftover = kCache + "/MxDiffTool-bbbbbbbbbbbbbbbb.cccccccccccccccc.tmp";
    const std::string new_leftover = kCache + "/MxDiffTool-bbbbbbbbbbbbbbbb.dddddddddddddddd.check";
    for (const std::string& path : {unused, other_tool, old_leftover, new_leftover}) fake::addFile(path, "12345");
    fake::file(unused).modified = 69 * kDay;
    fake::file(other_tool).modified = 1 * kDay;
    fake::file(old_leftover).modified = 98 * kDay;
    fake::file(new_leftover).modified = 99 * kDay + 1;
    plan();
    for (int i = 0; i < 10; ++i) EXPECT_EQ(fake::hasFile(names[i]), i >= 2) << names[i];
    EXPECT_FALSE(fake::hasFile(unused));
    EXPECT_TRUE(fake::hasFile(other_tool)) << "another tool's archives are its own launches' business";
    EXPECT_FALSE(fake::hasFile(old_leftover));
    EXPECT_TRUE(fake::hasFile(new_leftover));
}

TEST_F(ClassCacheTest, ADeleteThatFailsIsRetriedAtALaterLaunch) {
    fake::setNow(100 * kDay);
    const std::string unused = kCache + "/MxDiffTool-aaaaaaaaaaaaaaaa.5.jsa";
    fake::addFile(unused, "12345");
    fake::file(unused).modified = 60 * kDay;
    fake::failDeletes();
    plan();
    EXPECT_TRUE(fake::hasFile(unused));
    fake::failDeletes(false);
    plan();
    EXPECT_FALSE(fake::hasFile(unused));
}

}  // namespace
