// The opt-in start-up cache: one dynamic class-data archive per tool and
// configuration in NATIVE_WRAP_CLASS_CACHE_DIR. A run makes the archive at
// its exit, a later launch checks it in a throwaway JVM and promotes it, and
// every launch after that maps it. Any doubt means no cache for this run: a
// broken archive crashes the JVM, and that must never be the cache's doing.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern const std::string class_cache_variable;

const std::uint64_t fnv1a64_offset_basis = 0xcbf29ce484222325ull;

// FNV-1a with 64 bits, continued from hash.
std::uint64_t fnv1a64(const std::string& bytes, std::uint64_t hash = fnv1a64_offset_basis);

// Fields hashed in order, each preceded by its length, so that moving bytes
// from one field to the next changes the result.
class Fingerprint {
public:
    void add(const std::string& field);
    void add(std::uint64_t number);
    std::uint64_t value() const { return hash_; }

private:
    std::uint64_t hash_ = fnv1a64_offset_basis;
};

struct ClassCacheRequest {
    std::string cache_dir;                 // the variable's value
    std::string jre_dir;
    std::vector<std::string> jvm_options;  // as the JVM gets them, without the splash option
    std::string main_class;
    std::vector<std::string> class_path;   // in order
    bool child_road;
    bool runs;   // false when the command is only shown
    bool waits;  // false when the launcher neither waits for java nor becomes it
    // Runs the throwaway JVM in dir and waits for it at most timeout_ms: the
    // tool's JVM options and class path, then these options, then -version.
    // False when it cannot be run or waited for.
    std::function<bool(const std::string& options, const std::string& dir, int timeout_ms, int& exit_code)> run_check;
};

struct ClassCachePlan {
    std::string note;     // why the cache is on or off, for --wrapper-verbose
    std::string options;  // JVM options to put before the tool's own; empty when off
};

ClassCachePlan planClassCache(const ClassCacheRequest& request);
