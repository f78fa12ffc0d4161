#include "cache/directory.hpp"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <utility>

#include "cache/fingerprint.hpp"
#include "textUtils.hpp"

namespace {

const std::int64_t kMinute = nanoseconds_per_day / (24 * 60);
const std::int64_t kDay = nanoseconds_per_day;
const std::int64_t kUnusedLifetime = 30 * kDay;
const std::size_t kArchivesPerTool = 8;
// A claim's lines: host, process id, start time. A build claim's request follows.
const std::size_t kClaimHead = 4096;

struct SuffixName {
    CacheFile kind;
    const char* text;
};

const SuffixName kSuffixes[] = {
    {CacheFile::kArchive, ".jsa"},          {CacheFile::kList, ".list"},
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

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of(platform::conventions().path_separator);
    if (slash == std::string::npos) return std::string();
    return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// The claim's lines: host, id, start. False when they are not all there.
bool parseClaim(const std::string& claim, std::string& host, std::uint64_t& id, std::uint64_t& start) {
    const std::vector<std::string> lines = splitAt(claim, '\n');
    if (lines.size() < 4) return false;  // the third line has no end yet
    host = lines[0];
    return parseDecimal(lines[1], id) && parseDecimal(lines[2], start);
}

}  // namespace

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

std::string distrust(const platform::FileFacts& facts, platform::FileFacts::Type type) {
    if (facts.type != type) return type == platform::FileFacts::kDirectory ? " is not a directory" : " is not a regular file";
    if (!facts.mine) return " belongs to another user";
    if (facts.group_may_write || facts.others_may_write) return " can be written by others";
    return std::string();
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
            break;
        default:
            if (rest == text) return true;
        }
    }
    return false;
}

std::string claimHeader(const platform::ProcessIdentity& process) {
    return platform::hostName() + '\n' + std::to_string(process.id) + '\n' + std::to_string(process.start) + '\n';
}

bool claimIsLive(const std::string& claim, std::int64_t age) {
    std::string host;
    std::uint64_t id = 0;
    std::uint64_t recorded = 0;
    if (!parseClaim(claim, host, id, recorded)) return age < kMinute;
    if (host != platform::hostName()) return age < kDay;
    std::uint64_t start = 0;
    return platform::processStart(id, start) && start == recorded;
}

bool CacheDirectory::open(const std::string& dir, std::string& reason) {
    platform::FileFacts facts = {};
    std::string error;
    if (!platform::factsOf(dir, facts) && !platform::makePrivateDirectories(dir, error)) {
        reason = "cannot create " + dir + ": " + error;
        return false;
    }
    if (!platform::realPath(dir, path_)) {
        reason = "cannot resolve " + dir;
        return false;
    }
    handle_ = platform::openDirectory(path_, facts);
    const std::string fault = handle_ ? distrust(facts, platform::FileFacts::kDirectory) : " is not a directory";
    if (!fault.empty()) {
        reason = path_ + fault;
        return false;
    }
    // Where a directory's writer may rename what is in it, every parent
    // must be the user's or root's, and closed to others or sticky.
    if (platform::conventions().parents_guard_entries) {
        for (std::string parent = parentOf(path_); !parent.empty(); parent = parent == "/" ? "" : parentOf(parent)) {
            const std::string of = parent + ", a parent of " + path_ + ",";
            if (!platform::factsOf(parent, facts)) {
                reason = "cannot examine " + parent;
                return false;
            }
            if (!facts.mine && !facts.root_owned) {
                reason = of + " belongs to another user";
                return false;
            }
            if (facts.others_may_write && !facts.sticky) {
                reason = of + " can be written by others";
                return false;
            }
        }
    }
    tag_ = hex64(fnv1a64(claimHeader(platform::currentProcess())));
    relist();
    return true;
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

void CacheDirectory::releaseStale(const std::string& name, const std::string& claim_read) {
    const std::string stale = name.substr(0, name.find('.')) + '.' + tag_ + suffixOf(CacheFile::kStale);
    if (!rename(name, stale)) return;
    std::string claim;
    bool live = false;
    if (readClaim(stale, claim, live) && claim != claim_read) rename(stale, name);
    remove(stale);
}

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
    std::map<std::string, bool> live;  // by configuration: its claims are read once
    const std::vector<std::string> names = names_;
    for (const std::string& name : names) {
        std::string config;
        CacheFile kind = CacheFile::kList;
        platform::FileFacts facts = {};
        if (!startsWith(name, tool) || !parseCacheName(name, config, kind) ||
            !platform::factsAt(handle_, name, facts) || !facts.mine) {
            continue;
        }
        if (kind == CacheFile::kArchive) {
            archives.emplace_back(facts.used, name);
            continue;
        }
        // A builder's temporary goes with its claim; the rest after a day.
        const bool transient = kind == CacheFile::kTemporary || kind == CacheFile::kStale;
        if (!transient && now - facts.modified <= kDay) continue;
        auto known = live.find(config);
        if (known == live.end()) known = live.emplace(config, liveClaimOf(config)).first;
        if (!known->second) remove(name);
    }
    std::sort(archives.rbegin(), archives.rend());
    for (std::size_t i = 0; i < archives.size(); ++i) {
        if (i >= kArchivesPerTool || now - archives[i].first > kUnusedLifetime) remove(archives[i].second);
    }
}
