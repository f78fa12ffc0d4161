// The builder role of the start-up cache. In a process of its own, at the
// lowest priority, it dumps one configuration's archive from the classes a
// run recorded, proves in a throwaway JVM that the archive serves the
// tool's main class, and only then gives it its final name. A build that
// fails leaves nothing behind but its log, and a later run records again;
// three failures within a day refuse the configuration for a day.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cache/buildRequest.hpp"
#include "cache/classCache.hpp"
#include "cache/directory.hpp"
#include "commandLine.hpp"
#include "envUtils.hpp"
#include "javaCommandLine.hpp"
#include "platform/platform.hpp"
#include "textUtils.hpp"

namespace {

const std::size_t kLargestRequest = 64u << 20;  // a class path of many thousand jars
const std::size_t kLargestList = 64u << 20;
const std::size_t kLargestLog = 16u << 20;
const std::size_t kLargestSmallFile = 4096;
const std::size_t kLongestReason = 300;
const int kLaunchWait = 30 * 1000;  // a tool that runs longer is past its start by then
const int kDumpTimeout = 10 * 60 * 1000;
const int kProofTimeout = 2 * 60 * 1000;
const int kFailuresToRefuse = 3;

// The options of the process environment that would reach the builder's JVMs.
const char* const kJvmOptionVariables[] = {"JDK_JAVA_OPTIONS", "_JAVA_OPTIONS", "JAVA_TOOL_OPTIONS"};

// Lines without their ends, CRLF or LF.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines = splitAt(text, '\n');
    for (std::string& line : lines) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
    }
    return lines;
}

// A list names a class with slashes, alone or followed by its attributes.
bool listHoldsClass(const std::string& list, const std::string& main_class) {
    std::string slashed = main_class;
    for (char& c : slashed) {
        if (c == '.') c = '/';
    }
    for (const std::string& line : linesOf(list)) {
        if (line == slashed || startsWith(line, slashed + ' ')) return true;
    }
    return false;
}

std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text.size() > kLongestReason ? text.substr(0, kLongestReason) + "..." : text;
}

// Failures of the last day, one line each: the time, then the reason.
int recentFailures(const std::string& lines) {
    int count = 0;
    const std::int64_t now = platform::currentTime();
    for (const std::string& line : linesOf(lines)) {
        if (!line.empty() && now - std::strtoll(line.c_str(), nullptr, 10) < nanoseconds_per_day) ++count;
    }
    return count;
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
    Build(CacheDirectory& cache, std::string name, BuildRequest request)
        : cache_(cache), name_(std::move(name)), request_(std::move(request)),
          temporary_(name_ + '.' + cache.tag() + suffixOf(CacheFile::kTemporary)) {}

    void run();

private:
    std::string file(CacheFile kind) const { return name_ + suffixOf(kind); }
    bool dump(std::string& failure);
    Proof prove(std::string& detail);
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
    const std::string temporary_;
    platform::Handle log_;
};

// Each step closes the files it opened before the next deletes or renames
// them: Windows deletes an open file only when its last handle closes.
void Build::run() {
    platform::awaitEnd(request_.after, kLaunchWait);
    std::string detail;
    if (!dump(detail)) return fail(detail);
    switch (prove(detail)) {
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

// The archive from the classes recorded, into the temporary; false with why not.
bool Build::dump(std::string& failure) {
    platform::FileFacts facts = {};
    const std::string list_name = file(CacheFile::kList);
    platform::Handle list = cache_.openTrusted(list_name, false, facts);
    std::string classes;
    if (!list || !platform::readFrom(list, 0, kLargestList, classes) || !listHoldsClass(classes, request_.main_class)) {
        failure = "the classes recorded do not reach " + request_.main_class;
        return false;
    }
    cache_.remove(file(CacheFile::kLog));
    log_ = cache_.create(file(CacheFile::kLog), failure);
    if (!log_) return false;
    cache_.remove(temporary_);
    const std::vector<std::string> options = {
        "-Xshare:dump", "-XX:SharedClassListFile=" + platform::nameForJvm(list, cache_.pathOf(list_name)),
        "-XX:SharedArchiveFile=" + cache_.pathOf(temporary_)};
    int status = -1;
    if (!runJava(options, std::string(), kDumpTimeout, status)) {
        failure = "the dump could not be started, or was ended after 10 minutes";
    } else if (status != 0) {
        failure = "the dump ended with status " + std::to_string(status) + ": " + lastLogLine();
    }
    return failure.empty();
}

// The archive serves the tool only when a JVM that maps it loads the main
// class from it: a runtime may make an archive and then serve no class of
// it. detail: where the class came from instead, or why the proof failed.
Proof Build::prove(std::string& detail) {
    platform::FileFacts facts = {};
    platform::Handle archive = cache_.openTrusted(temporary_, false, facts);
    if (!archive || !platform::sealFile(archive)) {
        detail = "cannot seal " + cache_.pathOf(temporary_);
        return Proof::kFailed;
    }
    const std::size_t offset = log().size();
    const std::vector<std::string> options = {
        "-Xshare:on", "-XX:SharedArchiveFile=" + platform::nameForJvm(archive, cache_.pathOf(temporary_)),
        "-Xlog:class+load:stdout:none", std::string("-XX:ErrorFile=") + platform::conventions().null_device,
        "-XX:-CreateCoredumpOnCrash"};
    std::string tail = "--dry-run ";
    appendQuotedArgument(tail, request_.main_class);
    int status = -1;
    const bool ran = runJava(options, tail, kProofTimeout, status);
    detail = sourceOf(log(offset), request_.main_class);
    if (ran && status == 0 && detail == "shared objects file") return Proof::kServes;
    if (ran && status == 0 && !detail.empty()) return Proof::kServesNot;
    detail = ran ? "the proof ended with status " + std::to_string(status) + ": " + lastLogLine()
                 : "the proof could not be started, or was ended after 2 minutes";
    return Proof::kFailed;
}

// Java with the layout options, these options and the class path, through
// an argument file when the command is too long for the system.
bool Build::runJava(const std::vector<std::string>& options, const std::string& tail, int timeout_ms, int& status) {
    std::vector<std::string> all = request_.layout_options;
    all.insert(all.end(), options.begin(), options.end());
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

// Renamed to the name that records its size and time, never over an
// archive that another builder promoted meanwhile.
void Build::promote() {
    platform::FileFacts facts = {};
    if (platform::factsAt(cache_.handle(), temporary_, facts)) {
        cache_.rename(temporary_, archiveFileName(name_, facts.size, facts.modified));
    }
    cache_.remove(file(CacheFile::kFailures));
    log_ = platform::Handle();
    cache_.remove(file(CacheFile::kLog));
    finish();
}

void Build::fail(const std::string& reason) {
    const std::string line = std::to_string(platform::currentTime()) + ' ' + oneLine(reason) + '\n';
    platform::FileFacts facts = {};
    platform::Handle failures = cache_.openTrusted(file(CacheFile::kFailures), true, facts);
    std::string error;
    if (!failures) failures = cache_.create(file(CacheFile::kFailures), error);
    std::string recent;
    if (failures && platform::appendTo(failures, line) &&
        platform::readFrom(failures, 0, kLargestSmallFile, recent) && recentFailures(recent) >= kFailuresToRefuse) {
        failures = platform::Handle();
        cache_.remove(file(CacheFile::kFailures));
        return refuse("three builds failed within a day; the last: " + oneLine(reason));
    }
    finish();
}

void Build::refuse(const std::string& reason) {
    cache_.remove(file(CacheFile::kRefusal));
    std::string error;
    const platform::Handle refusal = cache_.create(file(CacheFile::kRefusal), error);
    if (refusal) platform::appendTo(refusal, oneLine(reason));
    finish();
}

// The list goes with its build, whatever the outcome: a later run records anew.
void Build::finish() {
    cache_.remove(temporary_);
    cache_.remove(file(CacheFile::kList));
    cache_.remove(file(CacheFile::kBuilding));
}

}  // namespace

int runClassCacheBuilder(int argc, const char* const* argv) {
    unsetEnvVar(class_cache_builder_variable);
    for (const char* name : kJvmOptionVariables) unsetEnvVar(name);
    if (argc != 3 || std::string(argv[2]).find_first_of("/\\.") != std::string::npos) {
        std::fprintf(stderr, "Error - %s is set: this process builds the class cache and runs no tool\n",
                     class_cache_builder_variable.c_str());
        return 2;
    }
    CacheDirectory cache;
    std::string reason;
    if (!cache.open(argv[1], reason)) return 1;
    const std::string name = argv[2];
    // Only the builder that its claim names builds.
    const std::string header = claimHeader(platform::currentProcess()) + '\n';
    std::string claim;
    BuildRequest request;
    if (!cache.readTrusted(name + suffixOf(CacheFile::kBuilding), kLargestRequest, claim) ||
        !startsWith(claim, header) || !BuildRequest::parse(claim.substr(header.size()), request)) {
        return 1;
    }
    Build(cache, name, request).run();
    return 0;
}
