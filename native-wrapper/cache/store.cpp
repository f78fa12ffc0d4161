#include "cache/store.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>

#include "cache/fingerprint.hpp"
#include "cache/trust.hpp"
#include "textUtils.hpp"

namespace {

const std::int64_t kMinute = nanoseconds_per_day / (24 * 60);
const std::int64_t kDay = nanoseconds_per_day;
const std::int64_t kUnusedLifetime = 30 * kDay;
const std::uint64_t kLongestRefusalDays = 30;
const std::int64_t kStampInterval = kDay / 24;  // a use is stamped at most once an hour
const std::size_t kLargestSmallFile = 4096;
const std::size_t kLongestReason = 300;
const int kFailuresToRefuse = 3;
// A claim's lines: host, process id, start time. A build claim's request follows.
const std::size_t kClaimHead = 4096;

struct SuffixName {
    CacheFile kind;
    const char* text;
};

const SuffixName kSuffixes[] = {
    {CacheFile::kArchive, ".jsa"},          {CacheFile::kList, ".list"},
    {CacheFile::kJavaList, ".list"},        {CacheFile::kJavaLog, ".cds"},
    {CacheFile::kLoads, ".loads"},          {CacheFile::kJavaLoads, ".loads"},
    {CacheFile::kMapped, ".mapped"},
    {CacheFile::kJars, ".jars"},            {CacheFile::kRequest, ".request"},
    {CacheFile::kClasses, ".classes"},
    {CacheFile::kRecording, ".recording"},  {CacheFile::kBuilding, ".building"},
    {CacheFile::kTemporary, ".tmp"},        {CacheFile::kStale, ".stale"},
    {CacheFile::kLog, ".build.log"},        {CacheFile::kFailures, ".failed"},
    {CacheFile::kRefusal, ".refused"},
};

bool isTrusted(const platform::FileFacts& facts) {
    return distrust(facts, platform::FileFacts::kRegular).empty();
}

bool isHexTag(const std::string& text) {
    return text.size() == 16 && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// The suffixes of the files that CacheDirectory::replace writes anew.
bool isReplaced(const std::string& suffix) {
    for (const CacheFile kind : {CacheFile::kList, CacheFile::kJars, CacheFile::kClasses}) {
        if (suffix == suffixOf(kind)) return true;
    }
    return false;
}

bool isProcessId(const std::string& text) {
    std::uint64_t id = 0;
    return parseDecimal(text, id);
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

}  // namespace

const std::string builder_claim = "Builder.building";

bool parseDecimal(const std::string& text, std::uint64_t& value) {
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

const char* suffixOf(CacheFile kind) {
    for (const SuffixName& suffix : kSuffixes) {
        if (suffix.kind == kind) return suffix.text;
    }
    return "";
}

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

std::string archiveFileName(const std::string& config, std::uint64_t size, std::int64_t modified) {
    return config + '.' + std::to_string(size) + '.' + std::to_string(modified) + suffixOf(CacheFile::kArchive);
}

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
            if (endsWith(rest, text) && isHexTag(rest.substr(1, rest.size() - 1 - text.size()))) return true;
            if (suffix.kind == CacheFile::kTemporary && endsWith(rest, text) && rest.size() > 17 + text.size() &&
                isHexTag(rest.substr(1, 16)) && isReplaced(rest.substr(17, rest.size() - 17 - text.size()))) {
                return true;
            }
            break;
        case CacheFile::kJavaList:
            if (endsWith(rest, text) && startsWith(rest, ".pid") &&
                isProcessId(rest.substr(4, rest.size() - 4 - text.size()))) {
                return true;
            }
            break;
        case CacheFile::kJavaLog:
        case CacheFile::kJavaLoads:
        case CacheFile::kMapped:
            if (endsWith(rest, text) && rest.size() > text.size() &&
                isProcessId(rest.substr(1, rest.size() - 1 - text.size()))) {
                return true;
            }
            break;
        default:
            if (rest == text) return true;
        }
    }
    return false;
}

std::string javaListName(const std::string& config, std::uint64_t id) {
    return config + ".pid" + std::to_string(id) + suffixOf(CacheFile::kJavaList);
}

std::string cacheToolName(const std::string& main_class) {
    return main_class.substr(main_class.find_last_of('.') + 1);
}

bool parseServedClasses(const std::string& line, std::uint64_t& served, std::uint64_t& recorded) {
    const std::vector<std::string> fields = splitAt(line, ' ');
    return fields.size() == 3 && fields[0] == "classes" && parseDecimal(fields[1], served) &&
           parseDecimal(fields[2], recorded) && served <= recorded;
}

std::string processFileName(const std::string& config, std::uint64_t id, CacheFile kind) {
    return config + '.' + std::to_string(id) + suffixOf(kind);
}

std::string claimHeader(const platform::ProcessIdentity& process) {
    return machineLine() + '\n' + std::to_string(process.id) + '\n' + std::to_string(process.start) + '\n';
}

bool claimIsLive(const std::string& claim, std::int64_t age) {
    std::string machine;
    std::uint64_t id = 0;
    std::uint64_t recorded = 0;
    if (!parseClaim(claim, machine, id, recorded)) return age < kMinute;
    const std::vector<std::string> theirs = splitAt(machine, ' ');
    const std::vector<std::string> ours = splitAt(machineLine(), ' ');
    // Another machine's processes (a cache on a network file system), or
    // another space of process ids (a container), cannot be seen from here.
    if (theirs.size() != 3 || theirs[0] != ours[0]) return age < kDay;
    if (theirs[1] != ours[1]) return false;  // this machine since booted again
    if (theirs[2] != ours[2]) return age < kDay;
    std::uint64_t start = 0;
    return platform::processStart(id, start) && start == recorded;
}

bool CacheDirectory::open(const std::string& dir, bool make, std::string& reason) {
    TrustedDirectory found;
    if (!walkToTrustedDirectory(dir, make, found, reason)) return false;
    handle_ = std::move(found.handle);
    path_ = std::move(found.path);
    relist();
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

void CacheDirectory::relist() {
    names_.clear();
    platform::namesIn(handle_, names_);
}

bool CacheDirectory::has(const std::string& name) const {
    return std::find(names_.begin(), names_.end(), name) != names_.end();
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
    if (!file) {
        error = "cannot create " + pathOf(name) + ": " + system_error;
    } else if (!has(name)) {
        names_.push_back(name);
    }
    return file;
}

bool CacheDirectory::exists(const std::string& name) const {
    platform::FileFacts facts = {};
    return platform::factsAt(handle_, name, facts);
}

bool CacheDirectory::remove(const std::string& name) {
    platform::FileFacts facts = {};
    if (!platform::factsAt(handle_, name, facts) || !facts.mine || !platform::deleteAt(handle_, name)) return false;
    names_.erase(std::remove(names_.begin(), names_.end(), name), names_.end());
    return true;
}

bool CacheDirectory::rename(const std::string& from, const std::string& to) {
    if (!platform::renameAt(handle_, from, to, false)) return false;
    std::replace(names_.begin(), names_.end(), from, to);
    return true;
}

bool CacheDirectory::replace(const std::string& name, const std::string& content) {
    const std::size_t dot = name.find('.');
    const std::string temporary = name.substr(0, dot) + '.' + tag() + name.substr(dot) + suffixOf(CacheFile::kTemporary);
    remove(temporary);
    std::string error;
    platform::Handle file = create(temporary, error);
    const bool written = file && platform::appendTo(file, content);
    file = platform::Handle();  // closed first: Windows renames no open file
    if (written && platform::renameAt(handle_, temporary, name, true)) {
        names_.erase(std::remove(names_.begin(), names_.end(), name), names_.end());
        std::replace(names_.begin(), names_.end(), temporary, name);
        return true;
    }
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

std::int64_t ageOf(const platform::Handle& file, const platform::FileFacts& facts) {
    const std::int64_t age = platform::currentTime() - facts.modified;
    // A time from the future (a clock set back, a backup restored) would
    // keep the file young for as long: it is reset to now, and ages from here.
    if (age >= 0) return age;
    if (facts.mine) platform::stamp(file);
    return 0;
}

bool CacheDirectory::releaseStale(const std::string& name, const std::string& claim_read) {
    const std::string stale = name.substr(0, name.find('.')) + '.' + tag() + suffixOf(CacheFile::kStale);
    if (!rename(name, stale)) return false;
    std::string claim;
    bool live = false;
    if (readClaim(stale, claim, live) && claim != claim_read) rename(stale, name);
    remove(stale);
    return true;
}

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

void CacheDirectory::refuse(const std::string& config, const std::string& reason, int days) {
    const std::string name = config + suffixOf(CacheFile::kRefusal);
    remove(name);
    std::string error;
    const platform::Handle refusal = create(name, error);
    if (refusal) platform::appendTo(refusal, std::to_string(days) + ' ' + oneLine(reason));
}

// A refusal holds for the days its first word gives, from when it was
// written; then, or when it cannot be read, it is taken away.
bool CacheDirectory::refusal(const std::string& config, std::string& reason) {
    const std::string name = config + suffixOf(CacheFile::kRefusal);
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

// The tag in the names of the files of the builder at work, as its own
// directory made it of its claim's lines; empty when none works.
std::string CacheDirectory::liveBuilderTag() const {
    std::string claim;
    bool live = false;
    if (!readClaim(builder_claim, claim, live) || !live) return std::string();
    std::vector<std::string> lines = splitAt(claim, '\n');
    lines.resize(3);
    return hex64(fnv1a64(lines[0] + '\n' + lines[1] + '\n' + lines[2] + '\n'));
}

bool CacheDirectory::liveClaimOf(const std::string& config) const {
    for (const std::string& name : {config + suffixOf(CacheFile::kRecording), builder_claim}) {
        std::string claim;
        bool live = false;
        if (readClaim(name, claim, live) && live) return true;
    }
    return false;
}

void CacheDirectory::prune(const std::string& tool) {
    std::vector<std::string> archives;
    std::map<std::string, std::int64_t> unused;  // by configuration: since the last use of its archive
    std::map<std::string, bool> live;            // by configuration: its claims are read once
    const std::string builder_tag = liveBuilderTag();
    const std::vector<std::string> names = names_;
    for (const std::string& name : names) {
        std::string config;
        CacheFile kind = CacheFile::kList;
        platform::FileFacts facts = {};
        if (!startsWith(name, tool) || !parseCacheName(name, config, kind)) continue;
        // An archive's time is what it was proved with: never reset, its use is on record.
        if (kind == CacheFile::kArchive) {
            archives.push_back(name);
            continue;
        }
        platform::Handle file = platform::openAt(handle_, name, false, facts);
        if (!file || !facts.mine) continue;
        const std::int64_t age = ageOf(file, facts);
        file = platform::Handle();  // closed first: Windows deletes no open file
        std::string reason;
        switch (kind) {
        case CacheFile::kJars:  // its time is the archive's last use
            unused[config] = age;
            continue;
        case CacheFile::kClasses:  // it goes with its archive
            continue;
        case CacheFile::kRefusal:
            refusal(config, reason);
            continue;
        default:
            break;
        }
        // A builder's temporary goes with its builder; the rest after a day.
        if (kind == CacheFile::kTemporary) {
            if (name.compare(config.size() + 1, 16, builder_tag) != 0) remove(name);
            continue;
        }
        const bool transient = kind == CacheFile::kStale;
        if (!transient && age <= kDay) continue;
        auto known = live.find(config);
        if (known == live.end()) known = live.emplace(config, liveClaimOf(config)).first;
        if (!known->second) remove(name);
    }
    // An archive without the record of its jars serves nobody.
    for (const std::string& archive : archives) {
        const std::string config = archive.substr(0, archive.find('.'));
        const auto use = unused.find(config);
        if (use == unused.end() || use->second > kUnusedLifetime) removeArchive(config, archive);
        if (use != unused.end()) unused.erase(use);
    }
    for (const auto& orphan : unused) {
        if (orphan.second <= kDay) continue;
        remove(orphan.first + suffixOf(CacheFile::kJars));
        remove(orphan.first + suffixOf(CacheFile::kClasses));
    }
}

bool CacheDirectory::removeArchive(const std::string& config, const std::string& archive) {
    if (!remove(archive)) return false;
    remove(config + suffixOf(CacheFile::kJars));
    remove(config + suffixOf(CacheFile::kClasses));
    return true;
}

void stampUse(const platform::Handle& jars, const platform::FileFacts& facts) {
    if (facts.mine && ageOf(jars, facts) >= kStampInterval) platform::stamp(jars);
}

void CacheDirectory::fitBudget(std::uint64_t budget, const std::string& keep) {
    struct Archive {
        std::int64_t unused;
        std::string config;
        std::string name;
        std::uint64_t size;
    };
    relist();
    const std::int64_t now = platform::currentTime();
    std::uint64_t total = 0;
    std::vector<Archive> archives;
    std::map<std::string, platform::FileFacts> jars;
    for (const std::string& name : names_) {
        std::string config;
        CacheFile kind = CacheFile::kList;
        platform::FileFacts facts = {};
        if (!parseCacheName(name, config, kind) || !platform::factsAt(handle_, name, facts)) continue;
        total += facts.size;
        if (kind == CacheFile::kArchive && facts.mine) archives.push_back({0, config, name, facts.size});
        if (kind == CacheFile::kJars) jars[config] = facts;
    }
    for (Archive& archive : archives) {
        const auto record = jars.find(archive.config);
        archive.unused = record == jars.end() ? INT64_MAX : now - record->second.modified;
        archive.size += record == jars.end() ? 0 : record->second.size;
    }
    // The one used longest ago first, whatever its tool.
    std::sort(archives.begin(), archives.end(),
              [](const Archive& a, const Archive& b) { return a.unused > b.unused; });
    for (const Archive& archive : archives) {
        if (total <= budget) break;
        if (archive.name != keep && removeArchive(archive.config, archive.name)) total -= archive.size;
    }
}
