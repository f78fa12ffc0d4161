// A cache that the user asked for and that cannot be used for a reason the
// user can fix says so on standard error without --wrapper-verbose, at most
// once a day for each directory and reason: the launcher remembers what it said in a small file
// of its own in the user's cache folder. Where it cannot keep that file
// safely, it says so every time. What passes (another run records, the
// builder works) is never said.
#include <string>
#include <vector>

#include "cache/classCache.hpp"
#include "cache/folder.hpp"
#include "cache/store.hpp"
#include "cache/fingerprint.hpp"
#include "textUtils.hpp"

namespace {

const char* const kWarnedFile = "warned";
const std::size_t kLargestWarned = 4096;  // about a hundred lines; then it starts afresh

// Lines "TIME KEY": whether key was warned of within the last day.
bool warnedWithinADay(const std::string& lines, const std::string& key) {
    const std::int64_t now = platform::currentTime();
    for (const std::string& line : linesOf(lines)) {
        const std::vector<std::string> fields = splitAt(line, ' ');
        std::uint64_t time = 0;
        if (fields.size() == 2 && fields[1] == key && parseDecimal(fields[0], time) &&
            time <= static_cast<std::uint64_t>(now) && now - static_cast<std::int64_t>(time) < nanoseconds_per_day) {
            return true;
        }
    }
    return false;
}

// True when the warning of key was given within a day; else it is noted
// now. False whenever the file cannot be kept safely: then every launch warns.
bool warnedToday(const std::string& key) {
    CacheDirectory folder;
    std::string error;
    if (!folder.open(launcherCacheFolder(error), true, error)) return false;
    platform::FileFacts facts = {};
    platform::Handle file = folder.openTrusted(kWarnedFile, true, facts);
    if (!file && folder.exists(kWarnedFile)) return false;  // not the user's own file
    if (!file) file = folder.create(kWarnedFile, error);
    std::string lines;
    if (!file || !platform::readFrom(file, 0, kLargestWarned + 1, lines)) return false;
    if (warnedWithinADay(lines, key)) return true;
    if (lines.size() > kLargestWarned) {
        file = platform::Handle();  // closed first: Windows deletes no open file
        if (!folder.remove(kWarnedFile)) return false;
        file = folder.create(kWarnedFile, error);
    }
    if (file) platform::appendTo(file, std::to_string(platform::currentTime()) + ' ' + key + '\n');
    return false;
}

}  // namespace

std::string unusableCacheWarning(const ClassCachePlan& plan, const ClassCacheRequest& request) {
    // Nobody is told of a cache they did not ask for: the note alone says why.
    if (!request.asked) return std::string();
    if (!plan.warning.empty()) return plan.warning;
    const std::string& dir = request.cache_dir;
    if (!plan.directory_refused || warnedToday(hex64(fnv1a64(dir + '\n' + plan.note)))) return std::string();
    return plan.note;
}
