// The readers of what the start-up cache keeps and what its JVMs say: file
// names, claims, the request the builder is given, the record of an
// archive, a JVM's account of an archive and of the jars it checks. Names
// that parse are the names the cache writes, a request and a record read
// back as they were written, and no text crashes its reader (an NFSv4
// access list's among them) or makes a claim of this process look ended.
#include <functional>
#include <string>
#include <vector>

#include "cache/archiveRecord.hpp"
#include "cache/jvmLog.hpp"
#include "cache/store.hpp"
#include "cache/buildRequest.hpp"
#include "cache/classCache.hpp"
#include "cache/fingerprint.hpp"
#include "cache/nfs4AccessList.hpp"
#include "fuzzSupport.hpp"

namespace {

using Strings = std::vector<std::string>;

void checkName(const std::string& name) {
    std::string config;
    CacheFile kind = CacheFile::kList;
    if (!parseCacheName(name, config, kind)) return;
    fuzz::check(!config.empty() && config.find('.') == std::string::npos && name.compare(0, config.size() + 1, config + '.') == 0,
                "a cache name is its configuration, a dot and the rest", name);
}

void checkRecord(const Strings& texts) {
    ArchiveRecord written;
    written.archives = {{texts[0].size(), static_cast<std::int64_t>(fuzz::choice(texts[0]))}};
    written.jars_fingerprint = std::to_string(texts[1].size());
    for (const std::string& text : texts) {
        if (text.find('\n') == std::string::npos && text.find('\r') == std::string::npos) written.jars.push_back(text);
    }
    ArchiveRecord read;
    fuzz::check(ArchiveRecord::parse(written.text(), read) && read.jars == written.jars &&
                    read.proves(written.archives[0].size, written.archives[0].modified),
                "a record reads back as it was written", fuzz::show(texts));
}

void checkRequest(const Strings& texts) {
    BuildRequest written = {texts[0], texts[1], texts[2], std::hash<std::string>()(texts[0]),
                            Strings(texts.begin() + 3, texts.end())};
    BuildRequest read;
    fuzz::check(BuildRequest::parse(written.text(), read), "a request written reads back", fuzz::show(texts));
    fuzz::check(read.java_program == written.java_program && read.main_class == written.main_class &&
                    read.class_path == written.class_path && read.java_feature == written.java_feature &&
                    read.jvm_options == written.jvm_options,
                "a request reads back as it was written", fuzz::show(texts));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    Strings texts = fuzz::texts(data, size);
    if (texts.empty()) return 0;
    fuzz::resetFake(fuzz::choice(texts[0]));
    for (const std::string& text : texts) {
        checkName(text);
        claimIsLive(text, static_cast<std::int64_t>(fuzz::choice(text)) << 30);
        BuildRequest request;
        BuildRequest::parse(text, request);
        ArchiveRecord record;
        ArchiveRecord::parse(text, record);
        std::string reason;
        std::vector<std::string> jars;
        jarsTheJvmChecks(text, jars, reason);
        nfs4Writers(text, fuzz::choice(text) % 2 == 0);
    }
    fuzz::check(claimIsLive(claimHeader(platform::currentProcess()) + texts.back(), 0),
                "this process's own claim is live, whatever follows its lines", texts.back());
    while (texts.size() < 3) texts.push_back(std::string());
    checkRequest(texts);
    checkRecord(texts);
    return 0;
}
