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

#include "cache/names.hpp"
#include "cache/trust.hpp"
#include "platform/platform.hpp"

// The file that marks a directory as the cache's, by the Cache Directory
// tagging convention (its signature line): backup tools leave such a directory out.
extern const std::string cache_mark_name;
extern const std::string cache_mark;

// Why an archive that another machine may map stays (CacheDirectory::archiveKept).
extern const std::string archive_kept_elsewhere;

const std::int64_t nanoseconds_per_day = 24 * 3600 * std::int64_t(1000000000);

// This process, as a claim names it, a line each: its machine (the machine,
// boot and process-id space of platform::machineIdentity), id and start time.
std::string claimHeader(const platform::ProcessIdentity& process);

// True when the process a claim names still runs: on this machine and boot,
// in this space of process ids, by its id and start time; on another machine
// (a home folder on a network file system), another boot (a clone sharing
// this machine's id, or this machine before it booted again) or in another
// space of process ids (a container), for a day after the claim was written;
// a claim still being written for a minute.
bool claimIsLive(const std::string& claim, std::int64_t age);

// A file's age, from its modification time; a time from the future is
// reset to now (where the file is the user's), and the age counts from then.
std::int64_t ageOf(const platform::Handle& file, const platform::FileFacts& facts);

// Stamps the record of an archive with its use, at most once an hour.
void stampUse(const platform::Handle& record, const platform::FileFacts& facts);

class CacheDirectory {
public:
    // Opens the directory by the walk of walkToTrustedDirectory; with make,
    // missing folders are made for the user alone. Nothing is listed: a
    // launch opens the files of its configuration by their names. False
    // with the reason otherwise.
    bool open(const std::string& dir, bool make, std::string& reason);

    // Whether the directory is the cache's alone: marked with its
    // CACHEDIR.TAG, or holding nothing but names of the cache's own (then,
    // with mark, marked now). False, with why, for a folder that holds
    // anything else: the cache never works among files it did not make.
    bool isCachesOwn(bool mark, std::string& reason);

    const std::string& path() const { return path_; }  // its real path, as walked
    // Whether its file system is one known to keep its files on this machine,
    // as the open handle showed it. Elsewhere (NFS, SMB) another machine may
    // map an archive: a JVM maps it privately and reads its pages again
    // after dropping them, which fails with SIGBUS once the file is gone
    // from the server. There an archive is never replaced, and one used in
    // the last week is deleted by nothing but --wrapper-cache-clear.
    bool local() const { return local_; }
    // After an open that failed: a folder of the way was missing, and a
    // launch, which makes it, would have gone on.
    bool missing() const { return missing_; }
    std::string pathOf(const std::string& name) const;
    const platform::Handle& handle() const { return handle_; }
    // This process's part in the names of its files: the hash of its claim's lines.
    const std::string& tag() const;

    // Every name in the directory, listed now: for the builder and for what
    // the user asks of the whole cache, never for a launch.
    std::vector<std::string> list() const;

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
    // it could not be taken away; true when another process was first.
    bool releaseStale(const std::string& name, const std::string& claim_read);

    // Notes a failed build of config, one line each; the third within a day
    // refuses the configuration for a day with reason. True when it did.
    bool noteFailure(const std::string& config, const std::string& reason);
    // The reason of the last failed build, or empty.
    std::string lastFailure(const std::string& config) const;
    // Refuses config for days with reason; refusal reads it while it holds.
    void refuse(const std::string& config, const std::string& reason, int days = 1);
    bool refusal(const std::string& config, std::string& reason);

    // Why the archive of config stays where it is: another machine may map
    // it (not local, and used in the last week); empty when it may go.
    std::string archiveKept(const std::string& config) const;
    // Deletes the archive of config with its record and list, when the
    // archive is the user's own and archiveKept does not keep it.
    bool removeArchive(const std::string& config);

    // Whether a run that records config, or whose JVM's account of its
    // archive is to be read, still runs.
    bool liveRunOf(const std::string& config) const;
    // The tag in the names of the files of the builder at work, as its own
    // directory made it of its claim's lines; empty when none works.
    std::string liveBuilderTag() const;

private:
    bool isOwnMark(const platform::Handle& file, const platform::FileFacts& facts, std::string& reason,
                   bool& whole) const;

    platform::Handle handle_;
    std::string path_;
    bool missing_ = false;
    bool local_ = true;
    mutable std::string tag_;  // this process's part in the names of its own files
};
