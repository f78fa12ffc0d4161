/*
 * Lists the launcher's own options with their help lines, and warns about an argument that begins
 * with "--wrapper-" in any letter case but matches no option. The warning names the nearest
 * option, found by an edit distance that also counts swapped neighbours. mistypedOptionWarning
 * lowers the argument, cuts any "=value", and has nearestOption compare the rest with each
 * "--wrapper-" option that wrapperOptions gives. The heap, splash and re-exec options are never
 * suggested.
 */
#include "wrapperOptions.hpp"

#include <algorithm>

#include "javaCommandLine.hpp"
#include "textUtils.hpp"

const char* const wrapper_verbose_option = "--wrapper-verbose";
const char* const wrapper_disable_exec_option = "--wrapper-disable-exec";
const char* const wrapper_in_process_option = "--wrapper-load-jvm-in-process";
const char* const wrapper_add_jar_option = "--wrapper-add-jar";
const char* const wrapper_help_option = "--wrapper-help";
const char* const wrapper_version_option = "--wrapper-version";
const char* const wrapper_cache_status_option = "--wrapper-cache-status";
const char* const wrapper_cache_clear_option = "--wrapper-cache-clear";
const char* const every_tool_value = "=all";
const char* const re_exec_jni_option = "--re-exec-jni-with-env";
const char* const splash_option = "--splash=";

namespace {

const std::string kWrapperPrefix = "--wrapper-";

// Only ASCII letters change, so the bytes of UTF-8 text pass through as they are.
std::string lowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// Edits (insert, delete, replace, swap two neighbours) that turn a into b.
std::size_t editDistance(const std::string& a, const std::string& b) {
    // Three rows of the table: before is row i-2, previous row i-1, current row i. The swap test
    // needs row i-2, so "ab" to "ba" costs 1, not 2.
    std::vector<std::size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t replace = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, replace});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                current[j] = std::min(current[j], before[j - 2] + 1);
            }
        }
        // Rotates the rows without copying: row i-1 becomes row i-2 and row i becomes row i-1. The
        // stale row left in current is wholly rewritten on the next pass.
        before.swap(previous);
        previous.swap(current);
    }
    // After the loop, previous holds the last row; for an empty a it is row 0, giving b.size().
    return previous[b.size()];
}

// The "--wrapper-" option nearest to name, when at most half of the letters
// after its prefix would have to change; empty when none is that close.
std::string nearestOption(const std::string& name) {
    std::string nearest;
    std::size_t best = 0;
    for (const WrapperOption& option : wrapperOptions()) {
        if (!startsWith(option.name, kWrapperPrefix)) continue;
        const std::size_t distance = editDistance(name, option.name);
        // "--wrapper-verbose" has 7 letters after its prefix, so a name up to 3 edits away counts
        // (2*3 <= 7). The name already begins with the prefix, so those letters cost nothing.
        const bool close = 2 * distance <= option.name.size() - kWrapperPrefix.size();
        // A strict less-than keeps the option listed first when two are equally near.
        if (close && (nearest.empty() || distance < best)) {
            nearest = option.name;
            best = distance;
        }
    }
    return nearest;
}

}  // namespace

std::vector<WrapperOption> wrapperOptions() {
    return {
        {wrapper_help_option, "", "print this help; start nothing"},
        {wrapper_version_option, "", "print the version and the runtime to start"},
        {wrapper_cache_status_option, "", "print the state of this tool's start-up cache"},
        {wrapper_cache_clear_option, "[=all]", "empty this tool's cache (=all: every tool's)"},
        {wrapper_verbose_option, "", "print the Java command (and the cache's line)"},
        {wrapper_disable_exec_option, "", "run nothing (with --wrapper-verbose: show it)"},
        {wrapper_in_process_option, "", "run the JVM inside the launcher, not java"},
        {wrapper_add_jar_option, "=PATH", "one more jar for the class path (*.jar)"},
        {init_heap_size_option, "SIZE", "initial heap: digits and k, m, g, t or none"},
        {max_heap_size_option, "SIZE", "maximum heap, written the same way; not zero"},
        {re_exec_jni_option, "", "accepted for compatibility; changes nothing"},
        {splash_option, "N", "last argument only: the editor's splash 0-2"},
    };
}

std::string mistypedOptionWarning(const std::string& arg) {
    const std::string text = lowerCase(arg);
    if (!startsWith(text, kWrapperPrefix)) return std::string();
    // Compares the argument as given, not lowered, so an exact option in capitals still draws a
    // warning.
    for (const WrapperOption& option : wrapperOptions()) {
        if (option.name == arg) return std::string();
    }
    // The name alone: "--wrapper-verbose=1" is "--wrapper-verbose" given a value it does not take.
    const std::string nearest = nearestOption(text.substr(0, text.find('=')));
    if (nearest.empty()) {
        return "warning: " + arg + " is passed to the tool; the launcher has no such option (" + wrapper_help_option +
               " lists them)";
    }
    return "warning: " + arg + " is passed to the tool; did you mean " + nearest + "?";
}
