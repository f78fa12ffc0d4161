#include "cache/classCache.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "cache/buildRequest.hpp"
#include "cache/classList.hpp"
#include "cache/store.hpp"
#include "cache/fingerprint.hpp"
#include "cache/paths.hpp"
#include "commandLine.hpp"
#include "envUtils.hpp"
#include "javaCommandLine.hpp"
#include "platform/platform.hpp"
#include "textUtils.hpp"

const std::string class_cache_variable = "NATIVE_WRAP_CLASS_CACHE_DIR";
const std::string class_cache_builder_variable = "NATIVE_WRAP_CLASS_CACHE_BUILDER";
const std::string class_cache_budget_variable = "NATIVE_WRAP_CLASS_CACHE_MAX_SIZE";

namespace {

const std::uint64_t kGiB = 1ull << 30;
const std::size_t kLargestReleaseFile = 64 * 1024;
const std::size_t kLargestJarsFile = 64u << 20;
const std::size_t kLargestJavaLog = 1u << 20;
const std::size_t kSecretBytes = 16;
const std::size_t kClassesHead = 256;
// The runs after a build that record as well, for the archive to follow the tool's use.
const std::uint64_t kLearningRuns = 3;
// What a JVM logs when it maps no archive of those it was given.
const char* const kJvmRefusals[] = {"Unable to map shared spaces", "Unable to use shared archive"};
// DumpLoadedClassList, --dry-run and -Xlog:cds*=off need Java 13 or later.
const int kFirstJava = 13;
// The first whose list holds the classes of the tool's own class loaders.
const int kFirstListOfOwnLoaders = 18;

// Options by which the user or the tool takes class-data sharing into its own hands.
const char* const kOwnSharingOptions[] = {"-Xshare",          "SharedArchiveFile", "ArchiveClassesAtExit",
                                          "AutoCreateSharedArchive", "AOT",       "SharedClassListFile",
                                          "DumpLoadedClassList",     "-XX:Flags", "-XX:VMOptionsFile"};
// Agents would run in the builder's JVMs too: a debugger's that waits for
// its client would hold them.
const char* const kAgentOptions[] = {"-agentlib", "-agentpath", "-javaagent", "-Xrun"};

// The request's paths made absolute, as the cache hands them on and the
// tool gets them too: a relative path would be read elsewhere by the builder.
bool makeAbsolute(ClassCacheRequest& request) {
    std::string dir;
    if (!platform::currentDirectory(dir)) return false;
    bool all = absolutePath(request.jre_dir, dir, request.jre_dir) &&
               absolutePath(request.java_program, dir, request.java_program);
    // Each keeps its place: sorted by the new text, another jar's class could win.
    for (std::string& entry : request.class_path) all = all && absolutePath(entry, dir, entry);
    return all;
}

// The option that keeps the cache out, or empty.
std::string optionInTheWay(const std::vector<std::string>& options) {
    for (const std::string& option : options) {
        if (startsWith(option, "@")) return option;
        for (const char* name : kOwnSharingOptions) {
            if (option.find(name) != std::string::npos) return option;
        }
        for (const char* prefix : kAgentOptions) {
            if (startsWith(option, prefix)) return option;
        }
    }
    return std::string();
}

// The feature release of a runtime from its release file, e.g. 17 for
// JAVA_VERSION="17.0.9" and 8 for "1.8.0_392"; 0 when unknown.
int javaFeatureRelease(const std::string& release) {
    const std::string key = "JAVA_VERSION=\"";
    const std::size_t at = release.find(key);
    if (at == std::string::npos) return 0;
    const char* text = release.c_str() + at + key.size();
    char* end = nullptr;
    long feature = std::strtol(text, &end, 10);
    if (feature == 1 && *end == '.') feature = std::strtol(end + 1, nullptr, 10);
    return feature > 0 && feature < 1000 ? static_cast<int>(feature) : 0;
}

// Java 21 serves them from its late updates on (the builder's proof tells),
// 24 and later always.
bool servesJarsUnderEscapedPaths(int feature) {
    return feature == 21 || feature >= 24;
}

// What the runtime offers; an empty reason when it can make and map archives.
struct Runtime {
    std::string reason;
    std::string release;
    int feature = 0;
};

Runtime examineRuntime(const std::string& jre_dir) {
    Runtime runtime;
    const std::string release_path = platform::conventions().joinPath(jre_dir, "release");
    if (!platform::readSmallFile(release_path, kLargestReleaseFile, runtime.release)) {
        runtime.reason = "the runtime has no release file " + release_path;
        return runtime;
    }
    runtime.feature = javaFeatureRelease(runtime.release);
    if (runtime.feature < kFirstJava) runtime.reason = "the runtime is older than Java 13";
    return runtime;
}

// Why the cache cannot serve this request before its directory is opened; empty when it may.
std::string reasonToStandAside(const ClassCacheRequest& request, Runtime& runtime) {
    const std::string option = optionInTheWay(request.jvm_options);
    if (!option.empty()) return "the JVM options hold " + option;
    if (request.child_road && !getEnvVar("JDK_JAVA_OPTIONS", false).empty()) return "JDK_JAVA_OPTIONS is set";
    if (request.class_path.empty()) return "the tool has no class path";
    runtime = examineRuntime(request.jre_dir);
    return runtime.reason;
}

std::string archiveName(const ClassCacheRequest& request, const Runtime& runtime) {
    Fingerprint fingerprint;
    fingerprint.add(request.jre_dir);
    fingerprint.add(runtime.release);
    const platform::Conventions& conventions = platform::conventions();
    addFile(fingerprint, conventions.joinPath(request.jre_dir, conventions.jvm_library), false);
    // The JVM maps no archive once its modules have changed.
    addFile(fingerprint, conventions.joinPath(conventions.joinPath(request.jre_dir, "lib"), "modules"), true);
    fingerprint.add(request.jvm_options.size());
    for (const std::string& option : request.jvm_options) fingerprint.add(option);
    fingerprint.add(request.main_class);
    fingerprint.add(request.class_path.size());
    // A replaced jar has a new identity and change time, whatever times an installer keeps.
    for (const std::string& jar : request.class_path) addFile(fingerprint, jar, true);
    return cacheToolName(request.main_class) + '-' + hex64(fingerprint.value());
}

// " (S of R recorded classes)" from the builder's count "classes S R", with
// a word where the archive serves less than a quarter of them; empty when
// the count is unknown.
std::string servedNote(const std::string& count) {
    std::uint64_t served = 0;
    std::uint64_t recorded = 0;
    if (!parseServedClasses(count, served, recorded)) return std::string();
    return " (" + std::to_string(served) + " of " + std::to_string(recorded) + " recorded classes" +
           (served * 4 < recorded ? "; too few to speed up the start much)" : ")");
}

ClassCachePlan on(ClassCacheOutcome outcome, const std::string& note, std::vector<std::string> options) {
    return {outcome, "Class cache on: " + note, {}, std::move(options), nullptr, {}, {}, false};
}

ClassCachePlan off(ClassCacheOutcome outcome, const std::string& reason) {
    return {outcome, "Class cache off: " + reason, {}, {}, nullptr, {}, {}, false};
}

ClassCachePlan aside(const std::string& reason) {
    return off(ClassCacheOutcome::kStandsAside, reason);
}

ClassCachePlan directoryRefused(const std::string& reason) {
    ClassCachePlan plan = aside(reason);
    plan.directory_refused = true;
    return plan;
}

// A final archive, and the size and time its name records.
struct FinalArchive {
    std::string name;
    std::uint64_t size = 0;
    std::int64_t modified = 0;
};

// One configuration of one tool in the cache directory, and what this
// launch does about it.
class Configuration {
public:
    Configuration(const ClassCacheRequest& request, int java_feature, std::shared_ptr<CacheDirectory> cache,
                  std::string name)
        : request_(request), java_feature_(java_feature), cache_(std::move(cache)), name_(std::move(name)) {}

    ClassCachePlan plan();

private:
    std::string file(CacheFile kind) const { return name_ + suffixOf(kind); }
    // The tool's part of the name, "Tool-", shared by all its configurations.
    std::string tool() const { return name_.substr(0, name_.size() - 16); }
    bool findArchive(FinalArchive& archive) const;
    bool stillServes(const FinalArchive& archive);
    std::string jvmRefusal();
    bool discard(const FinalArchive& archive) const;
    void adoptList(const std::string& claim);
    std::uint64_t largestArchiveOfTool() const;
    platform::Handle openArchive(FinalArchive& archive, platform::FileFacts& facts) const;
    ClassCachePlan use(FinalArchive archive) const;
    void logOption(const std::string& what, const std::string& decorations, CacheFile kind,
                   std::vector<std::string>& options) const;
    ClassCachePlan record();
    ClassCachePlan build();
    bool roomToBuild() const;
    ClassCachePlan noRoom() const;
    bool takeClaim(const std::string& name, platform::Handle& claim, ClassCachePlan& instead,
                   bool archive_ends_it = true);
    void withdraw(const std::string& name, platform::Handle& claim);
    bool keepRequest();
    bool stillLearning() const;
    void recordAlso(ClassCachePlan& plan);
    bool startRecording(ClassCachePlan& plan, std::string& failure);
    ClassCachePlan startBuilder(platform::Handle& claim);

    const ClassCacheRequest& request_;
    int java_feature_;
    // Shared with a recording run's start, which makes its JVM's list.
    std::shared_ptr<CacheDirectory> cache_;
    std::string name_;
    std::string served_;  // what the archive serves of the recorded classes, for the note
};

ClassCachePlan Configuration::plan() {
    cache_->prune(tool());
    std::string recording;
    bool recording_live = false;
    if (cache_->readClaim(file(CacheFile::kRecording), recording, recording_live) && !recording_live) {
        // The recording run has ended: its list, whole or cut short, is built next.
        adoptList(recording);
        if (!cache_->releaseStale(file(CacheFile::kRecording), recording)) {
            return aside("cannot take away " + cache_->pathOf(file(CacheFile::kRecording)) + " of a run that has ended");
        }
    }
    FinalArchive archive;
    if (findArchive(archive) && stillServes(archive)) {
        ClassCachePlan plan = use(archive);
        if (plan.outcome != ClassCacheOutcome::kUsing) return plan;
        // What a run learned goes to the builder; else the first runs after
        // a build record too, so that the archive follows the tool's real use.
        if (cache_->has(file(CacheFile::kList))) {
            build();
        } else if (!recording_live && stillLearning()) {
            recordAlso(plan);
        }
        return plan;
    }
    std::string refusal;
    if (cache_->refusal(name_, refusal)) return aside(refusal + " (" + cache_->pathOf(file(CacheFile::kRefusal)) + ")");
    if (recording_live) return off(ClassCacheOutcome::kBusy, "another run records the classes of " + name_);
    return cache_->has(file(CacheFile::kList)) ? build() : record();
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

bool Configuration::findArchive(FinalArchive& archive) const {
    for (const std::string& name : cache_->names()) {
        if (parseArchiveName(name, name_, archive.size, archive.modified)) {
            archive.name = name;
            return true;
        }
    }
    return false;
}

// An archive still serves while the jars the manifests named when it was
// built are as they were, and no JVM has refused to map it.
bool Configuration::stillServes(const FinalArchive& archive) {
    platform::FileFacts facts = {};
    const platform::Handle record = cache_->openTrusted(file(CacheFile::kJars), false, facts);
    std::string jars;
    bool same = false;
    if (record && platform::readFrom(record, 0, kLargestJarsFile + 1, jars) && jars.size() <= kLargestJarsFile) {
        const std::vector<std::string> lines = linesOf(jars);
        same = lines.size() > 1 && lines[0] == jarsFingerprint(splitArguments(lines[1]));
        served_ = lines.size() > 2 ? servedNote(lines[2]) : std::string();
    }
    if (same) stampUse(record, facts);
    const std::string refusal = jvmRefusal();
    if (same && refusal.empty()) return true;
    discard(archive);
    if (!refusal.empty()) cache_->noteFailure(name_, "a JVM did not map " + archive.name + ": " + refusal);
    return false;
}

// What the logs of earlier runs say when a JVM refused the archive; each
// log is read once. Only the logs of JVMs that the launcher gave the
// archive count (a mark beside each): a JVM that the tool started with its
// own options logs that the descriptor it inherited names no archive, which
// says nothing of the archive. An empty or missing log (the user's own
// -Xlog:disable) tells nothing either.
std::string Configuration::jvmRefusal() {
    std::string refusal;
    const std::vector<std::string> names = cache_->names();
    for (const std::string& name : names) {
        std::string config;
        CacheFile kind = CacheFile::kList;
        if (!parseCacheName(name, config, kind) || config != name_ || kind != CacheFile::kJavaLog) continue;
        std::uint64_t id = 0;
        parseDecimal(name.substr(config.size() + 1, name.size() - config.size() - 1 - std::strlen(suffixOf(kind))), id);
        const std::string mark = processFileName(config, id, CacheFile::kMapped);
        std::string log;
        const bool given = cache_->has(mark) && cache_->readTrusted(name, kLargestJavaLog, log);
        cache_->remove(name);
        cache_->remove(mark);
        for (const std::string& line : given ? linesOf(log) : std::vector<std::string>()) {
            for (const char* words : kJvmRefusals) {
                if (refusal.empty() && line.find(words) != std::string::npos) refusal = line;
            }
        }
    }
    return refusal;
}

// The archive goes with the record of its jars; false when it stays (somebody else's).
bool Configuration::discard(const FinalArchive& archive) const {
    return cache_->removeArchive(name_, archive.name);
}

// The list that the recording JVM wrote under its own process id, the
// fourth line of the claim, becomes the configuration's; a list of any
// other id is a JVM's that the tool started itself, and is left to pruning.
void Configuration::adoptList(const std::string& claim) {
    const std::vector<std::string> lines = splitAt(claim, '\n');
    std::uint64_t java_id = 0;
    if (lines.size() > 4 && parseDecimal(lines[3], java_id)) {
        cache_->rename(javaListName(name_, java_id), file(CacheFile::kList));
        cache_->rename(processFileName(name_, java_id, CacheFile::kJavaLoads), file(CacheFile::kLoads));
    }
}

std::uint64_t Configuration::largestArchiveOfTool() const {
    std::uint64_t largest = 0;
    for (const std::string& name : cache_->names()) {
        std::string config;
        CacheFile kind = CacheFile::kList;
        FinalArchive archive;
        if (startsWith(name, tool()) && parseCacheName(name, config, kind) && kind == CacheFile::kArchive &&
            parseArchiveName(name, config, archive.size, archive.modified)) {
            largest = std::max(largest, archive.size);
        }
    }
    return largest;
}

// The archive, opened; or the one a builder has put in its place since
// the directory was listed, from what runs learned.
platform::Handle Configuration::openArchive(FinalArchive& archive, platform::FileFacts& facts) const {
    platform::Handle file = platform::openAt(cache_->handle(), archive.name, false, facts);
    if (file) return file;
    cache_->relist();
    FinalArchive newer;
    if (!findArchive(newer) || newer.name == archive.name) return file;
    archive = newer;
    return platform::openAt(cache_->handle(), archive.name, false, facts);
}

// Maps the archive only when it is still the file the builder proved:
// the user's own, read-only, of the size and time it had then.
ClassCachePlan Configuration::use(FinalArchive archive) const {
    platform::FileFacts facts = {};
    platform::Handle file = openArchive(archive, facts);
    const std::string path = cache_->pathOf(archive.name);
    std::string fault = file ? distrust(facts, platform::FileFacts::kRegular) : " is not a regular file";
    if (fault.empty() && (!facts.read_only || facts.size != archive.size || facts.modified != archive.modified)) {
        fault = " has changed since it was proved";
    }
    if (!fault.empty()) {
        file = platform::Handle();  // closed first: Windows deletes no open file
        // Somebody else's file is left alone.
        return aside(path + fault + (discard(archive) ? "; deleted" : ""));
    }
    std::vector<std::string> options = {"-Xlog:cds*=off", "-XX:SharedArchiveFile=" + platform::nameForJvm(file, path)};
    // The JVM says there whether it mapped the archive, which the next launch reads.
    logOption("cds=info", "", CacheFile::kJavaLog, options);
    ClassCachePlan plan = on(ClassCacheOutcome::kUsing, "using " + path + served_, options);
    // The JVM given the archive is marked, so that its log alone is read.
    const std::shared_ptr<CacheDirectory> cache = cache_;
    const std::string config = name_;
    plan.on_java_start = [cache, config](std::uint64_t java_id) {
        std::string error;
        cache->remove(processFileName(config, java_id, CacheFile::kMapped));  // an ended process's of the same id
        cache->create(processFileName(config, java_id, CacheFile::kMapped), error);
    };
    return plan;
}

// Adds the option by which the JVM logs what into its own file of the
// kind, NAME.%p.SUFFIX, with these decorations. The option takes a name
// with a colon (a drive) only in quotes, and none with a double quote.
void Configuration::logOption(const std::string& what, const std::string& decorations, CacheFile kind,
                              std::vector<std::string>& options) const {
    const std::string log = cache_->pathOf(name_ + ".%p" + suffixOf(kind));
    if (log.find('"') != std::string::npos) return;
    options.push_back("-Xlog:" + what + ":file=" + (log.find(':') == std::string::npos ? log : '"' + log + '"') +
                      ':' + decorations + ":filecount=0");
}

// Takes the claim of a kind by making its file; false, with what this
// launch does instead, when another process was first or the archive has
// appeared since the listing.
bool Configuration::takeClaim(const std::string& name, platform::Handle& claim, ClassCachePlan& instead,
                              bool archive_ends_it) {
    std::string error;
    claim = cache_->create(name, error);
    if (!claim) {
        // Only a name that is there is another launch's claim: else the directory refused.
        instead = cache_->exists(name)
                      ? off(ClassCacheOutcome::kBusy, "another launch has just claimed " + cache_->pathOf(name))
                      : aside(error);
        return false;
    }
    cache_->relist();
    FinalArchive archive;
    if (!archive_ends_it || !findArchive(archive)) return true;
    withdraw(name, claim);
    instead = use(archive);
    return false;
}

void Configuration::withdraw(const std::string& name, platform::Handle& claim) {
    claim = platform::Handle();  // closed first: Windows deletes no open file
    cache_->remove(name);
}

// What the builder needs, kept beside the list: whichever launch starts the
// builder, it builds every configuration whose classes were recorded.
bool Configuration::keepRequest() {
    const BuildRequest request = {request_.java_program, request_.main_class, joinedClassPath(request_.class_path),
                                  static_cast<std::uint64_t>(java_feature_), archiveLayoutOptions(request_.jvm_options)};
    const std::string name = file(CacheFile::kRequest);
    cache_->remove(name);
    std::string error;
    const platform::Handle kept = cache_->create(name, error);
    return kept && platform::appendTo(kept, request.text());
}

ClassCachePlan Configuration::record() {
    // The claim names this process, which must outlive the JVM for it to hold.
    if (!request_.waits) return aside("this run does not wait for java");
    // A list that could not be built from is not worth the run's writes,
    // nor a log that the JVM would say on the tool's error stream it could not write.
    if (!roomToBuild()) return noRoom();
    // Recording for a runtime that would serve none of the classes is for
    // nothing; an archive proved once serves whatever the runtime's version
    // says, so the real paths are resolved here only, not at every launch.
    if (!servesJarsUnderEscapedPaths(java_feature_) && escapedInRealPath(request_.class_path)) {
        return aside(escaped_path_reason);
    }
    const std::string list = cache_->pathOf(name_ + ".%p" + suffixOf(CacheFile::kJavaList));
    ClassCachePlan plan = on(ClassCacheOutcome::kRecording, "recording the classes this run loads in " + list,
                             {"-Xlog:cds*=off"});
    // Where the list leaves out the classes of the tool's own class loaders,
    // the builder finds them in the log of the run's class loading.
    if (java_feature_ < kFirstListOfOwnLoaders) logOption("class+load=debug", "none", CacheFile::kJavaLoads, plan.options);
    std::string failure;
    return startRecording(plan, failure) ? plan : failure.empty() ? plan : aside(failure);
}

// A run that maps the archive records the classes it loads as well; when
// it cannot, it only maps.
void Configuration::recordAlso(ClassCachePlan& plan) {
    std::string failure;
    if (request_.waits && startRecording(plan, failure)) plan.note += "; this run also records the classes it loads";
}

// Takes the recording claim and adds the recording to the plan: the JVM
// names its list by its own process id, so that a JVM that the tool starts
// with its own options writes a list of its own. The file is made for the
// JVM before it runs, and the claim says whose it is. False, with why in
// failure (empty when another launch holds the claim: then plan says so).
bool Configuration::startRecording(ClassCachePlan& plan, std::string& failure) {
    // A run that maps the archive records for it; any other, in its place.
    const bool learning = plan.outcome == ClassCacheOutcome::kUsing;
    platform::Handle claim;
    ClassCachePlan instead;
    if (!takeClaim(file(CacheFile::kRecording), claim, instead, !learning)) {
        if (!learning) plan = instead;
        return false;
    }
    if (!platform::appendTo(claim, claimHeader(platform::currentProcess())) || !keepRequest()) {
        withdraw(file(CacheFile::kRecording), claim);
        failure = "cannot write " + cache_->pathOf(file(CacheFile::kRecording)) + " or " +
                  cache_->pathOf(file(CacheFile::kRequest));
        return false;
    }
    const auto held = std::make_shared<platform::Handle>(std::move(claim));
    const std::shared_ptr<CacheDirectory> cache = cache_;
    const std::string config = name_;
    plan.options.push_back("-XX:DumpLoadedClassList=" + cache_->pathOf(name_ + ".%p" + suffixOf(CacheFile::kJavaList)));
    plan.on_java_start = [held, cache, config, mapped = plan.on_java_start](std::uint64_t java_id) {
        if (mapped) mapped(java_id);
        const std::string list = javaListName(config, java_id);
        cache->remove(list);  // an ended process's of the same id
        std::string error;
        if (cache->create(list, error)) platform::appendTo(*held, std::to_string(java_id) + '\n');
    };
    return true;
}

// Whether the disk has room for the builder's JVMs, which need it the
// more the larger the tool's archives.
bool Configuration::roomToBuild() const {
    std::uint64_t free_bytes = 0;
    return platform::freeSpaceAt(cache_->handle(), free_bytes) &&
           free_bytes >= std::max(kGiB, 4 * largestArchiveOfTool());
}

ClassCachePlan Configuration::noRoom() const {
    return aside("less than 1 GiB, or less than four times the tool's largest archive, free in " + cache_->path());
}

// One builder at a time builds every configuration whose classes were
// recorded; a launch that finds it at work leaves its list to it.
ClassCachePlan Configuration::build() {
    if (!roomToBuild()) return noRoom();
    std::string building;
    bool live = false;
    if (cache_->readClaim(builder_claim, building, live)) {
        if (live) {
            return off(ClassCacheOutcome::kBusy,
                       "the archive of " + name_ + " is built in the background, by the builder at work");
        }
        cache_->releaseStale(builder_claim, building);
    }
    if (!cache_->has(file(CacheFile::kRequest)) && !keepRequest()) {
        return aside("cannot write " + cache_->pathOf(file(CacheFile::kRequest)));
    }
    // A builder started for what a run learned finds the archive there.
    FinalArchive archive;
    platform::Handle claim;
    ClassCachePlan instead;
    if (!takeClaim(builder_claim, claim, instead, !findArchive(archive))) return instead;
    return startBuilder(claim);
}

// The builder is the launcher's own program; its claim names it, with a
// secret handed to it alone and this run, which it lets end first.
ClassCachePlan Configuration::startBuilder(platform::Handle& claim) {
    std::string program;
    std::string random;
    bool started = platform::executablePath(program) && platform::randomBytes(kSecretBytes, random);
    if (started) {
        std::string secret;
        for (const char byte : random) secret += hex64(static_cast<unsigned char>(byte)).substr(14);
        const platform::ProcessIdentity self = platform::currentProcess();
        const std::string after = std::to_string(self.id) + '\n' + std::to_string(self.start) + '\n';
        const std::string command = quotedElements({program, cache_->path()});
        started = platform::startDetached(command, cache_->handle(), class_cache_builder_variable,
                                          [&](const platform::ProcessIdentity& builder) {
                                              // It builds only as the builder a whole claim names.
                                              const bool named = platform::appendTo(
                                                  claim, claimHeader(builder) + secret + '\n' + after);
                                              return named ? secret : std::string();
                                          });
    }
    if (!started) {
        withdraw(builder_claim, claim);
        return aside("cannot start the launcher " + program + " to build the archive of " + name_);
    }
    return off(ClassCacheOutcome::kBuildStarted,
               "building the archive of " + name_ + " in the background, from the classes a run recorded");
}

}  // namespace

ClassCachePlan planClassCache(const ClassCacheRequest& given) {
    const std::string& dir = given.cache_dir;
    if (dir.empty()) return off(ClassCacheOutcome::kUnset, class_cache_variable + " is not set");
    if (!given.runs) return aside("the command is only shown");
    std::string root;
    std::vector<std::string> names;
    if (!splitRoot(dir, root, names)) return directoryRefused(class_cache_variable + " is not an absolute path: " + dir);
    ClassCacheRequest request = given;
    if (!makeAbsolute(request)) return aside("the working directory cannot be read");
    std::uint64_t budget = 0;
    std::string fault;
    if (!cacheBudget(budget, fault)) {
        ClassCachePlan plan = aside(fault);
        plan.warning = "Warning - " + fault + "; the class cache is off";
        return plan;
    }
    Runtime runtime;
    const std::string reason = reasonToStandAside(request, runtime);
    if (!reason.empty()) return aside(reason);
    auto cache = std::make_shared<CacheDirectory>();
    std::string refused;
    if (!cache->open(dir, true, refused)) return directoryRefused(refused);
    // java.exe opens the cache's files by the real path, which a link may
    // have taken out of the code page it reads its command line in.
    if (!platform::survivesAnsiCodePage(cache->path())) {
        return directoryRefused(cache->path() + " does not pass through the ANSI code page");
    }
    ClassCachePlan plan = Configuration(request, runtime.feature, cache, archiveName(request, runtime)).plan();
    plan.java_program = request.java_program;
    plan.class_path = request.class_path;
    return plan;
}
