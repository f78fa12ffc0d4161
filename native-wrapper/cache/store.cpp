#include "cache/store.hpp"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "cache/fingerprint.hpp"
#include "textUtils.hpp"

namespace {

const std::int64_t kMinute = nanoseconds_per_day / (24 * 60);
const std::int64_t kDay = nanoseconds_per_day;
const std::uint64_t kLongestRefusalDays = 30;
const std::int64_t kStampInterval = kDay / 24;  // a use is stamped at most once an hour
const std::size_t kLargestSmallFile = 4096;
const std::size_t kLongestReason = 300;
const int kFailuresToRefuse = 3;
// How long after its last use an archive on a network file system may
// still be mapped by a tool on another machine.
const std::int64_t kMappedElsewhere = 7 * kDay;
// A claim's lines: host, process id, start time, and what its kind adds.
const std::size_t kClaimHead = 4096;

bool isTrusted(const platform::FileFacts& facts) {
    return distrust(facts, platform::FileFacts::kRegular).empty();
}

// Failures of the last day, one line each: the time, then the reason.
int recentFailures(const std::string& lines) {
    int count = 0;
    const std::int64_t now = platform::currentTime();
    for (const std::string& line : linesOf(lines)) {
        if (!line.empty() && now - std::strtoll(line.c_str(), nullptr, 10) < nanoseconds_per_day) ++count;
    }
    return count;
}

std::string oneLine(std::string text) {
    for (char& c : text) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    return text.size() > kLongestReason ? text.substr(0, kLongestReason) + "..." : text;
}

// The claim's lines: machine, id, start. False when they are not all there.
bool parseClaim(const std::string& claim, std::string& machine, std::uint64_t& id, std::uint64_t& start) {
    const std::vector<std::string> lines = splitAt(claim, '\n');
    if (lines.size() < 4) return false;  // the third line has no end yet
    machine = lines[0];
    return parseDecimal(lines[1], id) && parseDecimal(lines[2], start);
}

// This machine, its boot and its space of process ids, as a claim's first
// line gives them: three fields, "-" for one the system does not have.
std::string machineLine() {
    const platform::MachineIdentity identity = platform::machineIdentity();
    std::string line;
    for (std::string field : {identity.machine, identity.boot, identity.process_space}) {
        std::replace(field.begin(), field.end(), ' ', '_');
        line += (line.empty() ? "" : " ") + (field.empty() ? "-" : field);
    }
    return line;
}

// Whether the machine line of a claim names this machine's boot (in
// another space of process ids, as the caller knows).
bool ofThisBoot(const std::string& machine) {
    const std::vector<std::string> claimed = splitAt(machine, ' ');
    const std::vector<std::string> here = splitAt(machineLine(), ' ');
    return claimed.size() == 3 && here.size() == 3 && claimed[0] == here[0] && claimed[1] == here[1] &&
           here[1] != "-";
}

}  // namespace

std::string claimHeader(const platform::ProcessIdentity& process) {
    return machineLine() + '\n' + std::to_string(process.id) + '\n' + std::to_string(process.start) + '\n';
}

bool claimIsLive(const std::string& claim, std::int64_t age) {
    std::string machine;
    std::uint64_t id = 0;
    std::uint64_t recorded = 0;
    if (!parseClaim(claim, machine, id, recorded)) return age < kMinute;
    // Another machine's processes (a cache on a network file system), or
    // another space of process ids (a container), cannot be seen from here,
    // but where this one sees every space of its boot. Another boot may be
    // one of them too: cloned machines share an id, so it is never taken
    // for this machine before it booted again.
    if (machine != machineLine()) {
        return age < kDay && (!ofThisBoot(machine) || platform::runsInAnotherSpace(id, recorded));
    }
    std::uint64_t start = 0;
    return platform::processStart(id, start) && start == recorded;
}

std::int64_t ageOf(const platform::Handle& file, const platform::FileFacts& facts) {
    const std::int64_t age = platform::currentTime() - facts.modified;
    // A time from the future (a clock set back, a backup restored) would
    // keep the file young for as long: it is reset to now, and ages from here.
    if (age >= 0) return age;
    if (facts.mine) platform::stamp(file);
    return 0;
}

void stampUse(const platform::Handle& record, const platform::FileFacts& facts) {
    if (facts.mine && ageOf(record, facts) >= kStampInterval) platform::stamp(record);
}

const std::string archive_kept_elsewhere =
    "kept: used in the last 7 days on a file system not known to be local, where another machine may still map it "
    "(--wrapper-cache-clear deletes it)";

const std::string cache_mark_name = "CACHEDIR.TAG";
const std::string cache_mark =
    "Signature: 8a477f597d28d172789f06886806bc55\n"
    "# This file is a cache directory tag created by the Orvanta launchers' start-up cache.\n"
    "# For information about cache directory tags, see https://bford.info/cachedir/\n";

bool CacheDirectory::isCachesOwn(bool mark, std::string& reason) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        platform::FileFacts facts = {};
        const platform::Handle file = platform::openAt(handle_, cache_mark_name, false, facts);
        if (file || exists(cache_mark_name)) {
            bool whole = false;
            if (!isOwnMark(file, facts, reason, whole)) return false;
            // One cut short by a full disk or a killed launch is written whole
            // at last: backup tools know a cache by the whole signature.
            if (!whole && mark) replace(cache_mark_name, cache_mark);
            return true;
        }
        for (const std::string& name : list()) {
            std::string config;
            CacheFile kind = CacheFile::kList;
            if (!parseCacheName(name, config, kind) && !isEarlierCacheName(name)) {
                reason = path_ + " holds files the cache did not make; name an empty folder or a new one";
                return false;
            }
        }
        if (!mark) return true;
        std::string error;
        const platform::Handle made = create(cache_mark_name, error);
        if (made) {
            platform::appendTo(made, cache_mark);  // one cut short reads as a mark still being written
            return true;
        }
        // Unmarked, it holds nothing but the cache's: a read-only one too.
        if (!exists(cache_mark_name)) return true;
        // Another launch marked it meanwhile: then its mark is read.
    }
    reason = "cannot read " + pathOf(cache_mark_name);
    return false;
}

// A mark another launch has only begun to write counts as the cache's:
// a prefix of the cache's own; whole says whether it is all of it.
bool CacheDirectory::isOwnMark(const platform::Handle& file, const platform::FileFacts& facts, std::string& reason,
                               bool& whole) const {
    const std::string fault = distrust(facts, platform::FileFacts::kRegular);
    std::string text;
    if (!fault.empty()) {
        reason = pathOf(cache_mark_name) + fault;
    } else if (!file) {
        reason = "cannot open " + pathOf(cache_mark_name);
    } else if (!platform::readFrom(file, 0, cache_mark.size() + 1, text) || cache_mark.compare(0, text.size(), text) != 0 ||
               text.size() > cache_mark.size()) {
        reason = pathOf(cache_mark_name) + " marks the cache of another program";
    }
    whole = text == cache_mark;
    return reason.empty();
}

bool CacheDirectory::open(const std::string& dir, bool make, std::string& reason) {
    TrustedDirectory found;
    if (!walkToTrustedDirectory(dir, make, found, reason)) {
        missing_ = found.missing;
        return false;
    }
    handle_ = std::move(found.handle);
    path_ = std::move(found.path);
    local_ = platform::onLocalFileSystem(handle_);
    return true;
}

// Made when first asked for: it reads what names the machine, which most
// launches never need.
const std::string& CacheDirectory::tag() const {
    if (tag_.empty()) tag_ = hex64(fnv1a64(claimHeader(platform::currentProcess())));
    return tag_;
}

std::string CacheDirectory::pathOf(const std::string& name) const {
    return platform::conventions().joinPath(path_, name);
}

std::vector<std::string> CacheDirectory::list() const {
    std::vector<std::string> names;
    platform::namesIn(handle_, names);
    return names;
}

platform::Handle CacheDirectory::openTrusted(const std::string& name, bool append, platform::FileFacts& facts) const {
    platform::Handle file = platform::openAt(handle_, name, append, facts);
    return file && isTrusted(facts) ? std::move(file) : platform::Handle();
}

bool CacheDirectory::readTrusted(const std::string& name, std::size_t limit, std::string& content) const {
    platform::FileFacts facts = {};
    const platform::Handle file = openTrusted(name, false, facts);
    return file && platform::readFrom(file, 0, limit + 1, content) && content.size() <= limit;
}

platform::Handle CacheDirectory::create(const std::string& name, std::string& error) {
    std::string system_error;
    platform::Handle file = platform::createAt(handle_, name, system_error);
    if (!file) error = "cannot create " + pathOf(name) + ": " + system_error;
    return file;
}

bool CacheDirectory::exists(const std::string& name) const {
    platform::FileFacts facts = {};
    return platform::factsAt(handle_, name, facts);
}

bool CacheDirectory::remove(const std::string& name) {
    platform::FileFacts facts = {};
    return platform::factsAt(handle_, name, facts) && facts.mine && platform::deleteAt(handle_, name);
}

bool CacheDirectory::rename(const std::string& from, const std::string& to) {
    return platform::renameAt(handle_, from, to, false);
}

bool CacheDirectory::replace(const std::string& name, const std::string& content) {
    const std::size_t dot = name.find('.');
    const std::string temporary = name.substr(0, dot) + '.' + tag() + name.substr(dot) + suffixOf(CacheFile::kTemporary);
    remove(temporary);
    std::string error;
    platform::Handle file = create(temporary, error);
    const bool written = file && platform::appendTo(file, content);
    file = platform::Handle();  // closed first: Windows renames no open file
    if (written && platform::renameAt(handle_, temporary, name, true)) return true;
    // Windows replaces no file that a reader holds open: then one after the other.
    const bool replaced = written && (remove(name) || !exists(name)) && rename(temporary, name);
    if (!replaced) remove(temporary);
    return replaced;
}

bool CacheDirectory::readClaim(const std::string& name, std::string& claim, bool& live) const {
    platform::FileFacts facts = {};
    const platform::Handle file = platform::openAt(handle_, name, false, facts);
    if (!file) return false;
    claim.clear();
    // Somebody else's claim is never taken away: it counts as live.
    live = !isTrusted(facts) || !platform::readFrom(file, 0, kClaimHead, claim) || claimIsLive(claim, ageOf(file, facts));
    return true;
}

bool CacheDirectory::releaseStale(const std::string& name, const std::string& claim_read) {
    const std::string stale = name.substr(0, name.find('.')) + '.' + tag() + suffixOf(CacheFile::kStale);
    // Gone meanwhile: another launch that found it ended took it away first.
    if (!rename(name, stale)) return !exists(name);
    std::string claim;
    bool live = false;
    if (readClaim(stale, claim, live) && claim != claim_read) rename(stale, name);
    remove(stale);
    return true;
}

bool CacheDirectory::noteFailure(const std::string& config, const std::string& reason) {
    const std::string name = fileName(config, CacheFile::kFailures);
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

std::string CacheDirectory::lastFailure(const std::string& config) const {
    std::string lines;
    readTrusted(fileName(config, CacheFile::kFailures), kLargestSmallFile, lines);
    const std::vector<std::string> all = linesOf(lines);
    for (auto line = all.rbegin(); line != all.rend(); ++line) {
        const std::size_t blank = line->find(' ');
        if (blank != std::string::npos && blank + 1 < line->size()) return line->substr(blank + 1);
    }
    return std::string();
}

void CacheDirectory::refuse(const std::string& config, const std::string& reason, int days) {
    const std::string name = fileName(config, CacheFile::kRefusal);
    remove(name);
    std::string error;
    const platform::Handle refusal = create(name, error);
    if (refusal) platform::appendTo(refusal, std::to_string(days) + ' ' + oneLine(reason));
}

// A refusal holds for the days its first word gives, from when it was
// written; then, or when it cannot be read, it is taken away.
bool CacheDirectory::refusal(const std::string& config, std::string& reason) {
    const std::string name = fileName(config, CacheFile::kRefusal);
    platform::FileFacts facts = {};
    platform::Handle file = openTrusted(name, false, facts);
    std::string text;
    if (!file || !platform::readFrom(file, 0, kLargestSmallFile, text)) return false;
    const std::size_t blank = text.find(' ');
    std::uint64_t days = 0;
    if (blank != std::string::npos && parseDecimal(text.substr(0, blank), days) && days <= kLongestRefusalDays &&
        ageOf(file, facts) < static_cast<std::int64_t>(days) * kDay) {
        reason = text.substr(blank + 1);
        return true;
    }
    file = platform::Handle();  // closed first: Windows deletes no open file
    remove(name);
    return false;
}

// Its last use is the time of its record, which a mapping launch stamps,
// or of the archive itself, whichever is later.
std::string CacheDirectory::archiveKept(const std::string& config) const {
    if (local_) return std::string();
    const std::int64_t now = platform::currentTime();
    for (const CacheFile kind : {CacheFile::kArchive, CacheFile::kJars}) {
        platform::FileFacts facts = {};
        if (platform::factsAt(handle_, fileName(config, kind), facts) && now - facts.modified < kMappedElsewhere) {
            return archive_kept_elsewhere;
        }
    }
    return std::string();
}

bool CacheDirectory::removeArchive(const std::string& config) {
    if (!archiveKept(config).empty() || !remove(fileName(config, CacheFile::kArchive))) return false;
    remove(fileName(config, CacheFile::kJars));
    remove(fileName(config, CacheFile::kClasses));
    return true;
}

std::string CacheDirectory::liveBuilderTag() const {
    std::string claim;
    bool live = false;
    if (!readClaim(builder_claim, claim, live) || !live) return std::string();
    std::vector<std::string> lines = splitAt(claim, '\n');
    lines.resize(3);
    return hex64(fnv1a64(lines[0] + '\n' + lines[1] + '\n' + lines[2] + '\n'));
}

bool CacheDirectory::liveRunOf(const std::string& config) const {
    for (const CacheFile kind : {CacheFile::kRecording, CacheFile::kWatch}) {
        const std::string name = fileName(config, kind);
        std::string claim;
        bool live = false;
        if (readClaim(name, claim, live) && live) return true;
    }
    return false;
}
