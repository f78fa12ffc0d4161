// The start-up cache's store: the directory that holds it (opened by the
// walk of cache/trust.hpp), the files it keeps for each configuration of a
// tool, the claims by which one process at a time records or builds, the
// budget and pruning. Nothing here trusts a file for its name: each one is
// opened without following a link and examined first, and a file of
// somebody else's is never used or deleted.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cache/trust.hpp"
#include "platform/platform.hpp"

// The files of one configuration NAME ("Tool-HASH"), each kind by the
// suffix that follows NAME.
enum class CacheFile {
    kArchive,    // NAME.SIZE.TIME.jsa: proved, with its size and modification time
    kList,       // NAME.list: the classes one run loaded, whole
    kJavaList,   // NAME.pidID.list: the classes the JVM of process ID writes
    kJavaLog,    // NAME.ID.cds: what the JVM of process ID said of the archive it was given
    kLoads,      // NAME.loads: the class loading of the run that recorded NAME.list (before Java 18)
    kJavaLoads,  // NAME.ID.loads: the class loading the JVM of process ID logs
    kMapped,     // NAME.ID.mapped: the launcher gave the JVM of process ID the archive
    kJars,       // NAME.jars: the jars the manifests name, and their fingerprint when built
    kClasses,    // NAME.classes: the list the archive was made from, and what runs added
    kRequest,    // NAME.request: what the builder needs to build from the list
    kRecording,  // NAME.recording: claim of the run that records the list
    kBuilding,   // Builder.building: claim of the one builder of the directory
    kTemporary,  // NAME.TAG.tmp: an archive a builder is making; NAME.TAG.SUFFIX.tmp: a file's new content
    kStale,      // NAME.TAG.stale: a claim being released
    kLog,        // NAME.build.log: the last build's output
    kFailures,   // NAME.failed: one line per failed build
    kRefusal,    // NAME.refused: why this configuration gets no archive
};

const char* suffixOf(CacheFile kind);

// The claim of the directory's one builder: no configuration's name.
extern const std::string builder_claim;

const std::int64_t nanoseconds_per_day = 24 * 3600 * std::int64_t(1000000000);

// A decimal number that fits in 64 bits, written the one way: no sign, no
// blank, no leading zero but for 0 itself.
bool parseDecimal(const std::string& text, std::uint64_t& value);

// The kind of a file name of the cache and the configuration it belongs to;
// false for names the cache never makes.
bool parseCacheName(const std::string& file_name, std::string& config, CacheFile& kind);

// The size and time a final archive's name records; false for other names.
bool parseArchiveName(const std::string& file_name, const std::string& config, std::uint64_t& size,
                      std::int64_t& modified);
std::string archiveFileName(const std::string& config, std::uint64_t size, std::int64_t modified);

// The list the JVM of process id writes, by the name the JVM makes of
// NAME.%p.list.
std::string javaListName(const std::string& config, std::uint64_t id);
// NAME.ID.SUFFIX, a file of the JVM of process id (kJavaLog and kJavaLoads,
// as -Xlog names NAME.%p.SUFFIX) or about it (kMapped).
std::string processFileName(const std::string& config, std::uint64_t id, CacheFile kind);

// The tool's part in the names of its configurations ("Tool-HASH"): the
// simple name of its main class.
std::string cacheToolName(const std::string& main_class);

// The builder's count of the recorded classes that an archive holds, as
// the record of its jars keeps it: "classes SERVED RECORDED".
bool parseServedClasses(const std::string& line, std::uint64_t& served, std::uint64_t& recorded);

// This process, as a claim names it, a line each: its machine (the machine,
// boot and process-id space of platform::machineIdentity), id and start time.
std::string claimHeader(const platform::ProcessIdentity& process);

// True when the process a claim names still runs: on this machine and boot,
// in this space of process ids, by its id and start time; on this machine
// booted since, never; on another machine (a home folder on a network file
// system) or in another space of process ids (a container), for a day
// after the claim was written; a claim still being written for a minute.
bool claimIsLive(const std::string& claim, std::int64_t age);

// A file's age, from its modification time; a time from the future is
// reset to now (where the file is the user's), and the age counts from then.
std::int64_t ageOf(const platform::Handle& file, const platform::FileFacts& facts);

// Stamps the record of an archive's jars with its use, at most once an hour.
void stampUse(const platform::Handle& jars, const platform::FileFacts& facts);

class CacheDirectory {
public:
    // Opens the directory by a walk from the root: every folder on the way
    // the user's or root's, closed to others (and to a group not the user's
    // alone) or sticky, and every link the user's or root's; the directory
    // itself the user's alone. With make, missing folders are made for the
    // user alone as the walk reaches them. False with the reason otherwise.
    bool open(const std::string& dir, bool make, std::string& reason);

    const std::string& path() const { return path_; }  // its real path, as walked
    std::string pathOf(const std::string& name) const;
    const platform::Handle& handle() const { return handle_; }
    // This process's part in the names of its files: the hash of its claim's lines.
    const std::string& tag() const;

    // The names, listed once when the directory is opened and kept up to
    // date with this process's own changes; listed again on request.
    const std::vector<std::string>& names() const { return names_; }
    void relist();
    bool has(const std::string& name) const;

    // A regular file of the user's own that nobody else can write, opened;
    // empty when the name holds anything else.
    platform::Handle openTrusted(const std::string& name, bool append, platform::FileFacts& facts) const;
    // Its first limit bytes; false when it is missing, untrusted or longer.
    bool readTrusted(const std::string& name, std::size_t limit, std::string& content) const;
    // A new file of the user's alone, open to append to; empty when the name
    // is taken or the file cannot be made, with why in error.
    platform::Handle create(const std::string& name, std::string& error);
    bool exists(const std::string& name) const;
    // A file is deleted only when it is the user's own.
    bool remove(const std::string& name);
    bool rename(const std::string& from, const std::string& to);
    // The file of name, with this content in the place of what it held,
    // so that a reader finds the one or the other whole.
    bool replace(const std::string& name, const std::string& content);

    // The claim in name (its first lines), and whether its process still runs.
    bool readClaim(const std::string& name, std::string& claim, bool& live) const;
    // Takes away a claim whose process has ended: only when it still holds
    // what was read (a new claim written meanwhile is put back). False when
    // it could not be taken away.
    bool releaseStale(const std::string& name, const std::string& claim_read);

    // Notes a failed build of config, one line each; the third within a day
    // refuses the configuration for a day with reason. True when it did.
    bool noteFailure(const std::string& config, const std::string& reason);
    // Refuses config for days with reason; refusal reads it while it holds.
    void refuse(const std::string& config, const std::string& reason, int days = 1);
    bool refusal(const std::string& config, std::string& reason);

    // Deletes an archive of the user's with the record of its jars.
    bool removeArchive(const std::string& config, const std::string& archive);
    // Deletes the archives used least recently, whatever their tool, but
    // keep, until the cache's files add up to at most budget bytes.
    void fitBudget(std::uint64_t budget, const std::string& keep);

    // Deletes the leftovers of the tool's configurations whose claims have
    // ended, refusals that have run out, and final archives unused for 30
    // days. A delete that fails is tried again at a later launch.
    void prune(const std::string& tool);

private:
    bool liveClaimOf(const std::string& config) const;
    std::string liveBuilderTag() const;

    platform::Handle handle_;
    std::string path_;
    std::vector<std::string> names_;
    mutable std::string tag_;  // this process's part in the names of its own files
};
