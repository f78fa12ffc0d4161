// What the launch that starts a builder hands it, and the rules both sides
// apply to a configuration: the options that shape an archive, and the
// paths some runtimes serve no archived class from.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "cache/fingerprint.hpp"
#include "platform/platform.hpp"

// What tells a file's versions apart: whether it is there, its size and time
// (what the JVM checks), its change time and file identity (which a replaced
// file changes whatever times an installer keeps, and putting a file back
// changes the change time). Never its device: an NFS client numbers it per
// mount, and the server gives the rest alike to every client.
struct FileIdentity {
    bool exists;
    std::uint64_t size;
    std::int64_t modified;
    std::int64_t changed;
    std::uint64_t index;

    bool operator==(const FileIdentity& other) const;
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};
FileIdentity identityOf(const std::string& path);

// The identities of the files a launch looks at, each taken once: the
// configuration's name and the check of the archive's jars share them.
class FileIdentities {
public:
    // Takes those of paths (the class path, which must outlive this) at
    // once, as the system looks them up fastest.
    explicit FileIdentities(const std::vector<std::string>& paths);
    FileIdentities(std::vector<std::string>&&) = delete;
    const FileIdentity& of(const std::string& path);

private:
    const std::vector<std::string>* paths_;
    std::vector<FileIdentity> identities_;  // of paths_, in their order
    std::size_t next_ = 0;                  // where the next one asked for is looked for first
    std::unordered_map<std::string, FileIdentity> others_;
};

// The fields of a file as they are now: its size and time, and with
// identity the rest of its FileIdentity.
void addFile(Fingerprint& fingerprint, FileIdentities& identities, const std::string& path, bool identity);

// The fingerprint of the jars that a JVM checks for an archive, present or
// absent, as the builder took them before the dump: it keeps it with the
// archive, and a launch whose jars as they are now give another builds anew.
struct JarIdentity {
    std::string path;
    FileIdentity file;
};
std::string fingerprintOf(const std::vector<JarIdentity>& jars);
std::string jarsFingerprint(const std::vector<std::string>& jars, FileIdentities& identities);  // as they are now

// The most bytes the cache's files may take together: the size that
// class_cache_budget_variable gives (as the heap options take one); when it
// is unset or empty, 1 GiB in a folder that class_cache_variable names and
// 256 MiB in the default folder. False with why when it is not a size, or 0.
bool cacheBudget(std::uint64_t& bytes, std::string& fault);

// The layout options among a tool's JVM options: those that shape an
// archive and must be the same when it is made and when it is mapped.
std::vector<std::string> archiveLayoutOptions(const std::vector<std::string>& jvm_options);

// The tool's JVM options as the builder's proof runs them, so that whatever
// keeps the archive from serving the tool fails the proof: all but those
// that write files or run commands (logs, heap dumps, recordings, error
// handlers), which the proof leaves to the tool's own runs.
std::vector<std::string> proofOptions(const std::vector<std::string>& jvm_options);

// True when a file URI escapes a character of path (a blank, a non-ASCII
// byte, ...): the class-path entries some runtimes then serve no class of.
bool escapedInFileUri(const std::string& path);
// The same for the real path of any of the class path's entries, which is
// what the JVM sees.
bool escapedInRealPath(const std::vector<std::string>& class_path);
extern const std::string escaped_path_reason;

// What the builder needs to build a configuration's archive: the run that
// records its classes keeps it beside them (NAME.request), as quoted elements.
struct BuildRequest {
    std::string java_program;
    std::string main_class;
    std::string class_path;                   // joined, as -cp takes it
    std::uint64_t java_feature;               // the runtime's release: 17 for Java 17
    std::vector<std::string> jvm_options;     // proofOptions of the tool's

    std::string text() const;
    static bool parse(const std::string& text, BuildRequest& request);
};
