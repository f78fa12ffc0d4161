/*
 * Locates the runtime that ships with the installation. Its directory comes from
 * NATIVE_WRAP_JRE_DIR_OVERRIDE or the platform's template, with the well-known names expanded by
 * expandVariables, and the java program is joined onto that directory. readJavaVersion reads the
 * runtime's release file and takes one quoted value from it, refusing anything unfit to print.
 */
#include "dunConfig.hpp"

#include "envUtils.hpp"
#include "platform/platform.hpp"

namespace {

const std::size_t kLargestReleaseFile = 64 * 1024;
const std::size_t kLongestJavaVersion = 64;
const std::string kJavaVersionKey = "JAVA_VERSION=\"";

// The value of a KEY="VALUE" line, printable ASCII without blanks only: the
// file is the runtime's, not ours.
bool readQuotedValue(const std::string& text, const std::string& key_and_quote, std::string& value) {
    std::size_t at = text.find(key_and_quote);
    while (at != std::string::npos && at != 0 && text[at - 1] != '\n') at = text.find(key_and_quote, at + 1);
    if (at == std::string::npos) return false;
    const std::size_t start = at + key_and_quote.size();
    const std::size_t end = text.find('"', start);
    // A missing closing quote, an empty value or one over 64 bytes gives false.
    if (end == std::string::npos || end == start || end - start > kLongestJavaVersion) return false;
    value = text.substr(start, end - start);
    for (const char c : value) {
        if (c <= ' ' || c > '~') return false;
    }
    return true;
}

}  // namespace

const char* getJreOffset() {
    return platform::conventions().jre_offset;
}

std::string getJreDir() {
    std::string dir = getEnvVar("NATIVE_WRAP_JRE_DIR_OVERRIDE", false);
    if (dir.empty()) dir = platform::conventions().jre_dir_template;
    return expandVariables(dir);
}

bool readJavaVersion(const std::string& jre_dir, std::string& version, std::string& reason) {
    const std::string path = platform::conventions().joinPath(jre_dir, "release");
    std::string release;
    if (!platform::readSmallFile(path, kLargestReleaseFile, release)) {
        reason = "no release file " + path;
        return false;
    }
    if (!readQuotedValue(release, kJavaVersionKey, version)) {
        reason = path + " gives no JAVA_VERSION";
        return false;
    }
    return true;
}

std::string getJavaExePath() {
    const platform::Conventions& conventions = platform::conventions();
    return expandVariables(conventions.joinPath(getJreDir(), conventions.java_program));
}
