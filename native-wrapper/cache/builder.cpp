// The builder role of the start-up cache. In a process of its own, at the
// lowest priority, it fixes the identity of the jars the configuration
// depends on, dumps its archive from the classes a run recorded, proves in
// a throwaway JVM run with the tool's own options that the archive serves
// the tool's main class, checks that each jar that JVM says it checks is
// still the one fixed, and only then gives the archive its name. A build that
// fails leaves nothing behind but its log, and a later run records again;
// three failures within a day refuse the configuration for a day. Before
// it builds, it does the store's upkeep for every configuration.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cache/archiveRecord.hpp"
#include "cache/buildRequest.hpp"
#include "cache/classCache.hpp"
#include "cache/classList.hpp"
#include "cache/jvmLog.hpp"
#include "cache/store.hpp"
#include "cache/upkeep.hpp"
#include "commandLine.hpp"
#include "envUtils.hpp"
#include "javaCommandText.hpp"
#include "platform/platform.hpp"
#include "textUtils.hpp"

namespace {

const std::size_t kLargestRequest = 64u << 20;  // a class path of many thousand jars
const std::size_t kLargestRecord = 64u << 20;
const std::size_t kLargestList = 64u << 20;
const std::size_t kLargestLog = 16u << 20;
const std::size_t kLargestHandover = 256;
const std::size_t kLargestSmallFile = 4096;
// A list grows by what later runs add: at most four times its first size, or this.
const std::size_t kMostLearnedClasses = 100000;
const std::size_t kGrowthPercent = 3;  // beyond it, the archive is built again
// Every launch checks each of them: a class path of more is refused.
const std::size_t kMostCheckedJars = 10000;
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
// when it does not say.
std::string sourceOf(const std::string& log, const std::string& main_class) {
    const std::string prefix = main_class + " source: ";
    std::string text;
    for (const std::string& line : linesOf(log)) {
        if (taggedLine(line, "class,load", text) && startsWith(text, prefix)) return text.substr(prefix.size());
    }
    return std::string();
}

// What a run recorded for config goes once the builder has taken it in:
// a later run records anew.
void dropRecorded(CacheDirectory& cache, const std::string& config) {
    cache.remove(fileName(config, CacheFile::kList));
    cache.remove(fileName(config, CacheFile::kRequest));
}

// The runtime's modules by their real path, as runtimes before 24 name
// them among the files they check (HOME/bin/java, HOME/lib/modules); empty
// when there is none. Only a guess of how the JVM names them: one that
// misses costs a second dump, which fixes them as the JVM named them.
std::string runtimeModules(const std::string& java_program) {
    const platform::Conventions& conventions = platform::conventions();
    const std::size_t bin = java_program.rfind(conventions.path_separator);
    const std::size_t home = bin == std::string::npos || bin == 0
                                 ? std::string::npos
                                 : java_program.rfind(conventions.path_separator, bin - 1);
    std::string modules;
    if (home == std::string::npos ||
        !platform::realPath(conventions.joinPath(conventions.joinPath(java_program.substr(0, home), "lib"), "modules"),
                            modules)) {
        modules.clear();
    }
    return modules;
}

// What the proof showed of the archive.
enum class Proof { kServes, kServesNot, kFailed };

class Build {
public:
    Build(CacheDirectory& cache, std::string name, BuildRequest request)
        : cache_(cache), name_(std::move(name)), request_(std::move(request)),
          temporary_(taggedName(name_, cache.tag(), CacheFile::kTemporary)) {}

    // Built again from what runs learned, in the place of the archive it learned from.
    void learning(const LearnedClasses& learned, const platform::FileFacts& archive) {
        learned_ = learned;
        learned_from_ = archive;
    }

    void run();

private:
    std::string file(CacheFile kind) const { return fileName(name_, kind); }
    Proof makeAndProve(std::string& detail);
    std::vector<std::string> jarsKnownBeforeTheDump() const;
    void fix(const std::vector<std::string>& jars);
    std::string jarNotAsFixed(bool& unfixed) const;
    bool dump(std::string& failure);
    bool dumpList(std::string& failure);
    Proof prove(std::string& detail);
    bool linkedAsAsked(const std::string& output) const;
    bool checkedJars(const std::string& output, std::string& detail);
    bool roomBesideArchivesKept(std::uint64_t size);
    void fitTheBudget(std::uint64_t size);
    std::string oversize(std::uint64_t size, std::uint64_t budget) const;
    ArchiveRecord record(const platform::FileFacts& archive);
    void countServed(ArchiveRecord& record);
    void keepClasses();
    bool reopenArchive();
    bool runJava(const std::vector<std::string>& options, const std::string& tail, int timeout_ms, int& status);
    std::string log(std::size_t offset = 0) const;
    std::string lastLogLine() const;
    void promote();
    void fail(const std::string& reason);
    void refuse(const std::string& reason, int days = 1);
    void finish();

    CacheDirectory& cache_;
    const std::string name_;
    const BuildRequest request_;
    LearnedClasses learned_;   // what runs after the first build added to its list
    platform::FileFacts learned_from_ = {};  // the archive it takes the place of, if any
    const std::string temporary_;
    std::vector<std::string> jars_;  // as the proving JVM checked them
    std::map<std::string, FileIdentity> fixed_;  // jars as they were before the dump read them
    platform::Handle log_;
    platform::Handle archive_;  // the temporary, from its creation on
    std::string classes_;       // the list it is made from
};

// Each step closes the files it opened before the next deletes or renames
// them: Windows deletes an open file only when its last handle closes.
void Build::run() {
    std::string detail;
    switch (makeAndProve(detail)) {
    case Proof::kServes:
        return promote();
    case Proof::kServesNot:
        return refuse(escapedInRealPath(splitAt(request_.class_path, platform::conventions().list_separator))
                          ? escaped_path_reason
                          : "the archive does not serve " + request_.main_class + ", which came from " + detail);
    case Proof::kFailed:
        return fail(detail);
    }
}

// The archive, dumped and proved, with each jar the proving JVM checks as
// it was before the dump read it: a jar swapped meanwhile, for one of the
// same size and time or swapped and put back, would have the archive serve
// classes that no jar holds any more. The jars a manifest names are known
// only from the JVM's account: one that was not fixed before the dump is
// fixed then, and the archive is made once more.
Proof Build::makeAndProve(std::string& detail) {
    fix(jarsKnownBeforeTheDump());
    if (!dump(detail)) return Proof::kFailed;
    Proof proof = prove(detail);
    bool unfixed = false;
    std::string jar = proof == Proof::kServes ? jarNotAsFixed(unfixed) : std::string();
    if (unfixed) {
        fix(jars_);
        detail.clear();
        proof = dumpList(detail) ? prove(detail) : Proof::kFailed;
        jar = proof == Proof::kServes ? jarNotAsFixed(unfixed) : std::string();
    }
    if (jar.empty()) return proof;
    detail = unfixed ? "the proof names " + jar + ", a jar not fixed before the dump"
                     : jar + " changed while the archive was made";
    return Proof::kFailed;
}

// What is known before the dump of the jars the JVM will check: the class
// path, the runtime's modules, and the jars the record of the
// configuration's last archive names (a manifest's among them).
std::vector<std::string> Build::jarsKnownBeforeTheDump() const {
    std::vector<std::string> jars = splitAt(request_.class_path, platform::conventions().list_separator);
    const std::string modules = runtimeModules(request_.java_program);
    if (!modules.empty()) jars.push_back(modules);
    std::string text;
    ArchiveRecord record;
    if (cache_.readTrusted(file(CacheFile::kJars), kLargestRecord, text) && ArchiveRecord::parse(text, record)) {
        jars.insert(jars.end(), record.jars.begin(), record.jars.end());
    }
    return jars;
}

// Takes the identity of each jar not fixed yet.
void Build::fix(const std::vector<std::string>& jars) {
    for (const std::string& jar : jars) {
        if (fixed_.count(jar) == 0) fixed_[jar] = identityOf(jar);
    }
}

// A jar the proving JVM checked that is not as fixed: one that changed
// since, else one that was not fixed at all (unfixed); empty when each is.
std::string Build::jarNotAsFixed(bool& unfixed) const {
    std::string first_unfixed;
    for (const std::string& jar : jars_) {
        const auto fixed = fixed_.find(jar);
        if (fixed == fixed_.end()) {
            if (first_unfixed.empty()) first_unfixed = jar;
        } else if (fixed->second != identityOf(jar)) {
            unfixed = false;
            return jar;
        }
    }
    unfixed = !first_unfixed.empty();
    return first_unfixed;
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
    return dumpList(failure);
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
    std::vector<std::string> options = archiveLayoutOptions(request_.jvm_options);
    options.insert(options.end(), {"-Xshare:dump", "-XX:SharedClassListFile=" + platform::nameForChild(list, list_name),
                                   "-XX:SharedArchiveFile=" + platform::nameForChild(archive_, temporary_)});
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
    return std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        std::string text;
        return taggedLine(line, "aot", text) && startsWith(text, "Using AOT-linked classes: true");
    });
}

// The jars the proving JVM checked for the archive, present and absent: the
// configuration's class path and what the jars' manifests name, as the JVM
// reads them. False, with why, when its account cannot be read.
bool Build::checkedJars(const std::string& output, std::string& detail) {
    std::string unreadable;
    if (!jarsTheJvmChecks(output, jars_, unreadable)) {
        detail = "the proof's class-path log has a line the cache cannot read: " + unreadable;
        return false;
    }
    if (jars_.size() > kMostCheckedJars) {
        detail = "the JVM checks " + std::to_string(jars_.size()) + " jars for the archive, more than " +
                 std::to_string(kMostCheckedJars);
        return false;
    }
    return true;
}

// The archive serves the tool only when a JVM that maps it with the tool's
// own options loads the main class from it: a runtime may make an archive
// and then serve no class of it. detail: where the class came from
// instead, or why the proof failed.
Proof Build::prove(std::string& detail) {
    if (!reopenArchive() || !platform::sealFile(archive_)) {
        detail = "cannot seal " + cache_.pathOf(temporary_);
        return Proof::kFailed;
    }
    const std::size_t offset = log().size();
    std::vector<std::string> options = request_.jvm_options;
    options.insert(options.end(), {"-Xshare:on", "-XX:SharedArchiveFile=" + platform::nameForChild(archive_, temporary_),
                                   "-Xlog:class+load:stdout:tags", "-Xlog:class+path=info:stdout:tags"});
    if (request_.java_feature >= kFirstAotLogJava) options.push_back("-Xlog:aot=info:stdout:tags");
    std::string tail = "--dry-run ";
    appendQuotedArgument(tail, request_.main_class);
    int status = -1;
    const bool ran = runJava(options, tail, kProofTimeout, status);
    const std::string output = log(offset);
    detail = sourceOf(output, request_.main_class);
    if (ran && status == 0 && detail == "shared objects file") {
        if (!linkedAsAsked(output)) {
            detail = "the runtime does not use the classes the dump linked ahead of time";
            return Proof::kFailed;
        }
        return checkedJars(output, detail) ? Proof::kServes : Proof::kFailed;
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

// How many of the recorded classes the archive holds, as the runtime lists
// them; nothing when it does not say. Classes of the tool's own class
// loaders, which some runtimes leave out of the list, are not counted.
void Build::countServed(ArchiveRecord& record) {
    const std::size_t offset = log().size();
    int status = -1;
    std::vector<std::string> options = archiveLayoutOptions(request_.jvm_options);
    if (!reopenArchive()) return;
    options.insert(options.end(), {"-XX:SharedArchiveFile=" + platform::nameForChild(archive_, temporary_),
                                   "-XX:+PrintSharedArchiveAndExit"});
    if (!runJava(options, std::string(), kProofTimeout, status) || status != 0) {
        return;
    }
    const std::set<std::string> archived = archivedClasses(log(offset));
    const std::vector<std::string> recorded = classesOf(classes_);
    record.counted = !archived.empty();
    record.served = static_cast<std::uint64_t>(std::count_if(
        recorded.begin(), recorded.end(), [&](const std::string& name) { return archived.count(name) != 0; }));
    record.recorded = recorded.size();
}

// The record of the archive whose facts are given: the jars the proving JVM
// checked, as they were fixed before the dump, and how much of the list it serves.
ArchiveRecord Build::record(const platform::FileFacts& archive) {
    ArchiveRecord record;
    record.archives.push_back({archive.size, archive.modified});
    record.jars = jars_;
    std::vector<JarIdentity> fixed;
    for (const std::string& jar : jars_) fixed.push_back({jar, fixed_.at(jar)});
    record.jars_fingerprint = fingerprintOf(fixed);
    countServed(record);
    return record;
}

// Java with these options and the class path, through an argument file
// when the command is too long for the system.
bool Build::runJava(const std::vector<std::string>& options, const std::string& tail, int timeout_ms, int& status) {
    // A JVM that crashes leaves no error file or core, and none leaves its
    // performance data, outside the cache directory.
    std::vector<std::string> all = options;
    all.push_back(std::string("-XX:ErrorFile=") + platform::conventions().null_device);
    all.push_back("-XX:-CreateCoredumpOnCrash");
    all.push_back("-XX:-UsePerfData");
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

// The archive takes its name, in the place of the one this build learned
// from: its record first names both, so that a launch finds either one
// whole with a record that proves it, then the new one alone. An archive
// that another builder put there meanwhile stays; where a JVM maps the old
// one (Windows replaces no such file), the old one stays.
void Build::promote() {
    platform::FileFacts facts = {};
    if (!reopenArchive() || !platform::examineFile(archive_, facts)) return fail("cannot examine " + cache_.pathOf(temporary_));
    if (!roomBesideArchivesKept(facts.size)) return;
    archive_ = platform::Handle();  // closed first: Windows renames no file open without sharing
    platform::FileFacts current = {};
    const bool there = platform::factsAt(cache_.handle(), file(CacheFile::kArchive), current);
    const bool learned_from = there && current.size == learned_from_.size && current.modified == learned_from_.modified;
    ArchiveRecord record = this->record(facts);
    const ArchiveRecord only_new = record;
    if (learned_from) record.archives.push_back({current.size, current.modified});
    const bool promoted = (!there || learned_from) && cache_.replace(file(CacheFile::kJars), record.text()) &&
                          platform::renameAt(cache_.handle(), temporary_, file(CacheFile::kArchive), there);
    if (promoted) {
        cache_.replace(file(CacheFile::kJars), only_new.text());
        keepClasses();
        fitTheBudget(facts.size);
    }
    cache_.remove(file(CacheFile::kFailures));
    log_ = platform::Handle();
    cache_.remove(file(CacheFile::kLog));
    finish();
}

// The list the archive was made from, for later runs' lists to be merged with.
void Build::keepClasses() {
    if (learned_.first == 0) learned_.first = classesOf(classes_).size();
    cache_.replace(file(CacheFile::kClasses), learnedLine(learned_) + classes_);
}

// Where another machine may map an archive (not local), room for the new
// one is made before it takes its name, and never by deleting one used in
// the last week: a build that does not fit beside those is refused, for a
// day (a month for one larger than the whole budget). True elsewhere.
bool Build::roomBesideArchivesKept(std::uint64_t size) {
    std::uint64_t budget = 0;
    std::string fault;
    if (cache_.local() || !cacheBudget(budget, fault)) return true;
    if (size > budget) {
        refuse(oversize(size, budget), kOversizeRefusalDays);
        return false;
    }
    if (fitBudget(cache_, budget, name_)) return true;
    refuse("its archive of " + std::to_string(size) + " bytes does not fit the cache's budget of " +
           std::to_string(budget) + " (" + class_cache_budget_variable + ") beside the archives used in the last 7 "
           "days, which no build deletes on a file system not known to be local");
    return false;
}

// The new archive stays within the budget with the ones used most
// recently; one larger than the whole budget goes, and its configuration
// gets none for a month.
void Build::fitTheBudget(std::uint64_t size) {
    std::uint64_t budget = 0;
    std::string fault;
    if (!cacheBudget(budget, fault)) return;
    if (size <= budget) {
        fitBudget(cache_, budget, name_);
        return;
    }
    cache_.removeArchive(name_);
    cache_.refuse(name_, oversize(size, budget), kOversizeRefusalDays);
}

std::string Build::oversize(std::uint64_t size, std::uint64_t budget) const {
    return "its archive takes " + std::to_string(size) + " bytes, more than the cache's budget of " +
           std::to_string(budget) + " (" + class_cache_budget_variable + ")";
}

// The temporary goes first: on a disk it filled, the note needs its room.
void Build::fail(const std::string& reason) {
    archive_ = platform::Handle();
    log_ = platform::Handle();
    cache_.remove(temporary_);
    cache_.noteFailure(name_, reason);
    finish();
}

void Build::refuse(const std::string& reason, int days) {
    archive_ = platform::Handle();
    cache_.remove(temporary_);
    cache_.refuse(name_, reason, days);
    finish();
}

// The list goes with its build, whatever the outcome.
void Build::finish() {
    archive_ = platform::Handle();
    cache_.remove(temporary_);
    dropRecorded(cache_, name_);
}

// The configurations whose classes a run recorded, the one recorded last first.
std::vector<std::string> waiting(const CacheDirectory& cache, const std::vector<std::string>& names) {
    std::vector<std::pair<std::int64_t, std::string>> lists;
    for (const std::string& name : names) {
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

// A list that a run which mapped the archive recorded: merged with the
// archive's, and when that has grown by more than a few percent, the
// archive is built again from the union (a failed build keeps the current
// one); else the union is kept for the next run's list.
void learnFrom(CacheDirectory& cache, const std::string& config, const BuildRequest& request) {
    const auto name = [&](CacheFile kind) { return fileName(config, kind); };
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
    platform::FileFacts archive = {};
    // Never built again where another machine may map the archive it replaces.
    if (cache.local() && added * 100 > had * kGrowthPercent &&
        platform::factsAt(cache.handle(), name(CacheFile::kArchive), archive) &&
        cache.replace(name(CacheFile::kList), merged)) {
        Build build(cache, config, request);
        build.learning(learned, archive);
        return build.run();
    }
    cache.replace(name(CacheFile::kClasses), learnedLine(learned) + merged);
    dropRecorded(cache, config);
}

// Each build takes its list away, whatever the outcome; one whose list
// stays (a delete refused) is not built twice.
void buildWhatWaits(CacheDirectory& cache) {
    std::vector<std::string> built;
    for (;;) {
        const std::vector<std::string> names = cache.list();
        std::vector<std::string> configs = waiting(cache, names);
        const auto next = std::find_if(configs.begin(), configs.end(), [&](const std::string& config) {
            return std::find(built.begin(), built.end(), config) == built.end();
        });
        if (next == configs.end()) break;
        const std::string name = *next;
        built.push_back(name);
        std::string text;
        BuildRequest request;
        if (!cache.readTrusted(fileName(name, CacheFile::kRequest), kLargestRequest, text) ||
            !BuildRequest::parse(text, request)) {
            cache.remove(fileName(name, CacheFile::kList));
        } else if (cache.exists(fileName(name, CacheFile::kArchive))) {
            learnFrom(cache, name, request);
        } else {
            Build(cache, name, request).run();
        }
    }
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
    if (argc != 2 || !cache.open(argv[1], false, reason) || !cache.isCachesOwn(false, reason)) return false;
    // A builder that no claim names runs nothing: the tool would run in the
    // background, with the cache directory as its argument and working directory.
    status = 0;
    if (!claimNamesThisProcess(cache, claim)) {
        std::fprintf(stderr, "Error - started as the builder of the class cache %s, which no claim names: nothing runs\n",
                     cache.path().c_str());
        return true;
    }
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
    prune(cache);
    buildWhatWaits(cache);
    cache.remove(builder_claim);
    status = 0;
    return true;
}
