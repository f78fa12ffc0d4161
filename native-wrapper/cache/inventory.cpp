#include "cache/inventory.hpp"

#include <algorithm>
#include <cstdio>

#include "cache/classCache.hpp"
#include "envUtils.hpp"
#include "textUtils.hpp"

namespace {

const std::size_t kHashDigits = 16;

}  // namespace

NamedCache openNamedCache(CacheDirectory& cache, std::string& reason) {
    const std::string dir = getEnvVar(class_cache_variable, false);
    if (dir.empty()) {
        std::printf("class cache: off (%s is not set)\n", class_cache_variable.c_str());
        return NamedCache::kUnset;
    }
    std::printf("class cache: %s\n", dir.c_str());
    return cache.open(dir, false, reason) ? NamedCache::kOpen : NamedCache::kRefused;
}

bool isConfigurationOf(const std::string& config, const std::string& tool) {
    const std::string prefix = tool + '-';
    return config.size() == prefix.size() + kHashDigits && startsWith(config, prefix) &&
           config.find_first_not_of("0123456789abcdef", prefix.size()) == std::string::npos;
}

std::string sizeText(std::uint64_t bytes) {
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    if (bytes < 1024) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    for (; value >= 1024 && unit + 1 < sizeof kUnits / sizeof kUnits[0]; ++unit) value /= 1024;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, kUnits[unit]);
    return text + (" (" + std::to_string(bytes) + " bytes)");
}

std::vector<CachedFile> cachedFiles(const CacheDirectory& cache) {
    std::vector<CachedFile> files;
    for (const std::string& name : cache.names()) {
        CachedFile file = {name, std::string(), CacheFile::kList, {}};
        // One deleted since the listing is no longer there to report.
        if (parseCacheName(name, file.config, file.kind) && platform::factsAt(cache.handle(), name, file.facts)) {
            files.push_back(file);
        }
    }
    std::sort(files.begin(), files.end(), [](const CachedFile& a, const CachedFile& b) { return a.name < b.name; });
    return files;
}

CacheActivity::CacheActivity(const CacheDirectory& cache, const std::vector<CachedFile>& files)
    : cache_(cache), files_(files) {
    std::string claim;
    builder_live_ = cache_.readClaim(builder_claim, claim, builder_live_) && builder_live_;
}

bool CacheActivity::holds(const std::string& config, CacheFile kind) const {
    return std::any_of(files_.begin(), files_.end(),
                       [&](const CachedFile& file) { return file.config == config && file.kind == kind; });
}

bool CacheActivity::recordingClaim(const std::string& config, bool& live) const {
    std::string claim;
    return cache_.readClaim(config + suffixOf(CacheFile::kRecording), claim, live);
}

bool CacheActivity::recorded(const std::string& config) const {
    bool live = false;
    return holds(config, CacheFile::kList) ||
           (recordingClaim(config, live) && !live && holds(config, CacheFile::kJavaList));
}

CacheWork CacheActivity::on(const std::string& config) const {
    bool live = false;
    if (recordingClaim(config, live) && live) return CacheWork::kRecording;
    if (builder_live_ && (holds(config, CacheFile::kList) || holds(config, CacheFile::kTemporary))) {
        return CacheWork::kBuilding;
    }
    return CacheWork::kNone;
}

std::string CacheActivity::busyReason(const std::string& config) const {
    switch (on(config)) {
    case CacheWork::kRecording:
        return "a run records its classes";
    case CacheWork::kBuilding:
        return "the builder works on it";
    default:
        return std::string();
    }
}
