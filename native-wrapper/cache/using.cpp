// Mapping a proved archive: only while it is still the file the builder
// proved, the jars the proving JVM checked are as they were then, and no
// JVM given it has refused it since. The JVM gets the archive's path and
// nothing that writes a file; one run at a time is watched: what the system
// shows of its JVM tells whether it mapped the archive.
#include "cache/configuration.hpp"

#include "cache/buildRequest.hpp"
#include "textUtils.hpp"

namespace {

const std::size_t kLargestRecord = 64u << 20;  // the jars of a class path of many thousand
// A JVM is past its archive within a second or so; a busy machine gets five.
const int kWatchPolls = 500;
const int kWatchPause_ms = 10;
// An archive a JVM refused on a file system not known to be local is kept:
// refused as long as another machine may map it, so that by then nobody has.
const int kRefusedElsewhereDays = 7;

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

// A watched run: its claim, and the archive its JVM was given, open.
struct Watch {
    std::shared_ptr<CacheDirectory> cache;
    std::string config;
    std::string claim;     // what the claim holds
    std::string run;
    std::string archived;  // the archive as the claim names it
    platform::Handle archive;

    // What the JVM of process id did with the archive, once it is past its
    // start: polled for a few seconds; nothing is learned from a JVM that
    // ends (or becomes another program) first, nor from one that is not
    // past its start by then.
    void await(std::uint64_t id) {
        platform::ProcessIdentity jvm = {id, 0};
        if (!platform::processStart(id, jvm.start)) return release();
        for (int poll = 0; poll < kWatchPolls; ++poll) {
            const platform::JvmView view = platform::viewJvm(jvm, archive, false);
            if (view.gone || view.past_start) return decide(view);
            platform::awaitEnd(jvm, kWatchPause_ms);
        }
        release();
    }

    void decide(const platform::JvmView& view) {
        if (view.gone || !view.past_start) return release();
        conclude(view.maps_file);
    }

    // An archive the JVM did not map, still the one it was given (a builder
    // may have put another in its place since), goes and counts as a failed
    // build; where another machine may map it (not local), it stays, refused
    // until nobody has been given it for a week. Only the watcher acts on
    // what it learned, once.
    void conclude(bool mapped) {
        const std::string name = fileName(config, CacheFile::kArchive);
        platform::FileFacts facts = {};
        archive = platform::Handle();  // closed first: Windows deletes no open file
        if (!mapped && platform::factsAt(cache->handle(), name, facts) && watchedArchive(run, facts) == archived) {
            const std::string refused = "a JVM did not map " + cache->pathOf(name);
            if (!cache->local()) {
                cache->refuse(config, refused + "; " + archive_kept_elsewhere, kRefusedElsewhereDays);
            } else if (cache->removeArchive(config)) {
                cache->noteFailure(config, refused);
            }
        }
        release();
    }

    void release() { cache->releaseStale(fileName(config, CacheFile::kWatch), claim); }
};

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

// A watch claim whose run has ended before its watcher took it away (a
// watcher killed) goes, so that another run is watched.
void Configuration::releaseEndedWatch() {
    std::string claim;
    bool live = false;
    if (cache_->readClaim(file(CacheFile::kWatch), claim, live) && !live) {
        cache_->releaseStale(file(CacheFile::kWatch), claim);
    }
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
        return dropArchive(plan, fault);
    }
    platform::FileFacts record_facts = {};
    const platform::Handle record_file = cache_->openTrusted(file(CacheFile::kJars), false, record_facts);
    if (record_file) stampUse(record_file, record_facts);
    // By its path: a JVM that the tool starts with its input arguments maps
    // it too, or, where it is gone, goes on as without the cache, silently.
    plan = planOn(ClassCacheOutcome::kUsing, "using " + path + servedNote(record),
                  {"-Xlog:cds*=off", "-XX:SharedArchiveFile=" + path});
    watch(plan, archive, facts);
    return true;
}

// An archive that is no longer as proved (fault, else its jars have
// changed) goes, and is built anew: false then, as when there is none.
// Somebody else's file is left alone, and so is one that another machine
// may map: this run stands aside, and says why.
bool Configuration::dropArchive(ClassCachePlan& plan, const std::string& fault) {
    const std::string path = cache_->pathOf(file(CacheFile::kArchive));
    const std::string kept = cache_->archiveKept(name_);
    if (!kept.empty()) {
        const std::string why = fault.empty() ? " was proved with jars that have changed since" : fault;
        plan = standAside(path + why + "; " + kept);
        return true;
    }
    const bool deleted = cache_->removeArchive(name_);
    if (fault.empty()) return false;
    plan = standAside(path + fault + (deleted ? "; deleted" : ""));
    return true;
}

// This run is the one watched, unless another is: beside its JVM, once
// that is past its start, the system shows whether the archive is mapped
// into it. In process that is at once, after the JVM is made; a JVM that
// this process becomes or starts is watched from beside it.
void Configuration::watch(ClassCachePlan& plan, platform::Handle& archive, const platform::FileFacts& facts) {
    platform::Handle claim;
    ClassCachePlan instead;
    if (!takeClaim(file(CacheFile::kWatch), claim, instead, false)) return;
    const std::string archived = watchedArchive(run_, facts);
    const std::string content = claimHeader(platform::currentProcess()) + archived + '\n';
    if (!platform::appendTo(claim, content)) return withdraw(file(CacheFile::kWatch), claim);
    claim = platform::Handle();
    const auto watched = std::make_shared<Watch>(Watch{cache_, name_, content, run_, archived, std::move(archive)});
    if (!request_.child_road) {
        plan.on_java_created = [watched] {
            watched->decide(platform::viewJvm(platform::currentProcess(), watched->archive, true));
        };
        return;
    }
    plan.on_java_start = [watched, before = plan.on_java_start](std::uint64_t java_id) {
        if (before) before(java_id);
        const auto watcher = [watched, java_id] { watched->await(java_id); };
        if (!platform::watchBeside(watcher, {&watched->cache->handle(), &watched->archive})) {
            watched->release();
        }
    };
}
