#include "cache/upkeep.hpp"

#include <algorithm>
#include <map>
#include <vector>

namespace {

const std::int64_t kDay = nanoseconds_per_day;
const std::int64_t kUnusedLifetime = 30 * kDay;
// A configuration launched once and not since: a tool run once leaves nothing for long.
const std::int64_t kNoteLifetime = 7 * kDay;

// A file the cache made, by its configuration and kind.
struct Named {
    std::string name;
    std::string config;
    CacheFile kind;
};

std::vector<Named> cacheFiles(const CacheDirectory& cache) {
    std::vector<Named> files;
    for (const std::string& name : cache.list()) {
        Named file = {name, std::string(), CacheFile::kList};
        if (parseCacheName(name, file.config, file.kind)) files.push_back(file);
    }
    return files;
}

// A list that a JVM of a run that has ended wrote, which nobody reads: the
// tool started that JVM. Once its configuration has no recording claim, its
// run has ended and the list of the run's own JVM went to the builder.
bool isEndedRunsList(const CacheDirectory& cache, const Named& file) {
    return file.kind == CacheFile::kJavaList && !cache.exists(fileName(file.config, CacheFile::kRecording));
}

// Whether what a run left is still to be read or used: what waits for the
// builder (it takes that away with its build), a run's JVM files and claims
// while the run goes on, anything else for a day.
bool stillWanted(const CacheDirectory& cache, const Named& file, std::int64_t age,
                 std::map<std::string, bool>& live_runs) {
    if (file.kind == CacheFile::kStale || isEndedRunsList(cache, file)) return false;
    if (file.kind == CacheFile::kList || file.kind == CacheFile::kRequest) return true;
    if (age <= kDay) return true;
    auto known = live_runs.find(file.config);
    if (known == live_runs.end()) known = live_runs.emplace(file.config, cache.liveRunOf(file.config)).first;
    return known->second;
}

}  // namespace

void prune(CacheDirectory& cache) {
    std::map<std::string, std::int64_t> unused;  // by configuration: since the last use of its archive
    std::map<std::string, bool> live_runs;
    std::vector<std::string> archives;
    const std::string builder_tag = cache.liveBuilderTag();
    for (const std::string& name : cache.list()) {
        if (isEarlierCacheName(name)) cache.remove(name);  // no launch reads them any more
    }
    for (const Named& file : cacheFiles(cache)) {
        if (file.kind == CacheFile::kArchive || file.kind == CacheFile::kClasses || file.kind == CacheFile::kBuilding) {
            if (file.kind == CacheFile::kArchive) archives.push_back(file.config);
            continue;  // an archive goes with its record; the builder's claim with the builder
        }
        platform::FileFacts facts = {};
        platform::Handle handle = platform::openAt(cache.handle(), file.name, false, facts);
        if (!handle || !facts.mine) continue;
        const std::int64_t age = ageOf(handle, facts);
        handle = platform::Handle();  // closed first: Windows deletes no open file
        std::string reason;
        if (file.kind == CacheFile::kJars) {
            unused[file.config] = age;  // its time is the archive's last use
        } else if (file.kind == CacheFile::kNote) {
            if (age > kNoteLifetime) cache.remove(file.name);
        } else if (file.kind == CacheFile::kRefusal) {
            cache.refusal(file.config, reason);
        } else if (file.kind == CacheFile::kTemporary) {
            // A builder's temporary goes with its builder.
            if (file.name.compare(file.config.size() + 1, 16, builder_tag) != 0) cache.remove(file.name);
        } else if (!stillWanted(cache, file, age, live_runs)) {
            cache.remove(file.name);
        }
    }
    // An archive without its record serves nobody.
    for (const std::string& config : archives) {
        const auto use = unused.find(config);
        if (use == unused.end() || use->second > kUnusedLifetime) cache.removeArchive(config);
        if (use != unused.end()) unused.erase(use);
    }
    for (const auto& orphan : unused) {
        if (orphan.second <= kDay) continue;
        cache.remove(fileName(orphan.first, CacheFile::kJars));
        cache.remove(fileName(orphan.first, CacheFile::kClasses));
    }
}

bool fitBudget(CacheDirectory& cache, std::uint64_t budget, const std::string& keep) {
    struct Archive {
        std::int64_t unused;
        std::string config;
        std::uint64_t size;
    };
    const std::int64_t now = platform::currentTime();
    std::uint64_t total = 0;
    std::vector<Archive> archives;
    std::vector<std::pair<std::string, std::uint64_t>> lists;  // of ended runs' JVMs
    std::map<std::string, platform::FileFacts> records;
    for (const Named& file : cacheFiles(cache)) {
        platform::FileFacts facts = {};
        if (!platform::factsAt(cache.handle(), file.name, facts)) continue;
        total += facts.size;
        if (file.kind == CacheFile::kArchive && facts.mine) archives.push_back({0, file.config, facts.size});
        if (file.kind == CacheFile::kJars) records[file.config] = facts;
        if (isEndedRunsList(cache, file)) lists.emplace_back(file.name, facts.size);
    }
    // What nobody reads goes before any archive.
    for (const auto& list : lists) {
        if (total <= budget) break;
        if (cache.remove(list.first)) total -= list.second;
    }
    for (Archive& archive : archives) {
        const auto record = records.find(archive.config);
        archive.unused = record == records.end() ? INT64_MAX : now - record->second.modified;
        archive.size += record == records.end() ? 0 : record->second.size;
    }
    // The one used longest ago first, whatever its tool.
    std::sort(archives.begin(), archives.end(), [](const Archive& a, const Archive& b) { return a.unused > b.unused; });
    bool kept = false;
    for (const Archive& archive : archives) {
        if (total <= budget) break;
        if (archive.config == keep) continue;
        if (cache.removeArchive(archive.config)) {
            total -= archive.size;
        } else {
            kept = kept || !cache.archiveKept(archive.config).empty();
        }
    }
    return total <= budget || !kept;
}
