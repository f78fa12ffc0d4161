// Recording the classes a run loads, for the builder to make an archive of:
// one run at a time per configuration, by a claim. Its JVM writes its list
// under a name with the run's tag and the JVM's own process id, so that a
// JVM that the tool starts with the same options writes a list of its own
// (the JVM truncates the file it is given); the launcher makes the file of
// the tool's JVM before it runs. The runs after a build record as well for
// a while, so that the archive follows the tool's real use.
#include "cache/configuration.hpp"

#include <algorithm>

#include "cache/buildRequest.hpp"
#include "cache/classList.hpp"
#include "javaCommandText.hpp"
#include "textUtils.hpp"

namespace {

const std::size_t kClassesHead = 256;
// The runs after a build that record as well, for the archive to follow the tool's use.
const std::uint64_t kLearningRuns = 3;

// The file size limit (ulimit -f) below which no run records: far above what
// the builder reads of a list, and what the builder's own JVMs write.
const std::uint64_t kLeastFileSizeLimit = 1ull << 30;

bool isPlainAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c <= 0x7e; });
}

// Java 21 serves them from its late updates on (the builder's proof tells),
// 24 and later always.
bool servesJarsUnderEscapedPaths(int feature) {
    return feature == 21 || feature >= 24;
}

}  // namespace

// The list of a recording run that has ended, whole or cut short, waits for
// the builder: the list its JVM wrote (the claim names the run and the JVM).
// A list of any other JVM of the run is one that the tool started itself,
// left to the upkeep.
// False, with why, when the ended claim cannot be taken away; live: the
// recording run still runs.
bool Configuration::adoptRecording(bool& live, std::string& failure) {
    std::string claim;
    if (!cache_->readClaim(file(CacheFile::kRecording), claim, live) || live) return true;
    const std::vector<std::string> lines = splitAt(claim, '\n');
    std::uint64_t java_id = 0;
    if (lines.size() > 5 && isTag(lines[3]) && parseDecimal(lines[4], java_id)) {
        cache_->rename(javaListName(name_, lines[3], java_id), file(CacheFile::kList));
    }
    if (cache_->releaseStale(file(CacheFile::kRecording), claim)) return true;
    failure = "cannot take away " + cache_->pathOf(file(CacheFile::kRecording)) + " of a run that has ended";
    return false;
}

// Whether the runs that map the archive still record: the builder keeps
// how often it has learned from them in the first line of NAME.classes.
bool Configuration::stillLearning() const {
    std::string head;
    platform::FileFacts facts = {};
    const platform::Handle classes = cache_->openTrusted(file(CacheFile::kClasses), false, facts);
    LearnedClasses learned;
    return classes && platform::readFrom(classes, 0, kClassesHead, head) && parseLearned(head, learned) &&
           learned.times < kLearningRuns;
}

// What the builder needs, kept beside the list: whichever launch starts the
// builder, it builds every configuration whose classes were recorded.
bool Configuration::keepRequest() {
    const BuildRequest request = {request_.java_program, request_.main_class, joinedClassPath(request_.class_path),
                                  static_cast<std::uint64_t>(java_feature_), proofOptions(request_.jvm_options)};
    const std::string name = file(CacheFile::kRequest);
    cache_->remove(name);
    std::string error;
    const platform::Handle kept = cache_->create(name, error);
    return kept && platform::appendTo(kept, request.text());
}

// Why a JVM of this run might fail to write its list; empty when none can.
// Every JVM that the tool starts with the run's options writes one too, at
// any time: one that cannot open its list warns on the tool's error stream
// (a list cut short by a full disk or the file size limit, silently). A
// directory deleted meanwhile is the one such failure no launch can rule out.
std::string Configuration::reasonAgainstRecording() const {
    const std::string& dir = cache_->path();
    // A JVM decodes its arguments in its locale's charset: under C, a JVM
    // that the tool starts would look for c??che, where the path has cäche.
    if (!isPlainAscii(dir)) {
        return "the real path " + dir + " is not plain ASCII, which a JVM in another locale could not open";
    }
    if (platform::fileSizeLimit() < kLeastFileSizeLimit) {
        return "the file size limit (ulimit -f) is below " + std::to_string(kLeastFileSizeLimit >> 30) + " GiB";
    }
    // A list that could not be built from is not worth the run's writes either.
    return roomToBuild() ? std::string() : noRoom();
}

ClassCachePlan Configuration::record() {
    // The claim names this process, which must outlive the JVM for it to hold.
    if (!request_.waits) return standAside("this run does not wait for java");
    const std::string against = reasonAgainstRecording();
    if (!against.empty()) return standAside(against);
    // Recording for a runtime that would serve none of the classes is for
    // nothing; an archive proved once serves whatever the runtime's version
    // says, so the real paths are resolved here only, not at every launch.
    if (!servesJarsUnderEscapedPaths(java_feature_) && escapedInRealPath(request_.class_path)) {
        return standAside(escaped_path_reason);
    }
    ClassCachePlan plan =
        planOn(ClassCacheOutcome::kRecording,
               "recording the classes this run loads in " + cache_->pathOf(javaListPattern(name_, run_)), {"-Xlog:cds*=off"});
    std::string failure;
    if (!startRecording(plan, failure)) return failure.empty() ? plan : standAside(failure);
    cache_->remove(file(CacheFile::kNote));  // what it noted is now recorded
    return plan;
}

// A run that maps the archive records the classes it loads as well; when
// it cannot, it only maps, and where it may not, says why.
void Configuration::recordAlso(ClassCachePlan& plan) {
    std::string failure;
    const std::string against = reasonAgainstRecording();
    if (!against.empty()) {
        plan.note += "; this run records nothing: " + against;
    } else if (request_.waits && startRecording(plan, failure)) {
        plan.note += "; this run also records the classes it loads";
    }
}

// Takes the recording claim and adds the recording to the plan. False, with
// why in failure (empty when another launch holds the claim: then plan
// says so).
bool Configuration::startRecording(ClassCachePlan& plan, std::string& failure) {
    // A run that maps the archive records for it; any other, in its place.
    const bool learning = plan.outcome == ClassCacheOutcome::kUsing;
    platform::Handle claim;
    ClassCachePlan instead;
    if (!takeClaim(file(CacheFile::kRecording), claim, instead, !learning)) {
        if (!learning) plan = instead;
        return false;
    }
    if (!platform::appendTo(claim, claimHeader(platform::currentProcess()) + run_ + '\n') || !keepRequest()) {
        withdraw(file(CacheFile::kRecording), claim);
        failure = "cannot write " + cache_->pathOf(file(CacheFile::kRecording)) + " or " +
                  cache_->pathOf(file(CacheFile::kRequest));
        return false;
    }
    plan.options.push_back("-XX:DumpLoadedClassList=" + cache_->pathOf(javaListPattern(name_, run_)));
    const auto held = std::make_shared<platform::Handle>(std::move(claim));
    plan.on_java_start = [held, cache = cache_, config = name_, run = run_,
                          before = plan.on_java_start](std::uint64_t java_id) {
        if (before) before(java_id);
        std::string ignored;
        cache->create(javaListName(config, run, java_id), ignored);
        platform::appendTo(*held, std::to_string(java_id) + '\n');
    };
    return true;
}
