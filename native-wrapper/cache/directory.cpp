/*
 * Opens a cache directory by walking from the root one name at a time through open handles, and
 * refuses links and folders that another user could swap. After that it keeps an in-memory list of
 * the directory's names, which create, remove and rename keep current. File names carry a
 * configuration and a kind in their suffix, and the helpers here parse and build them. Claim files
 * record a host, a process id and a start time, and readClaim with claimIsLive decides whether the
 * claimant still runs. open must succeed before any other method, since they all use handle_ and
 * tag_.
 */
#include "cache/directory.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>

#include "cache/fingerprint.hpp"
#include "cache/paths.hpp"
#include "textUtils.hpp"

namespace {

// Ages here share the unit of nanoseconds_per_day, as platform::currentTime's differences are
// compared with it; a minute is a 1440th of a day.
const std::int64_t kMinute = nanoseconds_per_day / (24 * 60);
const std::int64_t kDay = nanoseconds_per_day;
// prune removes an archive whose facts.used is older than this.
const std::int64_t kUnusedLifetime = 30 * kDay;
// prune keeps at most this many archives per tool, the most recently used first.
const std::size_t kArchivesPerTool = 8;
// Counts every link followed in one walk; the 41st fails.
const int kMostLinks = 40;  // as the kernel follows at most
// Only this many leading bytes of a failures file are read back to count recent failures.
const std::size_t kLargestSmallFile = 4096;
// oneLine cuts reasons longer than this and appends "...".
const std::size_t kLongestReason = 300;
// noteFailure refuses a configuration once this many failures fall within one day.
const int kFailuresToRefuse = 3;
// A claim's lines: host, process id, start time. A build claim's request follows.
const std::size_t kClaimHead = 4096;

// Pairs a kind with its file-name suffix; parseCacheName tries the kinds in kSuffixes order.
struct SuffixName {
    CacheFile kind;
    const char* text;
};

// kList and kJavaList share ".list": kList matches only when the whole rest is ".list", so
// "cfg.list" is kList and "cfg.pid12.list" falls through to kJavaList.
const SuffixName kSuffixes[] = {
    {CacheFile::kArchive, ".jsa"},          {CacheFile::kList, ".list"},
    {CacheFile::kJavaList, ".list"},        {CacheFile::kJavaLog, ".cds"},
    {CacheFile::kJars, ".jars"},
    {CacheFile::kRecording, ".recording"},  {CacheFile::kBuilding, ".building"},
    {CacheFile::kTemporary, ".tmp"},        {CacheFile::kStale, ".stale"},
    {CacheFile::kLog, ".build.log"},        {CacheFile::kFailures, ".failed"},
    {CacheFile::kRefusal, ".refused"},
};

// Trusted means a regular file of this user that neither others nor a group that is not private
// may write.
bool isTrusted(const platform::FileFacts& facts) {
    return distrust(facts, platform::FileFacts::kRegular).empty();
}

// Exactly what hex64 writes: sixteen lower-case hexadecimal digits.
bool isHexTag(const std::string& text) {
    return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Any number that parseDecimal accepts, so no sign and no leading zero.
bool isProcessId(const std::string& text) {
    std::uint64_t id = 0;
    return parseDecimal(text, id);
}

// Failures of the last day, one line each: the time, then the reason.
int recentFailures(const std::string& lines) {
    int count = 0;
    const std::int64_t now = platform::currentTime();
    for (const std::string& line : linesOf(lines)) {
        // A line without a leading number reads as time 0, so its age is the whole current time
        // and it is not counted.
        if (!line.empty() && now - std::strtoll(line.c_str(), nullptr, 10) < nanoseconds_per_day) ++count;
    }
    return count;
}

// Line breaks become spaces so that a reason stays one line of a failures file; a 350-character
// reason comes back as 300 characters plus "...".
std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text.size() > kLongestReason ? text.substr(0, kLongestReason) + "..." : text;
}

// --- The walk from the root -------------------------------------------------

// Why a folder on the way could let someone else swap what follows it; empty when it cannot.
std::string folderFault(const platform::FileFacts& facts) {
    if (facts.type != platform::FileFacts::kDirectory) return " is not a directory";
    if (!facts.mine && !facts.root_owned) return " belongs to another user";
    // Where parents do not guard their entries, only renaming by others matters, and the checks
    // below are skipped.
    if (!platform::conventions().parents_guard_entries) return facts.others_may_rename ? " lets others rename what is in it" : "";
    if (facts.sticky) return std::string();  // only an entry's owner may rename it
    if (facts.others_may_write) return " can be written by others";
    // Group write matters only when the group is not private to the user.
    if (facts.group_may_write && !facts.group_private) return " can be written by its group";
    return std::string();
}

// One folder reached, open, and its path as walked.
struct Folder {
    // Open on the folder; the next name is opened relative to it, not by path.
    platform::Handle handle;
    std::string path;
    platform::FileFacts facts;
    // Whether the folder can be listed; this is checked only for the last folder.
    bool listable;
};

// The claim's lines: host, id, start. False when they are not all there.
bool parseClaim(const std::string& claim, std::string& host, std::uint64_t& id, std::uint64_t& start) {
    const std::vector<std::string> lines = splitAt(claim, '\n');
    if (lines.size() < 4) return false;  // the third line has no end yet
    host = lines[0];
    // Lines after the third, such as a build claim's request, are ignored here.
    return parseDecimal(lines[1], id) && parseDecimal(lines[2], start);
}

}  // namespace

bool parseDecimal(const std::string& text, std::uint64_t& value) {
    // Rejects empty text, more than twenty digits (UINT64_MAX has twenty) and leading zeros other
    // than "0" itself, so each number has exactly one spelling.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests for overflow before multiplying. With value 1844674407370955161, digit 6 gives a
        // limit of 1844674407370955160 and is rejected. Digit 5 gives a limit of
        // 1844674407370955161, passes, and yields UINT64_MAX.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

std::string distrust(const platform::FileFacts& facts, platform::FileFacts::Type type) {
    // Unlike folderFault, a file owned by root is not enough here: the file must be this user's.
    if (facts.type != type) return type == platform::FileFacts::kDirectory ? " is not a directory" : " is not a regular file";
    if (!facts.mine) return " belongs to another user";
    if (facts.others_may_write) return " can be written by others";
    if (facts.group_may_write && !facts.group_private) return " can be written by its group";
    return std::string();
}

// Linear search; a kind not in the table gives "".
const char* suffixOf(CacheFile kind) {
    for (const SuffixName& suffix : kSuffixes) {
        if (suffix.kind == kind) return suffix.text;
    }
    return "";
}

// The name is CONFIG.SIZE.MODIFIED.jsa, with both numbers in parseDecimal's form and the time at
// most INT64_MAX; "abc.1024.5000.jsa" with config "abc" gives size 1024 and modified 5000.
bool parseArchiveName(const std::string& file_name, const std::string& config, std::uint64_t& size,
                      std::int64_t& modified) {
    const std::string prefix = config + '.';
    const std::string suffix = suffixOf(CacheFile::kArchive);
    if (!startsWith(file_name, prefix) || !endsWith(file_name, suffix)) return false;
    const std::string fields = file_name.substr(prefix.size(), file_name.size() - prefix.size() - suffix.size());
    const std::size_t dot = fields.find('.');
    std::uint64_t time = 0;
    if (dot == std::string::npos || !parseDecimal(fields.substr(0, dot), size) ||
        !parseDecimal(fields.substr(dot + 1), time) || time > static_cast<std::uint64_t>(INT64_MAX)) {
        return false;
    }
    modified = static_cast<std::int64_t>(time);
    return true;
}

// The inverse of parseArchiveName.
std::string archiveFileName(const std::string& config, std::uint64_t size, std::int64_t modified) {
    return config + '.' + std::to_string(size) + '.' + std::to_string(modified) + suffixOf(CacheFile::kArchive);
}

// config is the text before the first dot. kind is set to each candidate in turn, so true comes
// with the first kind that matches in table order.
bool parseCacheName(const std::string& file_name, std::string& config, CacheFile& kind) {
    const std::size_t dot = file_name.find('.');
    if (dot == 0 || dot == std::string::npos) return false;
    config = file_name.substr(0, dot);
    const std::string rest = file_name.substr(dot);
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    for (const SuffixName& suffix : kSuffixes) {
        const std::string text = suffix.text;
        kind = suffix.kind;
        switch (suffix.kind) {
        case CacheFile::kArchive:
            if (parseArchiveName(file_name, config, size, modified)) return true;
            break;
        case CacheFile::kTemporary:
        case CacheFile::kStale:
            // CONFIG.TAG.tmp or CONFIG.TAG.stale, where TAG is sixteen hexadecimal digits as in a
            // tag_, for example "cfg.0123456789abcdef.stale".
            if (endsWith(rest, text) && isHexTag(rest.substr(1, rest.size() - 1 - text.size()))) return true;
            break;
        case CacheFile::kJavaList:
            // For example "cfg.pid42.list", as javaListName builds it.
            if (endsWith(rest, text) && startsWith(rest, ".pid") &&
                isProcessId(rest.substr(4, rest.size() - 4 - text.size()))) {
                return true;
            }
            break;
        case CacheFile::kJavaLog:
            // For example "cfg.42.cds"; the length test keeps a bare ".cds" from being read as an
            // id.
            if (endsWith(rest, text) && rest.size() > text.size() &&
                isProcessId(rest.substr(1, rest.size() - 1 - text.size()))) {
                return true;
            }
            break;
        default:
            // Every other kind needs the rest to equal its suffix exactly, for example "cfg.jars"
            // or "cfg.build.log".
            if (rest == text) return true;
        }
    }
    return false;
}

std::string javaListName(const std::string& config, std::uint64_t id) {
    return config + ".pid" + std::to_string(id) + suffixOf(CacheFile::kJavaList);
}

std::string javaLogName(const std::string& config, std::uint64_t id) {
    return config + '.' + std::to_string(id) + suffixOf(CacheFile::kJavaLog);
}

// Three newline-ended lines. The start time separates a reused process id from the process that
// wrote the claim.
std::string claimHeader(const platform::ProcessIdentity& process) {
    return platform::hostName() + '\n' + std::to_string(process.id) + '\n' + std::to_string(process.start) + '\n';
}

// A partial or unparsable claim counts as live for a minute after its last change, while its
// writer may still be at work. A claim from another host cannot be checked and counts as live for
// a day. On this host it is live only while a process with that id runs and started at the
// recorded time.
bool claimIsLive(const std::string& claim, std::int64_t age) {
    std::string host;
    std::uint64_t id = 0;
    std::uint64_t recorded = 0;
    if (!parseClaim(claim, host, id, recorded)) return age < kMinute;
    if (host != platform::hostName()) return age < kDay;
    std::uint64_t start = 0;
    return platform::processStart(id, start) && start == recorded;
}

bool CacheDirectory::open(const std::string& dir, bool make, std::string& reason) {
    if (!walk(dir, make, reason)) return false;
    // tag_ is derived from this process's host, id and start, and names this process's stale
    // files.
    tag_ = hex64(fnv1a64(claimHeader(platform::currentProcess())));
    relist();
    return true;
}

// Never follows a link that someone else could have planted, and makes no
// folder before everything above it has passed: a folder's owner or writer
// could otherwise steer the cache, or what it makes, elsewhere.
bool CacheDirectory::walk(const std::string& dir, bool make, std::string& reason) {
    std::string root;
    std::vector<std::string> names;
    if (!splitRoot(dir, root, names)) {
        reason = dir + " is not an absolute path";
        return false;
    }
    // Reversed so that back() is the next name. Link targets are pushed on the end, so they are
    // walked before the rest: for /a/b/c with b linking to x/y, pending becomes c, y, x after b.
    std::vector<std::string> pending(names.rbegin(), names.rend());  // the next name last
    std::vector<Folder> folders;
    int links = 0;
    // Each pass opens the root, or one name in the last folder reached.
    while (folders.empty() || !pending.empty()) {
        const std::string name = folders.empty() ? root : pending.back();
        if (!folders.empty()) pending.pop_back();
        // "." is skipped, and ".." returns to the folder already checked, but never above the
        // root.
        if (name == ".") continue;
        if (name == "..") {
            if (folders.size() > 1) folders.pop_back();
            continue;
        }
        const std::string path = folders.empty() ? root : childPath(folders.back().path, name);
        // The root is opened with an empty handle.
        const platform::Handle none;
        const platform::Handle& in = folders.empty() ? none : folders.back().handle;
        platform::Step step = platform::openStep(in, name);
        std::string error;
        // Only names below the root are made, and only when asked; each is made inside a folder
        // that has already passed folderFault.
        if (step.missing && make && !folders.empty()) {
            const bool made = platform::makeDirectoryAt(in, name, error);
            // One made meanwhile by another launcher will do: it is examined like any other.
            step = platform::openStep(in, name);
            // Fails only when making failed and reopening gives no handle either.
            if (!made && !step.handle) {
                reason = "cannot create " + path + ": " + error;
                return false;
            }
        }
        if (!step.handle) {
            reason = step.missing ? path + " does not exist" : "cannot open " + path + ": " + step.error;
            return false;
        }
        // A link is not opened through. Its target is read and its names are spliced into pending,
        // so each one is checked like any other name.
        if (step.facts.type == platform::FileFacts::kLink) {
            std::string target;
            std::vector<std::string> target_names;
            // A link owned by neither this user nor root fails at once.
            if (!step.facts.mine && !step.facts.root_owned) {
                reason = path + " is a link of another user";
            } else if (++links > kMostLinks) {
                reason = "more than 40 links on the way to " + dir;
            } else if (!platform::linkTarget(in, name, target, error)) {
                reason = "cannot read the link " + path + ": " + error;
            }
            if (!reason.empty()) return false;
            // An absolute target restarts from its own root: folders is emptied, so the next pass
            // opens root. A relative target continues in the link's folder.
            if (splitRoot(target, root, target_names)) {
                folders.clear();  // from the target's root on
            } else {
                target_names = namesOf(target, 0);  // from the link's folder on
            }
            pending.insert(pending.end(), target_names.rbegin(), target_names.rend());
            continue;
        }
        const std::string fault = folderFault(step.facts);
        if (!fault.empty()) {
            reason = path + fault;
            return false;
        }
        folders.push_back({std::move(step.handle), path, step.facts, step.listable});
    }
    // The last folder must also be this user's own, so root ownership no longer suffices, and it
    // must be listable.
    Folder& last = folders.back();
    const std::string fault = distrust(last.facts, platform::FileFacts::kDirectory);
    reason = !fault.empty() ? last.path + fault : last.listable ? "" : last.path + " cannot be read";
    if (!reason.empty()) return false;
    // handle_ stays open for every *At call below, so later operations act on the folder that was
    // checked even if a path above it changes.
    handle_ = std::move(last.handle);
    path_ = last.path;
    return true;
}

std::string CacheDirectory::pathOf(const std::string& name) const {
    // Used for messages here; file operations go through handle_.
    return platform::conventions().joinPath(path_, name);
}

// names_ is a snapshot. create, remove and rename keep it current for this process's changes;
// those of others show only after another relist.
void CacheDirectory::relist() {
    names_.clear();
    platform::namesIn(handle_, names_);
}

bool CacheDirectory::has(const std::string& name) const {
    return std::find(names_.begin(), names_.end(), name) != names_.end();
}

platform::Handle CacheDirectory::openTrusted(const std::string& name, bool append, platform::FileFacts& facts) const {
    platform::Handle file = platform::openAt(handle_, name, append, facts);
    // The facts come from the same openAt call, and the handle of a file that fails isTrusted is
    // dropped.
    return file && isTrusted(facts) ? std::move(file) : platform::Handle();
}

bool CacheDirectory::readTrusted(const std::string& name, std::size_t limit, std::string& content) const {
    platform::FileFacts facts = {};
    const platform::Handle file = openTrusted(name, false, facts);
    // Reads one byte past the limit to detect a file that is too long: with a limit of 4096, a
    // 5000-byte file reads 4097 bytes and fails.
    return file && platform::readFrom(file, 0, limit + 1, content) && content.size() <= limit;
}

platform::Handle CacheDirectory::create(const std::string& name, std::string& error) {
    std::string system_error;
    platform::Handle file = platform::createAt(handle_, name, system_error);
    if (!file) {
        error = "cannot create " + pathOf(name) + ": " + system_error;
    } else if (!has(name)) {
        names_.push_back(name);
    }
    return file;
}

bool CacheDirectory::exists(const std::string& name) const {
    platform::FileFacts facts = {};
    // Asks the system, not names_.
    return platform::factsAt(handle_, name, facts);
}

bool CacheDirectory::remove(const std::string& name) {
    platform::FileFacts facts = {};
    // Removes only this user's files.
    if (!platform::factsAt(handle_, name, facts) || !facts.mine || !platform::deleteAt(handle_, name)) return false;
    names_.erase(std::remove(names_.begin(), names_.end(), name), names_.end());
    return true;
}

bool CacheDirectory::rename(const std::string& from, const std::string& to) {
    if (!platform::renameAt(handle_, from, to, false)) return false;
    std::replace(names_.begin(), names_.end(), from, to);
    return true;
}

// Returns false only when the file cannot be opened; claim and live are then left as they were.
bool CacheDirectory::readClaim(const std::string& name, std::string& claim, bool& live) const {
    platform::FileFacts facts = {};
    const platform::Handle file = platform::openAt(handle_, name, false, facts);
    if (!file) return false;
    claim.clear();
    // Somebody else's claim is never taken away: it counts as live.
    live = !isTrusted(facts) || !platform::readFrom(file, 0, kClaimHead, claim) ||
           claimIsLive(claim, platform::currentTime() - facts.modified);
    return true;
}

bool CacheDirectory::releaseStale(const std::string& name, const std::string& claim_read) {
    // For example, "cfg.building" with a tag_ of 0123456789abcdef becomes
    // "cfg.0123456789abcdef.stale", which parseCacheName reads as kStale.
    const std::string stale = name.substr(0, name.find('.')) + '.' + tag_ + suffixOf(CacheFile::kStale);
    // The rename is what takes the claim: of two contenders, only one can rename the same name.
    if (!rename(name, stale)) return false;
    std::string claim;
    bool live = false;
    // If the claim now differs from the one the caller judged stale, it was rewritten in between,
    // and it is put back. Returns true once the rename succeeded, even after putting the claim
    // back.
    if (readClaim(stale, claim, live) && claim != claim_read) rename(stale, name);
    remove(stale);
    return true;
}

// Appends "TIME REASON". Returns true only when the day's count has reached three and the
// configuration is refused; the failures file is then removed so the count starts again.
bool CacheDirectory::noteFailure(const std::string& config, const std::string& reason) {
    const std::string name = config + suffixOf(CacheFile::kFailures);
    const std::string line = std::to_string(platform::currentTime()) + ' ' + oneLine(reason) + '\n';
    platform::FileFacts facts = {};
    platform::Handle failures = openTrusted(name, true, facts);
    std::string error;
    if (!failures) failures = create(name, error);
    std::string recent;
    if (!failures || !platform::appendTo(failures, line) ||
        !platform::readFrom(failures, 0, kLargestSmallFile, recent) || recentFailures(recent) < kFailuresToRefuse) {
        return false;
    }
    failures = platform::Handle();  // closed first: Windows deletes no open file
    remove(name);
    refuse(config, "three builds failed within a day; the last: " + oneLine(reason));
    return true;
}

void CacheDirectory::refuse(const std::string& config, const std::string& reason) {
    const std::string name = config + suffixOf(CacheFile::kRefusal);
    // Any earlier refusal is removed first, so the new file holds only this reason, with no
    // trailing newline.
    remove(name);
    std::string error;
    const platform::Handle refusal = create(name, error);
    if (refusal) platform::appendTo(refusal, oneLine(reason));
}

// Busy when a recording or a building claim is live; a missing claim file counts as not live.
bool CacheDirectory::liveClaimOf(const std::string& config) const {
    for (const CacheFile kind : {CacheFile::kRecording, CacheFile::kBuilding}) {
        std::string claim;
        bool live = false;
        if (readClaim(config + suffixOf(kind), claim, live) && live) return true;
    }
    return false;
}

void CacheDirectory::prune(const std::string& tool) {
    const std::int64_t now = platform::currentTime();
    std::vector<std::pair<std::int64_t, std::string>> archives;
    std::vector<std::string> jars;     // each lives as long as its configuration's archive
    std::map<std::string, bool> live;  // by configuration: its claims are read once
    // A copy, because remove erases from names_ during the loop.
    const std::vector<std::string> names = names_;
    for (const std::string& name : names) {
        std::string config;
        CacheFile kind = CacheFile::kList;
        platform::FileFacts facts = {};
        // Only names that start with tool, parse as cache names and belong to this user are
        // considered.
        if (!startsWith(name, tool) || !parseCacheName(name, config, kind) ||
            !platform::factsAt(handle_, name, facts) || !facts.mine) {
            continue;
        }
        if (kind == CacheFile::kArchive || kind == CacheFile::kJars) {
            // Archives are ranked by last use.
            if (kind == CacheFile::kArchive) archives.emplace_back(facts.used, name);
            // A jars file older than a day goes below only if its configuration has no archive
            // left.
            if (kind == CacheFile::kJars && now - facts.modified > kDay) jars.push_back(config);
            continue;
        }
        // A builder's temporary goes with its claim; the rest after a day.
        const bool transient = kind == CacheFile::kTemporary || kind == CacheFile::kStale;
        // Other files younger than a day stay; temporaries and stale files are judged at once.
        if (!transient && now - facts.modified <= kDay) continue;
        auto known = live.find(config);
        if (known == live.end()) known = live.emplace(config, liveClaimOf(config)).first;
        // Removed only when no claim of its configuration is live; the claims of each
        // configuration are read once per prune.
        if (!known->second) remove(name);
    }
    // Newest use first. Of ten archives, indexes 8 and 9 go, and so does any of the first eight
    // unused for more than 30 days.
    std::sort(archives.rbegin(), archives.rend());
    for (std::size_t i = 0; i < archives.size(); ++i) {
        if (i >= kArchivesPerTool || now - archives[i].first > kUnusedLifetime) remove(archives[i].second);
    }
    for (const std::string& config : jars) {
        // Checks names_ after the archives were pruned, so a jars file whose last archive just
        // went is removed too.
        const bool kept = std::any_of(names_.begin(), names_.end(), [&](const std::string& name) {
            return startsWith(name, config + '.') && endsWith(name, suffixOf(CacheFile::kArchive));
        });
        if (!kept) remove(config + suffixOf(CacheFile::kJars));
    }
}
