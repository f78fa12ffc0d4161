// What the cache's status and clearing share: the directory as
// classCacheFolder chooses it, opened without making anything; the cache's
// files in it with their facts, by configuration; and what works on one
// right now. All of it is read once: its cost grows with the directory,
// never faster.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cache/store.hpp"
#include "platform/platform.hpp"

enum class NamedCache { kUnset, kRefused, kNotMade, kOpen };

// The cache's directory as classCacheFolder chooses it, dir, opened without
// making anything, once a line has named it and why ("class cache: DIR
// (WHY)"); with the cache off, a line that says so and why. kRefused with the
// reason the directory cannot be used; kNotMade, with why, when the first
// launch would make it.
NamedCache openNamedCache(CacheDirectory& cache, std::string& dir, std::string& reason);

// "15.0 MiB (15728640 bytes)"; below a KiB "512 bytes" (or "1 byte").
std::string sizeText(std::uint64_t bytes);

// A name of the cache, its configuration and kind, and what the system
// records of it (not following a link).
struct CachedFile {
    std::string name;
    std::string config;
    CacheFile kind;
    platform::FileFacts facts;
};

// Every name of the directory that the cache makes, sorted, by configuration.
using CachedFiles = std::map<std::string, std::vector<CachedFile>>;
CachedFiles cachedFiles(const CacheDirectory& cache);

bool holds(const std::vector<CachedFile>& files, CacheFile kind);

enum class CacheWork { kNone, kRecording, kBuilding };

// What works on the configurations of a directory: a run that records, by
// its claim, and the directory's one builder, which works on every
// configuration with a list or a temporary while its claim is live.
class CacheActivity {
public:
    explicit CacheActivity(const CacheDirectory& cache);

    bool builderLive() const { return builder_live_; }
    // The classes are recorded and wait for the builder: the list, or the
    // JVM's own list of a recording run that has ended.
    bool recorded(const std::string& config, const std::vector<CachedFile>& files) const;
    CacheWork on(const std::string& config, const std::vector<CachedFile>& files) const;
    // Why the configuration's files cannot be deleted now; empty when they can.
    std::string busyReason(const std::string& config, const std::vector<CachedFile>& files) const;

private:
    // Whether a recording claim is there, and whether its run still runs.
    bool recordingClaim(const std::string& config, bool& live) const;

    const CacheDirectory& cache_;
    bool builder_live_ = false;
};
