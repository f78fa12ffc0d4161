// The start-up cache's decisions at launch, against the fake platform: the
// archive's name, when the cache stands aside, which directories it trusts,
// and what each launch does from the files and claims it finds.
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cache/archiveRecord.hpp"
#include "cache/store.hpp"
#include "cache/upkeep.hpp"
#include "classCacheFixture.hpp"
#include "nfs4ListText.hpp"
#include "textUtils.hpp"

namespace {

using unit::kCache;
using unit::madeIn;
using unit::unnoted;
using unit::kDay;
using unit::kHome;
using unit::kJre;
using unit::kLib;
using unit::kMachine;
using unit::kMinute;
using unit::nfs4List;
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

// Eight bytes a step: a field's last, short word and the words around it.
TEST(FnvTest, FieldsApartAcrossTheirWords) {
    const auto of = [](const Strings& fields) {
        Fingerprint fingerprint;
        for (const std::string& field : fields) fingerprint.add(field);
        return fingerprint.value();
    };
    const std::vector<std::pair<Strings, Strings>> apart = {
        {{"a"}, {std::string("a\0", 2)}},
        {{"abcdefgh", "i"}, {"abcdefghi"}},
        {{"abcdefghi"}, {"abcdefghj"}},
        {{"abcdefgh12345678"}, {"abcdefgh12345679"}},
        {{""}, {}},
        {{"", ""}, {""}},
    };
    for (const auto& pair : apart) EXPECT_NE(of(pair.first), of(pair.second)) << pair.first.size();
    EXPECT_EQ(of({"abcdefghi", "j"}), of({"abcdefghi", "j"}));
}

TEST(FnvTest, EachNumberChangesTheFingerprint) {
    const std::vector<std::uint64_t> numbers = {0, 1, 1ull << 63, 0xffffffffffffffffull, 1700000000123456789ull};
    std::set<std::uint64_t> seen;
    for (std::size_t changed = 0; changed <= numbers.size(); ++changed) {
        Fingerprint fingerprint;
        fingerprint.add("/opt/tool/lib/a.jar");
        for (std::size_t i = 0; i < numbers.size(); ++i) fingerprint.add(numbers[i] + (i == changed ? 1 : 0));
        EXPECT_TRUE(seen.insert(fingerprint.value()).second) << changed;
    }
}

// Replaced by a file of the same size and times, as installers that keep times do.
void replaceByCopy(const std::string& path) {
    const fake::File old = fake::file(path);
    fake::addFile(path, old.content);
    fake::file(path).modified = old.modified;
    fake::file(path).changed = old.changed;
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
        {"the runtime's modules", [](ClassCacheRequest&) { fake::file(kJre + "/lib/modules").content = "m"; }},
        {"the runtime's modules replaced by a copy of the same size and times",
         [](ClassCacheRequest&) { replaceByCopy(kJre + "/lib/modules"); }},
        {"jar size", [](ClassCacheRequest&) { fake::file(kLib + "/a.jar").content = "aaaa"; }},
        {"jar time at full resolution", [](ClassCacheRequest&) { fake::file(kLib + "/a.jar").modified += 1; }},
        {"jar change time", [](ClassCacheRequest&) { fake::file(kLib + "/b.jar").changed += 1; }},
        // Replaced by a file of the same size and times, as installers that keep times do.
        {"jar identity", [](ClassCacheRequest&) { replaceByCopy(kLib + "/a.jar"); }},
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

// Off, the cache touches nothing; one the user asked for and that has no
// folder stands aside for what the user can fix.
TEST_F(ClassCacheTest, NoFolderTouchesNothing) {
    for (const bool asked : {false, true}) {
        SCOPED_TRACE(asked);
        SetUp();
        request_.cache_dir.clear();
        request_.cache_why = "why";
        request_.asked = asked;
        const ClassCachePlan result = plan();
        EXPECT_EQ(result.outcome, asked ? ClassCacheOutcome::kStandsAside : ClassCacheOutcome::kUnset);
        EXPECT_EQ(result.directory_refused, asked);
        EXPECT_EQ(result.note, "Class cache off: why");
        EXPECT_EQ(result.options, Strings());
        EXPECT_EQ(fake::counters().list_directory, 0);
        EXPECT_TRUE(madeIn(kCache).empty());
    }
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
        // Java 17 maps no archive with these, and says nothing of it.
        {"the JVM options hold -XX:-UseSharedSpaces",
         [](ClassCacheRequest& r) { r.jvm_options.push_back("-XX:-UseSharedSpaces"); }},
        {"the JVM options hold --limit-modules=java.base",
         [](ClassCacheRequest& r) { r.jvm_options.push_back("--limit-modules=java.base"); }},
        {"the JVM options hold --upgrade-module-path", [](ClassCacheRequest& r) {
             r.jvm_options.push_back("--upgrade-module-path");
             r.jvm_options.push_back("/opt/upgrades");
         }},
        {"the JVM options hold --patch-module=java.base=/opt/patch",
         [](ClassCacheRequest& r) { r.jvm_options.push_back("--patch-module=java.base=/opt/patch"); }},
        {"the JVM options hold -XX:Flags=.hotspotrc", [](ClassCacheRequest& r) { r.jvm_options.push_back("-XX:Flags=.hotspotrc"); }},
        {"the JVM options hold -XX:VMOptionsFile=o.txt", [](ClassCacheRequest& r) { r.jvm_options.push_back("-XX:VMOptionsFile=o.txt"); }},
        {"the JVM options hold @more.txt", [](ClassCacheRequest& r) { r.jvm_options.push_back("@more.txt"); }},
        {"the JVM options hold -agentlib:jdwp=transport=dt_socket,server=y,suspend=y",
         [](ClassCacheRequest& r) { r.jvm_options.push_back("-agentlib:jdwp=transport=dt_socket,server=y,suspend=y"); }},
        {"the JVM options hold -javaagent:a.jar", [](ClassCacheRequest& r) { r.jvm_options.push_back("-javaagent:a.jar"); }},
        {"the JVM options hold -agentpath:/x.so", [](ClassCacheRequest& r) { r.jvm_options.push_back("-agentpath:/x.so"); }},
        {"the JVM options hold -Xrunjdwp:suspend=y", [](ClassCacheRequest& r) { r.jvm_options.push_back("-Xrunjdwp:suspend=y"); }},
        {"JDK_JAVA_OPTIONS is set", [](ClassCacheRequest&) { fake::setEnv("JDK_JAVA_OPTIONS", "-Dx=1"); }},
        // In-process the JVM does not read it, but one that the tool starts does.
        {"JDK_JAVA_OPTIONS holds -XX:AOTCache=app.aot", [](ClassCacheRequest& r) {
             r.child_road = false;
             fake::setEnv("JDK_JAVA_OPTIONS", "-Dx=1 -XX:AOTCache=app.aot");
         }},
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
        EXPECT_TRUE(madeIn(kCache).empty());
    }
}

// In-process, other options in JDK_JAVA_OPTIONS keep the cache on.
TEST_F(ClassCacheTest, InProcessJdkJavaOptionsOfNoSharingKeepTheCache) {
    request_.child_road = false;
    fake::setEnv("JDK_JAVA_OPTIONS", "-Xmx2g -Dx=1");
    EXPECT_EQ(plan().outcome, ClassCacheOutcome::kRecording);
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
                               "that a file URI escapes (a blank, a non-ASCII letter, #, %, ; and others; Java 13 to "
                               "23, fixed in 24 and late 21 updates)");
        EXPECT_EQ(result.outcome, ClassCacheOutcome::kStandsAside);
        EXPECT_EQ(result.options, Strings());
        EXPECT_EQ(madeIn(kCache), Strings{config() + ".seen"}) << "only the first launch's note";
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
    static const char* const kUnreadableList = "getxattr system.posix_acl_access: Input/output error";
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
        // Its group bits show the list's mask: the list, not the group, decides.
        {"with an access list, as of a named user's entry or a default list", [] {
             fake::directory(kCache).access_list = true;
             fake::directory(kCache).group_may_write = true;
             fake::directory(kCache).group_private = true;
         }, "/home/user/cache has an access list"},
        {"whose access list cannot be read", [] { fake::directory(kCache).access_list_error = kUnreadableList; },
         "/home/user/cache: its access list cannot be read (getxattr system.posix_acl_access: Input/output error)"},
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
        // Sticky or not, another user could rename the folder itself.
        {"a sticky parent of another user", [] {
             fake::directory("/home").owner = fake::Owner::other;
             fake::directory("/home").others_may_write = true;
             fake::directory("/home").sticky = true;
         }, "/home belongs to another user"},
        // An access list counts as others who may write: a sticky folder's
        // entries stay their owners' all the same.
        {"a sticky parent with an access list", [] {
             fake::directory("/home").access_list = true;
             fake::directory("/home").sticky = true;
         }, ""},
        {"a parent with an access list", [] { fake::directory(kHome).access_list = true; },
         "/home/user has an access list"},
        {"a parent whose access list cannot be read", [] { fake::directory(kHome).access_list_error = kUnreadableList; },
         "/home/user: its access list cannot be read (getxattr system.posix_acl_access: Input/output error)"},
        {"a parent its group may write", [] { fake::directory(kHome).group_may_write = true; },
         "/home/user can be written by its group"},
        {"a parent of the user's private group", [] {
             fake::directory(kHome).group_may_write = true;
             fake::directory(kHome).group_private = true;
         }, ""},
        // An NFSv4 mount shows a list for every folder: each is judged by its entries.
        {"an NFSv4 home, its lists made from 0755 and 0700 by a Linux server", [] {
             fake::directory("/home").nfs4_access_list =
                 nfs4List({"A::OWNER@:rwaDxtTcCy", "A::GROUP@:rxtcy", "A::EVERYONE@:rxtcy"});
             for (const std::string& dir : {kHome, kCache}) {
                 fake::directory(dir).nfs4_access_list =
                     nfs4List({"A::OWNER@:rwaDxtTcCy", "A::GROUP@:tcy", "A::EVERYONE@:tcy"});
             }
         }, ""},
        {"a parent whose NFSv4 list lets everyone write", [] {
             fake::directory(kHome).nfs4_access_list = nfs4List({"A::OWNER@:rwaDxtTcCy", "A::EVERYONE@:rwaDxtcy"});
         }, "/home/user has an access list that lets others change it"},
        {"an NFSv4 list cut short", [] { fake::directory(kCache).nfs4_access_list = std::string(2, '\0'); },
         "/home/user/cache: its access list cannot be read (an NFSv4 list whose 2 bytes cannot hold its count of "
         "entries)"},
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
            EXPECT_TRUE(madeIn(kCache).empty());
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
                true, true, true, "", true};
    const ClassCachePlan result = planned();
    EXPECT_EQ(result.outcome, ClassCacheOutcome::kRecording) << result.note;
    const std::string list = result.options.back().substr(std::string("-XX:DumpLoadedClassList=").size());
    EXPECT_TRUE(startsWith(list, "C:\\Cache\\MxDiffTool-") && endsWith(list, ".%p.list")) << list;
    // The child java, suspended, gets its list made under its own id.
    result.on_java_start(fake::child_process_id);
    EXPECT_TRUE(fake::hasFile(list.substr(0, list.size() - 8) + ".pid700.list"));

    // Nobody else may rename what is in a folder on the way.
    fake::directory("C:\\Cache").others_may_rename = true;
    EXPECT_EQ(planned().note, "Class cache off: C:\\Cache lets others rename what is in it");

    // A share of the network is a path as absolute as a drive's.
    fake::reset(fake::Os::windows);
    fake::setCurrentDirectory("C:\\Users\\me");
    fake::addFile("C:\\jre\\release", "JAVA_VERSION=\"17.0.9\"\n");
    fake::addDirectory("\\\\server\\share\\cache", {});
    request_.cache_dir = "\\\\server\\share\\cache";
    EXPECT_EQ(planned().outcome, ClassCacheOutcome::kRecording);

    // java.exe opens the files by the folder's real path, which a link may
    // take out of the code page.
    fake::addDirectory("C:\\Caf\xC3\xA9", {});
    fake::addLink("C:\\Link", "C:\\Caf\xC3\xA9");
    for (const char* dir : {"C:\\Caf\xC3\xA9", "C:\\Link"}) {
        request_.cache_dir = dir;
        EXPECT_EQ(planned().note,
                  "Class cache off: C:\\Caf\xC3\xA9 does not pass through the ANSI code page")
            << dir;
    }
    EXPECT_EQ(madeIn("C:\\Caf\xC3\xA9"), std::vector<std::string>());
}

TEST_F(ClassCacheTest, RecordingClaimsAndHandsTheListToTheJvm) {
    fake::setMachine({"pc-7", "b-1", "pid:[9]"});
    ClassCachePlan result = planned();
    const std::string claim = only(".recording");
    const std::string name = claim.substr(kCache.size() + 1, claim.size() - kCache.size() - 11);
    EXPECT_EQ(result.outcome, ClassCacheOutcome::kRecording);
    // The JVM names the list by the run's tag, which nobody could know
    // before, and its own process id: a JVM that the tool starts with the
    // same options writes a list of its own (a JVM empties the list it is
    // given), and no JVM is ever given a descriptor to write to.
    const std::string run = "b0b1b2b3b4b5b6b7";  // the first launch, which noted it, drew a0...
    const std::string list = kCache + "/" + name + "." + run + ".%p.list";
    EXPECT_EQ(result.note, "Class cache on: recording the classes this run loads in " + list);
    // No log of its class loading, whatever the runtime: a JVM that the tool
    // starts with these options and cannot open an -Xlog file does not start.
    EXPECT_EQ(result.options, (Strings{"-Xlog:cds*=off", "-XX:DumpLoadedClassList=" + list}));
    EXPECT_EQ(fake::file(claim).content, "pc-7 b-1 pid:[9]\n100\n5000\n" + run + "\n");
    EXPECT_TRUE(cached(".list").empty()) << "made for the JVM when it starts";
    // This process becomes java: the list is made for its id, and the claim says so.
    result.on_java_start(100);
    EXPECT_EQ(fake::file(kCache + "/" + name + "." + run + ".pid100.list").content, "");
    EXPECT_EQ(fake::file(claim).content, "pc-7 b-1 pid:[9]\n100\n5000\n" + run + "\n100\n");
    result.on_java_start = nullptr;
    EXPECT_EQ(fake::openHandles(), 0u);
    EXPECT_TRUE(fake::detachedStarts().empty());
    // Later runtimes' lists hold those classes.
    SetUp();
    fake::addFile(kJre + "/release", "JAVA_VERSION=\"18\"\n");
    const Strings later = planned().options;
    ASSERT_EQ(later.size(), 2u);
    EXPECT_TRUE(startsWith(later[1], "-XX:DumpLoadedClassList=")) << later[1];
}

// A name of the cache directory holds a % only where the cache puts one:
// the JVM would read one in the directory's path as its own, and write
// elsewhere; and it reads an archive's path as two where the list
// separator stands, and maps neither.
TEST_F(ClassCacheTest, NoJvmReadsTheCachesPathsOtherwise) {
    const std::pair<std::string, std::string> rows[] = {
        {"100%p", " holds a %, which a JVM reads as its own in a file's name"},
        {"base:top", " holds a :, which a JVM reads as the end of an archive's path"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.first);
        SetUp();
        const std::string dir = kHome + "/" + row.first;
        fake::addDirectory(dir, {});
        request_.cache_dir = dir;
        const ClassCachePlan result = plan();
        EXPECT_EQ(result.note, "Class cache off: " + dir + row.second);
        EXPECT_TRUE(madeIn(dir).empty());
    }
}

// The longest name a JVM could be told to write, with the longest process
// id, must be one it opens, and the archive's path one by which it maps
// (2,047 bytes): else the run goes without the cache.
TEST_F(ClassCacheTest, NamesTooLongForAJvmKeepTheCacheOff) {
    // "/home/user/" and the directory's name, "/", "MxDiffTool-HASH", ".jsa".
    const std::size_t fixed = kHome.size() + 1 + 1 + 27 + 4;
    for (const std::size_t length : {std::size_t(2047), std::size_t(2048)}) {
        SCOPED_TRACE(length);
        SetUp();
        const std::string dir = kHome + "/" + std::string(length - fixed, 'c');
        fake::addDirectory(dir, {});
        request_.cache_dir = dir;
        const ClassCachePlan result = plan();
        if (length == 2047) {
            EXPECT_EQ(result.outcome, ClassCacheOutcome::kRecording) << result.note;
        } else {
            EXPECT_TRUE(startsWith(result.note, "Class cache off: " + dir + "/MxDiffTool-")) << result.note;
            EXPECT_TRUE(endsWith(result.note, ".jsa would be too long for a JVM to map (2048 bytes; at most 2047)"))
                << result.note;
            EXPECT_TRUE(madeIn(dir).empty());
        }
    }
    // A list's name of 4,095 bytes (".TAG.pid9999999.list" for ".jsa": 29 more) says so first.
    SetUp();
    const std::string dir = kHome + "/" + std::string(4095 - 29 - fixed, 'c');
    fake::addDirectory(dir, {});
    request_.cache_dir = dir;
    EXPECT_EQ(plan().note, "Class cache off: the names of the files in " + dir +
                               " would be too long for a JVM (4095 bytes; at most 4094)");
}

// The list of the JVM the claim names is built; a list of a JVM that the
// tool restarted with its own options is never used, and goes with the
// builder's upkeep once the run has ended.
TEST_F(ClassCacheTest, OnlyTheListOfTheJvmTheClaimNamesIsBuilt) {
    plan();
    const std::string name = config();
    const std::string list = recordedList();
    const std::string restarted = list.substr(0, list.size() - std::string("100.list").size()) + "555.list";
    fake::addFile(restarted, "restarted/Jvm id: 1\n");
    endRecording();
    EXPECT_EQ(plan().outcome, ClassCacheOutcome::kBuildStarted);
    runBuilder();
    doneLearning();
    ASSERT_FALSE(fake::loggedRuns().empty());
    EXPECT_EQ(fake::file(kCache + "/" + name + ".classes").content.find("restarted"), std::string::npos);
    EXPECT_FALSE(fake::hasFile(restarted));
    EXPECT_FALSE(fake::hasFile(list));
    // The archive goes once unused for a month.
    CacheDirectory cache;
    std::string reason;
    ASSERT_TRUE(cache.open(kCache, false, reason)) << reason;
    EXPECT_TRUE(fake::hasFile(kCache + "/" + name + ".jars")) << "it goes with its archive alone";
    fake::setNow(platform::currentTime() + 31 * kDay);
    prune(cache);
    EXPECT_FALSE(fake::hasFile(kCache + "/" + name + ".jars"));
    EXPECT_EQ(cached(".jsa"), Strings());
}

// In a process-id namespace without a /proc of its own, no claim could name
// this process: the cache stands aside before it claims or records anything.
TEST_F(ClassCacheTest, NoClaimWhereTheProcessTableDoesNotShowThisProcess) {
    fake::hideFromProcessTable();
    const ClassCachePlan result = plan();
    EXPECT_EQ(result.note, "Class cache off: the table of processes does not show this process by its id 100 "
                           "(a process-id namespace without a /proc of its own)");
    EXPECT_TRUE(result.options.empty());
    EXPECT_TRUE(madeIn(kCache).empty());
}

TEST_F(ClassCacheTest, ARunThatDoesNotWaitNeverRecords) {
    request_.waits = false;
    EXPECT_EQ(plan().note, "Class cache off: this run does not wait for java");
    EXPECT_TRUE(unnoted(kCache).empty());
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

// The claim as written on another machine, boot or space of process ids.
void onMachine(const std::string& claim, const std::string& machine) {
    std::string& content = fake::file(claim).content;
    content = machine + content.substr(content.find('\n'));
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
             onMachine(claim, "other boot pid:[1]");
             fake::setNow(fake::file(claim).modified + 60 * kMinute);
         }, ClassCacheOutcome::kBusy},
        // Its run can no longer run: what it recorded is built.
        {"another machine, written a day ago", [](const std::string& claim) {
             onMachine(claim, "other boot pid:[1]");
             fake::setNow(fake::file(claim).modified + kDay + 1);
         }, ClassCacheOutcome::kBuildStarted},
        // A clone with this machine's id on a shared home, or this machine
        // before it booted again: the two cannot be told apart.
        {"this machine id, another boot, written an hour ago", [](const std::string& claim) {
             onMachine(claim, "machine earlier pid:[1]");
             fake::setNow(fake::file(claim).modified + 60 * kMinute);
         }, ClassCacheOutcome::kBusy},
        {"this machine id, another boot, written a day ago", [](const std::string& claim) {
             fake::addProcess(100, 5000);
             onMachine(claim, "machine earlier pid:[1]");
             fake::setNow(fake::file(claim).modified + kDay + 1);
         }, ClassCacheOutcome::kBuildStarted},
        // Its ids are not this space's: the process cannot be looked up.
        {"a container's, written an hour ago", [](const std::string& claim) {
             onMachine(claim, "machine boot pid:[2]");
             fake::setNow(fake::file(claim).modified + 60 * kMinute);
         }, ClassCacheOutcome::kBusy},
        // Where every space of the boot is in sight, its process is looked for.
        {"a container's, its run gone", [](const std::string& claim) {
             onMachine(claim, "machine boot pid:[2]");
             fake::seeEveryProcessSpace();
         }, ClassCacheOutcome::kBuildStarted},
        {"a container's, its run going on", [](const std::string& claim) {
             onMachine(claim, "machine boot pid:[2]");
             fake::seeEveryProcessSpace();
             fake::addProcessElsewhere(100, 5000);
         }, ClassCacheOutcome::kBusy},
        {"a container's, its id now another process's", [](const std::string& claim) {
             onMachine(claim, "machine boot pid:[2]");
             fake::seeEveryProcessSpace();
             fake::addProcessElsewhere(100, 5001);
         }, ClassCacheOutcome::kBuildStarted},
        {"another boot's container, written an hour ago", [](const std::string& claim) {
             onMachine(claim, "machine earlier pid:[2]");
             fake::seeEveryProcessSpace();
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
    // The tool's own options, for the proof: never a log file or an action.
    EXPECT_EQ(request.jvm_options,
              (Strings{"-Xmx1500M", "-XX:+UseParallelGC", "-XX:+UseCompressedOops", "-XX:ObjectAlignmentInBytes=16"}));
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
    const std::string no_room = "Class cache off: less than 1 GiB, or less than four times the archive, free in " + kCache;
    fake::setFreeSpace((1u << 30) - 1);
    EXPECT_EQ(plan().note, no_room);
    EXPECT_TRUE(unnoted(kCache).empty());
    fake::setFreeSpace(1u << 30);
    plan();
    const std::string name = config();
    endRecording();
    fake::setFreeSpace((1u << 30) - 1);
    EXPECT_EQ(plan().note, no_room);
    EXPECT_TRUE(fake::detachedStarts().empty());
    fake::setFreeSpace(1u << 30);
    fake::failDetachedStarts();
    EXPECT_EQ(plan().note, "Class cache off: cannot start the launcher /opt/Suite/vurn/bin/diff-launcher to build the "
                           "archive of " + name);
    EXPECT_EQ(cached(".building"), Strings()) << "no claim without a builder";
}

// A configuration's first launch only notes it, giving its JVM nothing; the
// second records, the third starts the builder, and later ones map: a tool
// run once pays nothing on the JVM's side.
TEST_F(ClassCacheTest, TheFirstLaunchNotesTheSecondRecordsTheThirdBuildsTheFourthMaps) {
    every_launch_ = true;
    const ClassCachePlan first = plan();
    const std::string name = config();
    EXPECT_EQ(first.outcome, ClassCacheOutcome::kNoted);
    EXPECT_EQ(first.note, "Class cache off: noted " + name + " in " + kCache + "/" + name +
                              ".seen; the next launch records the classes it loads");
    EXPECT_EQ(first.options, Strings());
    EXPECT_EQ(madeIn(kCache), Strings{name + ".seen"});
    EXPECT_EQ(fake::file(kCache + "/" + name + ".seen").content, "") << "a name, nothing to read";
    const ClassCachePlan second = plan();
    EXPECT_EQ(second.outcome, ClassCacheOutcome::kRecording) << second.note;
    EXPECT_FALSE(fake::hasFile(kCache + "/" + name + ".seen")) << "recorded now";
    endRecording();
    EXPECT_EQ(plan().outcome, ClassCacheOutcome::kBuildStarted);
    runBuilder();
    EXPECT_EQ(plan().outcome, ClassCacheOutcome::kUsing);
    // Another configuration of the tool starts again from its note.
    request_.jvm_options.push_back("-Xss2m");
    EXPECT_EQ(plan().outcome, ClassCacheOutcome::kNoted);
    EXPECT_EQ(cached(".seen").size(), 1u);
}

// A launch that maps the archive looks at each jar once: the configuration's
// name and the check of the jars the proof named share what it took.
TEST_F(ClassCacheTest, AMappingLaunchLooksAtEachJarOnce) {
    makeArchive();
    std::vector<int> before;
    for (const std::string& jar : request_.class_path) before.push_back(fake::statusCalls(jar));
    ASSERT_EQ(plan().outcome, ClassCacheOutcome::kUsing);
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(fake::statusCalls(request_.class_path[i]) - before[i], 1) << request_.class_path[i];
    }
}

// The class path's identities are taken at once and found again without a
// search, pass after pass in its order; any other file, and an entry asked
// for out of order, is looked at when asked for, and gives what it is now.
TEST_F(ClassCacheTest, FileIdentitiesFollowTheClassPathsOrder) {
    const Strings jars = {"/s/lib/a.jar", "/s/lib/b.jar", "/s/lib/c.jar"};
    for (const std::string& jar : jars) fake::addFile(jar, jar);
    fake::addFile("/s/jre/lib/modules", "modules");
    struct Row {
        const char* what;
        Strings asked;
        std::vector<int> looks;  // the status calls per jar, then of the modules; -1: any
    };
    const std::vector<Row> rows = {
        {"two passes in order", {"/s/lib/a.jar", "/s/lib/b.jar", "/s/lib/c.jar", "/s/lib/a.jar", "/s/lib/b.jar",
                                 "/s/lib/c.jar"}, {1, 1, 1, 0}},
        {"another file first, twice", {"/s/jre/lib/modules", "/s/lib/a.jar", "/s/jre/lib/modules"}, {1, 1, 1, 1}},
        {"out of order", {"/s/lib/c.jar", "/s/lib/a.jar", "/s/lib/c.jar"}, {1, 1, -1, 0}},
    };
    for (const Row& row : rows) {
        std::vector<int> before;
        for (const std::string& path : jars) before.push_back(fake::statusCalls(path));
        before.push_back(fake::statusCalls("/s/jre/lib/modules"));
        FileIdentities identities(jars);
        for (const std::string& path : row.asked) {
            const FileIdentity& taken = identities.of(path);
            EXPECT_TRUE(taken.exists) << row.what << ": " << path;
            EXPECT_EQ(taken, identityOf(path)) << row.what << ": " << path;
        }
        const Strings all = {"/s/lib/a.jar", "/s/lib/b.jar", "/s/lib/c.jar", "/s/jre/lib/modules"};
        for (std::size_t i = 0; i < all.size(); ++i) {
            // identityOf above looked once more at each path asked for.
            const int asked = static_cast<int>(std::count(row.asked.begin(), row.asked.end(), all[i]));
            if (row.looks[i] >= 0) {
                EXPECT_EQ(fake::statusCalls(all[i]) - before[i] - asked, row.looks[i]) << row.what << ": " << all[i];
            }
        }
    }
}

// No builder starts inside a batch job, whose scheduler ends it with the
// job or leaves it on a node the user no longer holds, nor under a memory
// limit with less than 1 GiB free under it or any address-space limit, nor
// from a container's first process, which the builder waits for; a run
// records there, and a later launch outside them builds.
TEST_F(ClassCacheTest, NoBuilderStartsInABatchJobOrUnderATightMemoryLimit) {
    const std::uint64_t gib = 1ull << 30;
    struct Row {
        const char* what;
        std::function<void()> set;
        std::string reason;  // empty: the builder starts
    };
    const Row rows[] = {
        {"Slurm", [] { fake::setEnv("SLURM_JOB_ID", "4711"); }, "a batch job (SLURM_JOB_ID is set)"},
        {"LSF", [] { fake::setEnv("LSB_JOBID", "12"); }, "a batch job (LSB_JOBID is set)"},
        {"PBS", [] { fake::setEnv("PBS_JOBID", "7.server"); }, "a batch job (PBS_JOBID is set)"},
        {"Grid Engine", [] { fake::setEnv("JOB_ID", "3"); }, "a batch job (JOB_ID is set)"},
        {"an empty variable is no job", [] { fake::setEnv("SLURM_JOB_ID", ""); }, ""},
        {"2 GiB, 1.5 used", [&] { fake::setMemoryLimit(2 * gib, gib + gib / 2); },
         "a memory limit of 2048 MiB with 512 MiB free under it (less than 1 GiB)"},
        {"a limit below what is used", [&] { fake::setMemoryLimit(gib, 2 * gib); },
         "a memory limit of 1024 MiB with 0 MiB free under it (less than 1 GiB)"},
        {"1 GiB free, a byte short", [&] { fake::setMemoryLimit(2 * gib, gib + 1); },
         "a memory limit of 2048 MiB with 1023 MiB free under it (less than 1 GiB)"},
        {"1 GiB free", [&] { fake::setMemoryLimit(2 * gib, gib); }, ""},
        // Its JVMs' dump could not reserve the memory it maps its archive at.
        {"an address-space limit", [&] { fake::setAddressSpaceLimit(64 * gib); },
         "a limit of 65536 MiB on the address space (ulimit -v)"},
        {"no limit", [] {}, ""},
        // Each launch in a container of its own.
        {"the first process of its process-id space", [start = std::uint64_t(8000)]() mutable { fake::setProcess(1, ++start); },
         "the launcher is the first process of its process-id namespace (a container's), whose processes end with it"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        startOver(false);
        row.set();
        EXPECT_EQ(plan().outcome, ClassCacheOutcome::kRecording) << "recording there is fine";
        endRecording();  // its process has ended
        row.set();
        const ClassCachePlan third = plan();
        if (row.reason.empty()) {
            EXPECT_EQ(third.outcome, ClassCacheOutcome::kBuildStarted) << third.note;
            continue;
        }
        EXPECT_EQ(third.note, "Class cache off: " + row.reason + ": the archive is built by a later launch outside it");
        EXPECT_EQ(third.options, Strings());
        EXPECT_TRUE(fake::detachedStarts().empty());
        EXPECT_EQ(cached(".building"), Strings());
        EXPECT_EQ(cached(".list").size(), 1u) << "the list waits";
        // Outside them, a later launch builds.
        for (const char* variable : {"SLURM_JOB_ID", "LSB_JOBID", "PBS_JOBID", "JOB_ID"}) fake::setEnv(variable, "");
        fake::setMemoryLimit(0, 0);
        fake::setAddressSpaceLimit(0);
        fake::setProcess(200, 7000);
        EXPECT_EQ(plan().outcome, ClassCacheOutcome::kBuildStarted);
    }
}

// A run records only where every JVM that the tool starts with its options
// could write its list too: a real path of plain ASCII (a JVM in another
// locale could not open another), a file size limit far above what a list
// reaches, and room on the disk under the user's quota. Else it records
// nothing, and says why: the first run in place of recording, a run that
// maps the archive after its note.
TEST_F(ClassCacheTest, ARunRecordsOnlyWhereEveryJvmOfItCouldWriteItsList) {
    struct Case {
        const char* name;
        std::function<void(ClassCacheRequest&)> set;
        std::string reason;  // empty: it records
        bool learning;       // a run that maps the archive may meet it too
    };
    const std::string umlaut = kHome + "/c\xC3\xA4" "che";
    const std::string ascii = "is not plain ASCII, which a JVM in another locale could not open";
    const std::string limit = "the file size limit (ulimit -f) is below 1 GiB";
    const std::string room = "less than 1 GiB, or less than four times the archive, free in " + kCache;
    const Case cases[] = {
        {"a non-ASCII letter", [&](ClassCacheRequest& r) { r.cache_dir = umlaut; }, "the real path " + umlaut + " " + ascii, false},
        {"a link to a non-ASCII letter", [&](ClassCacheRequest& r) {
             fake::addDirectory(umlaut, {});
             fake::addLink(kHome + "/link", umlaut);
             r.cache_dir = kHome + "/link";
         }, "the real path " + umlaut + " " + ascii, false},
        {"a tab", [](ClassCacheRequest& r) { r.cache_dir = kHome + "/ca\tche"; }, "the real path " + kHome + "/ca\tche " + ascii, false},
        {"every other printable ASCII letter", [](ClassCacheRequest& r) { r.cache_dir = kHome + "/ !\"#$&'()*+,-.;<=>?@[\\]^_`{|}~"; }, "", false},
        {"a file size limit of 1 GiB less a byte", [](ClassCacheRequest&) { fake::setFileSizeLimit((1u << 30) - 1); }, limit, true},
        {"a file size limit of 1 GiB", [](ClassCacheRequest&) { fake::setFileSizeLimit(1u << 30); }, "", true},
        {"less than 1 GiB under the user's quota", [](ClassCacheRequest&) { fake::setFreeSpace((1u << 30) - 1); }, room, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        c.set(request_);
        const ClassCachePlan first = planned();
        if (c.reason.empty()) {
            EXPECT_EQ(first.outcome, ClassCacheOutcome::kRecording) << first.note;
            continue;
        }
        EXPECT_EQ(first.note, "Class cache off: " + c.reason);
        EXPECT_EQ(first.options, Strings());
        std::string real;
        ASSERT_TRUE(platform::realPath(request_.cache_dir, real));
        EXPECT_EQ(madeIn(real), Strings()) << "no note whose next launch would record, no claim, no request";
        if (!c.learning) continue;
        SetUp();
        plan();
        endRecording();
        plan();
        runBuilder();
        fake::setProcess(300, 8000);
        c.set(request_);
        const ClassCachePlan mapped = planned();
        EXPECT_EQ(mapped.outcome, ClassCacheOutcome::kUsing);
        EXPECT_TRUE(endsWith(mapped.note, "; this run records nothing: " + c.reason)) << mapped.note;
        EXPECT_EQ(cached(".recording"), Strings());
        for (const std::string& option : mapped.options) EXPECT_EQ(option.find("DumpLoadedClassList"), std::string::npos);
    }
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
    fake::file(recordedList()).content = "com/dunmel/other/Tool id: 1\n";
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
    const std::string record = only(".jars");
    const fake::File proved = fake::file(archive);
    const fake::File proof = fake::file(record);
    for (const bool recorded : {false, true}) {
        SCOPED_TRACE(recorded ? "to build" : "to record");
        startOver(recorded);
        // Another launcher's builder promotes right after this launch looked for the archive.
        fake::beforeFileChange([&](const std::string& path) {
            if (!endsWith(path, recorded ? ".building" : ".recording")) return;
            fake::addFile(archive);
            fake::file(archive) = proved;
            fake::addFile(record);
            fake::file(record) = proof;
            fake::beforeFileChange(nullptr);
        });
        const ClassCachePlan result = plan();
        EXPECT_EQ(result.outcome, ClassCacheOutcome::kUsing) << result.note;
        EXPECT_EQ(cached(".recording"), Strings());
        EXPECT_EQ(cached(".building"), Strings());
        EXPECT_TRUE(fake::detachedStarts().empty());
    }
}

TEST_F(ClassCacheTest, UsingMapsTheProvedArchiveByItsPath) {
    const std::string archive = makeArchive();
    EXPECT_EQ(archive, kCache + "/" + config() + ".jsa");
    fake::setNow(fake::file(archive).modified + kDay);
    // A launch whose java has not started yet.
    fake::setProcess(300, 8000);
    fake::addProcess(300, 8000);
    ClassCachePlan result = planClassCache(request_);
    EXPECT_EQ(result.outcome, ClassCacheOutcome::kUsing);
    EXPECT_EQ(result.note, "Class cache on: using " + archive + " (1 of 2 recorded classes)");
    // By its path, silenced, and nothing that writes a file: a JVM that the
    // tool starts with these options maps it too, or goes on as without.
    EXPECT_EQ(result.options, (Strings{"-Xlog:cds*=off", "-XX:SharedArchiveFile=" + archive}));
    // The run is watched: its claim names the archive it was given.
    const std::string claim = only(".watch");
    const Strings watch = splitAt(fake::file(claim).content, '\n');
    ASSERT_EQ(watch.size(), 5u);
    const fake::File& proved = fake::file(archive);
    EXPECT_EQ(watch[3], watch[3].substr(0, 16) + " " + std::to_string(proved.content.size()) + " " +
                            std::to_string(proved.modified));
    // Its use is stamped on its record, at most once an hour.
    const std::string record = kCache + "/" + config() + ".jars";
    EXPECT_EQ(fake::file(record).modified, platform::currentTime());
    EXPECT_NE(fake::file(archive).modified, platform::currentTime()) << "the time it was proved at stays";
    fake::setNow(platform::currentTime() + 30 * kMinute);
    fake::setProcess(301, 1);
    const std::string first_claim = fake::file(claim).content;
    ClassCachePlan second = planClassCache(request_);
    EXPECT_EQ(second.outcome, ClassCacheOutcome::kUsing);
    EXPECT_EQ(fake::file(claim).content, first_claim) << "one run at a time is watched";
    EXPECT_EQ(fake::file(record).modified, platform::currentTime() - 30 * kMinute);
    // Once java starts, it is watched from beside it, which keeps only the
    // verified directory and the archive open; the claim goes once it is done.
    result.on_java_start(300);
    ASSERT_EQ(fake::watchers().size(), 1u);
    EXPECT_EQ(fake::watchers()[0], (Strings{kCache, archive}));
    EXPECT_EQ(splitAt(first_claim, '\n')[1], "300");
    ASSERT_EQ(fake::jvmLooks().size(), 1u);
    EXPECT_EQ(fake::jvmLooks()[0].jvm.id, 300u);
    EXPECT_EQ(fake::jvmLooks()[0].jvm.start, 8000u);
    EXPECT_EQ(fake::jvmLooks()[0].file, archive);
    EXPECT_FALSE(fake::jvmLooks()[0].started);
    EXPECT_FALSE(fake::hasFile(claim));
    result = ClassCachePlan();
    second = ClassCachePlan();
    EXPECT_EQ(fake::openHandles(), 0u);
    // The builder's count says how much of the recorded classes it serves, and when too little.
    const std::string head = fake::file(record).content.substr(0, fake::file(record).content.find("classes"));
    for (const auto& count : std::vector<std::pair<std::string, std::string>>{
             {"classes 5 723\n", " (5 of 723 recorded classes; too few to speed up the start much)"},
             {"classes 181 723\n", " (181 of 723 recorded classes)"},
             {"classes 9 3\n", ""},
             {"", ""}}) {
        fake::file(record).content = head + count.first;
        EXPECT_EQ(plan().note, "Class cache on: using " + archive + count.second);
    }
    // In process, where this process hosts the JVM: once it has made it.
    request_.child_road = false;
    const std::size_t looks = fake::jvmLooks().size();
    result = planClassCache(request_);
    EXPECT_FALSE(result.on_java_start);
    ASSERT_TRUE(result.on_java_created);
    result.on_java_created();
    ASSERT_EQ(fake::jvmLooks().size(), looks + 1);
    EXPECT_TRUE(fake::jvmLooks().back().started);
    EXPECT_EQ(cached(".watch"), Strings());
    EXPECT_TRUE(fake::hasFile(archive));
}

// What the system shows of the watched JVM decides: an archive it did not
// map once past its start is never "used" again, and counts as a failed
// build; a JVM that ends (or becomes another program) before, or is not
// past its start within a few seconds, tells nothing. Either way the claim
// goes, so that another run is watched.
TEST_F(ClassCacheTest, AnArchiveAJvmDidNotMapIsBuiltAnew) {
    const platform::JvmView starting = {false, false, false};
    const platform::JvmView mapped = {false, true, true};
    const platform::JvmView refused = {false, true, false};
    const platform::JvmView gone = {true, false, false};
    struct Case {
        const char* what;
        std::vector<platform::JvmView> views;
        bool replaced;  // a builder put another archive in place meanwhile
        bool refused;
    };
    const std::vector<Case> cases = {
        {"mapped", {starting, starting, mapped}, false, false},
        {"refused", {starting, refused}, false, true},
        {"ended before its VM thread ran", {starting, gone}, false, false},
        {"never past its start", {starting}, false, false},
        {"refused another archive", {starting, refused}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        const std::string archive = makeArchive();
        fake::setProcess(4711, 1);
        ClassCachePlan result = planClassCache(request_);
        ASSERT_TRUE(result.on_java_start);
        const std::string claim = only(".watch");
        if (c.replaced) fake::file(archive).content += "new";
        fake::showJvm(c.views);
        result.on_java_start(4711);
        EXPECT_EQ(fake::jvmLooks().size(), c.views.size() == 1 ? 500u : c.views.size());
        EXPECT_FALSE(fake::hasFile(claim)) << "the claim goes";
        EXPECT_EQ(fake::hasFile(archive), !c.refused);
        const Strings failures = cached(".failed");
        ASSERT_EQ(failures.size(), c.refused ? 1u : 0u);
        if (c.refused) {
            EXPECT_NE(fake::file(failures[0]).content.find(" a JVM did not map " + archive + "\n"), std::string::npos)
                << fake::file(failures[0]).content;
            fake::setProcess(4712, 1);
            EXPECT_EQ(plan().outcome, ClassCacheOutcome::kRecording) << "built anew";
        }
    }
    // A watcher that cannot start takes its claim away, and the next run is watched.
    SetUp();
    makeArchive();
    fake::failWatchers();
    plan();
    EXPECT_EQ(cached(".watch"), Strings());
    // A claim whose run has ended without its watcher's word goes at the next launch.
    fake::setProcess(4800, 1);
    fake::addProcess(4800, 1);
    const ClassCachePlan held = planClassCache(request_);
    EXPECT_TRUE(held.on_java_start);
    fake::setProcess(4801, 1);
    EXPECT_FALSE(planClassCache(request_).on_java_start) << "watched by another";
    fake::addProcess(4800, 2);  // a later process with its id
    fake::setProcess(4802, 1);
    EXPECT_TRUE(planClassCache(request_).on_java_start) << "the ended run's claim went";
}

// The jars that the proving JVM said it checks (the class path, and what
// the jars' manifests name, present or absent) are checked at every use: a
// change the JVM would not see (a copy of the same size and times), and the
// configuration is built anew. The same files mounted again (an NFS client
// numbers its mounts' devices anew) are the same configuration, as proved.
TEST_F(ClassCacheTest, AnArchiveServesWhileTheJarsTheJvmCheckedAreAsProved) {
    const std::string dep = kLib + "/dep.jar";
    const std::string absent = kLib + "/absent.jar";
    const auto remounted = [] {
        for (const std::string& dir : {kJre, kJre + "/lib", kJre + "/lib/server", kLib}) {
            for (const std::string& name : fake::filesIn(dir)) fake::file(dir + "/" + name).volume = 2;
        }
    };
    struct Case {
        const char* what;
        std::function<void()> apply;
        bool serves;
    };
    const std::vector<Case> cases = {
        {"as proved", [] {}, true},
        {"one replaced by a copy of the same size and times", [&] { replaceByCopy(dep); }, false},
        {"one that was absent, there now", [&] { fake::addFile(absent, "now"); }, false},
        {"one gone", [&] { fake::removeFile(dep); }, false},
        {"every file on another volume", remounted, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        fake::addFile(dep, "dependency");
        const std::string archive = makeArchive();
        const std::string jars = kCache + "/" + config() + ".jars";
        ArchiveRecord record;
        ASSERT_TRUE(ArchiveRecord::parse(fake::file(jars).content, record));
        EXPECT_EQ(record.jars, (Strings{kJre + "/lib/modules", kLib + "/a.jar", kLib + "/b.jar"}))
            << "as the proving JVM named them";
        record.jars = {dep, absent};
        record.jars_fingerprint = unit::fingerprintNow(record.jars);
        fake::file(jars).content = record.text();
        c.apply();
        const ClassCachePlan result = plan();
        EXPECT_EQ(result.outcome, c.serves ? ClassCacheOutcome::kUsing : ClassCacheOutcome::kRecording) << result.note;
        EXPECT_EQ(fake::hasFile(archive), c.serves);
        EXPECT_EQ(fake::hasFile(jars), c.serves);
    }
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

// A builder that learned from earlier runs puts a new archive and its
// record in place between this launch's open of the archive and its read of
// the record: the launch reads both again, and maps the new one.
TEST_F(ClassCacheTest, AnArchiveReplacedMeanwhileIsFoundAgain) {
    const std::string archive = makeArchive();
    const std::string jars = only(".jars");
    bool replaced = false;
    fake::beforeOpen([&](const std::string& path) {
        if (path != jars || replaced) return;
        replaced = true;
        fake::File newer = fake::file(archive);
        newer.content += "learned";
        newer.modified += kMinute;
        fake::file(archive) = newer;
        ArchiveRecord record;
        ASSERT_TRUE(ArchiveRecord::parse(fake::file(jars).content, record));
        record.archives = {{newer.content.size(), newer.modified}};
        fake::file(jars).content = record.text();
    });
    const ClassCachePlan result = plan();
    EXPECT_TRUE(replaced);
    EXPECT_EQ(result.note, "Class cache on: using " + archive + " (1 of 2 recorded classes)");
    EXPECT_TRUE(fake::hasFile(archive));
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
        EXPECT_EQ(plan().outcome, ClassCacheOutcome::kBuildStarted) << "then what was recorded is built";
        EXPECT_FALSE(fake::hasFile(refusal));
    }
}

TEST_F(ClassCacheTest, OnlyARegularFileOfTheUsersOwnIsBelieved) {
    struct Case {
        const char* what;
        std::function<void(fake::File&)> apply;
    };
    const std::vector<Case> cases = {
        {"the user's own", nullptr},
        {"somebody else's", [](fake::File& f) { f.owner = fake::Owner::other; }},
        {"writable by the group", [](fake::File& f) { f.group_may_write = true; }},
        {"writable by others", [](fake::File& f) { f.others_may_write = true; }},
        {"with an access list", [](fake::File& f) { f.access_list = true; }},
        {"whose access list cannot be read",
         [](fake::File& f) { f.access_list_error = "getxattr system.posix_acl_access: Input/output error"; }},
        {"with an NFSv4 list that lets others write",
         [](fake::File& f) { f.nfs4_access_list = nfs4List({"A::OWNER@:rwatTcCy", "A::alice@example.org:wa"}); }},
        {"a FIFO", [](fake::File& f) { f.type = fake::FileType::fifo; }},
        {"a link", [](fake::File& f) { f.type = fake::FileType::link; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        plan();
        const std::string refusal = kCache + "/" + config() + ".refused";
        // A refusal as the builder writes it: believed, the cache stands aside for its days.
        fake::addFile(refusal, "30 planted");
        if (c.apply) c.apply(fake::file(refusal));
        endRecording();
        EXPECT_EQ(plan().outcome, c.apply ? ClassCacheOutcome::kBuildStarted : ClassCacheOutcome::kStandsAside)
            << "a planted refusal is nobody's reason";
    }
}

// Launches at once find the same ended claim: the one that takes it away
// first adopts the run's list; the others go on as if it were gone already.
TEST_F(ClassCacheTest, AnEndedClaimAnotherLaunchTookAwayMeanwhileIsNoFault) {
    for (const bool archive : {false, true}) {
        SCOPED_TRACE(archive ? "an archive there" : "the first recording");
        SetUp();
        if (archive) {
            makeArchive();
            fake::file(only(".classes")).content = "# learned 0 first 2\n";
            fake::setProcess(500, 1);
            ASSERT_TRUE(endsWith(plan().note, "records the classes it loads"));
        } else {
            plan();
        }
        const std::string claim = only(".recording");
        endRecording();
        fake::beforeFileChange([&](const std::string& path) {
            if (path == claim) fake::removeFile(claim);  // another launch was first
        });
        const ClassCachePlan result = plan();
        fake::beforeFileChange(nullptr);
        EXPECT_NE(result.outcome, ClassCacheOutcome::kStandsAside) << result.note;
        EXPECT_EQ(result.outcome == ClassCacheOutcome::kUsing, archive) << result.note;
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

// An archive's last use is the time of its record, which the launches
// that map it stamp.
std::string addArchive(const std::string& config, std::int64_t used, fake::Owner owner = fake::Owner::user) {
    const std::string archive = kCache + "/" + config + ".jsa";
    fake::addFile(archive, "12345");
    fake::file(archive).owner = owner;
    ArchiveRecord record;
    record.archives = {{5, fake::file(archive).modified}};
    record.jars_fingerprint = unit::fingerprintNow({});
    fake::addFile(kCache + "/" + config + ".jars", record.text());
    fake::file(kCache + "/" + config + ".jars").modified = used;
    return archive;
}

// The builder's upkeep, on the cache directory as it is.
void pruneCache() {
    CacheDirectory cache;
    std::string reason;
    ASSERT_TRUE(cache.open(kCache, false, reason)) << reason;
    prune(cache);
}

// Pruning is the builder's: a launch never lists the directory.
TEST_F(ClassCacheTest, PruningKeepsArchivesInUseAndWhatLiveRunsHold) {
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
    const std::string unrecorded = add("MxDiffTool-ffffffffffffffff.jsa", 99 * kDay);
    const std::string orphan_record = add("MxDiffTool-9999999999999999.jars", 98 * kDay);
    const std::string other_tool = addArchive("KbGenerate-aaaaaaaaaaaaaaaa", 1 * kDay);
    const std::string foreign = addArchive("MxDiffTool-cccccccccccccccc", 1, fake::Owner::other);
    const std::string waiting_list = add("MxDiffTool-bbbbbbbbbbbbbbbb.list", 98 * kDay);
    const std::string new_log = add("MxDiffTool-bbbbbbbbbbbbbbbb.build.log", 99 * kDay + 1);
    const std::string dead_temporary = add("MxDiffTool-dddddddddddddddd.0123456789abcdef.tmp", 100 * kDay);
    const std::string old_run_log = add("MxDiffTool-dddddddddddddddd.0123456789abcdef.cds", 98 * kDay);
    const std::string restarted_list = add("MxDiffTool-dddddddddddddddd.0123456789abcdef.pid77.list", 98 * kDay);
    // The lists of JVMs that a run's tool started, once the run has ended and
    // its own list went to the builder: nobody reads them, whatever their age.
    const std::string new_restarted_list = add("MxDiffTool-dddddddddddddddd.0123456789abcdef.pid78.list", 100 * kDay);
    // A run that has ended, whose own list the next launch takes for the builder.
    const std::string ended_recording = add("MxDiffTool-2222222222222222.recording", 100 * kDay);
    fake::file(ended_recording).content = kMachine + "\n556\n1\n0123456789abcdef\n556\n";
    const std::string unadopted_list = add("MxDiffTool-2222222222222222.0123456789abcdef.pid556.list", 100 * kDay);
    // A log of class loading that runs before Java 18 left for the builder, which reads none now.
    const std::string old_loads = add("MxDiffTool-dddddddddddddddd.pid77.loads", 98 * kDay);
    // A run that still records, days on: what its JVMs write stays.
    const std::string recording = add("MxDiffTool-1111111111111111.recording", 90 * kDay);
    fake::file(recording).content = kMachine + "\n555\n1\nfedcba9876543210\n";
    fake::addProcess(555, 1);
    const std::string live_run_list = add("MxDiffTool-1111111111111111.fedcba9876543210.pid560.list", 90 * kDay);
    // The builder at work: its temporaries bear the tag of the process its claim names.
    const std::string live_claim = add("Builder.building", 90 * kDay);
    fake::file(live_claim).content = kMachine + "\n777\n1\n";
    fake::addProcess(777, 1);
    const std::string tag = hex64(fnv1a64(kMachine + "\n777\n1\n"));
    const std::string live_temporary = add("MxDiffTool-eeeeeeeeeeeeeeee." + tag + ".tmp", 100 * kDay);
    const std::string stranger = add("MxDiffTool-notes.txt", 1);
    // Configurations launched once: the note goes after a week unused.
    const std::string old_note = add("MxDiffTool-3333333333333333.seen", 93 * kDay - 1);
    const std::string new_note = add("MxDiffTool-4444444444444444.seen", 93 * kDay);
    // What an earlier version of the cache made, which no launch reads any more.
    Strings earlier;
    for (const char* name : {".1000.5.jsa", ".77.cds", ".77.mapped", ".pid77.list", ".77.loads", ".loads"}) {
        earlier.push_back(add("MxDiffTool-7777777777777777" + std::string(name), 99 * kDay));
    }
    const std::string foreign_earlier = add("MxDiffTool-7777777777777777.2000.5.jsa", 99 * kDay, fake::Owner::other);
    fake::setProcess(300, 8000);
    const std::size_t opened = fake::counters().list_directory;
    plan();
    EXPECT_EQ(fake::counters().list_directory, opened) << "a launch lists nothing";
    EXPECT_TRUE(fake::hasFile(unused)) << "a launch prunes nothing";
    pruneCache();
    for (const std::string& archive : archives) EXPECT_TRUE(fake::hasFile(archive)) << "no count per tool: " << archive;
    EXPECT_FALSE(fake::hasFile(unused));
    EXPECT_FALSE(fake::hasFile(kCache + "/MxDiffTool-aaaaaaaaaaaaaaaa.jars")) << "its record goes with it";
    EXPECT_FALSE(fake::hasFile(unrecorded)) << "an archive without its record serves nobody";
    EXPECT_FALSE(fake::hasFile(orphan_record));
    EXPECT_FALSE(fake::hasFile(other_tool)) << "unused for a month, whatever its tool";
    EXPECT_TRUE(fake::hasFile(foreign)) << "never delete another user's file";
    EXPECT_TRUE(fake::hasFile(new_log));
    EXPECT_TRUE(fake::hasFile(waiting_list)) << "the builder takes it away with its build";
    EXPECT_FALSE(fake::hasFile(dead_temporary)) << "a temporary goes with its builder";
    EXPECT_FALSE(fake::hasFile(old_run_log));
    EXPECT_FALSE(fake::hasFile(restarted_list));
    EXPECT_FALSE(fake::hasFile(new_restarted_list));
    EXPECT_TRUE(fake::hasFile(unadopted_list));
    EXPECT_FALSE(fake::hasFile(old_loads));
    EXPECT_TRUE(fake::hasFile(live_run_list));
    EXPECT_TRUE(fake::hasFile(recording));
    EXPECT_TRUE(fake::hasFile(live_temporary));
    EXPECT_TRUE(fake::hasFile(live_claim));
    EXPECT_FALSE(fake::hasFile(old_note));
    EXPECT_TRUE(fake::hasFile(new_note));
    EXPECT_TRUE(fake::hasFile(stranger)) << "a name the cache never makes is not the cache's";
    for (const std::string& path : earlier) EXPECT_FALSE(fake::hasFile(path)) << path;
    EXPECT_TRUE(fake::hasFile(foreign_earlier));
    fake::addProcess(777, 2);  // the builder has ended
    fake::addProcess(555, 2);  // and the recording run
    pruneCache();
    for (const std::string& path : {live_temporary, live_run_list, recording}) EXPECT_FALSE(fake::hasFile(path)) << path;
    EXPECT_TRUE(fake::hasFile(new_log));
}

// The lists that JVMs of ended runs wrote (the tool started them) count in
// the budget and go before any archive; a run's own list, while its claim
// stands, stays.
TEST_F(ClassCacheTest, TheBudgetTakesListsOfEndedRunsBeforeArchives) {
    fake::setNow(100 * kDay);
    const std::string archive = addArchive("MxDiffTool-aaaaaaaaaaaaaaaa", 99 * kDay);
    const std::string ended_list = kCache + "/MxDiffTool-bbbbbbbbbbbbbbbb.0123456789abcdef.pid77.list";
    fake::addFile(ended_list, std::string(5000, 'l'));
    const std::string claim = kCache + "/MxDiffTool-cccccccccccccccc.recording";
    fake::addFile(claim, kMachine + "\n556\n1\nfedcba9876543210\n556\n");
    const std::string own_list = kCache + "/MxDiffTool-cccccccccccccccc.fedcba9876543210.pid556.list";
    fake::addFile(own_list, std::string(5000, 'o'));
    CacheDirectory cache;
    std::string reason;
    ASSERT_TRUE(cache.open(kCache, false, reason)) << reason;
    std::uint64_t total = 0;
    for (const std::string& name : madeIn(kCache)) total += fake::file(kCache + "/" + name).content.size();
    fitBudget(cache, total - 1, std::string());
    EXPECT_FALSE(fake::hasFile(ended_list));
    EXPECT_TRUE(fake::hasFile(archive)) << "the list was enough";
    fitBudget(cache, 1, std::string());
    EXPECT_FALSE(fake::hasFile(archive));
    EXPECT_TRUE(fake::hasFile(own_list)) << "the builder reads it";
    EXPECT_TRUE(fake::hasFile(claim));
}

// A launch's work is its configuration's: among a hundred thousand other
// files it lists nothing, and opens what it opens in an empty directory.
TEST_F(ClassCacheTest, ALaunchOpensItsConfigurationsFilesByName) {
    std::vector<fake::Counters> counted;
    for (const int others : {0, 100000}) {
        SCOPED_TRACE(others);
        SetUp();
        makeArchive();
        for (int i = 0; i < others; ++i) {
            const std::string config = "Other-" + hex64(static_cast<std::uint64_t>(i));
            fake::addFile(kCache + "/" + config + (i % 2 == 0 ? ".jsa" : ".0123456789abcdef.cds"), "x");
        }
        fake::setProcess(4000, 1);
        const fake::Counters before = fake::counters();
        EXPECT_EQ(plan().outcome, ClassCacheOutcome::kUsing);
        counted.push_back({});
        counted.back().list_directory = fake::counters().list_directory - before.list_directory;
        counted.back().opened_files = fake::counters().opened_files - before.opened_files;
    }
    EXPECT_EQ(counted[0].list_directory, 0);
    EXPECT_EQ(counted[1].list_directory, 0);
    EXPECT_EQ(counted[1].opened_files, counted[0].opened_files);
    EXPECT_LE(counted[1].opened_files, 12);
}

TEST_F(ClassCacheTest, AnArchiveUnusedForThirtyDaysIsDeleted) {
    fake::setNow(100 * kDay);
    const std::string used = addArchive("MxDiffTool-aaaaaaaaaaaaaaaa", 70 * kDay);
    const std::string unused = addArchive("MxDiffTool-bbbbbbbbbbbbbbbb", 70 * kDay - 1);
    pruneCache();
    EXPECT_TRUE(fake::hasFile(used));
    EXPECT_FALSE(fake::hasFile(unused));
}

TEST_F(ClassCacheTest, ADeleteThatFailsIsTriedAgainLater) {
    fake::setNow(100 * kDay);
    const std::string unused = addArchive("MxDiffTool-aaaaaaaaaaaaaaaa", 60 * kDay);
    fake::failDeletes();
    pruneCache();
    EXPECT_TRUE(fake::hasFile(unused));
    fake::failDeletes(false);
    pruneCache();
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
        EXPECT_TRUE(madeIn(kCache).empty());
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

// Every name the cache makes parses as what it is, and nothing else does.
TEST(ClassCacheNames, EachKindHasItsOneShape) {
    const std::string run = "0123456789abcdef";
    const std::vector<std::pair<std::string, CacheFile>> names = {
        {"T-aaaaaaaaaaaaaaaa.jsa", CacheFile::kArchive},
        {"T-aaaaaaaaaaaaaaaa.jars", CacheFile::kJars},
        {"T-aaaaaaaaaaaaaaaa.classes", CacheFile::kClasses},
        {"T-aaaaaaaaaaaaaaaa.list", CacheFile::kList},
        {"T-aaaaaaaaaaaaaaaa." + run + ".pid42.list", CacheFile::kJavaList},
        {"T-aaaaaaaaaaaaaaaa.request", CacheFile::kRequest},
        {"T-aaaaaaaaaaaaaaaa.recording", CacheFile::kRecording},
        {"T-aaaaaaaaaaaaaaaa.watch", CacheFile::kWatch},
        {"Builder.building", CacheFile::kBuilding},
        {"T-aaaaaaaaaaaaaaaa." + run + ".tmp", CacheFile::kTemporary},
        {"T-aaaaaaaaaaaaaaaa." + run + ".jars.tmp", CacheFile::kTemporary},
        {"T-aaaaaaaaaaaaaaaa." + run + ".stale", CacheFile::kStale},
        {"T-aaaaaaaaaaaaaaaa.build.log", CacheFile::kLog},
        {"T-aaaaaaaaaaaaaaaa.failed", CacheFile::kFailures},
        {"T-aaaaaaaaaaaaaaaa.refused", CacheFile::kRefusal},
        {"T-aaaaaaaaaaaaaaaa.seen", CacheFile::kNote},
    };
    for (const auto& expected : names) {
        std::string config;
        CacheFile kind = CacheFile::kArchive;
        EXPECT_TRUE(parseCacheName(expected.first, config, kind)) << expected.first;
        EXPECT_EQ(config, expected.first == "Builder.building" ? "Builder" : "T-aaaaaaaaaaaaaaaa") << expected.first;
        EXPECT_EQ(static_cast<int>(kind), static_cast<int>(expected.second)) << expected.first;
    }
    EXPECT_EQ(javaListName("T-aaaaaaaaaaaaaaaa", run, 42), "T-aaaaaaaaaaaaaaaa." + run + ".pid42.list");
    EXPECT_EQ(javaListPattern("T-aaaaaaaaaaaaaaaa", run), "T-aaaaaaaaaaaaaaaa." + run + ".%p.list");
    // An earlier version's names, which the builder's upkeep deletes; never one of today's.
    const std::string config = "T-" + run;
    for (const std::string& earlier : Strings{".1000.5.jsa", ".77.cds", ".77.mapped", ".pid77.list", ".77.loads", ".loads",
                                              ".pid77.loads", "." + run + ".cds", "." + run + ".77.cds",
                                              "." + run + ".loads", "." + run + ".77.loads"}) {
        EXPECT_TRUE(isEarlierCacheName(config + earlier)) << earlier;
    }
    for (const std::string& today : Strings{".jsa", ".list", "." + run + ".pid77.list", ".1000.5.jsa.tmp"}) {
        EXPECT_FALSE(isEarlierCacheName(config + today)) << today;
    }
    EXPECT_FALSE(isEarlierCacheName("T-a.1000.5.jsa")) << "Tool-HASH only";
    EXPECT_FALSE(isEarlierCacheName("T-" + run + "x.77.cds"));
    // What a user keeps beside the cache is never taken for the cache's, now or of old.
    for (const std::string& users : Strings{"todo.list", "packages.list", "notes.failed", "nightly.build.log",
                                            "demo.recording", "server.watch", "old.refused", "release.jars",
                                            "Tool.list", "app.jsa", "tests.failed", "api.request", "Builder.jsa",
                                            "Builder.list", "T-" + run + ".building", "My-Tool-" + run + ".jsa",
                                            "T-0123456789ABCDEF.jsa", "-" + run + ".jsa", "T-" + run + ".pid77.list.old",
                                            "places.seen", "T-" + run + ".seen.old"}) {
        std::string config;
        CacheFile kind = CacheFile::kArchive;
        EXPECT_FALSE(parseCacheName(users, config, kind)) << users;
        EXPECT_FALSE(isEarlierCacheName(users)) << users;
    }
    for (const std::string& other : Strings{"T-aaaaaaaaaaaaaaaa.5.7.jsa", "T-aaaaaaaaaaaaaaaa.42.cds", "T-aaaaaaaaaaaaaaaa.pid42.list", "T-aaaaaaaaaaaaaaaa.pid042.loads",
                                     "T-aaaaaaaaaaaaaaaa." + run + ".pid.list", "T-aaaaaaaaaaaaaaaa." + run + ".042.cds", "T-aaaaaaaaaaaaaaaa.0123456789ABCDEF.cds", "T-aaaaaaaaaaaaaaaa.0123456789abcde.cds",
                                     "T-aaaaaaaaaaaaaaaa." + run + ".list.tmp.x", "T-aaaaaaaaaaaaaaaa." + run + ".request.tmp", ".jsa", "T-aaaaaaaaaaaaaaaa", "T-aaaaaaaaaaaaaaaa.mapped"}) {
        std::string config;
        CacheFile kind = CacheFile::kArchive;
        EXPECT_FALSE(parseCacheName(other, config, kind)) << other;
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
    const std::string archive = only(".jsa");
    std::vector<std::string> extra = {"x/A", "x/B", "x/C"};
    for (std::uint64_t run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        fake::setNow(platform::currentTime() + kMinute);  // a new archive, a new time
        fake::setProcess(1000 + run, 9000);
        const fake::File before = fake::file(archive);
        const ClassCachePlan mapped = plan();
        EXPECT_EQ(mapped.outcome, ClassCacheOutcome::kUsing);
        EXPECT_TRUE(endsWith(mapped.note, "; this run also records the classes it loads")) << mapped.note;
        const std::string list = recordedList();
        EXPECT_EQ(mapped.options.back(), "-XX:DumpLoadedClassList=" +
                                             list.substr(0, list.size() - std::to_string(1000 + run).size() - 9) +
                                             ".%p.list");
        // The run loads a class the archive lacks, the first two times.
        fake::file(list).content = "java/lang/Object id: 0\n" + (run < 3 ? extra[run - 1] + " id: 1\n" : "");
        fake::setProcess(2000 + run, 9000);
        EXPECT_EQ(plan().outcome, ClassCacheOutcome::kUsing) << "it maps while the builder merges";
        // A launch at any step of the builder finds an archive and its
        // record whole, and maps it: it never takes the record for
        // another's and deletes the archive.
        std::vector<std::string> steps;
        bool launching = false;
        fake::beforeFileChange([&](const std::string& path) {
            if (launching) return;
            launching = true;
            const ClassCachePlan during = planned();
            if (during.outcome != ClassCacheOutcome::kUsing) steps.push_back(path + ": " + during.note);
            launching = false;
        });
        EXPECT_EQ(runBuilder(), 0);
        fake::beforeFileChange(nullptr);
        EXPECT_EQ(steps, Strings());
        const fake::File after = fake::file(archive);
        EXPECT_EQ(after.index != before.index, run < 3) << "grown by half: built again, in the old one's place";
        EXPECT_TRUE(startsWith(fake::file(classes).content, "# learned " + std::to_string(run) + " first 2\n"))
            << fake::file(classes).content;
    }
    EXPECT_NE(fake::file(classes).content.find("x/B id: 4\n"), std::string::npos) << fake::file(classes).content;
    // On a disk short of room, a run that maps records nothing, learning or not.
    const std::string learned = fake::file(classes).content;
    fake::file(classes).content = "# learned 2 first 2" + learned.substr(learned.find('\n'));
    fake::setProcess(2900, 9000);
    fake::setFreeSpace((1u << 30) - 1);
    EXPECT_FALSE(endsWith(plan().note, "records the classes it loads"));
    fake::setFreeSpace(1u << 30);
    fake::file(classes).content = learned;
    fake::setProcess(3000, 9000);
    const ClassCachePlan after = plan();
    EXPECT_EQ(after.outcome, ClassCacheOutcome::kUsing);
    EXPECT_FALSE(endsWith(after.note, "records the classes it loads")) << "three runs learned: now it only maps";
}

}  // namespace
