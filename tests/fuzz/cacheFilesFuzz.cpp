// The readers of what the start-up cache keeps: file names, claims, and the
// request the builder is given. Names that parse are the names the cache
// writes, a request reads back as it was written, and no claim text crashes
// its reader or makes a claim of this process look ended.
#include <functional>
#include <string>
#include <vector>

#include "cache/store.hpp"
#include "cache/buildRequest.hpp"
#include "cache/classCache.hpp"
#include "cache/fingerprint.hpp"
#include "fuzzSupport.hpp"

namespace {

using Strings = std::vector<std::string>;

void checkName(const std::string& name) {
    std::string config;
    CacheFile kind = CacheFile::kList;
    if (!parseCacheName(name, config, kind)) return;
    fuzz::check(!config.empty() && config.find('.') == std::string::npos && name.compare(0, config.size() + 1, config + '.') == 0,
                "a cache name is its configuration, a dot and the rest", name);
    std::uint64_t size = 0;
    std::int64_t modified = 0;
    if (kind != CacheFile::kArchive) return;
    fuzz::check(parseArchiveName(name, config, size, modified) && archiveFileName(config, size, modified) == name,
                "an archive's name is the one way to write its size and time", name);
}

void checkRequest(const Strings& texts) {
    BuildRequest written = {texts[0], texts[1], texts[2], std::hash<std::string>()(texts[0]),
                            Strings(texts.begin() + 3, texts.end())};
    BuildRequest read;
    fuzz::check(BuildRequest::parse(written.text(), read), "a request written reads back", fuzz::show(texts));
    fuzz::check(read.java_program == written.java_program && read.main_class == written.main_class &&
                    read.class_path == written.class_path && read.java_feature == written.java_feature &&
                    read.layout_options == written.layout_options,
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
    }
    fuzz::check(claimIsLive(claimHeader(platform::currentProcess()) + texts.back(), 0),
                "this process's own claim is live, whatever follows its lines", texts.back());
    while (texts.size() < 3) texts.push_back(std::string());
    checkRequest(texts);
    return 0;
}
