// One configuration of one tool in the cache directory, and what a launch
// does about it: recording the classes a run loads (cache/recording.cpp),
// mapping the proved archive (cache/using.cpp), and starting the builder
// that makes it (cache/launch.cpp). A launch opens only this
// configuration's files, by their names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cache/archiveRecord.hpp"
#include "cache/buildRequest.hpp"
#include "cache/classCache.hpp"
#include "cache/store.hpp"

// The plan's forms: on with a note and options, off with a reason.
ClassCachePlan planOn(ClassCacheOutcome outcome, const std::string& note, std::vector<std::string> options);
ClassCachePlan planOff(ClassCacheOutcome outcome, const std::string& reason);
ClassCachePlan standAside(const std::string& reason);

class Configuration {
public:
    // request's paths absolute; run: this launch's tag, in the names of the
    // files its JVMs are told to write, which nobody can know before;
    // identities: those its name took.
    Configuration(const ClassCacheRequest& request, int java_feature, std::shared_ptr<CacheDirectory> cache,
                  std::string name, std::string run, FileIdentities identities);

    ClassCachePlan plan();

private:
    std::string file(CacheFile kind) const { return fileName(name_, kind); }

    // Recording.
    ClassCachePlan note();
    bool adoptRecording(bool& live, std::string& failure);
    ClassCachePlan record();
    void recordAlso(ClassCachePlan& plan);
    std::string reasonAgainstRecording() const;
    bool startRecording(ClassCachePlan& plan, std::string& failure);
    bool keepRequest();
    bool stillLearning() const;

    // Using.
    bool findArchive(platform::Handle& archive, platform::FileFacts& facts, ArchiveRecord& record, std::string& fault);
    bool jarsAsProved(const ArchiveRecord& record) const;
    void releaseEndedWatch();
    bool use(ClassCachePlan& plan);
    bool dropArchive(ClassCachePlan& plan, const std::string& fault);
    void watch(ClassCachePlan& plan, platform::Handle& archive, const platform::FileFacts& facts);

    // Building, and the claims of one process at a time.
    ClassCachePlan build();
    ClassCachePlan startBuilder(platform::Handle& claim);
    bool roomToBuild() const;
    std::string noRoom() const;  // why not, when there is no room to build
    bool takeClaim(const std::string& name, platform::Handle& claim, ClassCachePlan& instead, bool archive_ends_it);
    void withdraw(const std::string& name, platform::Handle& claim);

    const ClassCacheRequest& request_;
    int java_feature_;
    // Shared with the start of java, which makes its JVM's files.
    std::shared_ptr<CacheDirectory> cache_;
    std::string name_;
    std::string run_;
    mutable FileIdentities identities_;  // each file looked at once a launch
};
