// The Java command: a launcher run with any argument vector, any jar names in
// its lib directory and any installation path; the command it starts, split
// back, gives the tool's arguments exactly, none of the wrapper's options,
// and a class path of exactly the jars, with a warning for each argument
// that looks like a launcher option and is none. A heap size the JVM cannot
// read starts nothing: -1 and one line after the warnings. --wrapper-help or
// --wrapper-version anywhere starts nothing and returns 0.
//
// The input, cut at NUL bytes: a choice byte (bit 0: POSIX, the rest: which
// of the nine profiles), the launcher's path, ORVANTA_ROOTDIR_OVERRIDE (unset
// when empty), the number of jar names (first byte, modulo 16), those names,
// then the arguments.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cache/paths.hpp"
#include "commandLine.hpp"
#include "dunConfig.hpp"
#include "envUtils.hpp"
#include "fuzzSupport.hpp"
#include "javaCommandLine.hpp"
#include "launcherMain.hpp"
#include "platform/platform.hpp"
#include "toolProfiles.hpp"

namespace {

using Strings = std::vector<std::string>;

const ToolProfile* const kProfiles[] = {&makeipx_profile,   &diff_profile,   &makefile_profile,
                                        &validator_profile, &generate_profile, &datasheet_profile,
                                        &editor_profile,    &deploy_profile, &simscript_profile};

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// The launcher's options named "--wrapper-...", in the order its help lists them.
const char* const kWrapperOptions[] = {"--wrapper-help",         "--wrapper-version",     "--wrapper-cache-status",
                                       "--wrapper-cache-clear",  "--wrapper-verbose",     "--wrapper-disable-exec",
                                       "--wrapper-load-jvm-in-process", "--wrapper-add-jar"};
// The answers the launcher gives without running the tool, besides help.
const char* const kAnswers[] = {"--wrapper-version", "--wrapper-cache-status", "--wrapper-cache-clear",
                                "--wrapper-cache-clear=all"};
const std::size_t kWrapperPrefixLength = 10;  // "--wrapper-"

bool isJar(const std::string& path) {
    return path.size() >= 4 && path.compare(path.size() - 4, 4, ".jar") == 0;
}

// Edits (insert, delete, replace, swap of neighbours) that turn a into b, by the whole table.
std::size_t edits(const std::string& a, const std::string& b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
    for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1])});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// The written rule for an argument that begins with "--wrapper-" in any case
// and goes to the tool: a warning naming the first of the nearest options
// when at most half of the letters after the prefix change.
std::string mistypedWarning(const std::string& arg) {
    std::string name = arg.substr(0, arg.find('='));
    for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
    if (name.compare(0, kWrapperPrefixLength, "--wrapper-") != 0) return "";
    const char* nearest = nullptr;
    std::size_t best = 0;
    for (const char* option : kWrapperOptions) {
        const std::size_t distance = edits(name, option);
        if (2 * distance <= std::strlen(option) - kWrapperPrefixLength && (nearest == nullptr || distance < best)) {
            nearest = option;
            best = distance;
        }
    }
    const std::string advice = nearest == nullptr ? "the launcher has no such option (--wrapper-help lists them)"
                                                  : "did you mean " + std::string(nearest) + "?";
    return "warning: " + arg + " is passed to the tool; " + advice + "\n";
}

// What the written rules make of the arguments.
struct Expected {
    Strings tool_args;
    Strings jars;
    std::string warnings;
    bool runs_child = true;
    bool answers = false;  // help, version or the cache's options: the launcher answers and starts nothing
    bool misused = false;  // a clear with a value but =all, or two answers asked at once: status 2
    std::string init_heap_size;  // the last value of each option
    std::string max_heap_size;
    std::string error;  // the line of a heap size the JVM cannot read
};

void addJar(Expected& expected, const std::string& path) {
    if (path.find(platform::conventions().list_separator) == std::string::npos) {
        expected.jars.push_back(path);
    } else {
        expected.warnings +=
            "Warning - jar path holds the class-path separator, left off the class path: '" + path + "'\n";
    }
}

void readArgument(Expected& expected, const std::string& arg) {
    if (arg == "--wrapper-load-jvm-in-process" || arg == "--wrapper-disable-exec") {
        expected.runs_child = false;
    } else if (startsWith(arg, "--wrapper-add-jar")) {
        const std::size_t equals = arg.find('=');
        if (equals != std::string::npos && isJar(arg.substr(equals + 1))) addJar(expected, arg.substr(equals + 1));
    } else if (startsWith(arg, "--jvm-init-heap-size=")) {
        expected.init_heap_size = arg.substr(std::char_traits<char>::length("--jvm-init-heap-size="));
    } else if (startsWith(arg, "--jvm-max-heap-size=")) {
        expected.max_heap_size = arg.substr(std::char_traits<char>::length("--jvm-max-heap-size="));
    } else if (arg != "--re-exec-jni-with-env" && arg != "--wrapper-verbose") {
        expected.tool_args.push_back(arg);
        expected.warnings += mistypedWarning(arg);
    }
}

// The written rule for a heap size, kept apart from the launcher's reading of
// it: digits and at most one unit letter, the bytes counted in 128 bits.
std::string heapFault(const std::string& value, bool maximum) {
    if (value.empty()) return "";  // no heap option
    const std::string units = "kmgt";
    std::size_t digits = 0;
    while (digits < value.size() && value[digits] >= '0' && value[digits] <= '9') ++digits;
    const std::string unit = value.substr(digits);
    // Setting bit 5 turns K, M, G and T, and nothing else, into the lower-case letters.
    const std::size_t power = unit.size() == 1 ? units.find(static_cast<char>(unit[0] | 0x20)) : 0;
    if (digits == 0 || unit.size() > 1 || power == std::string::npos) {
        return "a size is digits with an optional k, m, g or t";
    }
    unsigned __int128 bytes = 0;
    for (std::size_t i = 0; i < digits && bytes <= UINT64_MAX; ++i) bytes = bytes * 10 + (value[i] - '0');
    if (!unit.empty() && bytes <= UINT64_MAX) bytes <<= 10 * (power + 1);
    if (bytes > UINT64_MAX) return "the size does not fit in 64 bits";
    if (maximum && bytes == 0) return "the maximum heap size cannot be zero";
    return "";
}

std::string heapError(const char* option, const std::string& value, bool maximum) {
    const std::string fault = heapFault(value, maximum);
    if (fault.empty()) return "";
    return "Error - invalid heap size '" + value + "' in " + option + ": " + fault + "\n";
}

// Help whatever else is there; else one answer, however often it is asked.
void readAnswers(Expected& expected, const Strings& argv) {
    bool help = false;
    std::string answer;
    for (std::size_t i = 1; i < argv.size(); ++i) {
        const std::string& arg = argv[i];
        help = help || arg == "--wrapper-help";
        const bool known = std::find(std::begin(kAnswers), std::end(kAnswers), arg) != std::end(kAnswers);
        if (!known && !startsWith(arg, "--wrapper-cache-clear=")) continue;
        expected.misused = expected.misused || !known || (!answer.empty() && answer != arg);
        answer = arg;
    }
    expected.answers = help || !answer.empty();
    expected.misused = expected.misused && !help;
}

Expected expectedRun(const Strings& argv, const std::string& lib_dir, const Strings& names) {
    Expected expected;
    readAnswers(expected, argv);
    std::size_t count = argv.size();
    // A last "--splash=" argument chooses the splash and is dropped.
    if (startsWith(argv.back(), "--splash=")) --count;
    for (std::size_t i = 1; i < count; ++i) readArgument(expected, argv[i]);
    expected.error = heapError("--jvm-init-heap-size", expected.init_heap_size, false);
    if (expected.error.empty()) expected.error = heapError("--jvm-max-heap-size", expected.max_heap_size, true);
    for (const std::string& name : names) {
        if (isJar(name)) addJar(expected, lib_dir + platform::conventions().path_separator + name);
    }
    std::sort(expected.jars.begin(), expected.jars.end());
    return expected;
}

Strings classPathEntries(const std::string& class_path) {
    Strings entries(1);
    for (char c : class_path) {
        if (c == platform::conventions().list_separator) {
            entries.emplace_back();
        } else {
            entries.back() += c;
        }
    }
    return entries;
}

void checkCommand(const Expected& expected, const ToolProfile& profile, const std::string& command) {
    Strings split = splitArguments(command);
    const std::string detail = command + "\nsplit: " + fuzz::show(split);
    const std::size_t tail = expected.tool_args.size() + 1 + (expected.jars.empty() ? 0 : 2);
    fuzz::check(split.size() >= tail + 1, "the command holds the java program, the class and the arguments",
                detail);
    const Strings tool_args(split.end() - expected.tool_args.size(), split.end());
    fuzz::check(tool_args == expected.tool_args, "the tool's arguments come back exactly",
                detail + "\nexpected: " + fuzz::show(expected.tool_args));
    const std::size_t main_class = split.size() - expected.tool_args.size() - 1;
    fuzz::check(split[main_class] == profile.main_class, "the main class stands before the arguments", detail);
    if (expected.jars.empty()) {
        fuzz::check(split[main_class - 1] != "-cp", "no class path without jars", detail);
        return;
    }
    fuzz::check(split[main_class - 2] == "-cp", "-cp stands before the class", detail);
    fuzz::check(classPathEntries(split[main_class - 1]) == expected.jars, "the class path holds exactly the jars",
                detail + "\nexpected: " + fuzz::show(expected.jars));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const Strings texts = fuzz::texts(data, size);
    if (texts.size() < 4) return 0;
    const unsigned choice = fuzz::choice(texts[0]);
    const fake::Os os = fuzz::resetFake(choice);
    const ToolProfile& profile = *kProfiles[(choice / 2) % 9];
    fake::setExecutablePath(texts[1]);
    fake::setCurrentDirectory(os == fake::Os::windows ? "D:\\Work" : "/home/user");
    if (!texts[2].empty()) fake::setEnv("ORVANTA_ROOTDIR_OVERRIDE", texts[2]);
    const std::size_t name_count = std::min<std::size_t>(fuzz::choice(texts[3]) % 16, texts.size() - 4);
    const Strings names(texts.begin() + 4, texts.begin() + 4 + name_count);
    Strings argv = {texts[1]};
    argv.insert(argv.end(), texts.begin() + 4 + name_count, texts.end());
    std::vector<const char*> argv_texts;
    for (const std::string& arg : argv) argv_texts.push_back(arg.c_str());

    std::string lib_dir;
    int status = 0;
    const fuzz::Run run = fuzz::run([&] {
        // The lib directory as the launcher expands its template, and on
        // POSIX reads it: its "." and ".." taken away by text, as Windows does.
        lib_dir = expandVariables(profile.classpath_dirs[0]);
        std::string root;
        Strings parts;
        if (!platform::conventions().dots_by_text && splitRoot(lib_dir, root, parts)) absolutePath(lib_dir, root, lib_dir);
        fake::addDirectory(lib_dir, names);
        status = runLauncher(profile, static_cast<int>(argv_texts.size()), argv_texts.data());
    });
    if (run.exited) {
        fuzz::check(fuzz::endedByFatalError(run), "only a documented fatal error ends the process", run.err);
        return 0;
    }
    const Expected expected = expectedRun(argv, lib_dir, names);
    const std::vector<fake::StartedProcess>& started = fake::startedProcesses();
    if (expected.answers) {
        fuzz::check(started.empty() && fake::loadRequests().empty() && fake::detachedStarts().empty(),
                    "the launcher's answers start nothing", run.err);
        fuzz::check(status == (expected.misused ? 2 : 0) && run.err.empty() != expected.misused,
                    "an answer misused is one line and status 2, else none and 0", run.err);
        return 0;
    }
    if (!expected.error.empty()) {
        fuzz::check(status == -1 && started.empty() && fake::loadRequests().empty(),
                    "a heap size the JVM cannot read starts nothing", run.err);
        fuzz::check(run.err == expected.warnings + expected.error, "its one line comes after the jar warnings",
                    run.err + "\nexpected:\n" + expected.warnings + expected.error);
        return 0;
    }
    if (!expected.runs_child) {
        fuzz::check(started.empty(), "no child without the child road");
        return 0;
    }
    fuzz::check(status == 0 && started.size() == 1, "one child, its status returned", run.err);
    fuzz::check(run.err == expected.warnings, "one warning for each jar left off",
                run.err + "\nexpected:\n" + expected.warnings);
    checkCommand(expected, profile, started[0].command);
    return 0;
}
