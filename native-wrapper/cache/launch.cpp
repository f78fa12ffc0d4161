// The start-up cache at a launch: whether it can serve this run at all, the
// configuration's name, and what the run does about it: record, start the
// builder, or map the archive. Any doubt means no cache for this run, and a
// line that says why.
#include "cache/classCache.hpp"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "cache/buildRequest.hpp"
#include "cache/configuration.hpp"
#include "cache/fingerprint.hpp"
#include "cache/names.hpp"
#include "cache/paths.hpp"
#include "commandLine.hpp"
#include "envUtils.hpp"
#include "platform/platform.hpp"
#include "textUtils.hpp"

const std::string class_cache_variable = "NATIVE_WRAP_CLASS_CACHE_DIR";
const std::string class_cache_builder_variable = "NATIVE_WRAP_CLASS_CACHE_BUILDER";
const std::string class_cache_budget_variable = "NATIVE_WRAP_CLASS_CACHE_MAX_SIZE";

namespace {

const std::uint64_t kGiB = 1ull << 30;
const std::size_t kLargestReleaseFile = 64 * 1024;
const std::size_t kSecretBytes = 16;
const std::size_t kRunTagBytes = 8;
// DumpLoadedClassList, --dry-run and -Xlog:cds*=off need Java 13 or later.
const int kFirstJava = 13;
// The longest process id a JVM may put in a name it writes (Linux's pid_max is at most 4194304).
const std::uint64_t kLongestProcessId = 9999999;
// The longest SharedArchiveFile by which Java 17 to 25 map an archive: by a
// longer one they map none, silently.
const std::size_t kLongestArchivePath = 2047;

// Options by which the user or the tool takes class-data sharing, or the
// layout of the modules that an archive depends on, into its own hands.
const char* const kOwnSharingOptions[] = {
    "-Xshare",         "SharedArchiveFile", "ArchiveClassesAtExit", "AutoCreateSharedArchive", "AOT",
    "SharedClassListFile", "DumpLoadedClassList", "UseSharedSpaces", "RequireSharedSpaces", "-XX:Flags",
    "-XX:VMOptionsFile", "--limit-modules", "--upgrade-module-path", "--patch-module"};
// Set inside a batch job by its scheduler (Slurm, LSF, PBS, Grid Engine).
const char* const kBatchJobVariables[] = {"SLURM_JOB_ID", "LSB_JOBID", "PBS_JOBID", "JOB_ID"};
// Agents would run in the builder's JVMs too: a debugger's that waits for
// its client would hold them.
const char* const kAgentOptions[] = {"-agentlib", "-agentpath", "-javaagent", "-Xrun"};

std::string hexOf(const std::string& bytes) {
    std::string hex;
    for (const char byte : bytes) hex += hex64(static_cast<unsigned char>(byte)).substr(14);
    return hex;
}

// The request's paths made absolute, as the cache hands them on and the
// tool gets them too: a relative path would be read elsewhere by the builder.
bool makeAbsolute(ClassCacheRequest& request) {
    std::string dir;
    if (!platform::currentDirectory(dir)) return false;
    bool all = absoluteAsRead(request.jre_dir, dir, request.jre_dir) &&
               absoluteAsRead(request.java_program, dir, request.java_program);
    // Each keeps its place: sorted by the new text, another jar's class could win.
    for (std::string& entry : request.class_path) all = all && absoluteAsRead(entry, dir, entry);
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
    // java reads them; a JVM loaded in-process does not, but one that the tool starts does.
    const std::string variable = getEnvVar("JDK_JAVA_OPTIONS", false);
    if (request.child_road && !variable.empty()) return "JDK_JAVA_OPTIONS is set";
    const std::string inherited = optionInTheWay(splitArguments(variable));
    if (!inherited.empty()) return "JDK_JAVA_OPTIONS holds " + inherited;
    if (request.class_path.empty()) return "the tool has no class path";
    runtime = examineRuntime(request.jre_dir);
    return runtime.reason;
}

// Why the JVM could not be told to write files in the directory; empty when it can.
std::string reasonAgainstJvmFiles(const CacheDirectory& cache, const std::string& config) {
    const std::string& dir = cache.path();
    // The JVM replaces %p and %t wherever they stand in a name it writes.
    if (dir.find('%') != std::string::npos) return dir + " holds a %, which a JVM reads as its own in a file's name";
    // It reads SharedArchiveFile as a base and a top archive where the list
    // separator parts them, and maps neither.
    const char separator = platform::conventions().list_separator;
    if (dir.find(separator) != std::string::npos) {
        return dir + " holds a " + separator + ", which a JVM reads as the end of an archive's path";
    }
    // java.exe opens the cache's files by the real path, which a link may
    // have taken out of the code page it reads its command line in.
    if (!platform::survivesAnsiCodePage(dir)) return dir + " does not pass through the ANSI code page";
    const std::size_t longest = cache.pathOf(javaListName(config, std::string(16, '0'), kLongestProcessId)).size();
    const std::size_t limit = platform::conventions().longest_jvm_path;
    if (longest > limit) {
        return "the names of the files in " + dir + " would be too long for a JVM (" + std::to_string(longest) +
               " bytes; at most " + std::to_string(limit) + ")";
    }
    const std::string archive = cache.pathOf(fileName(config, CacheFile::kArchive));
    const std::size_t archive_limit = std::min(limit, kLongestArchivePath);
    if (archive.size() <= archive_limit) return std::string();
    return archive + " would be too long for a JVM to map (" + std::to_string(archive.size()) + " bytes; at most " +
           std::to_string(archive_limit) + ")";
}

std::string archiveName(const ClassCacheRequest& request, const Runtime& runtime, FileIdentities& identities) {
    Fingerprint fingerprint;
    fingerprint.add(request.jre_dir);
    fingerprint.add(runtime.release);
    const platform::Conventions& conventions = platform::conventions();
    addFile(fingerprint, identities, conventions.joinPath(request.jre_dir, conventions.jvm_library), false);
    // The JVM maps no archive once its modules have changed.
    addFile(fingerprint, identities, conventions.joinPath(conventions.joinPath(request.jre_dir, "lib"), "modules"), true);
    fingerprint.add(request.jvm_options.size());
    for (const std::string& option : request.jvm_options) fingerprint.add(option);
    fingerprint.add(request.main_class);
    fingerprint.add(request.class_path.size());
    // A replaced jar has a new identity and change time, whatever times an installer keeps.
    for (const std::string& jar : request.class_path) addFile(fingerprint, identities, jar, true);
    return cacheToolName(request.main_class) + '-' + hex64(fingerprint.value());
}

ClassCachePlan directoryRefused(const std::string& reason) {
    ClassCachePlan plan = standAside(reason);
    plan.directory_refused = true;
    return plan;
}

// Why no builder may start from here, where a run may still record: a
// batch job's scheduler ends it with the job, or leaves it on a node the
// user no longer holds, a memory limit with little room would end its
// JVMs, a limit on the address space keeps the dump from reserving its
// memory, and the builder, which lets this run end first, would end with
// the process-id namespace whose first process this is. Empty when none
// keeps it.
std::string reasonAgainstBuilder() {
    for (const char* variable : kBatchJobVariables) {
        if (!getEnvVar(variable, false).empty()) return std::string("a batch job (") + variable + " is set)";
    }
    if (platform::currentProcess().id == 1) {
        return "the launcher is the first process of its process-id namespace (a container's), whose processes end "
               "with it";
    }
    std::uint64_t limit = 0;
    std::uint64_t used = 0;
    if (platform::memoryLimit(limit, used) && (used >= limit || limit - used < kGiB)) {
        return "a memory limit of " + std::to_string(limit >> 20) + " MiB with " +
               std::to_string((used >= limit ? 0 : limit - used) >> 20) + " MiB free under it (less than 1 GiB)";
    }
    if (platform::addressSpaceLimit(limit)) {
        return "a limit of " + std::to_string(limit >> 20) + " MiB on the address space (ulimit -v)";
    }
    return std::string();
}

}  // namespace

ClassCachePlan planOn(ClassCacheOutcome outcome, const std::string& note, std::vector<std::string> options) {
    return {outcome, "Class cache on: " + note, {}, std::move(options), nullptr, nullptr, {}, {}, false};
}

ClassCachePlan planOff(ClassCacheOutcome outcome, const std::string& reason) {
    return {outcome, "Class cache off: " + reason, {}, {}, nullptr, nullptr, {}, {}, false};
}

ClassCachePlan standAside(const std::string& reason) {
    return planOff(ClassCacheOutcome::kStandsAside, reason);
}

Configuration::Configuration(const ClassCacheRequest& request, int java_feature, std::shared_ptr<CacheDirectory> cache,
                             std::string name, std::string run, FileIdentities identities)
    : request_(request), java_feature_(java_feature), cache_(std::move(cache)), name_(std::move(name)),
      run_(std::move(run)), identities_(std::move(identities)) {}

ClassCachePlan Configuration::plan() {
    bool recording_live = false;
    std::string failure;
    if (!adoptRecording(recording_live, failure)) return standAside(failure);
    releaseEndedWatch();
    std::string refusal;
    // Where an archive a JVM refused stays (not local), its refusal keeps it unused.
    const bool refused = !cache_->local() && cache_->refusal(name_, refusal);
    ClassCachePlan plan;
    if (!refused && use(plan)) {
        if (plan.outcome != ClassCacheOutcome::kUsing) return plan;
        // What a run learned goes to the builder; else the first runs after
        // a build record too, so that the archive follows the tool's real
        // use: never where it would replace an archive another machine maps.
        if (cache_->exists(file(CacheFile::kList))) {
            build();
        } else if (!recording_live && cache_->local() && stillLearning()) {
            recordAlso(plan);
        }
        return plan;
    }
    if (refused || cache_->refusal(name_, refusal)) {
        return standAside(refusal + " (" + cache_->pathOf(file(CacheFile::kRefusal)) + ")");
    }
    if (recording_live) return planOff(ClassCacheOutcome::kBusy, "another run records the classes of " + name_);
    if (cache_->exists(file(CacheFile::kList))) return build();
    return cache_->exists(file(CacheFile::kNote)) ? record() : note();
}

// A configuration's first launch only notes it: a tool run once pays
// nothing on the JVM's side. Another launch that noted it first leaves the
// recording to this one. Where no launch could record, nothing is noted.
ClassCachePlan Configuration::note() {
    const std::string against = reasonAgainstRecording();
    if (!against.empty()) return standAside(against);
    std::string error;
    if (cache_->create(file(CacheFile::kNote), error)) {
        return planOff(ClassCacheOutcome::kNoted, "noted " + name_ + " in " + cache_->pathOf(file(CacheFile::kNote)) +
                                                      "; the next launch records the classes it loads");
    }
    return cache_->exists(file(CacheFile::kNote)) ? record() : standAside(error);
}

// Takes the claim of a kind by making its file; false, with what this
// launch does instead, when another process was first or an archive has
// appeared meanwhile (where archive_ends_it).
bool Configuration::takeClaim(const std::string& name, platform::Handle& claim, ClassCachePlan& instead,
                              bool archive_ends_it) {
    std::string error;
    claim = cache_->create(name, error);
    if (!claim) {
        // Only a name that is there is another launch's claim: else the directory refused.
        instead = cache_->exists(name)
                      ? planOff(ClassCacheOutcome::kBusy, "another launch has just claimed " + cache_->pathOf(name))
                      : standAside(error);
        return false;
    }
    if (!archive_ends_it || !cache_->exists(file(CacheFile::kArchive))) return true;
    withdraw(name, claim);
    if (!use(instead)) instead = planOff(ClassCacheOutcome::kBusy, "another launch has just built " + name_);
    return false;
}

void Configuration::withdraw(const std::string& name, platform::Handle& claim) {
    claim = platform::Handle();  // closed first: Windows deletes no open file
    cache_->remove(name);
}

// Whether the disk has room for the builder's JVMs, which need it the
// more the larger the configuration's archive.
bool Configuration::roomToBuild() const {
    std::uint64_t free_bytes = 0;
    platform::FileFacts archive = {};
    if (!platform::factsAt(cache_->handle(), file(CacheFile::kArchive), archive)) archive.size = 0;
    return platform::freeSpaceAt(cache_->handle(), free_bytes) && free_bytes >= std::max(kGiB, 4 * archive.size);
}

std::string Configuration::noRoom() const {
    return "less than 1 GiB, or less than four times the archive, free in " + cache_->path();
}

// One builder at a time builds every configuration whose classes were
// recorded; a launch that finds it at work leaves its list to it.
ClassCachePlan Configuration::build() {
    if (!roomToBuild()) return standAside(noRoom());
    const std::string held = reasonAgainstBuilder();
    if (!held.empty()) return standAside(held + ": the archive is built by a later launch outside it");
    std::string building;
    bool live = false;
    if (cache_->readClaim(builder_claim, building, live)) {
        if (live) {
            return planOff(ClassCacheOutcome::kBusy,
                           "the archive of " + name_ + " is built in the background, by the builder at work");
        }
        cache_->releaseStale(builder_claim, building);
    }
    if (!cache_->exists(file(CacheFile::kRequest)) && !keepRequest()) {
        return standAside("cannot write " + cache_->pathOf(file(CacheFile::kRequest)));
    }
    // A builder started for what a run learned finds the archive there.
    platform::Handle claim;
    ClassCachePlan instead;
    if (!takeClaim(builder_claim, claim, instead, !cache_->exists(file(CacheFile::kArchive)))) return instead;
    return startBuilder(claim);
}

// The builder is the launcher's own program; its claim names it, with a
// secret handed to it alone and this run, which it lets end first.
ClassCachePlan Configuration::startBuilder(platform::Handle& claim) {
    std::string program;
    std::string random;
    bool started = platform::executablePath(program) && platform::randomBytes(kSecretBytes, random);
    if (started) {
        const std::string secret = hexOf(random);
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
        return standAside("cannot start the launcher " + program + " to build the archive of " + name_);
    }
    return planOff(ClassCacheOutcome::kBuildStarted,
                   "building the archive of " + name_ + " in the background, from the classes a run recorded");
}

ClassCachePlan planClassCache(const ClassCacheRequest& given) {
    const std::string& dir = given.cache_dir;
    if (dir.empty()) {
        return given.asked ? directoryRefused(given.cache_why) : planOff(ClassCacheOutcome::kUnset, given.cache_why);
    }
    if (!given.runs) return standAside("the command is only shown");
    // A file of the cache, or one a JVM opens for it, would take the stream's number.
    const std::string closed = platform::closedStandardStream();
    if (!closed.empty()) return standAside("the launcher was started with its " + closed + " closed");
    std::string root;
    std::vector<std::string> names;
    if (!splitRoot(dir, root, names)) return directoryRefused(class_cache_variable + " is not an absolute path: " + dir);
    ClassCacheRequest request = given;
    if (!makeAbsolute(request)) return standAside("the working directory cannot be read");
    std::uint64_t budget = 0;
    std::string fault;
    if (!cacheBudget(budget, fault)) {
        ClassCachePlan plan = standAside(fault);
        plan.warning = "Warning - " + fault + "; the class cache is off";
        return plan;
    }
    // A claim names its process by the id that the table of processes shows.
    if (!platform::processTableShowsSelf()) {
        return standAside("the table of processes does not show this process by its id " +
                          std::to_string(platform::currentProcess().id) +
                          " (a process-id namespace without a /proc of its own)");
    }
    Runtime runtime;
    const std::string reason = reasonToStandAside(request, runtime);
    if (!reason.empty()) return standAside(reason);
    auto cache = std::make_shared<CacheDirectory>();
    std::string refused;
    if (!cache->open(dir, true, refused)) return directoryRefused(refused);
    FileIdentities identities(request.class_path);
    const std::string name = archiveName(request, runtime, identities);
    if (!isConfigurationName(name)) return standAside("the main class " + request.main_class + " names no configuration");
    const std::string against = reasonAgainstJvmFiles(*cache, name);
    if (!against.empty()) return directoryRefused(against);
    if (!cache->isCachesOwn(true, refused)) return directoryRefused(refused);
    std::string run;
    if (!platform::randomBytes(kRunTagBytes, run)) return standAside("the system's random source failed");
    ClassCachePlan plan = Configuration(request, runtime.feature, cache, name, hexOf(run), std::move(identities)).plan();
    // The configuration, which looked at them, has gone: a class path of thousands is not copied.
    plan.java_program = std::move(request.java_program);
    plan.class_path = std::move(request.class_path);
    return plan;
}
