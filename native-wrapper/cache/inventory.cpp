/*
 * Shared by the cache's status and clearing. It opens the directory that classCacheFolder chooses
 * without making it, printing which directory and why, then groups the directory's cache files by
 * configuration. CacheActivity reads the builder's claim once at construction and each recording
 * claim when asked, to tell which configurations are busy.
 */
#include "cache/inventory.hpp"

#include <algorithm>
#include <cstdio>

#include "cache/classCache.hpp"
#include "cache/folder.hpp"
#include "envUtils.hpp"
#include "textUtils.hpp"

// Prints any warning to standard error and the folder line to standard output before opening. dir
// is set even when the cache is off.
NamedCache openNamedCache(CacheDirectory& cache, std::string& dir, std::string& reason) {
    const ClassCacheFolder folder = classCacheFolder();
    if (!folder.warning.empty()) std::fprintf(stderr, "%s\n", folder.warning.c_str());
    dir = folder.path;
    if (dir.empty()) {
        std::printf("class cache: off (%s)\n", folder.why.c_str());
        return NamedCache::kUnset;
    }
    std::printf("class cache: %s (%s)\n", dir.c_str(), folder.why.c_str());
    // make is false, so nothing is created. A failed open is kNotMade only when missing() says the
    // directory is absent.
    if (cache.open(dir, false, reason)) return cache.isCachesOwn(false, reason) ? NamedCache::kOpen : NamedCache::kRefused;
    return cache.missing() ? NamedCache::kNotMade : NamedCache::kRefused;
}

std::string sizeText(std::uint64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    // For example, 1 gives "1 byte" and 1023 gives "1023 bytes".
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // Divides until the value is below 1024 or the unit is EiB. 15728640 bytes is 15360 KiB, then
    // 15.0 MiB.
    for (; value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]; ++unit) value /= 1024;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text + (" (" + std::to_string(bytes) + " bytes)");
}

CachedFiles cachedFiles(const CacheDirectory& cache) {
    CachedFiles files;
    for (const std::string& name : cache.list()) {
        // The kind here is only a placeholder until parseCacheName sets it.
        CachedFile file = {name, std::string(), CacheFile::kList, {}};
        // One deleted since the listing is no longer there to report.
        if (parseCacheName(name, file.config, file.kind) && platform::factsAt(cache.handle(), name, file.facts)) {
            // Names that do not parse as cache names are left out.
            files[file.config].push_back(file);
        }
    }
    for (auto& config : files) {
        // Sorted by name within each configuration; the map already orders the configurations.
        std::sort(config.second.begin(), config.second.end(),
                  [](const CachedFile& a, const CachedFile& b) { return a.name < b.name; });
    }
    return files;
}

bool holds(const std::vector<CachedFile>& files, CacheFile kind) {
    return std::any_of(files.begin(), files.end(), [&](const CachedFile& file) { return file.kind == kind; });
}

CacheActivity::CacheActivity(const CacheDirectory& cache) : cache_(cache) {
    std::string claim;
    // A missing builder claim makes readClaim return false, which leaves builder_live_ false.
    builder_live_ = cache_.readClaim(builder_claim, claim, builder_live_) && builder_live_;
}

bool CacheActivity::recordingClaim(const std::string& config, bool& live) const {
    std::string claim;
    return cache_.readClaim(fileName(config, CacheFile::kRecording), claim, live);
}

bool CacheActivity::recorded(const std::string& config, const std::vector<CachedFile>& files) const {
    bool live = false;
    // A JVM list counts only with a recording claim that is present and no longer live.
    return holds(files, CacheFile::kList) ||
           (holds(files, CacheFile::kJavaList) && recordingClaim(config, live) && !live);
}

CacheWork CacheActivity::on(const std::string& config, const std::vector<CachedFile>& files) const {
    bool live = false;
    if (holds(files, CacheFile::kRecording) && recordingClaim(config, live) && live) return CacheWork::kRecording;
    // The builder counts only for a configuration that has a list or a temporary.
    if (builder_live_ && (holds(files, CacheFile::kList) || holds(files, CacheFile::kTemporary))) {
        return CacheWork::kBuilding;
    }
    return CacheWork::kNone;
}

std::string CacheActivity::busyReason(const std::string& config, const std::vector<CachedFile>& files) const {
    switch (on(config, files)) {
    case CacheWork::kRecording:
        return "a run records its classes";
    case CacheWork::kBuilding:
        return "the builder works on it";
    default:
        return std::string();
    }
}
