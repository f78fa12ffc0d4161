// The start-up cache in a directory on a file system not known to be local
// (NFS, SMB): another machine may map its archives, and a JVM that maps one
// fails with SIGBUS when it reads a page again after the file is gone from
// the server. So no archive is replaced there, and one used in the last
// week is deleted only by --wrapper-cache-clear; the same cases on a local
// disk show what stays as it was.
#include <functional>
#include <string>
#include <vector>

#include "cache/archiveRecord.hpp"
#include "cache/store.hpp"
#include "cache/upkeep.hpp"
#include "classCacheFixture.hpp"
#include "textUtils.hpp"

namespace {

using unit::kCache;
using unit::kDay;
using unit::kMinute;
using unit::madeIn;
using unit::Strings;

const std::string kKept =
    "kept: used in the last 7 days on a file system not known to be local, where another machine may still map it "
    "(--wrapper-cache-clear deletes it)";

class ClassCacheNetworkTest : public unit::ClassCacheFixture {
protected:
    void SetUp() override {
        ClassCacheFixture::SetUp();
        fake::putOnNetworkFileSystem(kCache);
    }

    // From scratch, on a local disk or on a network file system.
    void startOn(bool network) {
        ClassCacheFixture::SetUp();
        if (network) fake::putOnNetworkFileSystem(kCache);
    }

    // What tells an archive from one put in its place.
    static std::uint64_t identity(const std::string& archive) {
        return fake::hasFile(archive) ? fake::file(archive).index : 0;
    }

    // Another configuration's archive of 1000 bytes, its record stamped at used.
    static std::string otherArchive(const std::string& config, std::int64_t used) {
        const std::string archive = kCache + "/" + config + ".jsa";
        fake::addFile(archive, std::string(1000, 'x'));
        fake::file(archive).read_only = true;
        fake::file(archive).modified = used;
        ArchiveRecord record;
        record.archives = {{1000, used}};
        fake::addFile(kCache + "/" + config + ".jars", record.text());
        fake::file(kCache + "/" + config + ".jars").modified = used;
        return archive;
    }

    static void pruneCache() {
        CacheDirectory cache;
        std::string reason;
        ASSERT_TRUE(cache.open(kCache, false, reason)) << reason;
        prune(cache);
    }
};

// The watched JVM did not map the archive: on a local disk it goes and is
// built anew; elsewhere it stays, refused for a week, and nobody is given
// it meanwhile; then it is tried again.
TEST_F(ClassCacheNetworkTest, AJvmsRefusalIsRecordedAndTheArchiveKept) {
    for (const bool network : {false, true}) {
        SCOPED_TRACE(network ? "network" : "local");
        startOn(network);
        const std::string archive = makeArchive();
        const std::uint64_t built = identity(archive);
        const std::string refusal = kCache + "/" + config() + ".refused";
        fake::setProcess(4711, 1);
        fake::showJvm({{false, true, false}});
        EXPECT_EQ(plan().outcome, ClassCacheOutcome::kUsing);
        EXPECT_EQ(cached(".watch"), Strings()) << "the watcher is done";
        fake::setProcess(4712, 1);
        if (!network) {
            EXPECT_FALSE(fake::hasFile(archive));
            EXPECT_EQ(cached(".failed").size(), 1u);
            EXPECT_EQ(plan().outcome, ClassCacheOutcome::kRecording);
            continue;
        }
        EXPECT_EQ(identity(archive), built);
        EXPECT_EQ(cached(".failed"), Strings()) << "no build failed";
        const std::string reason = "a JVM did not map " + archive + "; " + kKept;
        ASSERT_TRUE(fake::hasFile(refusal));
        EXPECT_EQ(fake::file(refusal).content, "7 " + reason);
        const ClassCachePlan aside = plan();
        EXPECT_EQ(aside.note, "Class cache off: " + reason + " (" + refusal + ")");
        EXPECT_EQ(aside.options, Strings());
        fake::setNow(fake::file(refusal).modified + 7 * kDay + 1);
        fake::showJvm({{false, true, true}});
        EXPECT_EQ(plan().note, "Class cache on: using " + archive + " (1 of 2 recorded classes)") << "tried again";
        EXPECT_EQ(identity(archive), built);
    }
}

// An archive no longer as proved is deleted at once on a local disk; on a
// network file system it stays until nobody has been given it for a week,
// and the runs stand aside meanwhile, saying why; then it goes, and the
// configuration is recorded and built anew.
TEST_F(ClassCacheNetworkTest, AnArchiveNoLongerAsProvedStaysWhileAnotherMachineMayMapIt) {
    struct Case {
        const char* what;
        std::function<void(const std::string& archive)> apply;
        const char* fault;
        ClassCacheOutcome after_a_week;
    };
    // A jar that a manifest names, which the configuration's name does not cover.
    const std::string dep = unit::kLib + "/dep.jar";
    const auto replaceDep = [&](const std::string&) {
        const std::string jars = only(".jars");
        ArchiveRecord record;
        ASSERT_TRUE(ArchiveRecord::parse(fake::file(jars).content, record));
        record.jars = {dep};
        record.jars_fingerprint = unit::fingerprintNow(record.jars);
        fake::file(jars).content = record.text();
        fake::addFile(dep, "another");
    };
    const std::vector<Case> cases = {
        {"its jars changed", replaceDep, " was proved with jars that have changed since", ClassCacheOutcome::kNoted},
        {"cut short", [](const std::string& archive) { fake::file(archive).content.resize(500); },
         " has changed since it was proved", ClassCacheOutcome::kStandsAside},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        fake::addFile(dep, "dependency");
        const std::string archive = makeArchive();
        const std::string jars = only(".jars");
        const std::int64_t used = fake::file(jars).modified;
        c.apply(archive);
        fake::setProcess(5000, 1);
        fake::setNow(used + 7 * kDay - kMinute);
        const ClassCachePlan aside = plan();
        EXPECT_EQ(aside.note, "Class cache off: " + archive + c.fault + "; " + kKept);
        EXPECT_TRUE(fake::hasFile(archive));
        EXPECT_EQ(fake::file(jars).modified, used) << "a run that stands aside stamps no use";
        fake::setNow(used + 7 * kDay + 1);
        every_launch_ = true;
        const ClassCachePlan later = plan();
        EXPECT_EQ(later.outcome, c.after_a_week) << later.note;
        EXPECT_FALSE(fake::hasFile(archive));
    }
}

// The runs after a build record what they load, for the archive to be built
// again from it: never where that would replace an archive another machine
// maps. A list that waits there anyway is merged, and the archive stays.
TEST_F(ClassCacheNetworkTest, NoArchiveIsBuiltAgainInThePlaceOfAnother) {
    for (const bool network : {false, true}) {
        SCOPED_TRACE(network ? "network" : "local");
        startOn(network);
        plan();
        endRecording();
        plan();
        runBuilder();
        const ClassCachePlan mapped = plan();
        EXPECT_EQ(mapped.outcome, ClassCacheOutcome::kUsing);
        EXPECT_EQ(endsWith(mapped.note, "; this run also records the classes it loads"), !network) << mapped.note;
    }
    // A run on a local disk recorded; the builder finds the disk is another machine's now.
    startOn(false);
    plan();
    endRecording();
    plan();
    runBuilder();
    const std::string archive = only(".jsa");
    const std::uint64_t built = identity(archive);
    fake::setNow(platform::currentTime() + kMinute);
    fake::setProcess(1001, 9000);
    plan();
    fake::file(recordedList()).content = "java/lang/Object id: 0\nx/A id: 1\nx/B id: 2\n";
    fake::setProcess(1002, 9000);
    plan();
    fake::putOnNetworkFileSystem(kCache);
    EXPECT_EQ(runBuilder(), 0);
    EXPECT_EQ(identity(archive), built);
    EXPECT_EQ(cached(".tmp"), Strings());
    EXPECT_EQ(cached(".list"), Strings()) << "what the run learned is merged all the same";
    EXPECT_NE(fake::file(only(".classes")).content.find("x/B"), std::string::npos);
}

// A build that would take the cache past its budget deletes the archives
// used least recently on a local disk; on a network file system it deletes
// none used in the last week, and is refused instead before its archive
// ever takes its name.
TEST_F(ClassCacheNetworkTest, TheBudgetRefusesABuildRatherThanDeleteAnArchiveUsedThisWeek) {
    const std::string other_config = "KbGenerate-aaaaaaaaaaaaaaaa";
    struct Case {
        const char* what;
        bool network;
        std::int64_t other_unused;
        const char* budget;
        bool promoted;
        bool other_stays;
        std::string refusal;  // its content's start
    };
    const std::vector<Case> cases = {
        {"local, the other used yesterday", false, kDay, "1500", true, false, ""},
        {"network, the other used 8 days ago", true, 8 * kDay, "1500", true, false, ""},
        {"network, the other used yesterday", true, kDay, "1500", false, true,
         "1 its archive of 1000 bytes does not fit the cache's budget of 1500 (NATIVE_WRAP_CLASS_CACHE_MAX_SIZE) "
         "beside the archives used in the last 7 days, which no build deletes on a file system not known to be "
         "local"},
        {"network, larger than the whole budget", true, kDay, "999", false, true,
         "30 its archive takes 1000 bytes, more than the cache's budget of 999 (NATIVE_WRAP_CLASS_CACHE_MAX_SIZE)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startOn(c.network);
        const std::string other = otherArchive(other_config, platform::currentTime() - c.other_unused);
        fake::setEnv("NATIVE_WRAP_CLASS_CACHE_MAX_SIZE", c.budget);
        plan();
        const std::string name = config();
        endRecording();
        plan();
        const std::string archive = kCache + "/" + name + ".jsa";
        bool ever_named = false;
        fake::beforeFileChange([&](const std::string&) { ever_named |= fake::hasFile(archive); });
        EXPECT_EQ(runBuilder(), 0);
        fake::beforeFileChange(nullptr);
        EXPECT_EQ(fake::hasFile(archive), c.promoted);
        EXPECT_EQ(ever_named, c.promoted) << "it takes its name only where it stays";
        EXPECT_EQ(fake::hasFile(other), c.other_stays);
        EXPECT_EQ(cached(".tmp"), Strings());
        const std::string refusal = kCache + "/" + name + ".refused";
        EXPECT_EQ(fake::hasFile(refusal) ? fake::file(refusal).content : std::string(), c.refusal);
    }
}

// The upkeep deletes archives unused for 30 days there too; one whose
// record is gone counts as used when it was made.
TEST_F(ClassCacheNetworkTest, TheUpkeepKeepsWhatAnotherMachineMayMap) {
    struct Case {
        const char* what;
        bool network;
        bool recorded;
        std::int64_t unused;
        bool stays;
    };
    const std::vector<Case> cases = {
        {"network, unused for 31 days", true, true, 31 * kDay, false},
        {"network, no record, made yesterday", true, false, kDay, true},
        {"network, no record, made 8 days ago", true, false, 8 * kDay, false},
        {"local, no record, made yesterday", false, false, kDay, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        startOn(c.network);
        fake::setNow(100 * kDay);
        const std::string archive = otherArchive("MxDiffTool-aaaaaaaaaaaaaaaa", 100 * kDay - c.unused);
        if (!c.recorded) fake::removeFile(kCache + "/MxDiffTool-aaaaaaaaaaaaaaaa.jars");
        pruneCache();
        EXPECT_EQ(fake::hasFile(archive), c.stays);
    }
}

// The status says what a network file system means for the cache; the
// clearing deletes an archive used a moment ago all the same.
TEST_F(ClassCacheNetworkTest, StatusSaysSoAndClearDeletesAll) {
    const std::string line =
        "file system: not known to be local (another machine may map its archives): none is built again, and one "
        "used in the last 7 days goes only by --wrapper-cache-clear\n";
    for (const bool network : {false, true}) {
        SCOPED_TRACE(network ? "network" : "local");
        startOn(network);
        fake::setEnv(class_cache_variable, kCache);
        const std::string archive = makeArchive();
        const unit::Output status = unit::captureOutput([] { reportClassCache(unit::kMain); });
        EXPECT_EQ(status.out.find(line) != std::string::npos, network) << status.out;
        int cleared = -1;
        const unit::Output output = unit::captureOutput([&] { cleared = clearClassCache(unit::kMain, false); });
        EXPECT_EQ(cleared, 0) << output.err;
        EXPECT_FALSE(fake::hasFile(archive));
        EXPECT_EQ(madeIn(kCache), Strings());
    }
}

}  // namespace
