// The names of the start-up cache's files. A configuration NAME
// ("Tool-HASH") keeps each file under a name that a launch can compute:
// the suffix of its kind after NAME, and for what one run gives its JVMs
// to write, that run's tag as well. Nothing here touches a file.
#pragma once

#include <cstdint>
#include <string>

enum class CacheFile {
    kArchive,    // NAME.jsa: the proved archive
    kJars,       // NAME.jars: the record of the archive (its size and time, the jars it depends on)
    kClasses,    // NAME.classes: the list the archive was made from, and what runs added
    kList,       // NAME.list: the classes a run loaded, waiting for the builder
    kJavaList,   // NAME.RUN.pidID.list: the list the JVM of process ID of run RUN writes
    kRequest,    // NAME.request: what the builder needs to build from the list
    kRecording,  // NAME.recording: claim of the run that records the list
    kWatch,      // NAME.watch: claim of the run whose JVM is watched for what it does with the archive
    kBuilding,   // Builder.building: claim of the one builder of the directory
    kTemporary,  // NAME.TAG.tmp: an archive a builder is making; NAME.TAG.SUFFIX.tmp: a file's new content
    kStale,      // NAME.TAG.stale: a claim being released
    kLog,        // NAME.build.log: the last build's output
    kFailures,   // NAME.failed: one line per failed build
    kRefusal,    // NAME.refused: why this configuration gets no archive
    kNote,       // NAME.seen: a launch of this configuration was seen, and recorded nothing
};

const char* suffixOf(CacheFile kind);

// NAME and the suffix of kind: the one file of that kind a configuration has.
std::string fileName(const std::string& config, CacheFile kind);
// NAME.TAG and the suffix of kind (kTemporary, kStale).
std::string taggedName(const std::string& config, const std::string& tag, CacheFile kind);
// What the JVM makes of NAME.RUN.%p.list (javaListPattern) as the JVM of
// process id, NAME.RUN.pidID.list.
std::string javaListName(const std::string& config, const std::string& run, std::uint64_t id);
std::string javaListPattern(const std::string& config, const std::string& run);

// The claim of the directory's one builder, and its owner in the names
// of the cache: no configuration's name.
extern const std::string builder_claim;
extern const std::string builder_owner;

// Sixteen lower-case hexadecimal digits: a run's or a process's tag.
bool isTag(const std::string& text);

// A decimal number that fits in 64 bits, written the one way: no sign, no
// blank, no leading zero but for 0 itself.
bool parseDecimal(const std::string& text, std::uint64_t& value);

// The kind of a file name of the cache and the configuration it belongs to
// (the builder's claim belongs to builder_owner); false for every name the
// cache never makes, which it never reads, counts or deletes: a
// configuration's name is exactly Tool-HASH.
bool parseCacheName(const std::string& file_name, std::string& config, CacheFile& kind);

// A name that an earlier version of the cache gave its files, which no
// launch reads any more and the builder's upkeep deletes: NAME.SIZE.TIME.jsa,
// NAME.ID.cds, NAME.ID.mapped, NAME.pidID.list, NAME.ID.loads, NAME.loads,
// NAME.pidID.loads, and a run's logs NAME.RUN.cds, NAME.RUN.ID.cds,
// NAME.RUN.loads and NAME.RUN.ID.loads.
bool isEarlierCacheName(const std::string& file_name);

// The tool's part in the names of its configurations ("Tool-HASH"): the
// simple name of its main class.
std::string cacheToolName(const std::string& main_class);

// Whether config is a configuration's name as the cache makes them: the
// simple name of a Java class, "-" and sixteen hexadecimal digits.
bool isConfigurationName(const std::string& config);

// Whether config is a configuration of tool: "Tool-" and sixteen hexadecimal digits.
bool isConfigurationOf(const std::string& config, const std::string& tool);
