// --wrapper-cache-status: what the cache holds for a tool, one fact a line,
// in words that stay the same from release to release. Nothing is made.
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "cache/archiveRecord.hpp"
#include "cache/buildRequest.hpp"
#include "cache/classCache.hpp"
#include "cache/inventory.hpp"
#include "envUtils.hpp"
#include "textUtils.hpp"

namespace {

// The archive's record is read only up to 64 MiB. A larger one fails the read, and served() then
// says "unknown".
const std::size_t kLargestRecord = 64u << 20;
// Only the log's last 4096 bytes are read for its last line.
const std::size_t kLogTail = 4096;

// Bytes that could steer a terminal are shown as '?'.
std::string printable(std::string text) {
    // Control bytes other than tab, and DEL, become '?'. Bytes from 0x80 up pass unchanged, so
    // UTF-8 text in a reason stays readable.
    for (char& c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && c != '\t') || byte == 0x7f) c = '?';
    }
    return text;
}

// Nanoseconds are cut to whole seconds. When gmtime fails or strftime's text does not fit the
// buffer, the result is "unknown".
std::string utcTime(std::int64_t nanoseconds) {
    const std::time_t seconds = static_cast<std::time_t>(nanoseconds / 1000000000);
    const std::tm* time = std::gmtime(&seconds);
    char text[32];
    if (time == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", time) == 0) return "unknown";
    return text;
}

// The total adds the files of every configuration in the cache, not only those of the tool asked
// about. When no budget can be found, the fault is printed as the reason the cache is off.
void printTotal(const CachedFiles& files) {
    std::uint64_t total = 0;
    for (const auto& config : files) {
        for (const CachedFile& file : config.second) total += file.facts.size;
    }
    std::uint64_t budget = 0;
    std::string fault;
    if (cacheBudget(budget, fault)) {
        std::printf("size: %s of a budget of %s\n", sizeText(total).c_str(), sizeText(budget).c_str());
    } else {
        std::printf("size: %s; the cache is off: %s\n", sizeText(total).c_str(), fault.c_str());
    }
}

// One configuration of the tool, as the cache's files and claims show it.
class ConfigurationReport {
public:
    // The report holds references to the cache, the file list and the activity, so it must not
    // outlive them. printConfigurations makes each report as a temporary and prints it at once.
    ConfigurationReport(CacheDirectory& cache, const std::vector<CachedFile>& files, const CacheActivity& activity,
                        std::string config)
        : cache_(cache), files_(files), activity_(activity), config_(std::move(config)) {}

    void print() {
        std::printf("configuration: %s\n", config_.c_str());
        std::printf("  state: %s\n", state().c_str());
        std::printf("  size: %s\n", sizeText(size()).c_str());
        std::printf("  classes served: %s\n", served().c_str());
        std::printf("  last use: %s\n", lastUse().c_str());
        // The build-failure lines appear only while a failures file exists. When that file holds
        // no line with a reason, the log's last non-blank line stands in.
        if (!holds(files_, CacheFile::kFailures)) return;
        const std::string reason = cache_.lastFailure(config_);
        std::printf("  build failed: %s\n", printable(reason.empty() ? lastLogLine() : reason).c_str());
        if (holds(files_, CacheFile::kLog)) std::printf("  build log: %s\n", cache_.pathOf(name(CacheFile::kLog)).c_str());
    }

private:
    std::string name(CacheFile kind) const { return fileName(config_, kind); }

    // ready, refused (REASON), recording, building or waiting, as many as
    // hold at once; else noted (launched once, the next launch records) or idle.
    std::string state() {
        std::vector<std::string> states;
        if (holds(files_, CacheFile::kArchive)) states.push_back("ready");
        std::string refusal;
        // refusal() takes away a refusal that has expired or cannot be read, so only one still in
        // force is shown.
        if (holds(files_, CacheFile::kRefusal) && cache_.refusal(config_, refusal)) {
            states.push_back("refused (" + printable(refusal) + ")");
        }
        switch (activity_.on(config_, files_)) {
        case CacheWork::kRecording:
            states.push_back("recording");
            break;
        case CacheWork::kBuilding:
            states.push_back("building");
            break;
        case CacheWork::kNone:
            // With no run or build at work, classes already recorded show as waiting for the
            // builder.
            if (activity_.recorded(config_, files_)) states.push_back("waiting");
            break;
        }
        // "noted" shows only when no other state holds.
        if (states.empty() && holds(files_, CacheFile::kNote)) states.push_back("noted");
        std::string text;
        // States are joined with ", ", for example "ready, recording".
        for (const std::string& state : states) text += (text.empty() ? "" : ", ") + state;
        return text.empty() ? "idle" : text;
    }

    std::uint64_t size() const {
        std::uint64_t bytes = 0;
        for (const CachedFile& file : files_) bytes += file.facts.size;
        return bytes;
    }

    // From the archive's record, as the builder counted what it holds.
    std::string served() const {
        // The answer is "unknown" when the record is missing, unreadable, over the limit or
        // unparsable, or when the builder has not counted it.
        std::string text;
        ArchiveRecord record;
        if (!holds(files_, CacheFile::kJars) || !cache_.readTrusted(name(CacheFile::kJars), kLargestRecord, text) ||
            !ArchiveRecord::parse(text, record) || !record.counted) {
            return "unknown";
        }
        return std::to_string(record.served) + " of " + std::to_string(record.recorded) + " recorded";
    }

    // A launch that maps the archive stamps its record.
    std::string lastUse() const {
        // The last use is the modified time of the archive's record, which a mapping launch
        // stamps; it is not the archive file's own time.
        for (const CachedFile& file : files_) {
            if (file.kind == CacheFile::kJars) return utcTime(file.facts.modified);
        }
        return "never";
    }

    std::string lastLogLine() const {
        platform::FileFacts facts = {};
        const platform::Handle log = cache_.openTrusted(name(CacheFile::kLog), false, facts);
        std::string tail;
        // For a 10000-byte log the read starts at 5904, and a shorter log is read whole. facts
        // starts zeroed, so a failed open gives 0.
        const std::uint64_t from = facts.size > kLogTail ? facts.size - kLogTail : 0;
        if (!log || !platform::readFrom(log, from, kLogTail, tail)) return "(no reason kept)";
        const std::vector<std::string> lines = linesOf(tail);
        // The log is walked from its end to the first line holding more than spaces and tabs.
        for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
            if (line->find_first_not_of(" \t") != std::string::npos) return *line;
        }
        return "(no output)";
    }

    CacheDirectory& cache_;
    const std::vector<CachedFile>& files_;
    const CacheActivity& activity_;
    const std::string config_;
};

// Every cached file is listed once. The total covers them all, and only the configurations that
// isConfigurationOf matches to the tool are reported, each keyed from that same listing.
void printConfigurations(CacheDirectory& cache, const std::string& tool) {
    const CachedFiles files = cachedFiles(cache);
    printTotal(files);
    const CacheActivity activity(cache);
    std::printf("builder: %s\n", activity.builderLive() ? "at work" : "not running");
    std::vector<std::string> configs;
    for (const auto& config : files) {
        if (isConfigurationOf(config.first, tool)) configs.push_back(config.first);
    }
    const std::string count = configs.empty() ? "none" : std::to_string(configs.size());
    std::printf("configurations of %s: %s\n", tool.c_str(), count.c_str());
    for (const std::string& config : configs) ConfigurationReport(cache, files.at(config), activity, config).print();
}

}  // namespace

// The exit status is 1 only for a refused cache. When no cache is named, nothing is printed and
// the status is 0.
int reportClassCache(const std::string& main_class) {
    CacheDirectory cache;
    std::string dir;
    std::string reason;
    switch (openNamedCache(cache, dir, reason)) {
    case NamedCache::kUnset:
        return 0;
    case NamedCache::kRefused:
        std::printf("trusted: no (%s)\n", reason.c_str());
        return 1;
    case NamedCache::kNotMade:
        std::printf("trusted: not made yet (%s; the first launch makes it)\n", reason.c_str());
        return 0;
    case NamedCache::kOpen:
        break;
    }
    std::printf("trusted: yes\n");
    // The real path is printed only when the opened directory's path differs from the one named.
    if (cache.path() != dir) std::printf("real path: %s\n", cache.path().c_str());
    if (!cache.local()) {
        std::printf("file system: not known to be local (another machine may map its archives): none is built "
                    "again, and one used in the last 7 days goes only by --wrapper-cache-clear\n");
    }
    printConfigurations(cache, cacheToolName(main_class));
    return 0;
}
