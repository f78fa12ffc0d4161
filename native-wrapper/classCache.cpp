#include "classCache.hpp"

#include <algorithm>
#include <cstdlib>

#include "commandLine.hpp"
#include "envUtils.hpp"
#include "platform/platform.hpp"
#include "textUtils.hpp"

const std::string class_cache_variable = "NATIVE_WRAP_CLASS_CACHE_DIR";

namespace {

const std::uint64_t kFnvPrime = 0x100000001b3ull;
const std::uint64_t kGiB = 1ull << 30;
const std::int64_t kSecond = 1000000000;
const std::int64_t kDay = 24 * 3600 * kSecond;
const std::int64_t kUnusedLifetime = 30 * kDay;
const std::int64_t kLeftoverLifetime = kDay;
const std::size_t kArchivesPerTool = 8;
const int kFirstJavaWithDynamicArchives = 13;

// Options by which the user or the tool takes class-data sharing into its own hands.
const char* const kOwnSharingOptions[] = {"-Xshare", "SharedArchiveFile", "ArchiveClassesAtExit",
                                          "AutoCreateSharedArchive", "AOT", "-XX:Flags", "-XX:VMOptionsFile"};
// Agents would run in the throwaway JVM too: a debugger's that waits for its
// client would hold the launcher.
const char* const kAgentOptions[] = {"-agentlib", "-agentpath", "-javaagent", "-Xrun"};
// A check that takes longer than this is ended and counts as failed.
const int kCheckTimeoutMilliseconds = 60000;

std::string hex64(std::uint64_t value) {
    static const char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i, value >>= 4) text[i] = digits[value & 15];
    return text;
}

std::string join(const std::string& dir, const std::string& name) {
    return dir + platform::conventions().path_separator + name;
}

std::string parentOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool isAbsolute(const std::string& path) {
    if (platform::conventions().path_separator == '/') return startsWith(path, "/");
    const bool drive = path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/');
    return drive || startsWith(path, "\\\\");
}

std::string quoted(const std::string& element) {
    std::string text;
    appendQuotedArgument(text, element);
    return text;
}

// The option that keeps the cache out, or empty.
std::string optionInTheWay(const std::vector<std::string>& options) {
    for (const std::string& option : options) {
        if (startsWith(option, "@")) return option;
        for (const char* name : kOwnSharingOptions) {
            if (option.find(name) != std::string::npos) return option;
        }
        for (const char* prefix : kAgentOptions) {
            if (startsWith(option, prefix)) return option;
        }
    }
    return std::string();
}

// The feature release of a runtime from its release file, e.g. 17 for
// JAVA_VERSION="17.0.9" and 8 for "1.8.0_392"; 0 when unknown.
int javaFeatureRelease(const std::string& release) {
    const std::string key = "JAVA_VERSION=\"";
    const std::size_t at = release.find(key);
    if (at == std::string::npos) return 0;
    const char* text = release.c_str() + at + key.size();
    char* end = nullptr;
    long feature = std::strtol(text, &end, 10);
    if (feature == 1 && *end == '.') feature = std::strtol(end + 1, nullptr, 10);
    return feature > 0 && feature < 1000 ? static_cast<int>(feature) : 0;
}

// The base class-data archives beside the JVM library, sorted by name.
std::vector<std::string> baseArchives(const std::string& jvm_library) {
    std::vector<std::string> names;
    platform::listDirectory(parentOf(jvm_library), names);
    std::vector<std::string> archives;
    for (const std::string& name : names) {
        if (startsWith(name, "classes") && endsWith(name, ".jsa")) archives.push_back(join(parentOf(jvm_library), name));
    }
    std::sort(archives.begin(), archives.end());
    return archives;
}

void addFile(Fingerprint& fingerprint, const std::string& path, bool identity) {
    platform::FileStatus status = {};
    fingerprint.add(path);
    fingerprint.add(platform::fileStatus(path, status) ? 1 : 0);
    fingerprint.add(status.size);
    fingerprint.add(static_cast<std::uint64_t>(status.modified));
    if (!identity) return;
    fingerprint.add(static_cast<std::uint64_t>(status.changed));
    fingerprint.add(status.volume);
    fingerprint.add(status.index);
}

// What the runtime offers; an empty reason when it can make and map archives.
struct Runtime {
    std::string reason;
    std::string release;
    std::string jvm_library;
    std::vector<std::string> base_archives;
};

Runtime examineRuntime(const std::string& jre_dir) {
    Runtime runtime;
    runtime.jvm_library = join(jre_dir, platform::conventions().jvm_library);
    const std::string release_path = join(jre_dir, "release");
    if (!platform::readFile(release_path, runtime.release)) {
        runtime.reason = "the runtime has no release file " + release_path;
    } else if (javaFeatureRelease(runtime.release) < kFirstJavaWithDynamicArchives) {
        runtime.reason = "the runtime is older than Java 13";
    } else {
        runtime.base_archives = baseArchives(runtime.jvm_library);
        if (runtime.base_archives.empty()) runtime.reason = "the runtime has no base archive beside " + runtime.jvm_library;
    }
    return runtime;
}

std::string archiveName(const ClassCacheRequest& request, const Runtime& runtime) {
    Fingerprint fingerprint;
    fingerprint.add(request.jre_dir);
    fingerprint.add(runtime.release);
    addFile(fingerprint, runtime.jvm_library, false);
    fingerprint.add(runtime.base_archives.size());
    for (const std::string& archive : runtime.base_archives) addFile(fingerprint, archive, false);
    fingerprint.add(request.jvm_options.size());
    for (const std::string& option : request.jvm_options) fingerprint.add(option);
    fingerprint.add(request.main_class);
    fingerprint.add(request.class_path.size());
    // A replaced jar has a new identity and change time, whatever times an installer keeps.
    for (const std::string& jar : request.class_path) addFile(fingerprint, jar, true);
    const std::size_t dot = request.main_class.find_last_of('.');
    return request.main_class.substr(dot == std::string::npos ? 0 : dot + 1) + '-' + hex64(fingerprint.value());
}

// The recorded size of a final archive NAME.SIZE.jsa; false for other names.
bool recordedSize(const std::string& file, const std::string& name, std::uint64_t& size) {
    const std::string prefix = name + '.';
    if (!startsWith(file, prefix) || !endsWith(file, ".jsa") || file.size() <= prefix.size() + 4) return false;
    const std::string digits = file.substr(prefix.size(), file.size() - prefix.size() - 4);
    if (digits.find_first_not_of("0123456789") != std::string::npos || digits.size() > 19) return false;
    size = std::strtoull(digits.c_str(), nullptr, 10);
    return true;
}

std::string nameOfProcess(const platform::ProcessIdentity& process) {
    return platform::hostName() + '\n' + std::to_string(process.id) + '\n' + std::to_string(process.start) + '\n';
}

// True when the process named by owner (host, id, start time) still runs here.
bool ownerIsLive(const std::string& owner) {
    const std::size_t first = owner.find('\n');
    if (first == std::string::npos || owner.substr(0, first) != platform::hostName()) return false;
    char* end = nullptr;
    const std::uint64_t id = std::strtoull(owner.c_str() + first + 1, &end, 10);
    const std::uint64_t recorded = std::strtoull(end, nullptr, 10);
    std::uint64_t start = 0;
    return platform::processStart(id, start) && start == recorded;
}

// One archive of one tool in the cache directory, and every file that serves it.
class CacheEntry {
public:
    CacheEntry(const ClassCacheRequest& request, std::string dir, std::string name)
        : request_(request), dir_(std::move(dir)), name_(std::move(name)),
          me_(hex64(fnv1a64(nameOfProcess(platform::currentProcess())))) {}

    ClassCachePlan plan();

private:
    std::string file(const std::string& suffix) const { return join(dir_, name_ + suffix); }
    // The tool's part of the name, "Tool-", shared by all its archives.
    std::string tool() const { return name_.substr(0, name_.size() - 16); }
    bool isArchiveOfTool(const std::string& file_name, std::uint64_t& size) const;
    std::uint64_t largestArchiveOfTool() const;
    std::string mine(const std::string& kind) const { return file('.' + me_ + kind); }
    bool findFinal(std::string& path, std::uint64_t& size) const;
    void prune() const;
    ClassCachePlan use(const std::string& path, const std::string& how) const;
    ClassCachePlan promote(const std::string& owner) const;
    ClassCachePlan make() const;
    void releaseStaleClaim(const std::string& owner) const;
    bool baseArchiveMaps() const;
    int check(const std::string& options) const;

    const ClassCacheRequest& request_;
    std::string dir_;
    std::string name_;
    std::string me_;  // this process's tag in the names of its own files
};

ClassCachePlan on(const std::string& note, const std::string& options) {
    return {"Class cache on: " + note, options};
}

ClassCachePlan off(const std::string& reason) {
    return {"Class cache off: " + reason, std::string()};
}

ClassCachePlan CacheEntry::plan() {
    prune();
    std::string final_path;
    std::uint64_t recorded = 0;
    platform::FileStatus status = {};
    if (findFinal(final_path, recorded)) {
        if (platform::fileStatus(final_path, status) && status.size == recorded) return use(final_path, "using ");
        platform::deleteFile(final_path);
        return off(final_path + " is not the size it was checked at; deleted");
    }
    if (platform::fileStatus(file(".refused"), status)) {
        return off("the runtime cannot map its base archive with these options (" + file(".refused") + ")");
    }
    std::string owner;
    if (!platform::readFile(file(".making"), owner)) {
        // Its owner's process must outlive the JVM for the claim to hold.
        return request_.waits ? make() : off("this run does not wait for java");
    }
    if (ownerIsLive(owner)) return off(file(".jsa") + " is being made by another process");
    return promote(owner);
}

bool CacheEntry::findFinal(std::string& path, std::uint64_t& size) const {
    std::vector<std::string> names;
    platform::listDirectory(dir_, names);
    for (const std::string& name : names) {
        if (recordedSize(name, name_, size)) {
            path = join(dir_, name);
            return true;
        }
    }
    return false;
}

// Archives unused for 30 days, those beyond the 8 latest of the tool, and the
// leftovers of runs that ended half-way. A delete that fails is retried at a later launch.
void CacheEntry::prune() const {
    std::vector<std::string> names;
    platform::listDirectory(dir_, names);
    std::vector<std::pair<std::int64_t, std::string>> archives;
    const std::int64_t now = platform::currentTime();
    for (const std::string& name : names) {
        platform::FileStatus status = {};
        std::uint64_t size = 0;
        const std::string path = join(dir_, name);
        if (!startsWith(name, tool()) || !platform::fileStatus(path, status)) continue;
        const std::int64_t age = now - status.modified;
        if (isArchiveOfTool(name, size)) {
            archives.emplace_back(status.modified, path);
        } else if ((endsWith(name, ".tmp") || endsWith(name, ".check") || endsWith(name, ".stale") ||
                    endsWith(name, ".refused")) && age > kLeftoverLifetime) {
            platform::deleteFile(path);
        }
    }
    std::sort(archives.rbegin(), archives.rend());
    for (std::size_t i = 0; i < archives.size(); ++i) {
        if (i >= kArchivesPerTool || now - archives[i].first > kUnusedLifetime) platform::deleteFile(archives[i].second);
    }
}

ClassCachePlan CacheEntry::use(const std::string& path, const std::string& how) const {
    // Its time is its last use, which pruning goes by.
    platform::touchFile(path);
    // Verified at every start: an archive changed in place since its check
    // (same size) is then ignored by the JVM instead of crashing it.
    return on(how + path, "-Xlog:cds*=off -XX:+VerifySharedSpaces " + quoted("-XX:SharedArchiveFile=" + path));
}

// The making run has ended: its archive is taken by a rename that only one
// launcher can win, checked, and renamed to its final name.
ClassCachePlan CacheEntry::promote(const std::string& owner) const {
    const std::string taken = mine(".check");
    const bool took = platform::renameNoReplace(file('.' + hex64(fnv1a64(owner)) + ".tmp"), taken);
    releaseStaleClaim(owner);
    if (!took) return off("no finished archive of the last making run of " + file(".jsa"));
    platform::FileStatus status = {};
    std::string final_path;
    std::uint64_t recorded = 0;
    const bool good = check("-XX:+VerifySharedSpaces " + quoted("-XX:SharedArchiveFile=" + taken)) == 0 &&
                      platform::fileStatus(taken, status) && platform::flushFile(taken);
    const std::string promoted = file('.' + std::to_string(status.size) + ".jsa");
    // Never over an archive that another launcher promoted meanwhile.
    if (good && !findFinal(final_path, recorded) && platform::renameNoReplace(taken, promoted)) {
        return use(promoted, "checked and promoted, using ");
    }
    platform::deleteFile(taken);
    return off(good ? "another launcher promoted " + file(".jsa") + " first"
                    : "the archive of the last making run failed its check; deleted");
}

// The claim of a run that has ended is removed, by the one launcher whose
// rename wins; a claim that turns out to be a new one is put back.
void CacheEntry::releaseStaleClaim(const std::string& owner) const {
    const std::string released = mine(".stale");
    if (!platform::renameNoReplace(file(".making"), released)) return;
    std::string content;
    if (platform::readFile(released, content) && content != owner) platform::renameNoReplace(released, file(".making"));
    platform::deleteFile(released);
}

// A final archive "Tool-HASH.SIZE.jsa" of this tool, in any configuration.
bool CacheEntry::isArchiveOfTool(const std::string& file_name, std::uint64_t& size) const {
    return startsWith(file_name, tool()) && recordedSize(file_name, file_name.substr(0, name_.size()), size);
}

std::uint64_t CacheEntry::largestArchiveOfTool() const {
    std::vector<std::string> names;
    platform::listDirectory(dir_, names);
    std::uint64_t largest = 0;
    for (const std::string& name : names) {
        std::uint64_t size = 0;
        if (isArchiveOfTool(name, size)) largest = std::max(largest, size);
    }
    return largest;
}

ClassCachePlan CacheEntry::make() const {
    std::uint64_t free_bytes = 0;
    if (!platform::freeSpace(dir_, free_bytes) || free_bytes < std::max(kGiB, 4 * largestArchiveOfTool())) {
        return off("less than 1 GiB, or less than four times the tool's largest archive, free in " + dir_);
    }
    const std::string owner = nameOfProcess(platform::currentProcess());
    if (!platform::createExclusive(file(".making"), owner)) {
        return off("cannot claim " + file(".making") + " (another launcher has it, or the directory is not writable)");
    }
    const std::string target = mine(".tmp");
    if (!platform::createExclusive(target, std::string())) {
        platform::deleteFile(file(".making"));
        return off("cannot create " + target);
    }
    if (!baseArchiveMaps()) {
        platform::deleteFile(target);
        platform::createExclusive(file(".refused"), std::string());
        platform::deleteFile(file(".making"));
        return off("the runtime cannot map its base archive with these options");
    }
    return on("making " + file(".jsa") + " at this run's exit, in " + target,
              "-Xlog:cds*=off " + quoted("-XX:ArchiveClassesAtExit=" + target));
}

// A runtime that cannot map its base archive refuses to make an archive at all.
bool CacheEntry::baseArchiveMaps() const {
    return check(std::string()) == 0;
}

// Runs the throwaway JVM in the cache directory; a crash of it harms nothing there.
int CacheEntry::check(const std::string& options) const {
    const std::string checking = "-Xshare:on " + quoted(std::string("-XX:ErrorFile=") + platform::conventions().null_device) +
                                 " -XX:-CreateCoredumpOnCrash" + (options.empty() ? "" : " " + options);
    int exit_code = -1;
    if (!request_.run_check(checking, dir_, kCheckTimeoutMilliseconds, exit_code)) return -1;
    return exit_code;
}

}  // namespace

std::uint64_t fnv1a64(const std::string& bytes, std::uint64_t hash) {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= kFnvPrime;
    }
    return hash;
}

void Fingerprint::add(const std::string& field) {
    add(static_cast<std::uint64_t>(field.size()));
    hash_ = fnv1a64(field, hash_);
}

void Fingerprint::add(std::uint64_t number) {
    std::string bytes(8, '\0');
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(number >> (8 * i));
    hash_ = fnv1a64(bytes, hash_);
}

ClassCachePlan planClassCache(const ClassCacheRequest& request) {
    std::string dir = request.cache_dir;
    while (dir.size() > 1 && (dir.back() == '/' || dir.back() == '\\')) dir.pop_back();
    if (dir.empty()) return off(class_cache_variable + " is not set");
    if (!request.runs) return off("the command is only shown");
    platform::FileStatus status = {};
    if (!isAbsolute(dir)) return off(class_cache_variable + " is not an absolute path: " + dir);
    if (!platform::fileStatus(dir, status) || !status.is_directory) return off(dir + " is not a directory");
    if (!platform::survivesAnsiCodePage(dir)) return off(dir + " does not pass through the ANSI code page");
    const std::string option = optionInTheWay(request.jvm_options);
    if (!option.empty()) return off("the JVM options hold " + option);
    if (request.child_road && !getEnvVar("JDK_JAVA_OPTIONS", false).empty()) return off("JDK_JAVA_OPTIONS is set");
    const Runtime runtime = examineRuntime(request.jre_dir);
    if (!runtime.reason.empty()) return off(runtime.reason);
    return CacheEntry(request, dir, archiveName(request, runtime)).plan();
}
