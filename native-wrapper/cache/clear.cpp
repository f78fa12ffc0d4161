// --wrapper-cache-clear: deletes what the cache made, the user's own files
// only, and nothing of a configuration that a run records or the builder
// builds. What stays is named on standard error.
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "cache/classCache.hpp"
#include "cache/inventory.hpp"

namespace {

class Clearing {
public:
    explicit Clearing(CacheDirectory& cache) : cache_(cache), activity_(cache) {}

    void clear(const CachedFile& file, const std::vector<CachedFile>& files) {
        const std::string busy = activity_.busyReason(file.config, files);
        if (!busy.empty()) return keepBusy(file.config, busy);
        if (!file.facts.mine) return keep(cache_.pathOf(file.name) + ": it belongs to another user");
        std::string error;
        if (file.kind == CacheFile::kRecording || file.kind == CacheFile::kBuilding) {
            if (!releaseEndedClaim(file.name)) return;
        } else if (!platform::deleteAt(cache_.handle(), file.name, error)) {
            everything_ = false;
            std::fprintf(stderr, "cannot delete %s: %s\n", cache_.pathOf(file.name).c_str(), error.c_str());
            return;
        }
        ++deleted_;
        bytes_ += file.facts.size;
    }

    int finish(const std::string& whose) const {
        std::printf("deleted: %u file%s of %s, %s\n", deleted_, deleted_ == 1 ? "" : "s", whose.c_str(),
                    sizeText(bytes_).c_str());
        return everything_ ? 0 : 1;
    }

private:
    void keep(const std::string& what) {
        everything_ = false;
        std::fprintf(stderr, "kept %s\n", what.c_str());
    }

    void keepBusy(const std::string& config, const std::string& reason) {
        if (busy_.insert(config).second) keep(config + ": " + reason);
    }

    // A claim is taken away only while it still holds what was read: a
    // launch may put a claim of its own under the same name at any time.
    bool releaseEndedClaim(const std::string& name) {
        std::string claim;
        bool live = false;
        if (!cache_.readClaim(name, claim, live)) return false;  // gone meanwhile
        if (live) {
            keep(cache_.pathOf(name) + ": its process still runs");
            return false;
        }
        if (cache_.releaseStale(name, claim)) return true;
        keep(cache_.pathOf(name) + ": it cannot be renamed to be taken away");
        return false;
    }

    CacheDirectory& cache_;
    const CacheActivity activity_;
    std::set<std::string> busy_;
    unsigned deleted_ = 0;
    std::uint64_t bytes_ = 0;
    bool everything_ = true;
};

}  // namespace

int clearClassCache(const std::string& main_class, bool every_tool) {
    CacheDirectory cache;
    std::string dir;
    std::string reason;
    switch (openNamedCache(cache, dir, reason)) {
    case NamedCache::kUnset:
        return 0;
    case NamedCache::kRefused:
        std::fprintf(stderr, "cannot clear the class cache: %s\n", reason.c_str());
        return 1;
    case NamedCache::kNotMade:
        std::printf("deleted: nothing (%s)\n", reason.c_str());
        return 0;
    case NamedCache::kOpen:
        break;
    }
    const std::string tool = cacheToolName(main_class);
    const CachedFiles files = cachedFiles(cache);
    Clearing clearing(cache);
    for (const auto& config : files) {
        // The builder's claim is no tool's; it goes once its builder has ended.
        if (!every_tool && !isConfigurationOf(config.first, tool)) continue;
        for (const CachedFile& file : config.second) clearing.clear(file, config.second);
    }
    return clearing.finish(every_tool ? "every tool" : tool);
}
