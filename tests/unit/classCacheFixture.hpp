// What the start-up cache's unit tests share: a POSIX installation with a
// Java 17 runtime and two jars, a private cache directory in the user's
// home, and JVMs that dump and prove archives as a good runtime does.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

#include "cache/buildRequest.hpp"
#include "cache/classCache.hpp"
#include "cache/fingerprint.hpp"
#include "cache/store.hpp"
#include "commandLine.hpp"
#include "platform/platform.hpp"
#include "textUtils.hpp"
#include "unitSupport.hpp"

namespace unit {

using Strings = std::vector<std::string>;

const std::string kHome = "/home/user";
const std::string kCache = "/home/user/cache";
const std::string kJre = "/opt/jre";
const std::string kLib = "/opt/Suite/vurn/lib";
const std::string kMain = "com.dunmel.vurn.mxdiff.MxDiffTool";
const std::int64_t kMinute = 60 * std::int64_t(1000000000);
// The first line of a claim of this machine, as the fake names it.
const std::string kMachine = "machine boot pid:[1]";
const std::int64_t kDay = 24 * 60 * kMinute;

// The element of a command that begins with prefix, without the prefix;
// empty when there is none.
inline std::string elementAfter(const std::string& command, const std::string& prefix) {
    for (const std::string& element : splitArguments(command)) {
        if (element.compare(0, prefix.size(), prefix) == 0) return element.substr(prefix.size());
    }
    return std::string();
}

// The command with the argument files it names read in, as java reads them
// (good enough for paths without backslashes).
inline std::string withArgumentFiles(const std::string& command) {
    std::string expanded = command;
    for (const fake::ArgumentFile& file : fake::argumentFiles()) {
        if (command.find("\"@" + file.reference + "\"") == std::string::npos) continue;
        std::string content = file.content;
        for (char& c : content) c = c == '\n' ? ' ' : c;
        expanded += ' ' + content;
    }
    return expanded;
}

// A JVM as the builder runs it: a dump writes the archive it is told to,
// a proof finds the main class in the archive.
// The builder's pipe, as the started process finds it.
inline void handOver(const fake::DetachedStart& start) {
    fake::setHandover("3", start.handed);
    fake::setEnv(start.variable, "3");
}

inline int goodJvm(const std::string& given, std::string& output) {
    const std::string command = withArgumentFiles(given);
    if (command.find("-XX:+PrintSharedArchiveAndExit") != std::string::npos) {
        output = "Static archive name: /proc/self/fd/9\nShared Dictionary\n    0: java.lang.Object boot_loader\n";
    } else if (command.find("-Xshare:dump") != std::string::npos) {
        fake::addFile(fake::pathForChild(elementAfter(command, "-XX:SharedArchiveFile=")), std::string(1000, 'a'));
        output = "Dumping shared data\n";
    } else {
        output = "[class,load] java.lang.Object source: shared objects file\n[class,load] " +
                 splitArguments(given).back() + " source: shared objects file\n";
        // The files it checks, as a runtime before 24 logs them: its modules, then the jars.
        output += "[class,path] checking shared classpath entry: " + kJre + "/lib/modules\n[class,path] ok\n";
        const Strings elements = splitArguments(command);
        const auto cp = std::find(elements.begin(), elements.end(), "-cp");
        for (const std::string& jar : cp == elements.end() || cp + 1 == elements.end() ? Strings() : splitAt(cp[1], ':')) {
            if (!jar.empty()) output += "[class,path] checking shared classpath entry: " + jar + "\n[class,path] ok\n";
        }
        // A runtime that links classes ahead of time says it uses them.
        if (command.find("-Xlog:aot") != std::string::npos) {
            output += "[aot       ] Using AOT-linked classes: true (static archive)\n";
        }
    }
    return 0;
}

// The fingerprint of jars as they are now, as a launch checks them.
inline std::string fingerprintNow(const Strings& jars) {
    const Strings none;
    FileIdentities identities(none);
    return jarsFingerprint(jars, identities);
}

// The files in dir but the mark by which the cache knows its directory.
inline Strings madeIn(const std::string& dir) {
    Strings names = fake::filesIn(dir);
    names.erase(std::remove(names.begin(), names.end(), cache_mark_name), names.end());
    return names;
}

// The files in dir but the mark and the notes of configurations' first launches.
inline Strings unnoted(const std::string& dir) {
    Strings names = madeIn(dir);
    names.erase(std::remove_if(names.begin(), names.end(),
                               [](const std::string& name) { return endsWith(name, ".seen"); }),
                names.end());
    return names;
}

// A POSIX system with the user's home in /home, which root owns.
inline void resetToUsersHome() {
    fake::reset(fake::Os::posix);
    fake::addDirectory("/home", {});
    fake::directory("/home").owner = fake::Owner::root;
    fake::addDirectory(kHome, {});
}

class ClassCacheFixture : public testing::Test {
protected:
    void SetUp() override {
        resetToUsersHome();
        fake::addDirectory(kCache, {});
        fake::addFile(kCache + "/" + cache_mark_name, cache_mark);
        fake::addDirectory(kLib, {});
        fake::addFile(kJre + "/release", "IMPLEMENTOR=\"x\"\nJAVA_VERSION=\"17.0.9\"\n");
        fake::addFile(kJre + "/lib/server/libjvm.so", "jvm");
        fake::addFile(kJre + "/lib/modules", "modules");
        fake::addFile(kLib + "/a.jar", "aaa");
        fake::addFile(kLib + "/b.jar", "bbb");
        fake::setExecutablePath("/opt/Suite/vurn/bin/diff-launcher");
        fake::setCurrentDirectory(kHome);
        fake::answerLoggedRuns(goodJvm);
        request_.cache_dir = kCache;
        request_.jre_dir = kJre;
        request_.java_program = kJre + "/bin/java";
        request_.jvm_options = {"-Xmx1500M", "-XX:+UseParallelGC"};
        request_.main_class = kMain;
        request_.class_path = {kLib + "/a.jar", kLib + "/b.jar"};
        request_.child_road = true;
        request_.runs = true;
        request_.waits = true;
        every_launch_ = false;
    }

    // A launch: the plan, and java started as it says. A configuration's
    // first launch, which only notes it, is followed by its second unless
    // the test sees every launch (every_launch_).
    ClassCachePlan plan() {
        ClassCachePlan made = planned();
        if (made.on_java_start) made.on_java_start(platform::currentProcess().id);
        if (made.on_java_created) made.on_java_created();
        return made;
    }

    // The plan alone, java not started.
    ClassCachePlan planned() {
        const ClassCachePlan made = planClassCache(request_);
        return made.outcome == ClassCacheOutcome::kNoted && !every_launch_ ? planClassCache(request_) : made;
    }

    // The cache's files whose names end with suffix, as full paths: only
    // names of the cache's own form, whatever else the user keeps there.
    Strings cached(const std::string& suffix) const {
        Strings found;
        for (const std::string& name : madeIn(kCache)) {
            std::string config;
            CacheFile kind = CacheFile::kList;
            if (parseCacheName(name, config, kind) && name.size() >= suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
                found.push_back(kCache + "/" + name);
            }
        }
        return found;
    }

    std::string only(const std::string& suffix) const {
        const Strings found = cached(suffix);
        return found.size() == 1 ? found[0] : "(" + std::to_string(found.size()) + " files " + suffix + ")";
    }

    // The configuration's name, from the claims in the cache, else from the
    // names of its files.
    std::string config() const {
        for (const char* claim : {".recording", ".building"}) {
            const Strings claims = cached(claim);
            if (claims.size() == 1) return claims[0].substr(kCache.size() + 1, claims[0].find('.', kCache.size()) - kCache.size() - 1);
        }
        std::vector<std::string> configs;
        for (const std::string& name : madeIn(kCache)) {
            std::string config;
            CacheFile kind = CacheFile::kList;
            if (parseCacheName(name, config, kind) && std::find(configs.begin(), configs.end(), config) == configs.end()) {
                configs.push_back(config);
            }
        }
        return configs.size() == 1 ? configs[0] : "(" + std::to_string(configs.size()) + " configurations)";
    }

    // The list the recording run's JVM writes, as its claim names the run
    // and the JVM; empty when there is no such claim.
    std::string recordedList() const {
        const Strings claims = cached(".recording");
        if (claims.size() != 1) return std::string();
        const Strings lines = splitAt(fake::file(claims[0]).content, '\n');
        if (lines.size() < 6) return std::string();
        const std::string name = claims[0].substr(0, claims[0].size() - std::string(".recording").size());
        return name + "." + lines[3] + ".pid" + lines[4] + ".list";
    }

    // The recording run loads its classes, the main class among them, and
    // ends; the next launch is another process.
    void endRecording() {
        const std::string list = recordedList();
        if (fake::hasFile(list)) fake::file(list).content = "java/lang/Object id: 1\n" + slashedMain() + " id: 2\n";
        fake::setProcess(200, 7000);
    }

    static std::string slashedMain() {
        std::string slashed = kMain;
        for (char& c : slashed) c = c == '.' ? '/' : c;
        return slashed;
    }

    // From scratch, to the point where the next launch records the classes
    // (build false) or starts the builder (build true).
    void startOver(bool build) {
        SetUp();
        planClassCache(request_);  // the first launch, which notes the configuration
        if (!build) return;
        plan();
        endRecording();
    }

    // Runs the builder that the last launch started, as its own process
    // with what the launch handed over: its status, or kRunsTheTool when
    // the process takes no builder role.
    static constexpr int kRunsTheTool = -100;
    int runBuilder() {
        if (fake::detachedStarts().empty()) {
            ADD_FAILURE() << "no builder was started";
            return -1;
        }
        const fake::DetachedStart& start = fake::detachedStarts().back();
        handOver(start);
        fake::setProcess(start.identity.id, start.identity.start);
        const Strings elements = splitArguments(start.command);
        const std::vector<const char*> argv = unit::argumentVector(elements);
        int status = kRunsTheTool;
        if (!runClassCacheBuilder(static_cast<int>(argv.size()), argv.data(), status)) status = kRunsTheTool;
        fake::setProcess(300, 8000);  // the launch after it
        return status;
    }

    // Record, build, and leave the proved archive, its learning from later
    // runs over (they only map it); its path.
    std::string makeArchive() {
        plan();
        endRecording();
        plan();
        runBuilder();
        doneLearning();
        return only(".jsa");
    }

    // As when three runs have added to the archive's list: later runs only map it.
    void doneLearning() {
        const std::string classes = only(".classes");
        if (!fake::hasFile(classes)) return;
        std::string& content = fake::file(classes).content;
        content = "# learned 3 first 2" + content.substr(content.find('\n'));
    }

    ClassCacheRequest request_;
    bool every_launch_ = false;
};

}  // namespace unit
