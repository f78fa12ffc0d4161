#include "cache/buildRequest.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "cache/classCache.hpp"
#include "cache/names.hpp"
#include "commandLine.hpp"
#include "envUtils.hpp"
#include "javaCommandText.hpp"
#include "textUtils.hpp"

const std::string escaped_path_reason =
    "this runtime serves no class from an archive for jars under a path that a file URI escapes (a blank, a "
    "non-ASCII letter, #, %, ; and others; Java 13 to 23, fixed in 24 and late 21 updates)";

namespace {

// The -XX options that shape an archive, and those that unlock them.
const char* const kLayoutFlags[] = {"MaxHeapSize",           "UseCompressedOops",       "UseCompressedClassPointers",
                                    "ObjectAlignmentInBytes", "UseCompactObjectHeaders", "UnlockExperimentalVMOptions",
                                    "UnlockDiagnosticVMOptions"};

// The -XX options by which a JVM writes files or runs commands.
const char* const kWritingFlags[] = {
    "ErrorFile",       "HeapDumpPath",      "HeapDumpOnOutOfMemoryError", "HeapDumpBeforeFullGC",
    "HeapDumpAfterFullGC", "LogFile",       "LogVMOutput",                "LogCompilation",
    "PerfDataSaveToFile",  "PerfDataSaveFile", "DumpPerfMapAtExit",       "StartFlightRecording",
    "FlightRecorderOptions", "OnError",     "OnOutOfMemoryError",         "ReplayDataFile",
    "CRaCCheckpointTo"};

const std::uint64_t kNamedFolderBudget = 1ull << 30;
const std::uint64_t kDefaultFolderBudget = 256ull << 20;  // nine tools at 15 to 25 MB

// The flag an -XX option sets: "-XX:+Name", "-XX:-Name" or "-XX:Name=value".
std::string flagOf(const std::string& option) {
    if (!startsWith(option, "-XX:")) return std::string();
    std::string flag = option.substr(4, option.find('=') - std::min(option.find('='), std::size_t(4)));
    if (!flag.empty() && (flag[0] == '+' || flag[0] == '-')) flag.erase(0, 1);
    return flag;
}

// A file's fields, as a name and a fingerprint take them: with full, its whole identity.
void addIdentity(Fingerprint& fingerprint, const std::string& path, const FileIdentity& file, bool full) {
    fingerprint.add(path);
    fingerprint.add(file.exists ? 1 : 0);
    fingerprint.add(file.size);
    fingerprint.add(static_cast<std::uint64_t>(file.modified));
    if (!full) return;
    fingerprint.add(static_cast<std::uint64_t>(file.changed));
    fingerprint.add(file.index);
}

bool writesFiles(const std::string& option) {
    if (startsWith(option, "-Xlog") || startsWith(option, "-Xdump")) return true;
    const std::string flag = flagOf(option);
    for (const char* name : kWritingFlags) {
        if (flag == name) return true;
    }
    return false;
}

}  // namespace

bool FileIdentity::operator==(const FileIdentity& other) const {
    return exists == other.exists && size == other.size && modified == other.modified && changed == other.changed &&
           index == other.index;
}

FileIdentity identityOf(const std::string& path) {
    platform::FileStatus status = {};
    const bool exists = platform::fileStatus(path, status);
    return {exists, status.size, status.modified, status.changed, status.index};
}

FileIdentities::FileIdentities(const std::vector<std::string>& paths) : paths_(&paths) {
    std::vector<platform::FileStatus> statuses;
    std::vector<bool> found;
    platform::fileStatuses(paths, statuses, found);
    identities_.reserve(paths.size());
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const platform::FileStatus& status = statuses[i];
        identities_.push_back({found[i], status.size, status.modified, status.changed, status.index});
    }
}

// The configuration's name and the record's check each ask for the class
// path's entries in their order (the JVM lists them so): the entry after
// the last one found, or the first one for the next pass, is the one asked
// for, without a search among thousands. Any other file (the runtime's, a
// jar that a manifest names, an entry asked for out of order) is looked at
// when first asked for.
const FileIdentity& FileIdentities::of(const std::string& path) {
    for (const std::size_t at : {next_, std::size_t(0)}) {
        if (at < paths_->size() && (*paths_)[at] == path) {
            next_ = at + 1;
            return identities_[at];
        }
    }
    const auto taken = others_.find(path);
    return taken != others_.end() ? taken->second : others_.emplace(path, identityOf(path)).first->second;
}

void addFile(Fingerprint& fingerprint, FileIdentities& identities, const std::string& path, bool identity) {
    addIdentity(fingerprint, path, identities.of(path), identity);
}

bool cacheBudget(std::uint64_t& bytes, std::string& fault) {
    const std::string value = getEnvVar(class_cache_budget_variable, false);
    // A folder the variable names is the one in use whenever it is set (only the switch's off
    // comes first, and then nothing is cached): the builder, which inherits the launch's
    // environment, tells the two folders apart the same way.
    bytes = getEnvVar(class_cache_variable, false).empty() ? kDefaultFolderBudget : kNamedFolderBudget;
    if (value.empty()) return true;
    const char* const malformed = parseSize(value, false, bytes);
    fault = malformed != nullptr ? malformed : bytes == 0 ? "the cache needs room for one archive at least" : "";
    if (fault.empty()) return true;
    fault = "invalid size '" + value + "' in " + class_cache_budget_variable + ": " + fault;
    return false;
}

std::string fingerprintOf(const std::vector<JarIdentity>& jars) {
    Fingerprint fingerprint;
    fingerprint.add(jars.size());
    for (const JarIdentity& jar : jars) addIdentity(fingerprint, jar.path, jar.file, true);
    return hex64(fingerprint.value());
}

std::string jarsFingerprint(const std::vector<std::string>& jars, FileIdentities& identities) {
    Fingerprint fingerprint;
    fingerprint.add(jars.size());
    for (const std::string& jar : jars) addIdentity(fingerprint, jar, identities.of(jar), true);
    return hex64(fingerprint.value());
}

std::vector<std::string> archiveLayoutOptions(const std::vector<std::string>& jvm_options) {
    std::vector<std::string> layout;
    for (const std::string& option : jvm_options) {
        bool shapes = startsWith(option, "-Xmx");
        for (const char* flag : kLayoutFlags) {
            for (const char* form : {"-XX:+", "-XX:-", "-XX:"}) {
                const std::string name = form + std::string(flag);
                shapes = shapes || option == name || startsWith(option, name + "=");
            }
        }
        if (shapes) layout.push_back(option);
    }
    return layout;
}

std::vector<std::string> proofOptions(const std::vector<std::string>& jvm_options) {
    std::vector<std::string> kept;
    for (const std::string& option : jvm_options) {
        if (!writesFiles(option)) kept.push_back(option);
    }
    return kept;
}

bool escapedInFileUri(const std::string& path) {
    const char separator = platform::conventions().path_separator;
    for (const char c : path) {
        const unsigned char byte = static_cast<unsigned char>(c);
        const bool special = c != '\0' && std::strchr(" \"#%;<=>?[\\]^`{|}", c) != nullptr;
        if (byte < 0x20 || byte >= 0x7F || (special && c != separator)) return true;
    }
    return false;
}

bool escapedInRealPath(const std::vector<std::string>& class_path) {
    for (const std::string& entry : class_path) {
        std::string real;
        if (escapedInFileUri(platform::realPath(entry, real) ? real : entry)) return true;
    }
    return false;
}

std::string BuildRequest::text() const {
    std::vector<std::string> elements = {java_program, main_class, class_path, std::to_string(java_feature)};
    elements.insert(elements.end(), jvm_options.begin(), jvm_options.end());
    return quotedElements(elements);
}

bool BuildRequest::parse(const std::string& text, BuildRequest& request) {
    std::vector<std::string> elements = splitArguments(text);
    if (elements.size() < 4 || !parseDecimal(elements[3], request.java_feature)) return false;
    request.java_program = elements[0];
    request.main_class = elements[1];
    request.class_path = elements[2];
    request.jvm_options.assign(elements.begin() + 4, elements.end());
    return true;
}

