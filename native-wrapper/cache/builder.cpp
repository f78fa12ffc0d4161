// The builder role of the start-up cache. In a process of its own, at the
// lowest priority, it dumps one configuration's archive from the classes a
// run recorded, proves in a throwaway JVM that the archive serves the
// tool's main class, and only then gives it its final name. A build that
// fails leaves nothing behind but its log, and a later run records again;
// three failures within a day refuse the configuration for a day.
#include <algorithm>
#include <utility>
#include <cstdio>
#include <set>
#include <cstdlib>
#include <string>
#include <vector>

#include "cache/buildRequest.hpp"
#include "cache/classCache.hpp"
#include "cache/classList.hpp"
#include "cache/store.hpp"
#include "commandLine.hpp"
#include "envUtils.hpp"
#include "javaCommandLine.hpp"
#include "platform/platform.hpp"
#include "textUtils.hpp"

namespace {

const std::size_t kLargestRequest = 64u << 20;  // a class path of many thousand jars
const std::size_t kLargestList = 64u << 20;
const std::size_t kLargestLog = 16u << 20;
const std::size_t kLargestHandover = 256;
const std::size_t kLargestSmallFile = 4096;
// A list grows by what later runs add: at most four times its first size, or this.
const std::size_t kMostLearnedClasses = 100000;
const std::size_t kGrowthPercent = 3;  // beyond it, the archive is built again
const int kLaunchWait = 30 * 1000;  // a tool that runs longer is past its start by then
const int kDumpTimeout = 10 * 60 * 1000;
const int kProofTimeout = 2 * 60 * 1000;
const std::uint64_t kFirstLinkingJava = 24;  // -XX:+AOTClassLinking
const std::uint64_t kFirstAotLogJava = 25;   // its -Xlog:aot
const int kOversizeRefusalDays = 30;

// The options of the process environment that would reach the builder's JVMs.
const char* const kJvmOptionVariables[] = {"JDK_JAVA_OPTIONS", "_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS"};

// The classes an archive holds, as -XX:+PrintSharedArchiveAndExit lists
// them: "N: NAME LOADER" a line each.
std::set<std::string> archivedClasses(const std::string& output) {
    std::set<std::string> classes;
    for (const std::string& line : linesOf(output)) {
        const std::size_t digits = line.find_first_not_of(' ');
        const std::size_t colon = line.find(": ", digits);
        if (digits == std::string::npos || colon == std::string::npos || colon == digits ||
            line.find_first_not_of("0123456789", digits) != colon) {
            continue;
        }
        const std::size_t name = colon + 2;
        classes.insert(line.substr(name, line.find(' ', name) - name));
    }
    return classes;
}

// Where the proof's class-load log says the main class came from; empty
// when it does not say. Lines are compared whole.
std::string sourceOf(const std::string& log, const std::string& main_class) {
    const std::string prefix = main_class + " source: ";
    for (const std::string& line : linesOf(log)) {
        if (startsWith(line, prefix)) return line.substr(prefix.size());
    }
    return std::string();
}

// What the proof showed of the archive.
enum class Proof { kServes, kServesNot, kFailed };

class Build {
public:
    Build(CacheDirectory& cache, std::string name, BuildRequest request, LearnedClasses learned = {})
        : cache_(cache), name_(std::move(name)), request_(std::move(request)), learned_(learned),
          temporary_(name_ + '.' + cache.tag() + suffixOf(CacheFile::kTemporary)),
          jars_(manifestJarsOf(splitAt(request_.class_path, platform::conventions().list_separator))),
          jars_fingerprint_(jarsFingerprint(jars_)) {}

    void run();

private:
    std::string file(CacheFile kind) const { return name_ + suffixOf(kind); }
    bool dump(std::string& failure);
    bool addOwnLoadersClasses();
    bool dumpList(std::string& failure);
    Proof prove(std::string& detail);
    bool linkedAsAsked(const std::string& output) const;
    void fitTheBudget(const std::string& archive, std::uint64_t size);
    void replaced(const std::string& archive);
    bool keepJars();
    std::string countServed();
    void keepClasses();
    bool reopenArchive();
    bool runJava(const std::vector<std::string>& options, const std::string& tail, int timeout_ms, int& status);
    std::string log(std::size_t offset = 0) const;
    std::string lastLogLine() const;
    void promote();
    void fail(const std::string& reason);
    void refuse(const std::string& reason);
    void finish();

    CacheDirectory& cache_;
    const std::string name_;
    const BuildRequest request_;
    LearnedClasses learned_;  // what runs after the first build added to its list
    const std::string temporary_;
    // The jars the manifests name, as they were before the dump read them.
    const std::vector<std::string> jars_;
    const std::string jars_fingerprint_;
    platform::Handle log_;
    platform::Handle archive_;  // the temporary, from its creation on
    std::string classes_;       // the list it is made from
};

// Each step closes the files it opened before the next deletes or renames
// them: Windows deletes an open file only when its last handle closes.
void Build::run() {
    std::string detail;
    if (!dump(detail)) return fail(detail);
    switch (prove(detail)) {
    case Proof::kServes:
        return keepJars() ? promote() : fail("cannot write " + cache_.pathOf(file(CacheFile::kJars)));
    case Proof::kServesNot:
        return refuse(escapedInRealPath(splitAt(request_.class_path, platform::conventions().list_separator))
                          ? escaped_path_reason
                          : "the archive does not serve " + request_.main_class + ", which came from " + detail);
    case Proof::kFailed:
        return fail(detail);
    }
}

// The archive from the classes recorded, into the temporary that this
// process made in the verified directory: the dump JVM, which deletes and
// re-creates a file it is given by name, writes into that very file (Linux)
// or by a name relative to that directory (Windows). False with why not.
bool Build::dump(std::string& failure) {
    if (!cache_.readTrusted(file(CacheFile::kList), kLargestList, classes_) ||
        !listHoldsClass(classes_, request_.main_class)) {
        failure = "the classes recorded do not reach " + request_.main_class;
        return false;
    }
    cache_.remove(file(CacheFile::kLog));
    log_ = cache_.create(file(CacheFile::kLog), failure);
    if (!log_) return false;
    const std::string recorded = classes_;
    if (addOwnLoadersClasses()) {
        if (dumpList(failure)) return true;
        // A runtime that cannot take those lines fails the whole dump: the list alone, then.
        failure.clear();
        classes_ = recorded;
        if (!cache_.replace(file(CacheFile::kList), classes_)) {
            failure = "cannot write " + cache_.pathOf(file(CacheFile::kList));
            return false;
        }
    }
    return dumpList(failure);
}

// Where the runtime's list leaves out the classes of the tool's own class
// loaders, they come from the recording run's log into the list; true when any did.
bool Build::addOwnLoadersClasses() {
    std::string loads;
    if (!cache_.readTrusted(file(CacheFile::kLoads), kLargestList, loads)) return false;
    cache_.remove(file(CacheFile::kLoads));
    std::size_t added = 0;
    const std::string classes = withOwnLoadersClasses(classes_, loads, added);
    if (added == 0 || !cache_.replace(file(CacheFile::kList), classes)) return false;
    classes_ = classes;
    return true;
}

// The dump of NAME.list, as classes_ holds it.
bool Build::dumpList(std::string& failure) {
    platform::FileFacts facts = {};
    const std::string list_name = file(CacheFile::kList);
    platform::Handle list = cache_.openTrusted(list_name, false, facts);
    if (!list) {
        failure = "cannot read " + cache_.pathOf(list_name);
        return false;
    }
    archive_ = platform::Handle();  // an earlier try's, closed first: Windows deletes no open file
    cache_.remove(temporary_);
    archive_ = cache_.create(temporary_, failure);
    if (!archive_) return false;
    std::vector<std::string> options = {"-Xshare:dump", "-XX:SharedClassListFile=" + platform::nameForChild(list, list_name),
                                        "-XX:SharedArchiveFile=" + platform::nameForChild(archive_, temporary_)};
    // Classes linked ahead of time as well, from the same list, where the runtime can.
    if (request_.java_feature >= kFirstLinkingJava) options.push_back("-XX:+AOTClassLinking");
    int status = -1;
    if (!runJava(options, std::string(), kDumpTimeout, status)) {
        failure = "the dump could not be started, or was ended after 10 minutes";
    } else if (status != 0) {
        failure = "the dump ended with status " + std::to_string(status) + ": " + lastLogLine();
    }
    return failure.empty();
}

// Where the dump was asked to link classes ahead of time, the runtime that
// maps the archive says whether it uses them (from Java 25 on, in its aot log).
bool Build::linkedAsAsked(const std::string& output) const {
    if (request_.java_feature < kFirstAotLogJava) return true;
    const std::vector<std::string> lines = linesOf(output);
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return startsWith(line, "Using AOT-linked classes: true"); });
}

// The archive serves the tool only when a JVM that maps it loads the main
// class from it: a runtime may make an archive and then serve no class of
// it. detail: where the class came from instead, or why the proof failed.
Proof Build::prove(std::string& detail) {
    if (!reopenArchive() || !platform::sealFile(archive_)) {
        detail = "cannot seal " + cache_.pathOf(temporary_);
        return Proof::kFailed;
    }
    const std::size_t offset = log().size();
    std::vector<std::string> options = {"-Xshare:on", "-XX:SharedArchiveFile=" + platform::nameForChild(archive_, temporary_),
                                        "-Xlog:class+load:stdout:none"};
    if (request_.java_feature >= kFirstAotLogJava) options.push_back("-Xlog:aot=info:stdout:none");
    std::string tail = "--dry-run ";
    appendQuotedArgument(tail, request_.main_class);
    int status = -1;
    const bool ran = runJava(options, tail, kProofTimeout, status);
    const std::string output = log(offset);
    detail = sourceOf(output, request_.main_class);
    if (ran && status == 0 && detail == "shared objects file") {
        if (linkedAsAsked(output)) return Proof::kServes;
        detail = "the runtime does not use the classes the dump linked ahead of time";
        return Proof::kFailed;
    }
    if (ran && status == 0 && !detail.empty()) return Proof::kServesNot;
    detail = ran ? "the proof ended with status " + std::to_string(status) + ": " + lastLogLine()
                 : "the proof could not be started, or was ended after 2 minutes";
    return Proof::kFailed;
}

// The temporary, opened again where handing it to a JVM closed it (Windows).
bool Build::reopenArchive() {
    platform::FileFacts facts = {};
    if (!archive_) archive_ = cache_.openTrusted(temporary_, false, facts);
    return static_cast<bool>(archive_);
}

// How many of the recorded classes the archive holds, "classes SERVED
// RECORDED"; empty when the runtime does not say. Classes of the tool's own
// class loaders, which some runtimes leave out of the list, are not counted.
std::string Build::countServed() {
    const std::size_t offset = log().size();
    int status = -1;
    if (!reopenArchive() ||
        !runJava({"-XX:SharedArchiveFile=" + platform::nameForChild(archive_, temporary_),
                  "-XX:+PrintSharedArchiveAndExit"},
                 std::string(), kProofTimeout, status) ||
        status != 0) {
        return std::string();
    }
    const std::set<std::string> archived = archivedClasses(log(offset));
    const std::vector<std::string> recorded = classesOf(classes_);
    const auto served = std::count_if(recorded.begin(), recorded.end(),
                                      [&](const std::string& name) { return archived.count(name) != 0; });
    return archived.empty() ? std::string()
                            : "classes " + std::to_string(served) + ' ' + std::to_string(recorded.size()) + '\n';
}

// What the manifests named when the dump began, and how much of the list
// the archive serves, kept with the archive.
bool Build::keepJars() {
    // A launch that found the record missing or cut short would delete the archive it still maps.
    return cache_.replace(file(CacheFile::kJars), jars_fingerprint_ + '\n' + quotedElements(jars_) + '\n' + countServed());
}

// Java with the layout options, these options and the class path, through
// an argument file when the command is too long for the system.
bool Build::runJava(const std::vector<std::string>& options, const std::string& tail, int timeout_ms, int& status) {
    // A JVM that crashes leaves no error file or core in the cache directory.
    std::vector<std::string> all = request_.layout_options;
    all.insert(all.end(), options.begin(), options.end());
    all.push_back(std::string("-XX:ErrorFile=") + platform::conventions().null_device);
    all.push_back("-XX:-CreateCoredumpOnCrash");
    const std::string text = quotedElements(all);
    std::string command = javaCommandText(request_.java_program, text, request_.class_path, tail);
    ScopedArgumentFile file;
    std::string error;
    if (!platform::commandFits(command)) {
        if (!file.create(argumentFileText(text, request_.class_path), error)) return false;
        command = argumentFileCommandText(request_.java_program, file.reference(), tail);
    }
    return platform::runLogged(command, log_, timeout_ms, status);
}

std::string Build::log(std::size_t offset) const {
    std::string text;
    platform::readFrom(log_, offset, kLargestLog, text);
    return text;
}

std::string Build::lastLogLine() const {
    const std::vector<std::string> lines = linesOf(log());
    for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
        if (line->find_first_not_of(" \t") != std::string::npos) return *line;
    }
    return "(no output)";
}

// Renamed to the name that records the size and time of the file sealed
// and proved, never over an archive that another builder promoted meanwhile.
void Build::promote() {
    platform::FileFacts facts = {};
    if (reopenArchive() && platform::examineFile(archive_, facts)) {
        archive_ = platform::Handle();  // closed first: Windows renames no file open without sharing
        const std::string archive = archiveFileName(name_, facts.size, facts.modified);
        if (cache_.rename(temporary_, archive)) {
            replaced(archive);
            keepClasses();
            fitTheBudget(archive, facts.size);
        }
    }
    cache_.remove(file(CacheFile::kFailures));
    log_ = platform::Handle();
    cache_.remove(file(CacheFile::kLog));
    finish();
}

// An archive built again from what runs learned takes the place of the one
// it was learned from: that one goes once the new one has its name.
void Build::replaced(const std::string& archive) {
    const std::vector<std::string> names = cache_.names();
    for (const std::string& name : names) {
        std::string config;
        CacheFile kind = CacheFile::kList;
        if (name != archive && parseCacheName(name, config, kind) && config == name_ && kind == CacheFile::kArchive) {
            cache_.remove(name);
        }
    }
}

// The list the archive was made from, for later runs' lists to be merged with.
void Build::keepClasses() {
    if (learned_.first == 0) learned_.first = classesOf(classes_).size();
    cache_.replace(file(CacheFile::kClasses), learnedLine(learned_) + classes_);
}

// The new archive stays within the budget with the ones used most
// recently; one larger than the whole budget goes, and its configuration
// gets none for a month.
void Build::fitTheBudget(const std::string& archive, std::uint64_t size) {
    std::uint64_t budget = 0;
    std::string fault;
    if (!cacheBudget(budget, fault)) return;
    if (size <= budget) return cache_.fitBudget(budget, archive);
    cache_.removeArchive(name_, archive);
    cache_.refuse(name_,
                  "its archive takes " + std::to_string(size) + " bytes, more than the cache's budget of " +
                      std::to_string(budget) + " (" + class_cache_budget_variable + ")",
                  kOversizeRefusalDays);
}

// The temporary goes first: on a disk it filled, the note needs its room.
void Build::fail(const std::string& reason) {
    archive_ = platform::Handle();
    log_ = platform::Handle();
    cache_.remove(temporary_);
    cache_.noteFailure(name_, reason);
    finish();
}

void Build::refuse(const std::string& reason) {
    archive_ = platform::Handle();
    cache_.remove(temporary_);
    cache_.refuse(name_, reason);
    finish();
}

// The list goes with its build, whatever the outcome: a later run records anew.
void Build::finish() {
    cache_.remove(temporary_);
    cache_.remove(file(CacheFile::kList));
    cache_.remove(file(CacheFile::kLoads));
    cache_.remove(file(CacheFile::kRequest));
}

// The configurations whose classes a run recorded, the one recorded last first.
std::vector<std::string> waiting(CacheDirectory& cache) {
    std::vector<std::pair<std::int64_t, std::string>> lists;
    cache.relist();
    for (const std::string& name : cache.names()) {
        std::string config;
        CacheFile kind = CacheFile::kArchive;
        platform::FileFacts facts = {};
        if (parseCacheName(name, config, kind) && kind == CacheFile::kList &&
            platform::factsAt(cache.handle(), name, facts)) {
            lists.emplace_back(facts.modified, config);
        }
    }
    std::sort(lists.rbegin(), lists.rend());
    std::vector<std::string> configs;
    for (const auto& list : lists) configs.push_back(list.second);
    return configs;
}

bool hasArchive(const CacheDirectory& cache, const std::string& config) {
    return std::any_of(cache.names().begin(), cache.names().end(), [&](const std::string& name) {
        std::string owner;
        CacheFile kind = CacheFile::kList;
        return parseCacheName(name, owner, kind) && owner == config && kind == CacheFile::kArchive;
    });
}

// A list that a run which mapped the archive recorded: merged with the
// archive's, and when that has grown by more than a few percent, the
// archive is built again from the union (a failed build keeps the current
// one); else the union is kept for the next run's list.
void learnFrom(CacheDirectory& cache, const std::string& config, const BuildRequest& request) {
    const auto name = [&](CacheFile kind) { return config + suffixOf(kind); };
    std::string kept;
    std::string recorded;
    LearnedClasses learned;
    cache.readTrusted(name(CacheFile::kClasses), kLargestList, kept);
    if (!parseLearned(kept, learned)) kept.clear();
    cache.readTrusted(name(CacheFile::kList), kLargestList, recorded);
    const std::size_t had = classesOf(kept).size();
    const std::size_t limit = std::min<std::size_t>(kMostLearnedClasses, 4 * std::max<std::size_t>(learned.first, had));
    std::size_t added = 0;
    const std::string merged = mergeLists(kept, recorded, limit, added);
    learned.times += 1;
    if (added * 100 > had * kGrowthPercent && cache.replace(name(CacheFile::kList), merged)) {
        return Build(cache, config, request, learned).run();
    }
    cache.replace(name(CacheFile::kClasses), learnedLine(learned) + merged);
    cache.remove(name(CacheFile::kList));
    cache.remove(name(CacheFile::kRequest));
}

// The claim of the directory's builder names this very process: its
// machine, id and start time.
bool claimNamesThisProcess(const CacheDirectory& cache, std::string& claim) {
    return cache.readTrusted(builder_claim, kLargestSmallFile, claim) &&
           startsWith(claim, claimHeader(platform::currentProcess()));
}

// After the lines that name this process, the claim holds the secret it was
// handed, then the run that started it: its id and start time, a line each.
bool claimHoldsSecret(const std::string& claim, const std::string& secret, platform::ProcessIdentity& after) {
    const std::string header = claimHeader(platform::currentProcess()) + secret + '\n';
    if (secret.empty() || !startsWith(claim, header)) return false;
    const std::vector<std::string> lines = splitAt(claim.substr(header.size()), '\n');
    return lines.size() == 3 && parseDecimal(lines[0], after.id) && parseDecimal(lines[1], after.start);
}

// Each build takes its list away, whatever the outcome; one whose list
// stays (a delete refused) is not built twice.
void buildWhatWaits(CacheDirectory& cache) {
    std::vector<std::string> built;
    for (;;) {
        std::vector<std::string> configs = waiting(cache);
        const auto next = std::find_if(configs.begin(), configs.end(), [&](const std::string& config) {
            return std::find(built.begin(), built.end(), config) == built.end();
        });
        if (next == configs.end()) break;
        const std::string name = *next;
        built.push_back(name);
        std::string text;
        BuildRequest request;
        if (cache.readTrusted(name + suffixOf(CacheFile::kRequest), kLargestRequest, text) &&
            BuildRequest::parse(text, request)) {
            if (hasArchive(cache, name)) {
                learnFrom(cache, name, request);
            } else {
                Build(cache, name, request).run();
            }
        } else {
            cache.remove(name + suffixOf(CacheFile::kList));
        }
    }
}

}  // namespace

bool runClassCacheBuilder(int argc, const char* const* argv, int& status) {
    const std::string value = getEnvVar(class_cache_builder_variable, false);
    if (value.empty()) return false;
    // Never the tool's, whatever the value: it would look for a handover of its own.
    unsetEnvVar(class_cache_builder_variable);
    // The role is decided before the descriptor that the variable names is
    // touched: a launcher that a parent started with the variable set (and
    // some pipe at that number) runs the tool as usual, without reading,
    // closing or waiting on it. It makes nothing either.
    CacheDirectory cache;
    std::string reason;
    std::string claim;
    if (argc != 2 || !cache.open(argv[1], false, reason) || !claimNamesThisProcess(cache, claim)) return false;
    std::string secret;
    platform::ProcessIdentity after = {};
    status = 2;
    if (!platform::receiveHandover(value, kLargestHandover, secret) || !claimHoldsSecret(claim, secret, after)) {
        std::fprintf(stderr, "Error - the class cache's builder was not handed the secret its claim %s holds\n",
                     cache.pathOf(builder_claim).c_str());
        return true;
    }
    if (!platform::enterDirectory(cache.handle())) {
        std::fprintf(stderr, "Error - the class cache's builder cannot enter %s\n", cache.path().c_str());
        return true;
    }
    for (const char* name : kJvmOptionVariables) unsetEnvVar(name);
    // The launch that started it ends first: the two would compete for the
    // processor while the tool starts.
    platform::awaitEnd(after, kLaunchWait);
    buildWhatWaits(cache);
    cache.remove(builder_claim);
    status = 0;
    return true;
}
