// The start-up cache: one static class-data archive per tool and
// configuration in a directory that only the user can write (which one:
// cache/folder.hpp). The first launch of a configuration only notes it; the
// second records the classes it loads; a later launch starts the launcher
// itself in the background, in the builder role, which dumps the archive
// from that list and proves that it serves the tool's main class; every
// launch after that maps it. Any doubt means no cache for this run, and a
// line that says why.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

extern const std::string class_cache_variable;
extern const std::string class_cache_budget_variable;
// Set in the builder's environment only, to the pipe that hands over its
// secret: the role is never an argument that a tool could be given.
extern const std::string class_cache_builder_variable;

struct ClassCacheRequest {
    std::string cache_dir;                 // the folder classCacheFolder chose; empty when the cache is off
    std::string jre_dir;
    std::string java_program;              // the runtime's java, which builds the archive
    std::vector<std::string> jvm_options;  // as the JVM gets them, without the splash option
    std::string main_class;
    std::vector<std::string> class_path;   // in order
    bool child_road;
    bool runs;   // false when the command is only shown
    bool waits;  // false when the launcher neither waits for java nor becomes it
    std::string cache_why;  // why that folder, or why the cache is off
    bool asked = true;      // the user asked for the cache: what keeps it from serving is said
};

enum class ClassCacheOutcome {
    kUnset,         // the cache is off: nothing is done or said
    kStandsAside,   // the cache cannot serve this run, for the reason given
    kBusy,          // another process records or builds this configuration's archive
    kNoted,         // the configuration's first launch noted it: the next records
    kBuildStarted,  // the builder now makes the archive in the background
    kRecording,     // this run records the classes it loads
    kUsing,         // this run maps the archive
};

struct ClassCachePlan {
    ClassCacheOutcome outcome;
    std::string note;                  // "Class cache on: ..." or "Class cache off: ...", for --wrapper-verbose
    std::string warning;               // a line for standard error whether verbose or not, or empty
    std::vector<std::string> options;  // JVM options to put before the tool's own
    // To call with the id of the process that becomes java, before it runs:
    // a recording run makes the file its JVM will write.
    std::function<void(std::uint64_t java_id)> on_java_start;
    // To call once this process has made the JVM (in process): a watched run learns what it did with the archive.
    std::function<void()> on_java_created;
    // The request's paths made absolute, as the cache hands them on: the
    // tool must get them so too when it gets the cache's options.
    std::string java_program;
    std::vector<std::string> class_path;
    // It stands aside for the directory or the variable that names it: what
    // the user can fix (a relative path, a folder others could change, one
    // that cannot be made or read).
    bool directory_refused;
};

ClassCachePlan planClassCache(const ClassCacheRequest& request);

// Runs the builder role when this process was started to build the cache
// by a launch: the variable set, the cache directory its one argument, and
// the directory's builder claim naming this very process; then reads the
// secret the launch handed over and builds what waits, status 0 (2 when the
// secret does not match). With the variable set and a cache directory its
// one argument, but no claim naming it, it ends too: status 0, nothing run.
// False otherwise: the variable leaves the environment whatever it holds,
// and the tool runs as usual.
bool runClassCacheBuilder(int argc, const char* const* argv, int& status);

// --- What the user sees of the cache ---------------------------------------

// A plan's line for standard error, whatever verbose says, for a cache the
// user asked for: the plan's own warning, or, when the cache stands aside for
// a directory the user can fix (a relative path, a folder that others could
// change, one that cannot be made or read), its note at most once a day for
// each directory and reason. Empty otherwise.
std::string unusableCacheWarning(const ClassCachePlan& plan, const ClassCacheRequest& request);

// --wrapper-cache-status: the cache's directory (classCacheFolder), why
// that one and whether it is trusted, the size of the cache against its
// budget, and the state of each configuration of the tool with this main class, on standard output.
// Makes nothing. Returns 0, or 1 when the directory cannot be read.
int reportClassCache(const std::string& main_class);

// --wrapper-cache-clear: deletes the files the cache made for the tool with
// this main class, or for every tool, that are the user's own; never those
// of a configuration that a run records or the builder builds. What stays
// is named on standard error. Returns 0 when nothing stays, else 1.
int clearClassCache(const std::string& main_class, bool every_tool);
