/*
 * Answers the launcher's information options instead of launching the tool. findInfoRequest scans
 * the arguments and settles on a single request, or on a conflict. printInfo then answers it and
 * returns the exit status. Help is built from tables of names and meanings, wrapped by
 * printWrapped into 80 columns. The version answer pairs the recorded build facts with a probe of
 * the runtime the launch would use.
 */
#include "launcherInfo.hpp"

#include <cstdio>
#include <string>

#include "buildInfo.hpp"
#include "cache/classCache.hpp"
#include "dunConfig.hpp"
#include "envUtils.hpp"
#include "platform/platform.hpp"
#include "textUtils.hpp"
#include "toolProfile.hpp"
#include "wrapperOptions.hpp"

namespace {

// Where an installation keeps this README, from the launchers' folder.
const char* const kReadmeFromBin[] = {"..", "doc", "launchers", "README.md"};
// Printed before the README's path, or before the note that none was found.
const char* const kReadmeHeading = "README, the launchers' guide and reference:";

// The help fits a terminal of 80 columns: a name of up to 32 characters,
// then its meaning, broken at blanks.
const std::size_t kColumns = 80;
// Two blanks of lead plus a 32-character name make 34, so the meaning starts after one blank.
// NATIVE_WRAP_CLASS_CACHE_MAX_SIZE, at exactly 32, still shares its line; a longer name would
// stand on a line of its own.
const std::size_t kMeaningColumn = 35;

// One row of a help table: name goes in the left column, meaning is wrapped to its right.
struct Line {
    const char* name;
    const char* meaning;
};

const Line kVariables[] = {
    {"_JAVA_OPTIONS", "taken out before the tool runs, with a notice"},
    {"JAVA_TOOL_OPTIONS", "the same"},
    {"VURN_EDIT_JVM_ARGS", "editor only: JVM options after the launcher's"},
    {"ORVANTA_ROOTDIR_OVERRIDE", "the orvanta folder (default: ROOT/orvanta)"},
    {"ORVANTA_BINDIR_OVERRIDE", "its bin64 (default: ORVANTA_ROOTDIR/bin64)"},
    {"KAVU_KIT_TEVOX_OVERRIDE", "KAVU_KIT_TEVOX in the runtime's override (default: ROOT/tevoxeds)"},
    {"TOVA_OVERLAY, TOVA_DEV_KIT", "either one 1: TOVA_DEST_ROOT is the root"},
    {"TOVA_DEST_ROOT", "the installation root in that case"},
    {"NATIVE_WRAP_JRE_DIR_OVERRIDE", "the runtime (default: ORVANTA_BINDIR/jre64)"},
    {"NATIVE_WRAP_CLASS_CACHE", "on or off: the start-up cache (default: on, on a local disk, on Linux; off on Windows)"},
    {"NATIVE_WRAP_CLASS_CACHE_DIR", "the cache's folder, an absolute path; sets it on"},
    {"NATIVE_WRAP_CLASS_CACHE_MAX_SIZE", "the cache's size limit, a SIZE (default: 1g; 256m in the default folder)"},
    {"NATIVE_WRAP_CLASS_CACHE_BUILDER", "the cache's own; never reaches the tool"},
    {"JDK_JAVA_OPTIONS", "read by java; set, no cache but in-process"},
    {"XDG_CACHE_HOME, HOME", "Linux: orvanta-launcher there: the default folder"},
    {"LOCALAPPDATA", "Windows: the same"},
    {"TMP, TEMP, USERPROFILE", "Windows: the temporary folder, argument files"},
    {"PATH", "the suite's bin folders go first for the tool"},
};

// Here the name column holds the exit status value and the meaning says when it occurs.
const Line kStatuses[] = {
    {"the tool's", "java's; in-process 0, 1 when main throws, or System.exit's"},
    {"0", "--wrapper-help, --wrapper-version, --wrapper-disable-exec"},
    {"0, 1", "--wrapper-cache-status, --wrapper-cache-clear: done; not all done"},
    {"2", "a usage error: --wrapper-cache-clear=VALUE but =all, or two answers at once"},
    {"-1", "the launcher could not start the tool or refused its input (it says why); a Linux shell reads 255, "
           "Windows keeps 0xFFFFFFFF (%errorlevel% is -1)"},
};

// The text broken at blanks into lines of at most kColumns: the first
// begins with lead, padded to indent (alone on its line when it is wider),
// the others with indent blanks. A word longer than a line, a path, stands
// on a line of its own.
void printWrapped(const std::string& lead, const std::string& text, std::size_t indent) {
    std::string line = lead;
    // The indent > 0 test keeps paragraphs, whose indent is 0 and lead empty, from printing an
    // empty line first.
    if (indent > 0 && line.size() >= indent) {
        std::printf("%s\n", line.c_str());
        line.clear();
    }
    if (line.size() < indent) line.resize(indent, ' ');
    bool has_words = false;
    for (const std::string& word : splitAt(text, ' ')) {
        // has_words guarantees each line takes at least one word, so a word wider than the line is
        // printed whole, never dropped or split. Example: a line of 70 characters and a word of 12
        // give 83 > 80, so the line breaks.
        if (has_words && line.size() + 1 + word.size() > kColumns) {
            std::printf("%s\n", line.c_str());
            line.assign(indent, ' ');
            has_words = false;
        }
        // The first word after the indent gets no blank before it.
        line += (has_words ? " " : "") + word;
        has_words = true;
    }
    // The last line is always printed, even when text is empty and it holds only the lead.
    std::printf("%s\n", line.c_str());
}

void printParagraph(const std::string& text) {
    printWrapped(std::string(), text, 0);
}

void printEntry(const std::string& name, const std::string& meaning) {
    printWrapped("  " + name, meaning, kMeaningColumn);
}

void printLines(const char* title, const Line* lines, std::size_t count) {
    std::printf("\n%s\n", title);
    for (std::size_t i = 0; i < count; ++i) printEntry(lines[i].name, lines[i].meaning);
}

// The launcher's own file name, as the system reports it.
std::string launcherName() {
    std::string path;
    // A path that cannot be read, or an empty one, still gives the usage line a name.
    if (!platform::executablePath(path) || path.empty()) return "this launcher";
    // When no separator is found, rfind gives npos, and npos + 1 wraps to 0, so the whole path is
    // kept.
    return path.substr(path.rfind(platform::conventions().path_separator) + 1);
}

// The README installed with the launchers, when it is beside this one; else empty.
std::string readmePath() {
    try {
        const FatalErrorsThrown answered_here;
        std::string path = getExeDir();
        // From a launchers' folder ending in bin, this yields bin/../doc/launchers/README.md
        // joined by the platform's conventions.
        for (const char* part : kReadmeFromBin) path = platform::conventions().joinPath(path, part);
        platform::FileStatus status;
        // A folder of that name does not count, and the empty result falls through to the note.
        if (platform::fileStatus(path, status) && !status.is_directory) return path;
    } catch (const FatalError&) {
        // Where this launcher is cannot be told: say where an installation has it.
    }
    return std::string();
}

// The path on a line of its own, whatever its length, for a script to take.
void printReadme() {
    const std::string path = readmePath();
    if (path.empty()) {
        printParagraph(std::string(kReadmeHeading) +
                       " none beside this launcher (an installation keeps it in vurn/doc/launchers)");
    } else {
        // Unlike the note, the found path is printed unwrapped so it stays on one line.
        std::printf("%s\n%s\n", kReadmeHeading, path.c_str());
    }
}

void printHelp(const ToolProfile& profile) {
    std::printf("Usage: %s [OPTION]... [ARGUMENT]...\n", launcherName().c_str());
    printParagraph(std::string("Runs ") + profile.main_class + " with the suite's Java runtime. Every argument but "
                   "the launcher's own options goes to the tool, unchanged and in order.");
    std::printf("\n");
    printParagraph("Options of the launcher, wherever they stand (--splash=N only as the last argument):");
    // The entry name is the option followed by its value placeholder, if any.
    for (const WrapperOption& option : wrapperOptions()) printEntry(option.name + option.value, option.summary);
    // Row counts come from sizeof, so a table grows by adding a row and nothing else.
    printLines("Environment variables read:", kVariables, sizeof kVariables / sizeof kVariables[0]);
    printLines("Exit status:", kStatuses, sizeof kStatuses / sizeof kStatuses[0]);
    std::printf("\n");
    printReadme();
}

// The java program the launch would start and its version, or why there is none.
std::string runtimeLine() {
    std::string jre_dir;
    std::string java;
    try {
        const FatalErrorsThrown answered_here;
        jre_dir = getJreDir();
        java = getJavaExePath();
    } catch (const FatalError& error) {
        // Failing to locate the runtime is reported in the version text, not as a fatal error.
        return "runtime: not found (" + error.reason + ")";
    }
    platform::FileStatus status;
    // These checks run before reading the version so the line says which of the two went wrong.
    if (!platform::fileStatus(java, status)) return "runtime: not found (no " + java + ")";
    if (status.is_directory) return "runtime: not found (" + java + " is a folder)";
    std::string version;
    std::string reason;
    // The version is read from the runtime folder, while the line names the java program found in
    // it.
    if (!readJavaVersion(jre_dir, version, reason)) return "runtime: " + java + ", JAVA_VERSION unknown (" + reason + ")";
    return "runtime: " + java + ", JAVA_VERSION " + version;
}

void printVersion(const ToolProfile& profile) {
    std::printf("%s %s\n", launcherName().c_str(), build_version);
    std::printf("commit: %s\n", build_commit);
    std::printf("platform: %s\n", build_platform);
    std::printf("main class: %s\n", profile.main_class);
    std::printf("%s\n", runtimeLine().c_str());
}

InfoRequest requestOf(const std::string& arg) {
    // Copied into a std::string so the concatenations below build whole strings.
    const std::string clear = wrapper_cache_clear_option;
    if (arg == wrapper_help_option) return InfoRequest::kHelp;
    if (arg == wrapper_version_option) return InfoRequest::kVersion;
    if (arg == wrapper_cache_status_option) return InfoRequest::kCacheStatus;
    if (arg == clear) return InfoRequest::kCacheClear;
    // Only the option followed directly by every_tool_value clears every tool's cache.
    if (arg == clear + every_tool_value) return InfoRequest::kCacheClearAll;
    // Any other value after '=' is a usage error; every argument not matched here yields kNone.
    return startsWith(arg, clear + '=') ? InfoRequest::kWrongClearValue : InfoRequest::kNone;
}

int usageError(InfoRequest request) {
    if (request == InfoRequest::kWrongClearValue) {
        std::fprintf(stderr, "Error - %s takes no value but %s\n", wrapper_cache_clear_option, every_tool_value);
    } else {
        std::fprintf(stderr, "Error - %s, %s and %s are answered one at a time\n", wrapper_version_option,
                     wrapper_cache_status_option, wrapper_cache_clear_option);
    }
    // Status 2 is the usage error listed in the help's exit status table.
    return 2;
}

}  // namespace

InfoRequest findInfoRequest(int argc, const char* const* argv) {
    InfoRequest request = InfoRequest::kNone;
    // Starts at 1 to skip the launcher's own path in argv[0].
    for (int i = 1; i < argc; ++i) {
        const InfoRequest asked = requestOf(argv[i]);
        // Help wins at once, even over a conflict or a wrong value seen earlier.
        if (asked == InfoRequest::kHelp) return asked;
        // Repeating the same request is no conflict.
        if (asked == InfoRequest::kNone || asked == request) continue;
        // A second, different request gives kTwoAnswers, and later ones leave it there. Example:
        // --wrapper-version then --wrapper-cache-status gives kVersion, then kTwoAnswers.
        request = request == InfoRequest::kNone ? asked : InfoRequest::kTwoAnswers;
    }
    return request;
}

int printInfo(InfoRequest request, const ToolProfile& profile) {
    int status = 0;
    switch (request) {
    case InfoRequest::kHelp:
        printHelp(profile);
        break;
    case InfoRequest::kVersion:
        printVersion(profile);
        break;
    case InfoRequest::kCacheStatus:
        status = reportClassCache(profile.main_class);
        break;
    case InfoRequest::kCacheClear:
    case InfoRequest::kCacheClearAll:
        // The second argument is true only for the clear-all form.
        status = clearClassCache(profile.main_class, request == InfoRequest::kCacheClearAll);
        break;
    default:
        // kWrongClearValue and kTwoAnswers arrive here, each with its own message.
        status = usageError(request);
    }
    // Both streams are flushed so that all printed text has left the buffers when the status is
    // returned.
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}
