// Mapping a proved archive: only while it is still the file the builder
// proved, the jars the proving JVM checked are as they were then, and no
// JVM given it has refused it since. One run at a time is watched: its JVM
// logs what it did with the archive into a file of that run's, and a later
// launch reads that account once the run has ended.
#include "cache/configuration.hpp"

#include "cache/buildRequest.hpp"
#include "cache/jvmLog.hpp"
#include "textUtils.hpp"

namespace {

const std::size_t kLargestRecord = 64u << 20;  // the jars of a class path of many thousand
const std::size_t kLargestAccount = 1u << 20;
// Java 17 logging cds at info crashes on a short file given as the archive,
// as a JVM that the tool restarts may find under /proc/self/fd/N: before
// 25 the JVM's account is its gc+metaspace line alone.
const int kFirstJavaToSayWhy = 25;

// " (S of R recorded classes)", with a word where the archive serves less
// than a quarter of them; empty when the count is unknown.
std::string servedNote(const ArchiveRecord& record) {
    if (!record.counted) return std::string();
    return " (" + std::to_string(record.served) + " of " + std::to_string(record.recorded) + " recorded classes" +
           (record.served * 4 < record.recorded ? "; too few to speed up the start much)" : ")");
}

// The archive as a claim of the watched run names it: "RUN SIZE TIME".
std::string watchedArchive(const std::string& run, const platform::FileFacts& facts) {
    return run + ' ' + std::to_string(facts.size) + ' ' + std::to_string(facts.modified);
}

// The watched JVM as its claim names it once it runs: "ID MARK", its
// process id and the time in milliseconds just before it started.
bool parseWatchedJvm(const std::string& line, std::uint64_t& id, std::int64_t& mark_ms) {
    const std::vector<std::string> fields = splitAt(line, ' ');
    std::uint64_t mark = 0;
    if (fields.size() != 2 || !parseDecimal(fields[0], id) || !parseDecimal(fields[1], mark) ||
        mark > static_cast<std::uint64_t>(INT64_MAX)) {
        return false;
    }
    mark_ms = static_cast<std::int64_t>(mark);
    return true;
}

}  // namespace

// The archive, opened, and its record; true when an archive is there, with
// why it cannot be mapped in fault. A builder may put a new archive and its
// record in place between the two reads: once more, then, both are read.
bool Configuration::findArchive(platform::Handle& archive, platform::FileFacts& facts, ArchiveRecord& record,
                                std::string& fault) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        archive = platform::openAt(cache_->handle(), file(CacheFile::kArchive), false, facts);
        if (!archive && !cache_->exists(file(CacheFile::kArchive))) return false;
        fault = archive ? distrust(facts, platform::FileFacts::kRegular) : " is not a regular file";
        if (!fault.empty()) return true;
        std::string text;
        const bool recorded = cache_->readTrusted(file(CacheFile::kJars), kLargestRecord, text) &&
                              ArchiveRecord::parse(text, record);
        if (recorded && facts.read_only && record.proves(facts.size, facts.modified)) return true;
        fault = " has changed since it was proved";
    }
    return true;
}

// Whether the jars that the proving JVM checked are as they were.
bool Configuration::jarsAsProved(const ArchiveRecord& record) const {
    return jarsFingerprint(record.jars, identities_) == record.jars_fingerprint;
}

// Reads what the JVM of the last watched run, now ended, said of the
// archive it was given: an archive it refused to map is deleted and counts
// as a failed build. The run's log goes, and the claim with it.
void Configuration::readAccount() {
    std::string claim;
    bool live = false;
    if (!cache_->readClaim(file(CacheFile::kWatch), claim, live) || live) return;
    const std::vector<std::string> lines = splitAt(claim, '\n');
    const std::vector<std::string> archive = lines.size() > 3 ? splitAt(lines[3], ' ') : std::vector<std::string>();
    std::uint64_t id = 0;
    std::int64_t mark_ms = 0;
    std::string reason;
    bool refused = false;
    if (archive.size() == 3 && isTag(archive[0])) {
        const bool started = lines.size() > 4 && parseWatchedJvm(lines[4], id, mark_ms);
        const std::string own = javaLogName(name_, archive[0], id, CacheFile::kJavaLog);
        const std::string log = started && cache_->exists(own) ? own : taggedName(name_, archive[0], CacheFile::kJavaLog);
        std::string account;
        refused = started && cache_->readTrusted(log, kLargestAccount, account) &&
                  jvmRefusedArchive(account, id, mark_ms, reason);
        // Launches at once may read the same account: the one that takes the log away acts on it.
        const bool taken = cache_->remove(log);
        refused = refused && taken;
    }
    if (!cache_->releaseStale(file(CacheFile::kWatch), claim) || !refused) return;
    // Only the archive the JVM was given: a builder may have put another in its place since.
    platform::FileFacts facts = {};
    if (!platform::factsAt(cache_->handle(), file(CacheFile::kArchive), facts) ||
        watchedArchive(archive[0], facts) != lines[3]) {
        return;
    }
    cache_->removeArchive(name_);
    cache_->noteFailure(name_, "a JVM did not map " + cache_->pathOf(file(CacheFile::kArchive)) + ": " + reason);
}

// What this run does with the archive, when one is there: map it, or stand
// aside when it is no longer what was proved. False when there is none
// (any more: one whose jars have changed goes, and is built anew).
bool Configuration::use(ClassCachePlan& plan) {
    platform::Handle archive;
    platform::FileFacts facts = {};
    ArchiveRecord record;
    std::string fault;
    if (!findArchive(archive, facts, record, fault)) return false;
    const std::string path = cache_->pathOf(file(CacheFile::kArchive));
    if (!fault.empty() || !jarsAsProved(record)) {
        archive = platform::Handle();  // closed first: Windows deletes no open file
        // Somebody else's file is left alone.
        const bool deleted = cache_->removeArchive(name_);
        if (fault.empty()) return false;
        plan = standAside(path + fault + (deleted ? "; deleted" : ""));
        return true;
    }
    platform::FileFacts record_facts = {};
    const platform::Handle record_file = cache_->openTrusted(file(CacheFile::kJars), false, record_facts);
    if (record_file) stampUse(record_file, record_facts);
    const std::string archived = watchedArchive(run_, facts);
    plan = planOn(ClassCacheOutcome::kUsing, "using " + path + servedNote(record),
                  {"-Xlog:cds*=off", "-XX:SharedArchiveFile=" + platform::nameForJvm(archive, path)});
    watch(plan, archived);
    return true;
}

// This run is the one watched, unless another is: its JVM logs into a file
// of this run's, made here, whether it mapped the archive, and the claim
// names that JVM once it starts. Without the file, or the room a build
// needs, the run is not watched.
void Configuration::watch(ClassCachePlan& plan, const std::string& archived) {
    platform::Handle claim;
    ClassCachePlan instead;
    // A JVM that cannot write its log says so on the tool's error stream:
    // on a disk short of room, no run is watched.
    if (!roomToBuild() || !takeClaim(file(CacheFile::kWatch), claim, instead, false)) return;
    std::string error;
    const platform::Handle log = cache_->create(javaLog(CacheFile::kJavaLog), error);
    const std::string what = java_feature_ >= kFirstJavaToSayWhy ? "gc+metaspace=info,cds=info" : "gc+metaspace=info";
    const std::string option = log ? logOption(what, javaLogOption(CacheFile::kJavaLog), jvm_account_decorations) : std::string();
    if (option.empty() || !platform::appendTo(claim, claimHeader(platform::currentProcess()) + archived + '\n')) {
        withdraw(file(CacheFile::kWatch), claim);
        cache_->remove(javaLog(CacheFile::kJavaLog));
        return;
    }
    plan.options.push_back(option);
    const auto held = std::make_shared<platform::Handle>(std::move(claim));
    plan.on_java_start = [held, before = plan.on_java_start](std::uint64_t java_id) {
        if (before) before(java_id);
        const std::int64_t mark_ms = platform::currentTime() / 1000000;
        platform::appendTo(*held, std::to_string(java_id) + ' ' + std::to_string(mark_ms) + '\n');
    };
}
