// The reader of a jar's manifest, on bytes that anyone could have put in a
// jar: no read outside the jar, and the jars a manifest names are distinct,
// never one of the class path's own, and no more than the limit.
#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "cache/jarManifest.hpp"
#include "fuzzSupport.hpp"

namespace {

// A reader of bytes that checks every request against their end.
JarReader readerOf(const std::string& bytes) {
    return [&bytes](std::uint64_t offset, std::size_t length, std::string& out) {
        if (offset > bytes.size() || length > bytes.size() - offset) return false;
        out.assign(bytes, static_cast<std::size_t>(offset), length);
        return true;
    };
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string jar(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> entries;
    if (manifestClassPath(readerOf(jar), jar.size(), entries)) {
        for (const std::string& entry : entries) fuzz::check(!entry.empty(), "no entry is empty", entry);
    }
    // Every jar the walk opens holds the same bytes: its manifest names others, or itself.
    const std::vector<std::string> class_path = {"/lib/a.jar", "/lib/b.jar"};
    const std::size_t limit = 50;
    const std::vector<std::string> found = manifestJars(
        class_path, '/',
        [&jar](const std::string& path, JarReader& reader, std::uint64_t& jar_size) {
            if (path.size() > 200) return false;
            reader = readerOf(jar);
            jar_size = jar.size();
            return true;
        },
        limit);
    fuzz::check(found.size() <= limit, "the jars found are at most the limit");
    fuzz::check(std::set<std::string>(found.begin(), found.end()).size() == found.size(), "each jar is found once",
                fuzz::show(found));
    for (const std::string& path : found) {
        fuzz::check(std::find(class_path.begin(), class_path.end(), path) == class_path.end(),
                    "a class-path jar is never one the manifests name", path);
    }
    return 0;
}
