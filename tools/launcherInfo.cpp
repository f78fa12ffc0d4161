#include "launcherInfo.hpp"

#include <cstdio>
#include <string>

#include "buildInfo.hpp"
#include "cache/classCache.hpp"
#include "dunConfig.hpp"
#include "envUtils.hpp"
#include "javaCommandLine.hpp"
#include "platform/platform.hpp"
#include "textUtils.hpp"
#include "toolProfile.hpp"
#include "wrapperOptions.hpp"

namespace {

// Where an installation keeps this README, from the launchers' folder.
const char* const kReadmeFromBin[] = {"..", "doc", "launchers", "README.md"};

struct Line {
    const char* name;
    const char* meaning;
};

const Line kVariables[] = {
    {"_JAVA_OPTIONS", "removed, with a notice, before the tool starts"},
    {"JAVA_TOOL_OPTIONS", "removed, with a notice, before the tool starts"},
    {"VURN_EDIT_JVM_ARGS", "the editor only: JVM options added after the launcher's own"},
    {"ORVANTA_ROOTDIR_OVERRIDE", "the suite's orvanta folder (default: ROOT/orvanta)"},
    {"ORVANTA_BINDIR_OVERRIDE", "its bin64 folder (default: ORVANTA_ROOTDIR/bin64)"},
    {"KAVU_KIT_TEVOX_OVERRIDE", "KAVU_KIT_TEVOX in a runtime override (default: ROOT/tevoxeds)"},
    {"TOVA_OVERLAY, TOVA_DEV_KIT", "either one 1: the installation root is TOVA_DEST_ROOT"},
    {"TOVA_DEST_ROOT", "the installation root when TOVA_OVERLAY or TOVA_DEV_KIT is 1"},
    {"NATIVE_WRAP_JRE_DIR_OVERRIDE", "the Java runtime's folder (default: ORVANTA_BINDIR/jre64)"},
    {"NATIVE_WRAP_CLASS_CACHE_DIR", "the start-up cache's folder, an absolute path (unset: no cache)"},
    {"NATIVE_WRAP_CLASS_CACHE_MAX_SIZE", "the most the cache's files may take, a SIZE (default: 1g)"},
    {"JDK_JAVA_OPTIONS", "read by java; when set, the cache stands aside on the child road"},
    {"XDG_CACHE_HOME, HOME", "Linux: orvanta-launcher there notes the cache warnings given"},
    {"LOCALAPPDATA", "Windows: the same"},
    {"PATH", "the suite's bin folders go in front of it for the tool"},
};

const Line kStatuses[] = {
    {"the tool's", "java's status; in-process 0, 1 when main throws, or System.exit's"},
    {"0", "--wrapper-help, --wrapper-version, --wrapper-disable-exec"},
    {"0, 1", "--wrapper-cache-status, --wrapper-cache-clear: done; not all done"},
    {"2", "--wrapper-cache-clear=VALUE but =all, or two answers asked at once"},
    {"-1", "the launcher could not start the tool or refused its input (it says why);"},
    {"", "a Linux shell reads 255; Windows keeps 0xFFFFFFFF (%errorlevel% is -1)"},
};

void printLines(const char* title, const Line* lines, std::size_t count) {
    std::printf("\n%s\n", title);
    for (std::size_t i = 0; i < count; ++i) std::printf("  %-32s %s\n", lines[i].name, lines[i].meaning);
}

// The launcher's own file name, as the system reports it.
std::string launcherName() {
    std::string path;
    if (!platform::executablePath(path) || path.empty()) return "this launcher";
    return path.substr(path.rfind(platform::conventions().path_separator) + 1);
}

// The README installed with the launchers, when it is beside this one.
std::string readmeLine() {
    try {
        const FatalErrorsThrown answered_here;
        std::string path = getExeDir();
        for (const char* part : kReadmeFromBin) path = platform::conventions().joinPath(path, part);
        platform::FileStatus status;
        if (platform::fileStatus(path, status) && !status.is_directory) return "README: " + path;
    } catch (const FatalError&) {
        // Where this launcher is cannot be told: say where an installation has it.
    }
    return "README: vurn/doc/launchers/README.md of the installation (none beside this launcher)";
}

void printHelp(const ToolProfile& profile) {
    std::printf("Usage: %s [OPTION]... [ARGUMENT]...\n", launcherName().c_str());
    std::printf("Runs %s with the suite's Java runtime.\n", profile.main_class);
    std::printf("Every argument but the launcher's own options goes to the tool, unchanged and in order.\n");
    std::printf("\nOptions of the launcher, wherever they stand (--splash=N only as the last argument):\n");
    for (const WrapperOption& option : wrapperOptions()) {
        std::printf("  %-32s %s\n", (option.name + option.value).c_str(), option.summary.c_str());
    }
    printLines("Environment variables read:", kVariables, sizeof kVariables / sizeof kVariables[0]);
    printLines("Exit status:", kStatuses, sizeof kStatuses / sizeof kStatuses[0]);
    std::printf("\n%s\n", readmeLine().c_str());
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
        return "runtime: not found (" + error.reason + ")";
    }
    platform::FileStatus status;
    if (!platform::fileStatus(java, status)) return "runtime: not found (no " + java + ")";
    if (status.is_directory) return "runtime: not found (" + java + " is a folder)";
    std::string version;
    std::string reason;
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
    const std::string clear = wrapper_cache_clear_option;
    if (arg == wrapper_help_option) return InfoRequest::kHelp;
    if (arg == wrapper_version_option) return InfoRequest::kVersion;
    if (arg == wrapper_cache_status_option) return InfoRequest::kCacheStatus;
    if (arg == clear) return InfoRequest::kCacheClear;
    if (arg == clear + every_tool_value) return InfoRequest::kCacheClearAll;
    return startsWith(arg, clear + '=') ? InfoRequest::kWrongClearValue : InfoRequest::kNone;
}

int usageError(InfoRequest request) {
    if (request == InfoRequest::kWrongClearValue) {
        std::fprintf(stderr, "Error - %s takes no value but %s\n", wrapper_cache_clear_option, every_tool_value);
    } else {
        std::fprintf(stderr, "Error - %s, %s and %s are answered one at a time\n", wrapper_version_option,
                     wrapper_cache_status_option, wrapper_cache_clear_option);
    }
    return 2;
}

}  // namespace

InfoRequest findInfoRequest(int argc, const char* const* argv) {
    InfoRequest request = InfoRequest::kNone;
    for (int i = 1; i < argc; ++i) {
        const InfoRequest asked = requestOf(argv[i]);
        if (asked == InfoRequest::kHelp) return asked;
        if (asked == InfoRequest::kNone || asked == request) continue;
        request = request == InfoRequest::kNone ? asked : InfoRequest::kTwoAnswers;
    }
    return request;
}

int printInfo(InfoRequest request, const ToolProfile& profile) {
    if (printsLegalNotice(profile.main_class)) std::fputs(legal_notice.c_str(), stdout);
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
        status = clearClassCache(profile.main_class, request == InfoRequest::kCacheClearAll);
        break;
    default:
        status = usageError(request);
    }
    std::fflush(stdout);
    std::fflush(stderr);
    return status;
}
