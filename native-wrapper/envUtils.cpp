/*
 * Reads and writes the process environment around a table of six well-known names, each resolved
 * on its first use in a template and then kept in its entry. getEnvVar computes some names from
 * the launcher's folder, the current folder, the runtime offset or the installation root, and
 * reads all others from the environment. expandVariables and expandOption replace table names in
 * templates, the latter also escaping values that land inside quotes. Failures go through
 * fatalError, which ends the process unless a FatalErrorsThrown lives.
 */
#include "envUtils.hpp"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <vector>

#include "commandLine.hpp"
#include "dunConfig.hpp"
#include "platform/platform.hpp"
#include "textUtils.hpp"

namespace {

// Each name_len must equal its name's length, since substitute replaces that many bytes; the row
// order is the order of substitution.
VariableEntry variable_entries[] = {
    {"ORVANTA_ROOTDIR", 15, false, nullptr, 0},
    {"ORVANTA_BINDIR", 14, false, nullptr, 0},
    {"KAVU_KIT_TEVOX", 14, false, nullptr, 0},
    {"NATIVE_WRAP_EXE_DIR", 19, false, nullptr, 0},
    {"NATIVE_WRAP_CURRENT_DIR", 23, false, nullptr, 0},
    {"NATIVE_WRAP_ORVANTA_ROOTDIR_JRE_OFFSET", 38, false, nullptr, 0},
};

// Matched against the normalised launcher folder: where case is folded, C:\Tools\Vurn\Bin becomes
// C:/tools/vurn/bin and gives the root C:/tools.
const char* const kInstallMarker = "/vurn/bin";
const char* const kFatalPrefix = "ERROR: ";
const std::size_t kMaxSearchListNameLength = 256;

// Set by each FatalErrorsThrown, which restores the value it found, so guards may nest.
bool fatal_errors_thrown = false;

// The value of NAME_OVERRIDE when it is set and not empty.
bool readOverride(const std::string& name, std::string& value) {
    return platform::getEnv(name + "_OVERRIDE", value) && !value.empty();
}

// A derived name: its override, or the installation root followed by the suffix.
std::string derivedFromRoot(const std::string& name, const char* suffix) {
    std::string value;
    if (readOverride(name, value)) return value;
    return discoverInstallRoot() + suffix;
}

// True when the occurrence of entry i at pos is part of an occurrence of a
// longer table name (ORVANTA_ROOTDIR inside NATIVE_WRAP_ORVANTA_ROOTDIR_JRE_OFFSET).
bool insideLongerName(const std::string& text, std::size_t pos, const VariableTable* tbl, int i) {
    // The occurrence belongs to a longer name when the text at pos minus the inner name's offset
    // in it spells that whole name: ORVANTA_ROOTDIR sits 12 bytes into
    // NATIVE_WRAP_ORVANTA_ROOTDIR_JRE_OFFSET.
    const VariableEntry& inner = tbl->var[i];
    for (int j = 0; j < tbl->num_of_vars; ++j) {
        const VariableEntry& outer = tbl->var[j];
        if (outer.name_len <= inner.name_len) continue;
        const char* at = std::strstr(outer.name, inner.name);
        if (at == nullptr) continue;
        const std::size_t offset = static_cast<std::size_t>(at - outer.name);
        if (pos >= offset && text.compare(pos - offset, outer.name_len, outer.name) == 0) return true;
    }
    return false;
}

std::size_t findName(const std::string& text, const VariableTable* tbl, int i) {
    const char* name = tbl->var[i].name;
    // Searching on from pos + 1 finds the first occurrence that stands on its own.
    for (std::size_t pos = text.find(name); pos != std::string::npos; pos = text.find(name, pos + 1)) {
        if (!insideLongerName(text, pos, tbl, i)) return pos;
    }
    return std::string::npos;
}

void resolve(VariableEntry& entry) {
    // Required: an undefined name ends the launch here. The normalised value stays in the entry
    // for every later template.
    std::string value = getEnvVar(entry.name, true);
    normalizePath(value);
    entry.value_len = static_cast<int32_t>(value.size());
    entry.value = std::make_unique<std::string>(std::move(value));
    entry.resolved = true;
}

// The template with the first occurrence of each table name replaced by its
// value; each byte is marked with whether a value brought it, since a later
// name may be found inside an earlier value.
std::string substitute(const std::string& text, VariableTable* tbl, std::vector<bool>& from_value) {
    std::string s = text;
    from_value.assign(s.size(), false);
    for (int i = 0; i < tbl->num_of_vars; ++i) {
        const std::size_t pos = findName(s, tbl, i);
        if (pos == std::string::npos) continue;
        if (!tbl->var[i].resolved) resolve(tbl->var[i]);
        assert(tbl->var[i].value != NULL);
        const std::string& value = *tbl->var[i].value;
        const std::size_t name_len = static_cast<std::size_t>(tbl->var[i].name_len);
        // Only the first standalone occurrence is replaced; the name's flags are swapped for
        // value.size() true flags, keeping the mask aligned with s.
        s.replace(pos, name_len, value);
        from_value.erase(from_value.begin() + pos, from_value.begin() + pos + name_len);
        from_value.insert(from_value.begin() + pos, value.size(), true);
    }
    return s;
}

// Escapes what the values brought inside the template's double-quoted parts,
// so that splitting the option gives each value back whole (a POSIX path may
// hold a double quote or end in a backslash).
std::string escapeValuesInQuotes(const std::string& s, const std::vector<bool>& from_value) {
    std::string out;
    std::string template_text;  // the template's own bytes so far: they decide the quoting
    // Each run of value bytes is handled whole, and only the template's own bytes decide whether
    // it sits inside quotes, so a quote a value brings opens nothing.
    for (std::size_t i = 0; i < s.size();) {
        if (!from_value[i]) {
            out += s[i];
            template_text += s[i++];
            continue;
        }
        std::size_t end = i;
        while (end < s.size() && from_value[end]) ++end;
        const std::string value = s.substr(i, end - i);
        if (insideQuotes(template_text, template_text.size())) {
            appendEscapedInQuotes(out, value, end < s.size() && s[end] == '"');
        } else {
            out += value;
        }
        i = end;
    }
    return out;
}

// Ends the launch when the system's limit for one variable has no room for
// NAME=VALUE. Past it the system refuses the variable (exec, on Linux) or
// keeps a corrupted one and answers success (Windows): the child would get
// neither the suite's directories nor the user's own PATH.
void requireRoomFor(const std::string& name, const std::string& value) {
    const platform::Conventions& conventions = platform::conventions();
    const bool bytes = conventions.variable_limit_counts_name;
    // Counting the name, the size is NAME=VALUE plus a terminator: PATH with a 10-byte value gives
    // 4 + 1 + 10 + 1 = 16; otherwise the value's UTF-16 units plus one.
    const std::size_t size = (bytes ? name.size() + 1 + value.size() : platform::toUtf16(value).size()) + 1;
    if (size <= conventions.longest_variable) return;
    const std::string format = "ERROR: %s - Too long to set: " + std::to_string(size) +
                               (bytes ? " bytes" : " characters") + ", the system's limit for one variable is " +
                               std::to_string(conventions.longest_variable) + "\n";
    fatalError(format.c_str(), name);
}

// The message of a fatal error without its "ERROR: " and its line end.
std::string fatalReason(const char* format, const std::string& detail) {
    // The first call only measures; a negative result leaves an empty reason. "ERROR: %s -
    // Undefined variable\n" with X gives "X - Undefined variable".
    const int size = std::snprintf(nullptr, 0, format, detail.c_str());
    std::vector<char> text(static_cast<std::size_t>(std::max(size, 0)) + 1);
    std::snprintf(text.data(), text.size(), format, detail.c_str());
    std::string reason(text.data());
    if (startsWith(reason, kFatalPrefix)) reason.erase(0, std::strlen(kFatalPrefix));
    while (!reason.empty() && reason.back() == '\n') reason.pop_back();
    return reason;
}

}  // namespace

VariableTable variable_table = {6, variable_entries};
std::string exe_dir_cache;

FatalErrorsThrown::FatalErrorsThrown() : outer_(fatal_errors_thrown) {
    fatal_errors_thrown = true;
}

FatalErrorsThrown::~FatalErrorsThrown() {
    fatal_errors_thrown = outer_;
}

void fatalError(const char* format, const std::string& detail) {
    if (fatal_errors_thrown) throw FatalError{fatalReason(format, detail)};
    // Flushed first so earlier standard output precedes the error line; under a guard nothing is
    // printed.
    std::fflush(stdout);
    std::fprintf(stderr, format, detail.c_str());
    std::fflush(stderr);
    platform::exitProcess(-1);
}

std::string getEnvVar(const std::string& name, bool required) {
    bool defined = true;
    std::string result;
    // The three NATIVE_WRAP_ names, ORVANTA_ROOTDIR and KAVU_KIT_TEVOX are computed, not read; the
    // latter two take an _OVERRIDE first.
    if (name == "NATIVE_WRAP_EXE_DIR") {
        result = getExeDir();
    } else if (name == "NATIVE_WRAP_CURRENT_DIR") {
        result = getCurrentDir();
    } else if (name == "NATIVE_WRAP_ORVANTA_ROOTDIR_JRE_OFFSET") {
        result = getJreOffset();
    } else if (name == "ORVANTA_ROOTDIR") {
        result = derivedFromRoot(name, "/orvanta");
    } else if (name == "KAVU_KIT_TEVOX") {
        result = derivedFromRoot(name, "/tevoxeds");
    } else if (name == "ORVANTA_BINDIR") {
        // Its override, or ORVANTA_ROOTDIR with the platform's bin suffix; an empty root leaves it
        // undefined.
        if (!readOverride(name, result)) {
            result = getEnvVar("ORVANTA_ROOTDIR", required);
            if (result.empty()) {
                defined = false;
            } else {
                result += platform::conventions().bin_dir_suffix;
            }
        }
    } else {
        // Here defined is what platform::getEnv reports; a required name not defined ends the
        // launch below.
        defined = platform::getEnv(name, result);
    }
    if (required && !defined) fatalError("ERROR: %s - Undefined variable\n", name);
    return result;
}

void setEnvVar(const std::string& name, const std::string& value) {
    // A name ending in PATH, at most 256 bytes long, is prepended to: PATH=/usr/bin with value
    // /opt/b gives /opt/b, the list separator, then /usr/bin.
    const bool search_list = name.size() <= kMaxSearchListNameLength && endsWith(name, "PATH");
    updateEnvVar(name, value, search_list);
}

void updateEnvVar(const std::string& name, const std::string& value, bool prepend) {
    if (prepend) {
        const std::string current = getEnvVar(name, false);
        if (!current.empty()) {
            putEnvVar(name, value + platform::conventions().list_separator + current);
            return;
        }
    }
    putEnvVar(name, value);
}

void putEnvVar(const std::string& name, const std::string& value) {
    std::string error;
    // An empty value removes the variable, on POSIX too.
    if (value.empty()) {
        if (!platform::unsetEnv(name, error)) fatalError("ERROR: %s\n", name + " - Cannot unset: " + error);
        return;
    }
    requireRoomFor(name, value);
    if (!platform::setEnv(name, value, error)) fatalError("ERROR: %s\n", name + " - Cannot set: " + error);
}

void unsetEnvVar(const std::string& name) {
    if (!name.empty()) putEnvVar(name, "");
}

void setEnvAssignment(const std::string& assignment) {
    // Split at the first '=': A=b=c sets A to b=c, and a bare DEBUG sets DEBUG to 1.
    const std::size_t equals = assignment.find('=');
    if (equals == std::string::npos) {
        setEnvVar(assignment, "1");
    } else {
        setEnvVar(assignment.substr(0, equals), assignment.substr(equals + 1));
    }
}

std::string expandVariables(const std::string& text, VariableTable* tbl) {
    std::vector<bool> from_value;
    return substitute(text, tbl, from_value);
}

std::string expandOption(const std::string& text, VariableTable* tbl) {
    std::vector<bool> from_value;
    const std::string s = substitute(text, tbl, from_value);
    return escapeValuesInQuotes(s, from_value);
}

int32_t normalizePath(std::string& path) {
    // Empty gives -1; where the platform does not fold case the path is left as it is.
    if (path.empty()) return -1;
    if (!platform::conventions().fold_case) return 0;
    for (char& c : path) {
        if (c == '\\') {
            c = '/';
        } else if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // After folding, a drive letter gets its capital back: C:\Tools\Bin becomes C:/tools/bin.
    if (path.size() >= 2 && path[1] == ':' && path[0] >= 'a' && path[0] <= 'z') {
        path[0] = static_cast<char>(path[0] - 'a' + 'A');
    }
    return 0;
}

const std::string& getExeDir() {
    // Computed once; the launcher's file name is cut at the last path separator, and a path with
    // none is kept whole.
    if (!exe_dir_cache.empty()) return exe_dir_cache;
    std::string path;
    if (!platform::executablePath(path) || path.empty()) fatalError("ERROR: GetModuleFileName() failed!\n");
    const std::size_t slash = path.rfind(platform::conventions().path_separator);
    exe_dir_cache = slash == std::string::npos ? path : path.substr(0, slash);
    return exe_dir_cache;
}

std::string getCurrentDir() {
    std::string dir;
    if (!platform::currentDirectory(dir) || dir.empty()) fatalError("ERROR: GetCurrentDirectory() failed!\n");
    return dir;
}

std::string discoverInstallRoot() {
    std::string root;
    // In an overlay or development kit TOVA_DEST_ROOT must be defined; an empty one falls back to
    // the launcher's folder.
    if (getEnvVar("TOVA_OVERLAY", false) == "1" || getEnvVar("TOVA_DEV_KIT", false) == "1") {
        root = getEnvVar("TOVA_DEST_ROOT", true);
        normalizePath(root);
    }
    if (root.empty()) root = discoverRootFromExeDir(kInstallMarker);
    return root;
}

std::string discoverRootFromExeDir(const char* marker) {
    std::string dir = getExeDir();
    normalizePath(dir);
    const std::size_t pos = dir.rfind(marker);
    // The last occurrence counts; one at position 0 would leave an empty root and is refused.
    if (pos == std::string::npos || pos == 0) {
        fatalError("ERROR: %s - Could Not Discover TOVA Root Directory\n", dir);
    }
    return dir.substr(0, pos);
}
