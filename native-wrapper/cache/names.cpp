/*
 * Composes and recognises the names of the cache's files. Composing joins a configuration name, an
 * optional dot with a tag (or a run and process part), and the suffix of a CacheFile kind.
 * Recognising goes the other way. parseCacheName splits a name at its first dot and checks the
 * part before it as a configuration name or as builder_owner. It then tries each kind, in
 * kSuffixes order, against the rest. isEarlierCacheName accepts only configuration names that
 * parseCacheName refuses and that fit a former pattern. isTag and parseDecimal allow one written
 * form per tag and number, so a composed name parses back to the same parts.
 */
#include "cache/names.hpp"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "textUtils.hpp"

namespace {

// Every tagged part is a dot followed by exactly this many digits, so matchers can cut at 1 +
// kTagDigits.
const std::size_t kTagDigits = 16;

struct SuffixName {
    CacheFile kind;
    const char* text;
};

// Order matters: kList and kJavaList share ".list". suffixOf and parseCacheName take the first
// match, so a bare NAME.list is kList, and only a tagged ".TAG.pidID.list" falls through to
// kJavaList.
const SuffixName kSuffixes[] = {
    {CacheFile::kArchive, ".jsa"},         {CacheFile::kJars, ".jars"},          {CacheFile::kClasses, ".classes"},
    {CacheFile::kList, ".list"},           {CacheFile::kJavaList, ".list"},      {CacheFile::kRequest, ".request"},
    {CacheFile::kRecording, ".recording"}, {CacheFile::kWatch, ".watch"},        {CacheFile::kBuilding, ".building"},
    {CacheFile::kTemporary, ".tmp"},       {CacheFile::kStale, ".stale"},        {CacheFile::kLog, ".build.log"},
    {CacheFile::kFailures, ".failed"},     {CacheFile::kRefusal, ".refused"},    {CacheFile::kNote, ".seen"},
};

// What an earlier version named by a process id: NAME.ID.SUFFIX.
const char* const kEarlierIdSuffixes[] = {".cds", ".mapped", ".loads"};

// The kinds whose content CacheDirectory::replace writes anew, through NAME.TAG.SUFFIX.tmp.
const CacheFile kReplaced[] = {CacheFile::kList, CacheFile::kJars, CacheFile::kClasses};

// ".pidID" followed by suffix, the rest of a name, and its ID.
bool processPart(const std::string& rest, const std::string& suffix, std::uint64_t& id) {
    // ".pid42.list" with suffix ".list" has size 11 > 9, and substr(4, 2) gives "42" as the id.
    return startsWith(rest, ".pid") && endsWith(rest, suffix) && rest.size() > 4 + suffix.size() &&
           parseDecimal(rest.substr(4, rest.size() - 4 - suffix.size()), id);
}

// Keeps the id of processPart out of callers that need only the yes or no.
bool isProcessPart(const std::string& rest, const std::string& suffix) {
    std::uint64_t id = 0;
    return processPart(rest, suffix, id);
}

// "." and a process id followed by suffix, the rest of a name.
bool isIdPart(const std::string& rest, const std::string& suffix) {
    std::uint64_t id = 0;
    return startsWith(rest, ".") && endsWith(rest, suffix) && rest.size() > 1 + suffix.size() &&
           parseDecimal(rest.substr(1, rest.size() - 1 - suffix.size()), id);
}

// ".TAG" followed by tail, the rest of a name.
bool isTaggedPart(const std::string& rest, const std::string& tail) {
    // rest[0] is not compared. Callers pass text that starts at the name's first dot, or a prefix
    // of it.
    return rest.size() == 1 + kTagDigits + tail.size() && isTag(rest.substr(1, kTagDigits)) &&
           rest.compare(1 + kTagDigits, std::string::npos, tail) == 0;
}

// ".RUN" followed by suffix, or by "." and a process id and suffix: a log of a run's JVMs.
bool isRunPart(const std::string& rest, const std::string& suffix) {
    // Either ".TAG.cds", or ".TAG" followed by ".ID.cds" with a decimal id.
    return isTaggedPart(rest, suffix) || (rest.size() > 1 + kTagDigits && isTaggedPart(rest.substr(0, 1 + kTagDigits), "") &&
                                          isIdPart(rest.substr(1 + kTagDigits), suffix));
}

// Whether rest, what follows NAME, makes a name of kind.
bool isNameOf(CacheFile kind, const std::string& rest) {
    const std::string suffix = suffixOf(kind);
    // For kJavaList, ".TAG.pid7.list" splits into ".TAG" and ".pid7.list". kTemporary also accepts
    // the kinds replace rewrites, such as ".TAG.jars.tmp". Every other kind must equal its suffix
    // exactly.
    switch (kind) {
    case CacheFile::kJavaList:
        return rest.size() > 1 + kTagDigits && isTaggedPart(rest.substr(0, 1 + kTagDigits), "") &&
               isProcessPart(rest.substr(1 + kTagDigits), suffix);
    case CacheFile::kStale:
        return isTaggedPart(rest, suffix);
    case CacheFile::kTemporary:
        for (const CacheFile replaced : kReplaced) {
            if (isTaggedPart(rest, suffixOf(replaced) + suffix)) return true;
        }
        return isTaggedPart(rest, suffix);
    default:
        return rest == suffix;
    }
}

}  // namespace

const std::string builder_claim = "Builder.building";
const std::string builder_owner = "Builder";

const char* suffixOf(CacheFile kind) {
    for (const SuffixName& suffix : kSuffixes) {
        if (suffix.kind == kind) return suffix.text;
    }
    // An empty suffix makes fileName return the bare configuration name.
    return "";
}

std::string fileName(const std::string& config, CacheFile kind) {
    return config + suffixOf(kind);
}

std::string taggedName(const std::string& config, const std::string& tag, CacheFile kind) {
    return config + '.' + tag + suffixOf(kind);
}

std::string javaListName(const std::string& config, const std::string& run, std::uint64_t id) {
    return config + '.' + run + ".pid" + std::to_string(id) + suffixOf(CacheFile::kJavaList);
}

std::string javaListPattern(const std::string& config, const std::string& run) {
    // The JVM itself is left to expand "%p" into the process id, which gives the form javaListName
    // builds.
    return config + '.' + run + ".%p" + suffixOf(CacheFile::kJavaList);
}

bool isTag(const std::string& text) {
    return text.size() == kTagDigits && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool parseDecimal(const std::string& text, std::uint64_t& value) {
    // UINT64_MAX has 20 digits, so longer text cannot fit. Leading zeros are refused so each
    // number has one spelling.
    if (text.empty() || text.size() > 20 || (text.size() > 1 && text[0] == '0')) return false;
    value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Checking before multiplying prevents wraparound. With value 1844674407370955161, digit 5
        // passes ((UINT64_MAX - 5) / 10 equals it), while digit 6 fails.
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    return true;
}

bool parseCacheName(const std::string& file_name, std::string& config, CacheFile& kind) {
    const std::size_t dot = file_name.find('.');
    // A configuration name holds no dot, so the first dot always ends the owner.
    if (dot == std::string::npos) return false;
    const std::string owner = file_name.substr(0, dot);
    const std::string rest = file_name.substr(dot);
    // The builder's claim, and the name it takes while it is released, are no configuration's.
    const bool builder = owner == builder_owner;
    // "Builder" has no dash and tag, so it passes only by this exception.
    if (!builder && !isConfigurationName(owner)) return false;
    for (const SuffixName& suffix : kSuffixes) {
        const bool builders_kind = suffix.kind == CacheFile::kBuilding || suffix.kind == CacheFile::kStale;
        // The builder owns only its claim and the stale name of that claim, while a configuration
        // never owns kBuilding.
        const bool owned = builder ? builders_kind : suffix.kind != CacheFile::kBuilding;
        if (owned && isNameOf(suffix.kind, rest)) {
            config = owner;
            kind = suffix.kind;
            return true;
        }
    }
    return false;
}

bool isEarlierCacheName(const std::string& file_name) {
    const std::size_t dot = file_name.find('.');
    std::string config;
    CacheFile kind = CacheFile::kList;
    // Tool-HASH, and no name of today's.
    if (dot == std::string::npos || !isConfigurationName(file_name.substr(0, dot)) ||
        parseCacheName(file_name, config, kind)) {
        // Any name of a current kind is never earlier, even when it also fits an old pattern.
        return false;
    }
    const std::string rest = file_name.substr(dot);
    const std::size_t second = rest.find('.', 1);
    std::uint64_t number = 0;
    // NAME.SIZE.TIME.jsa: ".4096.170.jsa" gives "4096" before the second dot and ".170.jsa" after
    // it.
    const bool sized = second != std::string::npos && parseDecimal(rest.substr(1, second - 1), number) &&
                       isIdPart(rest.substr(second), ".jsa");
    return sized || isRunPart(rest, ".cds") || isRunPart(rest, ".loads") || rest == ".loads" ||
           isProcessPart(rest, ".list") || isProcessPart(rest, ".loads") ||
           std::any_of(std::begin(kEarlierIdSuffixes), std::end(kEarlierIdSuffixes),
                       [&](const char* suffix) { return isIdPart(rest, suffix); });
}

std::string cacheToolName(const std::string& main_class) {
    // find_last_of returns npos when there is no dot, and npos + 1 wraps to 0. So "Main" stays
    // whole, while "org.example.Main" gives "Main".
    return main_class.substr(main_class.find_last_of('.') + 1);
}

bool isConfigurationName(const std::string& config) {
    // The dash sits 17 characters from the end. A size of 17 or less gives 0, which rejects an
    // empty tool part too.
    const std::size_t dash = config.size() > 1 + kTagDigits ? config.size() - 1 - kTagDigits : 0;
    if (dash == 0 || config[dash] != '-' || !isTag(config.substr(dash + 1))) return false;
    // The simple name of a Java class: no dot, dash or separator, nothing a shell or a file system reads.
    return std::all_of(config.begin(), config.begin() + static_cast<std::ptrdiff_t>(dash), [](char c) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // Bytes of 0x80 and above pass so that non-ASCII class names are kept. The cast keeps
        // std::isalnum from receiving a negative value.
        return byte >= 0x80 || std::isalnum(byte) || c == '_' || c == '$';
    });
}

bool isConfigurationOf(const std::string& config, const std::string& tool) {
    const std::string prefix = tool + '-';
    // Only the length and tag are checked here, not the characters of tool.
    return config.size() == prefix.size() + kTagDigits && startsWith(config, prefix) &&
           isTag(config.substr(prefix.size()));
}
